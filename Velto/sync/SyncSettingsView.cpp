/*
 * Shows the sync settings as two pages in one stacked layout: a setup page for naming and creating
 * a sync folder, and a paired page with the folder ID, pairing-code entry, the list of paired
 * devices and a disconnect button. The adapter's SyncState picks the page, and any change to
 * pairing or folder ID re-runs that choice. Buttons start coroutines through runDetached. Each
 * coroutine holds a QPointer to the view and drops its result if the view is destroyed while it
 * waits. Each page has one status label, and one message is written to both.
 */
#include "Velto/sync/SyncSettingsView.h"

#include "Velto/sync/MacSyncAdapter.h"
#include "core/sync/SyncFailure.h"
#include "core/sync/SyncState.h"
#include "platform/Detached.h"
#include "platform/Icons.h"
#include "platform/L10n.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Used twice: as the placeholder of the name field and as the name sent when that field is empty.
const QString defaultFolderName = u"Velto Dokumente"_s;

enum class Text { headline, subheadline, body, caption, caption2 };
enum class Tone { primary, secondary, tertiary };

QLabel *label(const QString &text, Text style, Tone tone = Tone::primary, QWidget *parent = nullptr)
{
    auto *l = new QLabel(text, parent);
    QFont font = l->font();
    // pointSizeF() is -1 when the font is sized in pixels, so 10 pt stands in as the base to scale
    // from.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    switch (style) {
    case Text::headline:
        font.setBold(true);
        break;
    case Text::subheadline:
        font.setPointSizeF(base * 0.92);
        font.setBold(true);
        break;
    case Text::body:
        break;
    case Text::caption:
        font.setPointSizeF(base * 0.85);
        break;
    case Text::caption2:
        font.setPointSizeF(base * 0.8);
        break;
    }
    l->setFont(font);
    if (tone != Tone::primary) {
        QPalette palette = l->palette();
        QColor color = palette.color(QPalette::WindowText);
        color.setAlphaF(tone == Tone::secondary ? 0.6 : 0.4);
        palette.setColor(QPalette::WindowText, color);
        l->setPalette(palette);
    }
    // Headlines stay on one line; every other style wraps.
    l->setWordWrap(style != Text::headline);
    return l;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton *prominentButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setDefault(true);
    return button;
}

// A filled circle that does not follow the connection: the folder is set up, that is all.
QLabel *greenDot(QWidget *parent)
{
    // A 16×16 pixmap at device pixel ratio 2 is 8×8 logical points. The 8×8 ellipse therefore
    // fills it exactly and matches the label's fixed size while staying sharp on high-density
    // screens.
    QPixmap pixmap(16, 16);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x34, 0xC7, 0x59));
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    painter.end();
    auto *dot = new QLabel(parent);
    dot->setPixmap(pixmap);
    dot->setFixedSize(8, 8);
    return dot;
}

} // namespace

SyncSettingsView::SyncSettingsView(MacSyncAdapter &adapter, QWidget *parent)
    : QWidget(parent)
    , m_adapter(adapter)
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(16);
    m_pages = new QStackedLayout;
    root->addLayout(m_pages);
    // Both pages must exist before the connects and showLayoutForState below, which dereference
    // the folder-ID row, its label and both pages.
    m_setupPage = buildSetupPage();
    m_pairedPage = buildPairedPage();
    m_pages->addWidget(m_setupPage);
    m_pages->addWidget(m_pairedPage);
    // The view filters the paired page's events so it can reload the device list whenever that
    // page is shown.
    m_pairedPage->installEventFilter(this);

    SyncState &state = m_adapter.state();
    connect(&state, &SyncState::isPairedChanged, this, &SyncSettingsView::showLayoutForState);
    connect(&state, &SyncState::folderIdChanged, this, &SyncSettingsView::showLayoutForState);
    // Called once here so the first page shown matches the state at construction, before any
    // change signal fires.
    showLayoutForState();
}

QWidget *SyncSettingsView::buildSetupPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    layout->addWidget(label(L10n::text(u"sync.setup.title"_s), Text::headline));
    layout->addWidget(
        label(L10n::text(u"sync.setup.description"_s), Text::caption, Tone::secondary));

    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    m_folderName = new QLineEdit(page);
    m_folderName->setPlaceholderText(defaultFolderName);
    m_folderName->setFixedWidth(200);
    form->addRow(L10n::text(u"sync.folderName"_s), m_folderName);
    layout->addLayout(form);

    m_create = prominentButton(L10n::text(u"sync.createFolder"_s), page);
    connect(m_create, &QPushButton::clicked, this,
            [this] { runDetached(createFolder(), u"Creating a sync folder"_s); });
    layout->addWidget(m_create, 0, Qt::AlignLeading);

    // Registered in m_statusLabels so that setStatusMessage writes the one shared message into
    // both pages.
    auto *status = label({}, Text::caption, Tone::secondary, page);
    m_statusLabels.append(status);
    layout->addWidget(status);
    layout->addStretch();
    return page;
}

QWidget *SyncSettingsView::buildPairedPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeading);

    auto *activeRow = new QHBoxLayout;
    activeRow->setSpacing(8);
    activeRow->addWidget(greenDot(page), 0, Qt::AlignVCenter);
    activeRow->addWidget(label(L10n::text(u"sync.active"_s), Text::headline), 0, Qt::AlignVCenter);
    activeRow->addStretch();
    layout->addLayout(activeRow);

    m_folderIdRow = new QWidget(page);
    auto *idForm = new QFormLayout(m_folderIdRow);
    idForm->setContentsMargins(0, 0, 0, 0);
    m_folderId = label({}, Text::caption, Tone::primary, m_folderIdRow);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width system font keeps the caption's point size, so the ID matches the caption
    // text around it.
    mono.setPointSizeF(m_folderId->font().pointSizeF());
    m_folderId->setFont(mono);
    m_folderId->setTextInteractionFlags(Qt::TextSelectableByMouse);
    idForm->addRow(L10n::text(u"Folder-ID"_s), m_folderId);
    layout->addWidget(m_folderIdRow);

    layout->addWidget(divider(page));
    layout->addWidget(label(L10n::text(u"sync.pairDevice"_s), Text::subheadline));
    layout->addWidget(label(L10n::text(u"sync.pairDeviceHint"_s), Text::caption, Tone::secondary));

    auto *codeRow = new QHBoxLayout;
    m_code = new QLineEdit(page);
    m_code->setAccessibleName(L10n::text(u"sync.enterCode"_s));
    m_code->setPlaceholderText(u"123 456 789"_s);
    m_code->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_code->setFixedWidth(140);
    m_confirm = prominentButton(L10n::text(u"sync.confirm"_s), page);
    m_confirm->setEnabled(false);
    connect(m_code, &QLineEdit::textChanged, this, [this](const QString &code) {
        // Separators are ignored in the count: "123 456 789" counts as nine digits.
        m_confirm->setEnabled(digitsOf(code).size() >= minimumCodeDigits);
    });
    // The result of the last code is about that code: a new one being typed makes it stale.
    connect(m_code, &QLineEdit::textEdited, this, [this] { setStatusMessage({}); });
    // Return in the field goes through the same check as the button, so a code with too few digits
    // never starts a pairing.
    const auto confirm = [this] {
        if (m_confirm->isEnabled())
            runDetached(confirmPairing(), u"Confirming a pairing code"_s);
    };
    connect(m_confirm, &QPushButton::clicked, this, confirm);
    connect(m_code, &QLineEdit::returnPressed, this, confirm);
    codeRow->addWidget(m_code, 0, Qt::AlignVCenter);
    codeRow->addWidget(m_confirm, 0, Qt::AlignVCenter);
    codeRow->addStretch();
    layout->addLayout(codeRow);

    auto *status = label({}, Text::caption, Tone::secondary, page);
    m_statusLabels.append(status);
    layout->addWidget(status);

    layout->addWidget(divider(page));
    m_deviceSection = new QWidget(page);
    auto *section = new QVBoxLayout(m_deviceSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->addWidget(label(L10n::text(u"sync.connectedDevices"_s), Text::subheadline));
    m_deviceRows = new QVBoxLayout;
    section->addLayout(m_deviceRows);
    layout->addWidget(m_deviceSection);
    layout->addWidget(divider(page));

    m_disconnect = new QPushButton(L10n::text(u"sync.disconnect"_s), page);
    m_disconnect->setStyleSheet(u"color: #FF3B30;"_s);
    connect(m_disconnect, &QPushButton::clicked, this, &SyncSettingsView::disconnectSync);
    layout->addWidget(m_disconnect, 0, Qt::AlignLeading);
    layout->addStretch();

    // At build time this sets the device section's visibility from m_devices. Both status labels
    // exist by now, so clearing the message hides both.
    rebuildDeviceRows();
    setStatusMessage({});
    return page;
}

void SyncSettingsView::showLayoutForState()
{
    const SyncState &state = m_adapter.state();
    const auto folderId = state.folderId();
    // A paired state without a folder ID still shows the paired page, only without the ID row.
    m_folderIdRow->setVisible(folderId.has_value());
    m_folderId->setText(folderId.value_or(QString()));
    m_pages->setCurrentWidget(state.isPaired() ? m_pairedPage : m_setupPage);
}

bool SyncSettingsView::showsPairedLayout() const
{
    return m_pages->currentWidget() == m_pairedPage;
}

bool SyncSettingsView::eventFilter(QObject *watched, QEvent *event)
{
    // The device list is fresh each time the paired layout comes on screen.
    if (watched == m_pairedPage && event->type() == QEvent::Show)
        runDetached(loadDevices(), u"Loading the paired devices"_s);
    return QWidget::eventFilter(watched, event);
}

QString SyncSettingsView::pairingCode() const
{
    return m_code->text();
}

QString SyncSettingsView::folderName() const
{
    return m_folderName->text();
}

// QChar::isNumber accepts any character Qt classes as numeric, not only ASCII 0–9. For example,
// "123-456" gives "123456".
QString SyncSettingsView::digitsOf(const QString &code)
{
    QString digits;
    for (const QChar c : code) {
        if (c.isNumber())
            digits.append(c);
    }
    return digits;
}

QString SyncSettingsView::symbolFor(const PairedDevice &device)
{
    // The match is exact and case-sensitive; every other device type gets the desktop symbol.
    return device.deviceType == "ipad"_L1 ? u"ipad"_s : u"desktopcomputer"_s;
}

void SyncSettingsView::setStatusMessage(const QString &message)
{
    // Compared before assigning so that statusMessageChanged fires only on a real change. The
    // labels are rewritten in either case.
    const bool changed = m_statusMessage != message;
    m_statusMessage = message;
    for (QLabel *status : std::as_const(m_statusLabels)) {
        status->setText(message);
        status->setVisible(!message.isEmpty());
    }
    if (changed)
        Q_EMIT statusMessageChanged();
}

void SyncSettingsView::setDevices(const QList<PairedDevice> &devices)
{
    // An identical list neither rebuilds the rows nor emits devicesChanged.
    if (m_devices == devices)
        return;
    m_devices = devices;
    rebuildDeviceRows();
    Q_EMIT devicesChanged();
}

void SyncSettingsView::rebuildDeviceRows()
{
    // takeAt(0) returns null once the layout is empty. Rows are destroyed through deleteLater,
    // which defers deletion to the event loop. Each layout item is deleted at once.
    while (QLayoutItem *item = m_deviceRows->takeAt(0)) {
        if (QWidget *row = item->widget())
            row->deleteLater();
        delete item;
    }
    for (const PairedDevice &device : std::as_const(m_devices)) {
        auto *row = new QWidget(m_deviceSection);
        // Object names give each row, icon and date label a name that can be found by lookup,
        // keyed by the device ID.
        row->setObjectName(u"device-%1"_s.arg(device.id));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel(row);
        icon->setObjectName(symbolFor(device));
        icon->setPixmap(Icons::symbol(symbolFor(device)).pixmap(14, 14));
        layout->addWidget(icon, 0, Qt::AlignVCenter);
        layout->addWidget(label(device.deviceName, Text::caption, Tone::primary, row), 0,
                          Qt::AlignVCenter);
        layout->addStretch();
        if (device.pairedAt) {
            auto *date = label(*device.pairedAt, Text::caption2, Tone::tertiary, row);
            date->setObjectName(u"pairedAt"_s);
            layout->addWidget(date, 0, Qt::AlignVCenter);
        }
        m_deviceRows->addWidget(row);
    }
    // An empty list, which includes a failed load, hides the whole section with its heading.
    m_deviceSection->setVisible(!m_devices.isEmpty());
}

QCoro::Task<> SyncSettingsView::createFolder()
{
    const QPointer<SyncSettingsView> self(this);
    // A name of blanks is a name: it is not trimmed.
    const QString name = folderName().isEmpty() ? defaultFolderName : folderName();
    QString message;
    try {
        co_await m_adapter.createFolder(name);
        message = L10n::text(u"sync.folderCreated"_s);
    } catch (...) {
        // Any exception becomes the status text, so a failed creation is shown rather than passed
        // on to runDetached.
        message = syncFailureDescription(std::current_exception());
    }
    if (self)
        setStatusMessage(message);
}

QCoro::Task<> SyncSettingsView::confirmPairing()
{
    const QPointer<SyncSettingsView> self(this);
    // Only the digits are sent: "123 456 789" is sent as "123456789".
    const QString digits = digitsOf(pairingCode());
    if (digits.isEmpty())
        co_return;
    std::optional<QString> failure;
    try {
        co_await m_adapter.confirmPairing(digits);
    } catch (...) {
        failure = syncFailureDescription(std::current_exception());
    }
    if (!self)
        co_return;
    if (failure) {
        // On failure the typed code stays in the field so it can be corrected.
        setStatusMessage(*failure);
        co_return;
    }
    // clear() emits textChanged, which disables Confirm. It does not emit textEdited, so the
    // success message set next is not wiped.
    m_code->clear();
    setStatusMessage(L10n::text(u"sync.devicePaired"_s));
    // Reloaded so that the newly paired device appears without waiting for the page to be shown
    // again.
    co_await loadDevices();
}

QCoro::Task<> SyncSettingsView::loadDevices()
{
    const QPointer<SyncSettingsView> self(this);
    const SyncState &state = m_adapter.state();
    const auto folderId = state.folderId();
    const auto folderToken = state.folderToken();
    // Without both an ID and a token, the current list is kept unchanged.
    if (!folderId || !folderToken)
        co_return;
    QList<PairedDevice> devices;
    try {
        // On any failure, devices stays empty and the view then shows no devices.
        devices = (co_await m_adapter.client().listDevices(*folderId, *folderToken)).devices;
    } catch (...) {
        // A list that cannot be loaded shows as no list.
    }
    if (self)
        setDevices(devices);
}

void SyncSettingsView::disconnectSync()
{
    // The pairing state is cleared first and then the adapter is stopped. The view's own list and
    // message are emptied as well.
    m_adapter.state().clear();
    m_adapter.stop();
    setDevices({});
    setStatusMessage({});
}
