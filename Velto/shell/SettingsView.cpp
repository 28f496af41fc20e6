/*
 * Builds the settings window as a fixed-size tab widget with one page per tabItems entry, each
 * with a symbol icon and a localized label. The selected tab is kept in the shared
 * SettingsNavigation in both directions: clicking a tab writes it, and its change signal moves the
 * tab widget. The sync page comes from a factory, or from a plain empty widget when none is given.
 * Each non-spontaneous show after the first builds that page anew.
 */
#include "Velto/shell/SettingsView.h"

#include "Velto/shell/AISettingsTab.h"
#include "Velto/shell/EditorSettingsTab.h"
#include "Velto/shell/ThemePickerView.h"
#include "platform/Icons.h"
#include "platform/L10n.h"

#include <QShortcut>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Tabs in the order of SettingsTab.
struct TabItem
{
    SettingsTab tab;
    const char *labelKey;
    const char *symbol;
};
// Each entry's position must equal int(tab). tab(), showEvent and the currentChanged handler all
// convert between tab index and SettingsTab by that rule.
constexpr TabItem tabItems[] = {
    {SettingsTab::editor, "Editor", "pencil"},
    {SettingsTab::design, "Design", "paintpalette"},
    {SettingsTab::ai, "settings.ai", "brain"},
    {SettingsTab::api, "API", "network"},
    {SettingsTab::sync, "Sync", "arrow.triangle.2.circlepath"},
};

} // namespace

// Built once on first use and kept for the life of the program.
const QStringList &SettingsView::defaultFonts()
{
    // Kept as they are, also where a family is not installed: the stored name stays the
    // user's choice and the editor falls back to the monospaced system font.
    static const QStringList fonts {QStringLiteral("SF Mono"), QStringLiteral("Menlo"),
                                    QStringLiteral("Monaco"), QStringLiteral("Courier New"),
                                    QStringLiteral("System")};
    return fonts;
}

SettingsView::SettingsView(const QStringList &fonts, SettingsNavigation &nav,
                           const Services &services, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_nav(nav)
    , m_syncAdapter(services.syncAdapter)
    , m_makeSync(services.makeSyncSettings ? services.makeSyncSettings : &syncSettingsPlaceholder)
{
    setWindowTitle(L10n::text(QStringLiteral("settings.title")));
    setFixedSize(windowSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(false);
    layout->addWidget(m_tabs);

    const SyncSettingsFactory makeSync
        = services.makeSyncSettings ? services.makeSyncSettings : &syncSettingsPlaceholder;
    for (const TabItem &item : tabItems) {
        QWidget *page = nullptr;
        switch (item.tab) {
        case SettingsTab::editor:
            page = new EditorSettingsTab(*services.settings, fonts, m_tabs);
            break;
        case SettingsTab::design:
            page = new ThemePickerView(*services.settings, m_tabs);
            break;
        case SettingsTab::ai:
            page = new AISettingsTab(*services.aiSettings, m_tabs);
            break;
        case SettingsTab::api:
            page = new APISettingsTab({services.settings,
                                       services.server,
                                       {},
                                       services.delay,
                                       services.openURL,
                                       services.clock},
                                      m_tabs);
            break;
        case SettingsTab::sync:
            page = makeSync(*services.syncAdapter, m_tabs);
            break;
        }
        // The table holds plain ASCII keys and symbol names as C strings, so they are converted
        // with fromLatin1.
        m_tabs->addTab(page, Icons::symbol(QString::fromLatin1(item.symbol)),
                       L10n::text(QString::fromLatin1(item.labelKey)));
    }

    // As its close button does: each tab stores its changes itself, there is nothing to confirm.
    for (const QKeySequence &keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);

    // The index goes straight into tabItems, which is valid because the pages were added in table
    // order.
    connect(m_tabs, &QTabWidget::currentChanged, this,
            [this](int index) { m_nav.setSelectedTab(tabItems[index].tab); });
    // showSelectedTab blocks the tab widget's signals, so moving to the stored tab does not write
    // it back into m_nav.
    connect(&m_nav, &SettingsNavigation::selectedTabChanged, this, &SettingsView::showSelectedTab);
    showSelectedTab();
}

QWidget *SettingsView::tab(SettingsTab tab) const
{
    // Relies on the page order matching the enum values.
    return m_tabs->widget(int(tab));
}

QWidget *SettingsView::syncSettingsPlaceholder(MacSyncAdapter &, QWidget *parent)
{
    return new QWidget(parent);
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Returns on the first show, on spontaneous shows coming from the window system, and when
    // there is no sync adapter.
    if (!std::exchange(m_shown, true) || event->spontaneous() || !m_syncAdapter)
        return;
    const int index = int(SettingsTab::sync);
    QWidget *old = m_tabs->widget(index);
    // Keeps the insert and remove below from reporting tab changes to m_nav while the indices
    // shift.
    const QSignalBlocker block(m_tabs);
    // Inserting at the sync index pushes the old page to index + 1, which is removed next. The new
    // page keeps the old icon and label.
    m_tabs->insertTab(index, m_makeSync(*m_syncAdapter, m_tabs), m_tabs->tabIcon(index),
                      m_tabs->tabText(index));
    m_tabs->removeTab(index + 1);
    // removeTab only takes the page out of the widget, so the old page is destroyed separately,
    // once control returns to the event loop.
    old->deleteLater();
    // Restores the stored selection, since swapping the page can change the current index while
    // signals are blocked.
    m_tabs->setCurrentIndex(int(m_nav.selectedTab()));
}

void SettingsView::showSelectedTab()
{
    const QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(int(m_nav.selectedTab()));
}
