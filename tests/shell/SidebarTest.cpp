/*
 * Tests the sidebar: a SidebarView and its SidebarModel over the workspace state, history store
 * and defaults of ShellTest. The fixture finds rows by title and kind, activates them through the
 * model and checks their kind, icon, indent, weight and colour. The cases cover grouping of
 * history entries by age, the empty state, entries whose file is missing, a history folder that
 * expands into its whole file tree loaded off the main thread, and removal through the context
 * menu. Two free tests check how tree titles wrap and which icon each file extension gets.
 */
#include "ShellFixture.h"

#include "Velto/shell/SidebarModel.h"
#include "Velto/shell/SidebarView.h"
#include "core/model/SessionRestore.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextLayout>
#include <QToolButton>

using namespace shelltest;
using Kind = SidebarModel::Kind;
using Foreground = SidebarModel::Foreground;

namespace {

class Sidebar : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Needs the workspace, history and defaults made by the base SetUp. TearDown destroys the
        // view before the base releases them.
        view = std::make_unique<SidebarView>(*ws, *history, *defaults);
    }
    void TearDown() override
    {
        view.reset();
        ShellTest::TearDown();
    }
    SidebarModel &model() const { return *view->model(); }
    // The row titled so, of that kind; a row past the end when there is none.
    int find(const QString &title, Kind kind) const
    {
        const auto &rows = model().rows();
        int i = 0;
        while (i < int(rows.size()) && !(rows[i].title == title && rows[i].kind == kind))
            ++i;
        return i;
    }
    // Uses find's result directly, so the row asked for must exist.
    const SidebarModel::Row &row(const QString &title, Kind kind) const
    {
        return model().rows().at(size_t(find(title, kind)));
    }
    // Activating the history row of the folder starts the tree load. The wait's result is returned
    // so callers can ASSERT on it.
    bool clickFolderRowAndWait()
    {
        model().activate(find(QStringLiteral("docs"), Kind::historyFolder));
        return waitForTree();
    }
    void removeByContextMenu(SidebarView &sidebar, int row)
    {
        // The caller owns the returned menu, and the unique_ptr deletes it. A failed ASSERT leaves
        // only this helper, not the test.
        std::unique_ptr<QMenu> menu(sidebar.contextMenuForRow(row));
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Aus dem Verlauf entfernen"));
        menu->actions().first()->trigger();
    }

    std::unique_ptr<SidebarView> view;
};

TEST_F(Sidebar, emptyHistoryShowsTheEmptyStateEvenWithAFolderOpenAndAgesGroupTheRest)
{
    // A folder is open but the history is still empty, and that alone must still show the empty
    // state.
    ws->setFolderURL(QUrl::fromLocalFile(tmp.filePath(QStringLiteral("docs"))));
    EXPECT_TRUE(view->showsEmptyState());
    view->emptyStateOpenButton()->click();
    EXPECT_TRUE(panels.openPending());
    // Answering with no file cancels the open panel, so nothing is opened.
    panels.answerOpen(std::nullopt);

    ASSERT_TRUE(write(QStringLiteral("old.md"), "x"));
    ASSERT_TRUE(write(QStringLiteral("new.md"), "x"));
    const QDateTime today = now;
    // The clock moves back 40 days for the first add, so that entry lands under the older header
    // and the second under today's.
    now = today.addDays(-40);
    history->add(docURL(QStringLiteral("old.md")), false);
    now = today;
    history->add(docURL(QStringLiteral("new.md")), false);
    QStringList titles;
    for (const auto &r : model().rows())
        titles << (r.kind == Kind::sectionHeader ? u'[' + r.title + u']' : r.title);
    EXPECT_EQ(titles, (QStringList {"[Heute]", "new.md", "[Älter]", "old.md"}));
    EXPECT_FALSE(view->showsEmptyState());
    view->openButton()->click();
    EXPECT_TRUE(panels.openPending()) << "the open button is there in both states";
}

TEST_F(Sidebar, anEntryWithoutExistenceLooksMissingAndIgnoresClicksButCanBeRemoved)
{
    ASSERT_TRUE(write(QStringLiteral("a.md"), "# A\n"));
    history->add(docURL(QStringLiteral("a.md")), false);
    // A fresh store has loaded the entry but resolved nothing.
    HistoryStore loaded(*defaults, bookmarks, [this] { return now; });
    SidebarView missing(*ws, loaded, *defaults);
    // Row 0 is the section header, so the entry is at row 1.
    const auto &entry = missing.model()->rows().at(1);
    EXPECT_EQ(entry.iconName, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_TRUE(entry.warningIcon);
    EXPECT_EQ(entry.foreground, Foreground::tertiary);
    EXPECT_DOUBLE_EQ(entry.opacity, 0.6);
    // Activating an entry whose file cannot be found selects nothing.
    missing.model()->activate(1);
    EXPECT_FALSE(ws->selectedFileURL());
    removeByContextMenu(missing, 1);
    EXPECT_TRUE(loaded.entries().isEmpty());
}

TEST_F(Sidebar, theExpandedFolderListsItsWholeTreeAndTheOpenFileIsHighlightedTwice)
{
    makeFolder();
    ASSERT_TRUE(write(QStringLiteral("sub/deeper/c.txt"), "x"));
    history->add(docURL(QStringLiteral("a.md")), false);
    ASSERT_TRUE(clickFolderRowAndWait());
    const auto &folder = row(QStringLiteral("docs"), Kind::historyFolder);
    EXPECT_EQ(folder.iconName, QStringLiteral("folder.fill"));
    EXPECT_TRUE(folder.medium && folder.foreground == Foreground::primary);
    QStringList tree;
    for (const auto &r : model().rows()) {
        if (r.kind == Kind::treeRow)
            tree << QStringLiteral("%1:%2:%3:%4")
                        .arg(r.title, r.iconName)
                        .arg(r.indent)
                        .arg(r.enabled ? "on" : "off");
    }
    // Indent grows by 16 per level, starting at 8: sub 8, deeper 24, c.txt 40. Folder rows are
    // disabled and file rows enabled. Files inside sub appear under it, before the top-level a.md.
    EXPECT_EQ(
        tree,
        (QStringList {"sub:folder.fill:8:off", "deeper:folder.fill:24:off", "c.txt:doc.text:40:on",
                      "b.md:doc.richtext:24:on", "a.md:doc.richtext:8:on"}));
    // Tree rows offer no context menu; only history rows can be removed.
    EXPECT_EQ(view->contextMenuForRow(find(QStringLiteral("a.md"), Kind::treeRow)), nullptr);

    // A tree click opens the file without the history; both of its rows are highlighted.
    const qsizetype entries = history->entries().size();
    model().activate(find(QStringLiteral("a.md"), Kind::treeRow));
    EXPECT_EQ(ws->selectedFileURL(), docURL(QStringLiteral("a.md")));
    EXPECT_EQ(history->entries().size(), entries);
    // The opened file is drawn in medium weight both in the tree and in its history row. Other
    // tree files stay regular.
    EXPECT_TRUE(row(QStringLiteral("a.md"), Kind::treeRow).medium);
    EXPECT_TRUE(row(QStringLiteral("a.md"), Kind::historyFile).medium);
    EXPECT_FALSE(row(QStringLiteral("b.md"), Kind::treeRow).medium);
}

TEST_F(Sidebar, aTreeFileThatIsNoUtf8TextIsReportedAsThePanelReportsIt)
{
    makeFolder();
    // These bytes are not valid UTF-8, so opening the file must fail.
    ASSERT_TRUE(write(QStringLiteral("latin1.md"),
                      "Gr\xfc\xdf"
                      "e"));
    ASSERT_TRUE(clickFolderRowAndWait());
    // A.md is opened first so the test can check the selection stays on it after the failed open.
    model().activate(find(QStringLiteral("a.md"), Kind::treeRow));
    QSignalSpy unreadable(ws.get(), &WorkspaceState::chosenFileUnreadable);
    model().activate(find(QStringLiteral("latin1.md"), Kind::treeRow));
    // The failure is reported asynchronously, through a signal carrying the file's URL.
    ASSERT_TRUE(testsupport::waitUntil([&] { return unreadable.count() == 1; }));
    EXPECT_EQ(unreadable.first().first().toUrl(), docURL(QStringLiteral("latin1.md")));
    EXPECT_EQ(ws->selectedFileURL(), docURL(QStringLiteral("a.md")));
}

TEST(SidebarTitles, treeTitlesBreakBetweenWordsAndInsideAWordOnlyWhereItDoesNotFit)
{
    const QFont font = QApplication::font();
    const auto lines = [&](const QString &title, int width) {
        QTextLayout layout(title, font);
        SidebarView::layOutTreeTitle(layout, width);
        QStringList out;
        for (int i = 0; i < layout.lineCount(); ++i)
            out << title.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength());
        return out;
    };
    const QString title = QStringLiteral("Besprechungsprotokoll der Arbeitsgruppe Nord.md");
    const QStringList words = title.split(u' ');
    const QStringList wrapped = lines(
        title, QFontMetrics(font).horizontalAdvance(QStringLiteral("Besprechungsprotokoll d")));
    EXPECT_EQ(wrapped.join(QString()), title);
    EXPECT_GT(wrapped.size(), 1);
    for (const QString &line : wrapped)
        for (const QString &word : line.split(u' ', Qt::SkipEmptyParts))
            EXPECT_TRUE(words.contains(word)) << qPrintable(wrapped.join(u'|'));

    const QString word = QStringLiteral("Besprechungsprotokoll");
    const QStringList broken
        = lines(word, QFontMetrics(font).horizontalAdvance(QStringLiteral("Besprechungs")));
    EXPECT_GT(broken.size(), 1);
    EXPECT_EQ(broken.join(QString()), word);
}

TEST_F(Sidebar, clickingTheExpandedFolderClosesItAndRemovingItsEntryLeavesItOpen)
{
    makeFolder();
    ASSERT_TRUE(clickFolderRowAndWait());
    model().activate(find(QStringLiteral("a.md"), Kind::treeRow));
    SessionRestore session(*defaults);
    // Clicking the expanded folder's row collapses it. That clears the expanded id, the folder URL
    // and the saved last folder path, and empties the tree, while the open document stays.
    model().activate(find(QStringLiteral("docs"), Kind::historyFolder));
    EXPECT_FALSE(ws->expandedFolderID() || ws->folderURL() || session.lastFolderPath());
    EXPECT_TRUE(ws->fileTree().isEmpty());
    EXPECT_EQ(ws->selectedFileURL(), docURL(QStringLiteral("a.md"))) << "the document stays";
    EXPECT_EQ(row(QStringLiteral("docs"), Kind::historyFolder).iconName, QStringLiteral("folder"));

    ASSERT_TRUE(clickFolderRowAndWait());
    EXPECT_TRUE(session.lastFolderPath());
    // Removing the folder's history entry empties the history and brings back the empty state, yet
    // the folder and its tree stay open.
    removeByContextMenu(*view, find(QStringLiteral("docs"), Kind::historyFolder));
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_TRUE(ws->folderURL());
    EXPECT_FALSE(ws->fileTree().isEmpty());
}

TEST(SidebarIcons, extensionsAreMatchedWithoutRegardToCase)
{
    // Case does not matter (.MD, .YAML). A name with no extension, or with an unknown one, gets
    // the plain doc icon.
    const QList<std::pair<const char *, const char *>> icons {
        {"README.MD", "doc.richtext"},
        {"a.mdown", "doc.richtext"},
        {"config.YAML", "doc.badge.gearshape"},
        {"notes", "doc"},
        {"image.png", "doc"},
        {"App.swift", "swift"}};
    for (const auto &[name, icon] : icons)
        EXPECT_EQ(SidebarModel::iconName(QString::fromLatin1(name)), QString::fromLatin1(icon));
}

} // namespace
