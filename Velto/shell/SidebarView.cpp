/*
 * Shows the sidebar: a header with an open button, then a stack that switches between an
 * empty-state page and a list of the SidebarModel rows. The stack picks its page again after every
 * model rebuild. A private delegate draws each row from the model's row fields instead of item
 * roles. History rows get one elided line, while tree titles wrap; layOutTreeTitle is used both to
 * size and to paint them, so height and drawing agree. A click on a row calls the model's
 * activate(), and history rows get a context menu for removing their entry.
 */
#include "Velto/shell/SidebarView.h"

#include "Velto/model/WorkspaceState.h"
#include "Velto/shell/ShellStyle.h"
#include "Velto/shell/SidebarModel.h"
#include "platform/Icons.h"
#include "platform/L10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

using namespace ShellStyle;

namespace {

// Sizes in pixels; section headers are two pixels taller than rows.
constexpr int rowHeight = 24;
constexpr int headerHeight = 26;
constexpr int leadingMargin = 8;
constexpr int iconSize = 16;

} // namespace

// Lays the text out in lines of the given width, breaking at word boundaries or inside a word that
// is too long, and returns the total height.
qreal SidebarView::layOutTreeTitle(QTextLayout &layout, int width)
{
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Each line is placed directly below the previous one.
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

namespace {

QPixmap tinted(const QIcon &icon, const QColor &color, int size, qreal dpr)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), dpr);
    QPainter painter(&pixmap);
    // SourceIn keeps the icon's alpha and replaces every visible pixel with the one color.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// Paints the rows as the model describes them; the list itself has no selection.
class RowDelegate : public QStyledItemDelegate
{
public:
    RowDelegate(SidebarModel *model, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_model(model)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto &row = m_model->rows().at(size_t(index.row()));
        const bool header = row.kind == SidebarModel::Kind::sectionHeader;
        if (row.kind != SidebarModel::Kind::treeRow)
            return {option.rect.width(), header ? headerHeight : rowHeight};
        // A file name in the tree is shown whole, on as many lines as it needs.
        const auto *view = qobject_cast<const QAbstractItemView *>(parent());
        // Uses the viewport width so the wrap width matches the full row the view will give.
        const int width = view ? view->viewport()->width() : option.rect.width();
        QTextLayout title(row.title, rowFont(option.font, row), view ? view->viewport() : nullptr);
        // qCeil rounds the fractional layout height up to whole pixels.
        const int lines = qCeil(SidebarView::layOutTreeTitle(
            title, textRect(QRect(0, 0, width, rowHeight), row).width()));
        // Adds the padding a one-line row has beyond one font line. With a 16-pixel font, a title
        // laid out at 32 pixels gives 32 + 24 − 16 = 40; the result is never below rowHeight.
        return {width, std::max(rowHeight, lines + rowHeight - option.fontMetrics.height())};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const auto &row = m_model->rows().at(size_t(index.row()));
        const QPalette &pal = option.palette;
        // save() and restore() keep the font, pen and opacity changes from reaching the next row.
        painter->save();
        QRect r = option.rect;
        if (row.kind == SidebarModel::Kind::sectionHeader) {
            QFont f = ShellStyle::font(TextStyle::caption, option.font);
            f.setBold(true);
            painter->setFont(f);
            painter->setPen(foreground(ShellStyle::Foreground::secondary, pal));
            painter->drawText(r.adjusted(leadingMargin, 6, -leadingMargin, 0),
                              Qt::AlignLeft | Qt::AlignVCenter, row.title);
            painter->restore();
            return;
        }
        // Only enabled rows show a hover tint; the list itself never selects.
        if (row.enabled && (option.state & QStyle::State_MouseOver)) {
            QColor hover = pal.color(QPalette::Highlight);
            hover.setAlphaF(0.12);
            painter->fillRect(r.adjusted(4, 1, -4, -1), hover);
        }
        // 0.6 for missing entries, as set by the model.
        painter->setOpacity(row.opacity);
        const int x = r.left() + leadingMargin + row.indent;
        const QIcon icon = Icons::symbol(row.iconName);
        // Falls back to a ratio of 1 when the painter has no device.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Beside the first line of a title that wraps.
        const QRect iconRect(x, r.top() + (std::min(r.height(), rowHeight) - iconSize) / 2,
                             iconSize, iconSize);
        // Warning icons are tinted yellow. Disabled rows use the icon's disabled mode, and all
        // others use its normal look.
        if (row.warningIcon)
            painter->drawPixmap(iconRect, tinted(icon, Colors::yellow, iconSize, dpr));
        else if (!row.enabled)
            icon.paint(painter, iconRect, Qt::AlignCenter, QIcon::Disabled);
        else
            icon.paint(painter, iconRect);

        const QFont f = rowFont(option.font, row);
        painter->setFont(f);
        QColor color;
        switch (row.foreground) {
        case SidebarModel::Foreground::primary:
            color = foreground(ShellStyle::Foreground::primary, pal);
            break;
        case SidebarModel::Foreground::secondary:
            color = foreground(ShellStyle::Foreground::secondary, pal);
            break;
        case SidebarModel::Foreground::tertiary:
            color = foreground(ShellStyle::Foreground::tertiary, pal);
            break;
        }
        // Disabled rows always use the palette's disabled text color, whatever the model asked
        // for.
        if (!row.enabled)
            color = pal.color(QPalette::Disabled, QPalette::WindowText);
        painter->setPen(color);
        const QRect text = textRect(r, row);
        if (row.kind == SidebarModel::Kind::treeRow) {
            QTextLayout title(row.title, f, painter->device());
            const qreal height = SidebarView::layOutTreeTitle(title, text.width());
            // Centers the wrapped block vertically in the row.
            title.draw(painter, QPointF(text.left(), text.top() + (text.height() - height) / 2));
        } else {
            // History and other single-line titles are cut with an ellipsis to fit the width.
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(f).elidedText(row.title, Qt::ElideRight, text.width()));
        }
        painter->restore();
    }

private:
    static QFont rowFont(QFont font, const SidebarModel::Row &row)
    {
        // Highlighted rows are drawn semibold, both when measured and when painted.
        if (row.medium)
            font.setWeight(QFont::DemiBold);
        return font;
    }
    static QRect textRect(const QRect &r, const SidebarModel::Row &row)
    {
        // Text starts after the margin, the indent, the icon and a 6-pixel gap. With indent 40, x
        // = left + 8 + 40 + 16 + 6 = left + 70. The width never drops below 1.
        const int x = r.left() + leadingMargin + row.indent + iconSize + 6;
        return {x, r.top(), std::max(1, r.right() - x - leadingMargin), r.height()};
    }

    SidebarModel *m_model;
};

QLabel *styledLabel(const QString &text, TextStyle style, ShellStyle::Foreground level,
                    QWidget *parent)
{
    QLabel *label = ShellStyle::label(text, style, level, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

SidebarView::SidebarView(WorkspaceState &workspace, HistoryStore &history, Defaults &defaults,
                         QWidget *parent)
    : QWidget(parent)
    , m_workspace(workspace)
    , m_model(new SidebarModel(workspace, history, defaults, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(6, 4, 6, 4);
    header->addStretch(1);
    m_openButton = new QToolButton(this);
    m_openButton->setIcon(Icons::symbol(QStringLiteral("plus")));
    m_openButton->setToolTip(L10n::text(QStringLiteral("sidebar.openHelp")));
    m_openButton->setAutoRaise(true);
    header->addWidget(m_openButton);
    layout->addLayout(header);

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);

    m_emptyState = new QWidget(m_stack);
    auto *empty = new QVBoxLayout(m_emptyState);
    empty->setSpacing(12);
    empty->setContentsMargins(12, 12, 12, 12);
    empty->addStretch(1);
    auto *clock = new QLabel(m_emptyState);
    clock->setAlignment(Qt::AlignCenter);
    clock->setPixmap(tinted(Icons::symbol(QStringLiteral("clock")),
                            foreground(ShellStyle::Foreground::tertiary, palette()), 36,
                            devicePixelRatioF()));
    empty->addWidget(clock);
    empty->addWidget(styledLabel(L10n::text(QStringLiteral("history.empty")), TextStyle::headline,
                                 ShellStyle::Foreground::secondary, m_emptyState));
    empty->addWidget(styledLabel(L10n::text(QStringLiteral("history.openHint")),
                                 TextStyle::subheadline, ShellStyle::Foreground::tertiary,
                                 m_emptyState));
    m_emptyOpenButton = new QPushButton(L10n::text(QStringLiteral("menu.open")), m_emptyState);
    empty->addWidget(m_emptyOpenButton, 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_stack->addWidget(m_emptyState);

    m_list = new QListView(m_stack);
    m_list->setModel(m_model);
    // Parented to the list, because sizeHint finds the viewport through parent().
    m_list->setItemDelegate(new RowDelegate(m_model, m_list));
    // Clicks activate rows instead of selecting them.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    // Needed for the State_MouseOver hover tint while no button is pressed.
    m_list->setMouseTracking(true);
    // Tree rows differ in height, so each row's size is asked separately.
    m_list->setUniformItemSizes(false);
    m_list->setResizeMode(QListView::Adjust); // tree titles wrap anew at the new width
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_stack->addWidget(m_list);

    // The header button and the empty-state button both show the same open panel.
    auto open = [this] { m_workspace.showOpenPanel(); };
    connect(m_openButton, &QToolButton::clicked, this, open);
    connect(m_emptyOpenButton, &QPushButton::clicked, this, open);
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex &index) { m_model->activate(index.row()); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_list->indexAt(pos);
        if (!index.isValid())
            return;
        // Rows without a context menu yield no menu; a shown menu deletes itself once closed.
        if (QMenu *menu = contextMenuForRow(index.row())) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_list->viewport()->mapToGlobal(pos));
        }
    });
    // After every rebuild the stack switches between the empty state and the list.
    connect(m_model, &SidebarModel::rebuilt, this, &SidebarView::refreshPage);
    refreshPage();
}

bool SidebarView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_emptyState;
}

QMenu *SidebarView::contextMenuForRow(int row)
{
    // Only history file and folder rows get a menu.
    if (row < 0 || row >= int(m_model->rows().size())
        || !SidebarModel::hasContextMenu(m_model->rows().at(size_t(row))))
        return nullptr;
    auto *menu = new QMenu(this);
    QAction *remove = menu->addAction(Icons::symbol(QStringLiteral("trash")),
                                      L10n::text(QStringLiteral("history.remove")));
    // The entry, not the row: the rows may be rebuilt while the menu is open.
    const QUuid id = *m_model->rows().at(size_t(row)).entryID;
    // Tied to the model, so the action's connection ends if the model goes away.
    connect(remove, &QAction::triggered, m_model,
            [model = m_model, id] { model->removeEntry(id); });
    return menu;
}

void SidebarView::refreshPage()
{
    // Follows the model's history check, not the number of rows.
    m_stack->setCurrentWidget(m_model->showsEmptyState() ? m_emptyState : m_list);
}
