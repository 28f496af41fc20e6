/*
 * Shows the open document's word, character and reading-time counts, the sync state and the
 * selected file's name in a bar that paints its own background. The constructor builds the labels
 * and registers a preparation with the workspace's DocumentAnalysis that asks for the counts. It
 * connects the analysis, workspace and sync signals to recount, refreshFileName and refreshSync,
 * then calls all three once so the bar is filled before any signal arrives. Count labels change
 * only through setCountText, which holds their size fixed. Every refresh reads its values again
 * from the workspace, the analysis or the sync state.
 */
#include "Velto/shell/StatusBarView.h"

#include "Velto/model/DocumentAnalysis.h"
#include "Velto/model/WorkspaceState.h"
#include "Velto/shell/ShellStyle.h"
#include "Velto/sync/MacSyncAdapter.h"
#include "core/model/TextMetrics.h"
#include "core/sync/SyncState.h"
#include "platform/L10n.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

using namespace ShellStyle;

namespace {

// The member pointer is the key under which the counts are derived and looked up in a
// TextAnalysis. Every use in this file passes this same value, so all of them name the same
// derived result.
constexpr auto countsOf = &WorkspaceState::countsOf;

} // namespace

StatusBarView::StatusBarView(WorkspaceState &workspace, MacSyncAdapter &syncAdapter,
                             QWidget *parent)
    : QWidget(parent)
    , m_workspace(workspace)
    , m_syncAdapter(syncAdapter)
    , m_syncState(syncAdapter.state())
{
    setAutoFillBackground(false);
    // paintEvent covers the whole bar: a count that changes with every keystroke repaints only
    // the bar, not every widget behind it up to the window.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The caption font and secondary text colour are set on the whole bar, so the labels that take
    // their palette from it inherit them; the sync text below overrides both.
    setFont(ShellStyle::font(TextStyle::caption));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, foreground(Foreground::secondary, pal));
    setPalette(pal);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(16);
    m_words = new QLabel(this);
    m_chars = new QLabel(this);
    m_readingTime = new QLabel(this);
    layout->addWidget(m_words);
    layout->addWidget(m_chars);
    layout->addWidget(m_readingTime);
    // The stretch pushes the sync indicator and the file name to the trailing edge, while the
    // three counts stay at the leading edge.
    layout->addStretch(1);

    m_syncIndicator = new QWidget(this);
    auto *syncLayout = new QHBoxLayout(m_syncIndicator);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    syncLayout->setSpacing(4);
    m_syncDot = new StatusDot(6, m_syncIndicator);
    auto *syncText = new QLabel(L10n::text(QStringLiteral("Sync")), m_syncIndicator);
    syncText->setFont(ShellStyle::font(TextStyle::caption2));
    QPalette tertiary = syncText->palette();
    // The tertiary colour is derived from the bar's palette, not the label's own. The pending
    // label reuses this palette and the caption2 font.
    tertiary.setColor(QPalette::WindowText, foreground(Foreground::tertiary, palette()));
    syncText->setPalette(tertiary);
    m_syncPending = new QLabel(m_syncIndicator);
    m_syncPending->setFont(syncText->font());
    m_syncPending->setPalette(tertiary);
    syncLayout->addWidget(m_syncDot, 0, Qt::AlignVCenter);
    syncLayout->addWidget(syncText);
    syncLayout->addWidget(m_syncPending);
    layout->addWidget(m_syncIndicator);

    m_fileName = new QLabel(this);
    layout->addWidget(m_fileName);

    m_analysis = &DocumentAnalysis::of(workspace);
    // The registered callback asks each analysis for the counts, so a long text's counts can
    // arrive with the rest of its analysis. It is registered under this view and replaced by an
    // empty one in the destructor.
    m_analysis->setPreparation(this,
                               [](const TextAnalysis &analysis) { analysis.derived(countsOf); });
    connect(m_analysis, &DocumentAnalysis::ready, this, &StatusBarView::recount);
    connect(&workspace, &WorkspaceState::selectedFileURLChanged, this,
            &StatusBarView::refreshFileName);
    connect(&m_syncState, &SyncState::isPairedChanged, this, &StatusBarView::refreshSync);
    connect(&m_syncState, &SyncState::connectionStatusChanged, this, &StatusBarView::refreshSync);
    connect(&m_syncState, &SyncState::pendingUploadCountChanged, this, &StatusBarView::refreshSync);
    connect(&syncAdapter, &MacSyncAdapter::pendingUploadsChanged, this,
            &StatusBarView::refreshSync);
    // Fills every part once, before any of the connected signals has fired.
    recount();
    refreshSync();
    refreshFileName();
}

StatusBarView::~StatusBarView()
{
    // m_analysis is a QPointer, so if the DocumentAnalysis was destroyed first there is nothing to
    // unregister. Otherwise the preparation registered for this view is replaced by an empty one.
    if (m_analysis)
        m_analysis->setPreparation(this, {});
}

void StatusBarView::recount()
{
    // A long text's counts come with ready(); until then the last ones stay.
    if (!m_analysis)
        return;
    // Example: for a text shorter than backgroundParseSize, the counts are derived right here on
    // the GUI thread. A longer text whose counts are not yet derived leaves the labels unchanged
    // until ready() calls recount again.
    const std::shared_ptr<const TextAnalysis> analysis = m_analysis->current();
    if (analysis->text().size() < backgroundParseSize || analysis->has(countsOf))
        showCounts(analysis->derived(countsOf));
}

bool StatusBarView::isCounting() const
{
    // Counting is true while an analysis is running, or while the current analysis has no counts
    // yet. It is false once the analysis object is gone.
    return m_analysis && (m_analysis->isBusy() || !m_analysis->current()->has(countsOf));
}

namespace {

// A label whose size follows its text makes every layout above it, up to the window with the
// editor and the preview, lay itself out again; while typing in a long text the counts change
// with nearly every keystroke. So a count label is held at a fixed size that only ever grows.
void setCountText(QLabel *label, const QString &text)
{
    label->setText(text);
    const QSize hint = label->sizeHint();
    // On the first call the label's default minimum and maximum widths differ, so it gets fixed.
    // After that the fixed size changes only when the text grows wider or the height changes.
    // Example: fixed at 80 px wide, a 60 px text keeps 80 px and a 95 px text fixes the label at
    // 95 px.
    if (label->minimumWidth() != label->maximumWidth() || hint.width() > label->maximumWidth()
        || hint.height() != label->maximumHeight())
        label->setFixedSize(hint);
}

} // namespace

void StatusBarView::showCounts(const WorkspaceState::TextCounts &counts)
{
    setCountText(m_words, L10n::format(QStringLiteral("status.words"), {qint64(counts.words)}));
    setCountText(m_chars,
                 L10n::format(QStringLiteral("status.chars"), {qint64(counts.characters)}));
    setCountText(m_readingTime, TextMetrics::readingTime(counts.words));
}

QColor StatusBarView::syncDotColor() const
{
    // Grey while disconnected or pairing, orange while connecting or syncing, green when
    // connected, red on error. The return after the switch covers any value outside the listed
    // kinds.
    switch (m_syncState.connectionStatus().kind) {
    case SyncState::ConnectionStatus::Kind::disconnected:
    case SyncState::ConnectionStatus::Kind::pairing:
        return Colors::gray;
    case SyncState::ConnectionStatus::Kind::connecting:
    case SyncState::ConnectionStatus::Kind::syncing:
        return Colors::orange;
    case SyncState::ConnectionStatus::Kind::connected:
        return Colors::green;
    case SyncState::ConnectionStatus::Kind::error:
        return Colors::red;
    }
    return Colors::gray;
}

void StatusBarView::refreshSync()
{
    m_syncDot->setColor(syncDotColor());
    // The indicator is hidden while not paired. Its colour, count and tooltip are still updated,
    // so they are correct once pairing makes it visible.
    m_syncIndicator->setVisible(m_syncState.isPaired());
    const qint64 pending = m_syncState.pendingUploadCount();
    m_syncPending->setVisible(pending > 0);
    m_syncPending->setText(
        pending > 0 ? L10n::format(QStringLiteral("sync.pendingUploads"), {pending}) : QString());
    QStringList tip;
    // With uploads pending, the tooltip is a heading line followed by the adapter's pending
    // uploads, joined by line breaks. With none pending it is empty, so no tooltip shows.
    if (pending > 0)
        tip << L10n::text(QStringLiteral("sync.pendingUploads.tooltip"))
            << m_syncAdapter.pendingUploads();
    m_syncIndicator->setToolTip(tip.join(u'\n'));
}

void StatusBarView::refreshFileName()
{
    const auto url = m_workspace.selectedFileURL();
    m_fileName->setVisible(url.has_value());
    m_fileName->setText(url ? QFileInfo(url->path()).fileName() : QString());
}

void StatusBarView::paintEvent(QPaintEvent *event)
{
    // The bar's own background with a hairline above it.
    QPainter painter(this);
    // WA_OpaquePaintEvent promises that every pixel gets painted, so the whole rect is filled
    // first. The hairline is the top one-pixel row, in the palette's Mid colour.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor line = palette().color(QPalette::Mid);
    painter.fillRect(QRect(0, 0, width(), 1), line);
    QWidget::paintEvent(event);
}
