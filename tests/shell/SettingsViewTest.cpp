/*
 * Tests the settings window by building a SettingsView over the fixture's settings, AI, server and
 * sync services and driving it through its tabs and SettingsNavigation. The cases check that tabs
 * and navigation stay in step, that showing writes nothing, the editor tab's font and wide-mode
 * controls, the theme rows and the close keys. SetUp adds a MacSyncAdapter over the shared
 * defaults. Each test must call open() before touching the window and may pass a factory that
 * builds the sync tab. TearDown destroys the window first, then the adapter it points to, then the
 * base fixture.
 */
#include "SettingsFixture.h"

#include "Velto/shell/AISettingsTab.h"
#include "Velto/shell/APISettingsTab.h"
#include "Velto/shell/EditorSettingsTab.h"
#include "Velto/shell/SettingsView.h"
#include "Velto/shell/ThemePickerView.h"
#include "Velto/sync/MacSyncAdapter.h"
#include "platform/Icons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using namespace settingstest;

namespace {

class Settings : public SettingsTest
{
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // Built after the base SetUp, because the adapter reads the defaults the base fixture
        // creates.
        sync = std::make_unique<MacSyncAdapter>(*defaults);
    }
    void TearDown() override
    {
        // The window holds raw pointers to the adapter and to the base fixture's services, so it
        // is destroyed before any of them.
        window.reset();
        sync.reset();
        SettingsTest::TearDown();
    }
    // An empty factory is the default. The services travel as raw pointers, so the fixture keeps
    // ownership of all of them.
    void open(SyncSettingsFactory makeSync = {})
    {
        window = std::make_unique<SettingsView>(SettingsView::defaultFonts(), nav,
                                                SettingsView::Services {settings.get(),
                                                                        ai.get(),
                                                                        server.get(),
                                                                        sync.get(),
                                                                        std::move(makeSync),
                                                                        delay.scheduler(),
                                                                        {}});
        // Showing is what calls the sync factory: the last test counts one build per show.
        window->show();
    }
    EditorSettingsTab *editorTab() const
    {
        // Unchecked cast: it relies on the editor slot always holding an EditorSettingsTab.
        return static_cast<EditorSettingsTab *>(window->tab(SettingsTab::editor));
    }
    QList<ThemeRow *> themeRows() const
    {
        // Unchecked cast as well: the design slot is taken to be a ThemePickerView.
        return static_cast<ThemePickerView *>(window->tab(SettingsTab::design))->rows();
    }
    QString fontSizeText() const { return editorTab()->fontSizeStepper()->text(); }

    SettingsNavigation nav;
    std::unique_ptr<MacSyncAdapter> sync;
    std::unique_ptr<SettingsView> window;
};

// The tab is chosen before the window exists, so the window must open on it. The factory records
// which adapter it receives, to prove it is handed the fixture's own adapter.
TEST_F(Settings, fiveTabsFollowTheNavigationBothWaysAndTheSyncTabComesFromItsFactory)
{
    nav.setSelectedTab(SettingsTab::design);
    MacSyncAdapter *given = nullptr;
    open([&](MacSyncAdapter &adapter, QWidget *parent) {
        given = &adapter;
        return new QLabel(QStringLiteral("sync view"), parent);
    });
    EXPECT_EQ(window->size(), SettingsView::windowSize);
    QStringList labels;
    for (int i = 0; i < window->tabs()->count(); ++i) {
        labels << window->tabs()->tabText(i);
        EXPECT_FALSE(window->tabs()->tabIcon(i).isNull()) << i;
    }
    // The tab order fixes the indices used below: Editor 0, Design 1, KI 2, API 3, Sync 4.
    EXPECT_EQ(labels, (QStringList {"Editor", "Design", "KI", "API", "Sync"}));
    EXPECT_EQ(window->tabs()->currentIndex(), 1) << "opened on the requested tab";
    EXPECT_EQ(given, sync.get());
    EXPECT_TRUE(qobject_cast<QLabel *>(window->tab(SettingsTab::sync)));
    EXPECT_TRUE(qobject_cast<AISettingsTab *>(window->tab(SettingsTab::ai)));
    EXPECT_TRUE(qobject_cast<APISettingsTab *>(window->tab(SettingsTab::api)));

    // Only the nav.open call below counts as a change. Selecting the tab that is already current
    // must not emit, which keeps the count at one.
    QSignalSpy changes(&nav, &SettingsNavigation::selectedTabChanged);
    nav.open(SettingsTab::ai);
    EXPECT_EQ(window->tabs()->currentIndex(), 2);
    nav.setSelectedTab(SettingsTab::ai);
    EXPECT_EQ(changes.size(), 1) << "the same tab again notifies nobody";
    // The link runs back the other way too: picking index 3 in the tab widget sets the navigation
    // to API.
    window->tabs()->setCurrentIndex(3);
    EXPECT_EQ(nav.selectedTab(), SettingsTab::api);
}

TEST_F(Settings, showingTheWindowWritesNoSetting)
{
    // These writes happen before forgetStoreFile, so they cannot count as writes caused by the
    // window.
    settings->setFontSize(14.5);
    ai->setProvider(AIProviderType::ollama);
    ai->setModel(QStringLiteral("x"));
    forgetStoreFile();
    open();
    for (int i = 0; i < window->tabs()->count(); ++i) {
        window->tabs()->setCurrentIndex(i);
        // Lets each tab finish its deferred setup, so that a write it makes would show up below.
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(storeWasWritten());
    // The API tab must not start a server listener just by being shown.
    EXPECT_EQ(server->listener(), nullptr);
}

TEST_F(Settings, escapeAndControlWCloseTheWindow)
{
    open();
    // Each pass shows the window again, because the previous key closed it.
    for (const auto &[key, modifiers] :
         {std::pair {Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_W, Qt::ControlModifier}}) {
        window->tabs()->setCurrentIndex(int(SettingsTab::editor));
        window->show();
        QApplication::setActiveWindow(window.get());
        // Focus sits in a child widget, so the shortcut has to work from inside a tab and not only
        // on the window itself.
        editorTab()->fontPicker()->setFocus();
        QTest::keyClick(editorTab()->fontPicker(), key, modifiers);
        EXPECT_FALSE(window->isVisible()) << key;
    }
}

// Steps keep the fraction: 14.5 goes up to 15.5. The label shows only the whole part (14 pt, then
// 15 pt). Values are clamped to the range 10 to 28: 27.5 goes up to 28 and stays there, and 10
// will not go below 10.
TEST_F(Settings, fontSizeStepsByWholePointsWithinTenToTwentyEight)
{
    settings->setFontSize(14.5);
    open();
    FontSizeStepper *stepper = editorTab()->fontSizeStepper();
    EXPECT_EQ(fontSizeText(), QStringLiteral("14 pt"));
    QTest::keyClick(stepper, Qt::Key_Up);
    EXPECT_EQ(settings->fontSize(), 15.5);
    EXPECT_EQ(fontSizeText(), QStringLiteral("15 pt"));
    settings->setFontSize(27.5);
    QTest::keyClick(stepper, Qt::Key_Up);
    EXPECT_EQ(settings->fontSize(), 28);
    QTest::keyClick(stepper, Qt::Key_Up);
    EXPECT_EQ(settings->fontSize(), 28);
    settings->setFontSize(10);
    QTest::keyClick(stepper, Qt::Key_Down);
    EXPECT_EQ(settings->fontSize(), 10);
    EXPECT_EQ(fontSizeText(), QStringLiteral("10 pt"));
}

TEST_F(Settings, fontAndWideModeAreWrittenByTheUserAndFollowOutsideChanges)
{
    open();
    QComboBox *font = editorTab()->fontPicker();
    QStringList fonts;
    for (int i = 0; i < font->count(); ++i)
        fonts << font->itemText(i);
    EXPECT_EQ(fonts, (QStringList {"SF Mono", "Menlo", "Monaco", "Courier New", "System"}));
    EXPECT_EQ(font->currentText(), QStringLiteral("SF Mono"));
    // The Down key moves the combo box to the next entry, and the change is written straight to
    // the settings.
    QTest::keyClick(font, Qt::Key_Down);
    EXPECT_EQ(settings->fontName(), QStringLiteral("Menlo"));
    editorTab()->wideModeToggle()->click();
    // Read back through a fresh AppSettings over the same defaults, which proves the value was
    // stored and not only held in memory.
    EXPECT_TRUE(AppSettings(*defaults).isWideMode());

    QSignalSpy fontChanges(settings.get(), &AppSettings::fontNameChanged);
    settings->setFontName(QStringLiteral("Fira Code"));
    // Outside changes flow back into the controls. A font name that is not in the list leaves the
    // combo box with no selection rather than keeping a stale one.
    EXPECT_EQ(font->currentIndex(), -1) << "a name not offered selects nothing";
    settings->setFontName(QStringLiteral("System"));
    EXPECT_EQ(font->currentText(), QStringLiteral("System"));
    settings->setIsWideMode(false);
    EXPECT_FALSE(editorTab()->wideModeToggle()->isChecked());
    // One signal for each of the two outside setFontName calls.
    EXPECT_EQ(fontChanges.size(), 2);
}

TEST_F(Settings, themeRowsMarkTheChosenThemeAndAClickChoosesIt)
{
    open();
    nav.setSelectedTab(SettingsTab::design);
    const QList<ThemeRow *> rows = themeRows();
    QStringList ids;
    for (ThemeRow *row : rows)
        ids << row->theme().id;
    ASSERT_EQ(ids, (QStringList {"standard", "sepia", "night"}));
    const auto marked = [&] {
        QStringList on;
        for (ThemeRow *row : rows) {
            if (row->isSelected())
                on << row->theme().id;
        }
        return on;
    };
    EXPECT_EQ(marked(), QStringList {"standard"});

    // The click lands near the right edge of the row, so the whole row accepts the click, not only
    // its label.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(rows[1]->width() - 5, 5));
    EXPECT_EQ(settings->themeID(), QStringLiteral("sepia"));
    EXPECT_EQ(marked(), QStringList {"sepia"});
    QSignalSpy themeChanges(settings.get(), &AppSettings::themeIDChanged);
    // Clears the store marker so the repeat click below can be seen to write.
    forgetStoreFile();
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_TRUE(storeWasWritten()) << "the same theme is stored again";
    EXPECT_TRUE(themeChanges.isEmpty()) << "but nobody is told";

    settings->setThemeID(QStringLiteral("night"));
    EXPECT_EQ(marked(), QStringList {"night"});
    // An id that matches no row leaves every row unmarked.
    settings->setThemeID(QStringLiteral("unknown"));
    EXPECT_TRUE(marked().isEmpty());
}

// Each symbol listed must load as a non-null icon from the bundle.
TEST(SettingsIcons, everySymbolTheSettingsAndLegalWindowsUseIsBundled)
{
    for (const char *name :
         {"pencil", "paintpalette", "brain", "network", "arrow.triangle.2.circlepath",
          "checkmark.circle.fill", "doc.text.magnifyingglass", "info.circle", "xmark.circle.fill",
          "doc.text.fill"})
        EXPECT_FALSE(Icons::symbol(QString::fromLatin1(name)).isNull()) << name;
}

} // namespace

// The factory runs on every show, so text typed into the first widget does not survive a hide and
// show. The tab keeps its label. The int cast relies on the enum values matching the tab indices.
TEST_F(Settings, theSyncTabIsBuiltAnewEachTimeTheWindowShows)
{
    int built = 0;
    open([&](MacSyncAdapter &, QWidget *parent) {
        ++built;
        return new QLineEdit(parent);
    });
    auto *first = static_cast<QLineEdit *>(window->tab(SettingsTab::sync));
    first->setText(QStringLiteral("12345"));
    window->hide();
    window->show();
    EXPECT_EQ(built, 2);
    auto *second = static_cast<QLineEdit *>(window->tab(SettingsTab::sync));
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->text().isEmpty());
    EXPECT_EQ(window->tabs()->tabText(int(SettingsTab::sync)), QStringLiteral("Sync"));
}
