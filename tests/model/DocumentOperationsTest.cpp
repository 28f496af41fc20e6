/*
 * Exercises WorkspaceState's document operations (open, save, save-as, close, the open panel and
 * session restore) against the fakes in ModelFakes: a scripted panels object whose questions each
 * test answers by hand, a history store with its bookmarks, and the defaults that SessionRestore
 * reads. openFile, save, saveAs and closeFile return coroutine tasks. A task that needs no panel
 * is ready at once. One that waits on a panel becomes ready only after the test answers it, so
 * answers must come before waitFor in the order the questions arise.
 */
#include "ModelFakes.h"
#include "platform/BackgroundPool.h"
#include "support/TestSupport.h"

#include "core/model/SessionRestore.h"
#include "platform/L10n.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>

#include <sys/stat.h>

using namespace modeltest;

namespace {

// Fixture with helpers shared by the cases below; ws, panels, history, defaults and the docURL,
// docPath, read and write helpers come through ModelTest and the modeltest namespace.
class DocumentOperationsTest : public ModelTest
{
protected:
    // A fresh SessionRestore over the same defaults on each call, so every read sees what
    // WorkspaceState has written there by then.
    SessionRestore session() { return SessionRestore(*defaults); }

    // Opens a file that must open at once.
    void open(const QString &relative)
    {
        auto task = ws->openFile(docURL(relative));
        // Not ready would mean a save or failure panel is waiting, and waitFor would then wait on
        // a question nobody answers.
        ASSERT_TRUE(task.isReady());
        ASSERT_TRUE(QCoro::waitFor(task));
    }
    // A save that must end without a question.
    bool save()
    {
        auto task = ws->save();
        // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
        // void; the short-circuit below keeps an unready task from being waited on.
        EXPECT_TRUE(task.isReady());
        return task.isReady() && QCoro::waitFor(task);
    }
};

} // namespace

TEST_F(DocumentOperationsTest, openingAFileFillsTheDocumentAndRemembersIt)
{
    ASSERT_TRUE(write("a.md", "# A\n"));
    ASSERT_TRUE(write("b.md", "# B\n"));
    // A caret stored for b.md before anything opens; a.md has none, so it restores to 0, while
    // b.md must later restore to this 3.
    session().setCursorPosition(3, docPath("b.md"));

    open("a.md");
    EXPECT_EQ(ws->text(), QStringLiteral("# A\n"));
    EXPECT_EQ(ws->savedText(), ws->text());
    EXPECT_EQ(ws->selectedFileURL(), docURL("a.md"));
    EXPECT_EQ(ws->restoreCursorPosition(), std::optional<qint64>(0)) << "0, not none";
    EXPECT_EQ(session().lastFilePath(), docPath("a.md"));
    EXPECT_EQ(ws->windowTitle(), QStringLiteral("a.md"));
    EXPECT_TRUE(history->entries().isEmpty()) << "opening a file adds no history entry";

    // This caret belongs to a.md and is written to the session when b.md replaces it, read back
    // below as 2.
    ws->setCursorPosition(2);
    open("b.md");
    EXPECT_EQ(session().cursorPosition(docPath("a.md")), 2) << "the caret of the file left";
    EXPECT_EQ(ws->restoreCursorPosition(), std::optional<qint64>(3));
    EXPECT_EQ(session().lastFilePath(), docPath("b.md"));
}

TEST_F(DocumentOperationsTest, openAndSaveKeepTheBytesOnDisk)
{
    // Line ends in CR LF, a BOM, multi-byte sequences with a lone CR and an embedded NUL, and an
    // empty file. The third is split into separate literals so a following letter is not read as
    // part of the hex escape, and given length 12 so the NUL does not end it.
    const QByteArray samples[] = {
        QByteArray("line one\r\nline two\r\n"),
        QByteArray("\xEF\xBB\xBF# With BOM\n"),
        QByteArray("a\xC2\xA0"
                   "b\rc\xE2\x80\xA8"
                   "d\0e",
                   12),
        QByteArray(),
    };
    // Each sample overwrites the same name and is reopened, so every round trip starts from the
    // bytes just written; the hex dump in the message shows which sample differed.
    for (const QByteArray &bytes : samples) {
        ASSERT_TRUE(write("round.md", bytes));
        open("round.md");
        ASSERT_TRUE(save());
        EXPECT_EQ(read("round.md"), bytes) << bytes.toHex().toStdString();
    }
    ASSERT_TRUE(write("bom.md", "\xEF\xBB\xBFx"));
    open("bom.md");
    EXPECT_EQ(ws->text(), QStringLiteral("\uFEFFx")) << "the byte order mark stays in the text";
}

TEST_F(DocumentOperationsTest, unreadableFilesChangeNothingButTheSaveAndCaretBeforeThem)
{
    ASSERT_TRUE(write("a.md", "old"));
    open("a.md");
    // The edit and the caret are all that the failing opens below may touch, through the save
    // before leaving a.md and the caret stored for it.
    ws->setText(QStringLiteral("edited"));
    ws->setCursorPosition(4);

    // Byte strings that do not decode as UTF-8; each open must fail at once without a panel and
    // leave a.md selected.
    const QByteArray invalid[] = {"\xC3\x28", "\xED\xA0\x80", "\xC0\xAF", "ok\xE2\x82"};
    for (const QByteArray &bytes : invalid) {
        ASSERT_TRUE(write("bad.md", bytes));
        auto task = ws->openFile(docURL("bad.md"));
        ASSERT_TRUE(task.isReady());
        EXPECT_FALSE(QCoro::waitFor(task));
    }
    EXPECT_EQ(ws->text(), QStringLiteral("edited"));
    EXPECT_EQ(ws->selectedFileURL(), docURL("a.md"));
    EXPECT_EQ(read("a.md"), QByteArray("edited")) << "the modified document was saved first";
    EXPECT_EQ(session().cursorPosition(docPath("a.md")), 4);
    EXPECT_EQ(session().lastFilePath(), docPath("a.md"));

    // Only regular files: a FIFO would block the window, a folder is no document.
    ASSERT_EQ(::mkfifo(QFile::encodeName(docPath("pipe")).constData(), 0600), 0);
    QDir().mkpath(docPath("folder"));
    // The last name does not exist at all; all three must be refused synchronously.
    for (const char *name : {"pipe", "folder", "missing.md"}) {
        auto task = ws->openFile(docURL(QString::fromLatin1(name)));
        ASSERT_TRUE(task.isReady()) << name;
        EXPECT_FALSE(QCoro::waitFor(task)) << name;
    }
    // A character device outside the documents folder; reading it never ends, so it too must be
    // refused as not a regular file.
    auto device = ws->openFile(QUrl::fromLocalFile(QStringLiteral("/dev/zero")));
    ASSERT_TRUE(device.isReady());
    EXPECT_FALSE(QCoro::waitFor(device));
    EXPECT_EQ(ws->selectedFileURL(), docURL("a.md"));
    EXPECT_EQ(ws->text(), QStringLiteral("edited"));
}

TEST_F(DocumentOperationsTest, saveWritesEvenWhenCleanAndReportsAFailedWrite)
{
    ASSERT_TRUE(write("a.md", "same"));
    open("a.md");
    QSignalSpy saved(ws.get(), &WorkspaceState::fileSaved);
    // Unmodified, yet save still writes and emits fileSaved once, with the file's URL as the
    // signal's first argument.
    EXPECT_TRUE(save());
    EXPECT_EQ(read("a.md"), QByteArray("same"));
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).toUrl(), docURL("a.md"));

    // A folder where the file was makes the write fail (also when running as root); the user
    // hears why and may save elsewhere.
    ws->setText(QStringLiteral("unsaved"));
    QFile::remove(docPath("a.md"));
    QDir().mkpath(docPath("a.md"));
    auto failing = ws->save();
    ASSERT_TRUE(panels.failurePending());
    // The message is the file name, a colon and a space, then the localized notAFile cause.
    EXPECT_EQ(panels.failures.last(),
              QStringLiteral("a.md: ") + L10n::text(QStringLiteral("save.cause.notAFile")));
    // Declining another try ends the task as failed, leaving the text modified and savedText at
    // its last written value.
    panels.answerFailure(false);
    ASSERT_TRUE(failing.isReady());
    EXPECT_FALSE(QCoro::waitFor(failing));
    EXPECT_TRUE(ws->isModified());
    EXPECT_EQ(ws->savedText(), QStringLiteral("same"));
    // Still 1: the failed write emitted no fileSaved.
    EXPECT_EQ(saved.count(), 1);

    // Nor is anything written into a FIFO (which would block until a reader came).
    ASSERT_EQ(::mkfifo(QFile::encodeName(docPath("pipe")).constData(), 0600), 0);
    // The document is pointed at the pipe without opening it; saveWithoutAsking reports through
    // SaveOutcome and shows no panel.
    ws->setSelectedFileURL(docURL("pipe"));
    EXPECT_EQ(ws->saveWithoutAsking().result, WorkspaceState::SaveOutcome::Result::failed);
    EXPECT_TRUE(ws->isModified());
    EXPECT_FALSE(panels.failurePending()) << "a program is answered, nobody asked";
}

TEST_F(DocumentOperationsTest, aFailedSaveStopsOpenAndClose)
{
    ASSERT_TRUE(write("a.md", "A"));
    ASSERT_TRUE(write("b.md", "B"));
    open("a.md");
    ws->setText(QStringLiteral("A edited"));
    QFile::remove(docPath("a.md"));
    QDir().mkpath(docPath("a.md"));

    // a.md is now a folder, so the save that must come before b.md replaces the document fails;
    // declining the retry cancels the open.
    auto opening = ws->openFile(docURL("b.md"));
    panels.answerFailure(false);
    ASSERT_TRUE(opening.isReady());
    EXPECT_FALSE(QCoro::waitFor(opening));
    // closeFile saves first in the same way and is cancelled in the same way.
    auto closing = ws->closeFile();
    panels.answerFailure(false);
    ASSERT_TRUE(closing.isReady());
    EXPECT_FALSE(QCoro::waitFor(closing));
    EXPECT_EQ(ws->text(), QStringLiteral("A edited"));
    EXPECT_EQ(ws->selectedFileURL(), docURL("a.md"));
    EXPECT_EQ(session().lastFilePath(), docPath("a.md"));
}

TEST_F(DocumentOperationsTest, savingUntitledAsksForANameWithoutBlocking)
{
    ws->setText(QStringLiteral("draft"));
    // An untitled document has no URL, so save asks for a name and the task stays unready until
    // the panel is answered.
    auto first = ws->save();
    EXPECT_FALSE(first.isReady());
    ASSERT_TRUE(panels.savePending());
    EXPECT_EQ(panels.proposedNames, QStringList {"Untitled.md"});
    // The helper also requires this second call to be ready at once: while a panel is up, a
    // further save is refused immediately rather than queued.
    EXPECT_FALSE(save()) << "one save panel at a time";
    // nullopt is a cancelled panel; the first task then ends false, the document stays untitled
    // and modified.
    panels.answerSave(std::nullopt);
    EXPECT_FALSE(QCoro::waitFor(first));
    EXPECT_FALSE(ws->selectedFileURL());
    EXPECT_TRUE(ws->isModified());

    QSignalSpy saved(ws.get(), &WorkspaceState::fileSaved);
    // A remembered last file that a save-as must leave alone, checked at the end.
    session().setLastFilePath(QStringLiteral("/remembered.md"));
    auto task = ws->saveAs();
    EXPECT_FALSE(task.isReady());
    ws->setText(QStringLiteral("draft, continued")); // the window stays usable meanwhile
    // The file gets the text current when the panel was answered, not when saveAs was called.
    panels.answerSave(docURL("draft.md"));
    ASSERT_TRUE(task.isReady());
    EXPECT_TRUE(QCoro::waitFor(task));
    EXPECT_EQ(read("draft.md"), QByteArray("draft, continued"));
    EXPECT_EQ(ws->selectedFileURL(), docURL("draft.md"));
    EXPECT_FALSE(ws->isModified());
    EXPECT_EQ(saved.count(), 0) << "a save under a new name uploads nothing";
    EXPECT_TRUE(history->entries().isEmpty());
    EXPECT_EQ(session().lastFilePath(), QStringLiteral("/remembered.md"));

    // The next save-as proposes the current name; a failed write changes nothing and offers
    // another try.
    auto again = ws->saveAs();
    EXPECT_EQ(panels.proposedNames.last(), QStringLiteral("draft.md"));
    // A folder named taken.md makes the write fail; answering the failure with true shows the save
    // panel again, and free.md succeeds.
    QDir().mkpath(docPath("taken.md"));
    panels.answerSave(docURL("taken.md"));
    panels.answerFailure(true);
    panels.answerSave(docURL("free.md"));
    EXPECT_TRUE(QCoro::waitFor(again));
    EXPECT_EQ(ws->selectedFileURL(), docURL("free.md"));
    EXPECT_EQ(read("free.md"), QByteArray("draft, continued"));
}

TEST_F(DocumentOperationsTest, saveAsReloadsTheTreeOnlyForAFileInsideTheFolder)
{
    ASSERT_TRUE(write("proj/a.md", "x"));
    ws->setFolderURL(docURL("proj"));
    ws->reloadFileTree();
    // The tree loads in the background; waitForTree blocks until it arrives, here with one file.
    ASSERT_TRUE(waitForTree());
    ASSERT_EQ(ws->fileTree().size(), 1);

    ws->setText(QStringLiteral("new"));
    auto inside = ws->saveAs();
    // A file saved inside the open folder makes the tree reload, now to two entries.
    panels.answerSave(docURL("proj/new.md"));
    ASSERT_TRUE(QCoro::waitFor(inside));
    ASSERT_TRUE(waitForTree());
    EXPECT_EQ(ws->fileTree().size(), 2);

    // proj-old begins with the same characters as proj, so a plain string prefix test would count
    // it as inside.
    QDir().mkpath(docPath("proj-old"));
    QSignalSpy reloads(ws.get(), &WorkspaceState::fileTreeReloaded);
    auto outside = ws->saveAs();
    panels.answerSave(docURL("proj-old/elsewhere.md"));
    EXPECT_TRUE(QCoro::waitFor(outside));
    // Draining the background pool and then the event loop lets any reload that was started finish
    // and emit before the spy is read.
    background::pool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(reloads.count(), 0) << "a sibling folder with the same prefix is outside";
    EXPECT_EQ(ws->fileTree().size(), 2);
}

TEST_F(DocumentOperationsTest, openAndCloseOnAModifiedUntitledDocumentWaitForTheSavePanel)
{
    ASSERT_TRUE(write("b.md", "B"));
    ws->setText(QStringLiteral("untitled work"));

    // The modified untitled text must be saved before b.md replaces it, so the open waits on the
    // save panel.
    auto opening = ws->openFile(docURL("b.md"));
    EXPECT_FALSE(opening.isReady());
    EXPECT_EQ(ws->text(), QStringLiteral("untitled work"))
        << "nothing replaced while the panel is up";
    panels.answerSave(std::nullopt);
    ASSERT_TRUE(opening.isReady());
    EXPECT_FALSE(QCoro::waitFor(opening));
    EXPECT_EQ(ws->text(), QStringLiteral("untitled work"));
    EXPECT_FALSE(ws->selectedFileURL());

    auto closing = ws->closeFile();
    EXPECT_FALSE(closing.isReady());
    panels.answerSave(std::nullopt);
    EXPECT_FALSE(QCoro::waitFor(closing));
    EXPECT_EQ(ws->text(), QStringLiteral("untitled work"));

    // The caret set while the panel is up belongs to the untitled text and is stored under kept.md
    // once that name is chosen.
    opening = ws->openFile(docURL("b.md"));
    ws->setCursorPosition(5);
    panels.answerSave(docURL("kept.md"));
    ASSERT_TRUE(opening.isReady());
    EXPECT_TRUE(QCoro::waitFor(opening));
    EXPECT_EQ(read("kept.md"), QByteArray("untitled work"));
    EXPECT_EQ(ws->selectedFileURL(), docURL("b.md"));
    EXPECT_EQ(ws->text(), QStringLiteral("B"));
    EXPECT_EQ(session().cursorPosition(docPath("kept.md")), 5) << "the saved file's caret is kept";

    ws->setText(QStringLiteral("B edited"));
    // b.md has a URL, so closing it saves without a panel and the task is ready at once.
    auto closeSaved = ws->closeFile();
    ASSERT_TRUE(closeSaved.isReady());
    EXPECT_TRUE(QCoro::waitFor(closeSaved));
    EXPECT_EQ(read("b.md"), QByteArray("B edited"));

    ws->setText(QStringLiteral("second draft"));
    // Closing a modified untitled document asks for a name; once saved, the workspace is left
    // empty with no selected file.
    closing = ws->closeFile();
    panels.answerSave(docURL("second.md"));
    EXPECT_TRUE(QCoro::waitFor(closing));
    EXPECT_EQ(read("second.md"), QByteArray("second draft"));
    EXPECT_EQ(ws->text(), QString());
    EXPECT_FALSE(ws->selectedFileURL());
}

TEST_F(DocumentOperationsTest, aPendingSaveAsOfAReplacedDocumentWritesItsSnapshotAndAdoptsNothing)
{
    ASSERT_TRUE(write("a.md", "A"));
    ASSERT_TRUE(write("b.md", "B"));
    open("a.md");
    ws->setText(QStringLiteral("A as it was"));
    // With the panel pending, the text goes back to what was saved, so opening b.md needs no save
    // and replaces the document.
    auto saving = ws->saveAs();
    ws->setText(QStringLiteral("A"));
    ASSERT_FALSE(ws->isModified());
    open("b.md"); // the sidebar opens another file while the panel is up

    // The answer writes the snapshot taken when saveAs was called, yet the task ends false and
    // b.md stays selected and unmodified.
    panels.answerSave(docURL("copy.md"));
    ASSERT_TRUE(saving.isReady());
    EXPECT_FALSE(QCoro::waitFor(saving));
    EXPECT_EQ(read("copy.md"), QByteArray("A as it was"));
    EXPECT_EQ(ws->selectedFileURL(), docURL("b.md"));
    EXPECT_EQ(ws->text(), QStringLiteral("B"));
    EXPECT_FALSE(ws->isModified());

    // The same after the document was closed.
    saving = ws->saveAs();
    // b.md is unmodified, so this close completes at once while the save-as started before it is
    // still waiting.
    auto closing = ws->closeFile();
    ASSERT_TRUE(QCoro::waitFor(closing));
    panels.answerSave(docURL("copy-b.md"));
    EXPECT_FALSE(QCoro::waitFor(saving));
    EXPECT_EQ(read("copy-b.md"), QByteArray("B"));
    EXPECT_FALSE(ws->selectedFileURL());
}

TEST_F(DocumentOperationsTest, closeFileKeepsTheFolderAndForgetsTheLastFile)
{
    ASSERT_TRUE(write("proj/a.md", "A"));
    ws->setFolderURL(docURL("proj"));
    ws->reloadFileTree();
    ASSERT_TRUE(waitForTree());
    open("proj/a.md");
    ws->setCursorPosition(1);
    auto closing = ws->closeFile();
    ASSERT_TRUE(QCoro::waitFor(closing));
    EXPECT_EQ(ws->folderURL(), docURL("proj"));
    EXPECT_EQ(ws->fileTree().size(), 1);
    EXPECT_EQ(ws->text(), QString());
    EXPECT_EQ(ws->savedText(), QString());
    EXPECT_FALSE(ws->selectedFileURL());
    // The workspace keeps the caret after close, and the session still holds 1 for a.md.
    EXPECT_EQ(ws->cursorPosition(), 1);
    // Forgetting removes the lastFilePath key from defaults rather than storing an empty value.
    EXPECT_FALSE(defaults->contains(QStringLiteral("lastFilePath")));
    EXPECT_EQ(session().cursorPosition(docPath("proj/a.md")), 1);
}

TEST_F(DocumentOperationsTest, openPanelAddsToTheHistoryAndExpandsAChosenFolder)
{
    ASSERT_TRUE(write("proj/a.md", "A"));
    ASSERT_TRUE(write("single.md", "S"));
    // An existing folder entry; its id and date show that choosing the folder again reuses the
    // entry and refreshes the date.
    history->add(docURL("proj"), true);
    const QUuid id = history->entries().first().id;
    const double firstDate = history->entries().first().lastOpenedDate;

    // Moving the fake time on by 30 seconds makes the refreshed lastOpenedDate strictly greater.
    now = now.addSecs(30);
    ws->showOpenPanel();
    EXPECT_EQ(panels.messages, QStringList {L10n::text("workspace.chooseFileOrFolder")});
    panels.answerOpen(docURL("proj"));
    EXPECT_EQ(ws->folderURL(), docURL("proj"));
    EXPECT_EQ(ws->expandedFolderID(), id);
    EXPECT_EQ(history->entries().size(), 1);
    EXPECT_GT(history->entries().first().lastOpenedDate, firstDate);
    EXPECT_EQ(session().lastFolderPath(), docPath("proj"));
    ASSERT_TRUE(waitForTree());
    EXPECT_EQ(ws->fileTree().size(), 1);

    ws->showOpenPanel();
    panels.answerOpen(docURL("single.md"));
    EXPECT_EQ(ws->folderURL(), docURL("proj")) << "a file leaves the folder alone";
    EXPECT_EQ(ws->selectedFileURL(), docURL("single.md"));
    ASSERT_EQ(history->entries().size(), 2);
    // A chosen file is added as a second entry, marked as no directory.
    EXPECT_FALSE(history->entries().at(1).isDirectory);

    ws->showOpenPanel();
    // A cancelled open panel changes nothing.
    panels.answerOpen(std::nullopt);
    EXPECT_EQ(ws->selectedFileURL(), docURL("single.md"));

    // A Latin-1 file is neither opened nor remembered, and the window hears why.
    ASSERT_TRUE(write("latin1.md",
                      "Gr\xfc\xdf"
                      "e"));
    QSignalSpy unreadable(ws.get(), &WorkspaceState::chosenFileUnreadable);
    ws->showOpenPanel();
    panels.answerOpen(docURL("latin1.md"));
    // chosenFileUnreadable arrives later, so the test polls until it has fired once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return unreadable.count() == 1; }));
    EXPECT_EQ(unreadable.first().first().toUrl(), docURL("latin1.md"));
    EXPECT_EQ(ws->selectedFileURL(), docURL("single.md"));
    EXPECT_EQ(history->entries().size(), 2);
}

TEST_F(DocumentOperationsTest, aChosenFolderWithoutHistoryEntryExpandsNoRow)
{
    QDir().mkpath(docPath("first"));
    QDir().mkpath(docPath("second"));
    ws->showOpenPanel();
    panels.answerOpen(docURL("first"));
    ASSERT_TRUE(ws->expandedFolderID());

    // With bookmark creation failing, the second folder gets no history entry and so no row to
    // expand, though the folder itself still opens.
    bookmarks.failMake = true;
    ws->showOpenPanel();
    panels.answerOpen(docURL("second"));
    EXPECT_EQ(ws->folderURL(), docURL("second"));
    EXPECT_FALSE(ws->expandedFolderID()) << "the first folder's row must not show this tree";
    EXPECT_EQ(history->entries().size(), 1);
}

TEST_F(DocumentOperationsTest, panelsCompletingAfterTheWorkspaceIsGoneDoNothing)
{
    ws->showOpenPanel();
    ws->setText(QStringLiteral("draft"));
    auto saving = ws->saveAs();
    // The workspace is destroyed while both panels wait; the late answers must neither write
    // late.md nor add history, and the save task still ends, with false.
    ws.reset();
    panels.answerOpen(docURL(""));
    panels.answerSave(docURL("late.md"));
    EXPECT_TRUE(saving.isReady());
    EXPECT_FALSE(QCoro::waitFor(saving));
    EXPECT_FALSE(QFile::exists(docPath("late.md")));
    EXPECT_TRUE(history->entries().isEmpty());
}

TEST_F(DocumentOperationsTest, openFolderNeedsAUrlFromTheHistory)
{
    QDir().mkpath(docPath("proj"));
    // An id that no history entry carries opens nothing.
    EXPECT_FALSE(ws->openFolder(QUuid::createUuid()));
    EXPECT_FALSE(ws->folderURL());

    history->add(docURL("proj"), true);
    const QUuid id = history->entries().first().id;
    EXPECT_TRUE(ws->openFolder(id));
    EXPECT_EQ(ws->folderURL(), docURL("proj"));
    EXPECT_EQ(ws->expandedFolderID(), id);
    // Opening through history starts access for that entry, recorded in activeAccess.
    EXPECT_TRUE(history->activeAccess().contains(id));
    EXPECT_EQ(session().lastFolderPath(), docPath("proj"));
}

TEST_F(DocumentOperationsTest, restoreSessionReopensThroughTheHistory)
{
    ASSERT_TRUE(write("proj/a.md", "A"));
    history->add(docURL("proj"), true);
    history->add(docURL("proj/a.md"), false);
    session().setLastFolderPath(docPath("proj"));
    session().setLastFilePath(docPath("proj/a.md"));
    session().setCursorPosition(1, docPath("proj/a.md"));

    // A new run: entries known, nothing resolved yet.
    HistoryStore nextRun(*defaults, bookmarks);
    auto restored = std::make_unique<WorkspaceState>(
        WorkspaceState::Services {&nextRun, defaults.get(), &panels});
    nextRun.resolveAll();
    restored->restoreSession();
    EXPECT_EQ(restored->folderURL(), docURL("proj"));
    EXPECT_EQ(restored->expandedFolderID(), nextRun.entries().at(0).id);
    EXPECT_EQ(restored->selectedFileURL(), docURL("proj/a.md"));
    EXPECT_EQ(restored->restoreCursorPosition(), std::optional<qint64>(1));
}

TEST_F(DocumentOperationsTest, restoreSessionFallsBackToTheDiskOnlyForTheFile)
{
    ASSERT_TRUE(write("proj/a.md", "A"));
    session().setLastFolderPath(docPath("proj"));
    session().setLastFilePath(docPath("proj/a.md"));
    // No history at all: the folder is not restored, but the file is opened from its stored path.
    ws->restoreSession();
    EXPECT_FALSE(ws->folderURL()) << "a folder comes back only through its history entry";
    EXPECT_EQ(ws->selectedFileURL(), docURL("proj/a.md"));

    // An entry whose existence is unknown in this run (not resolved) also falls back.
    history->add(docURL("proj/a.md"), false);
    // The entry added above is unresolved in this new store, so the file is restored from its path
    // and no bookmark access is started.
    HistoryStore nextRun(*defaults, bookmarks);
    WorkspaceState again(WorkspaceState::Services {&nextRun, defaults.get(), &panels});
    again.restoreSession();
    EXPECT_EQ(again.selectedFileURL(), docURL("proj/a.md"));
    EXPECT_TRUE(bookmarks.started.isEmpty());

    // An entry known to be gone, with nothing at the path: nothing opens.
    QFile::remove(docPath("proj/a.md"));
    // Now resolved and known to be gone, with nothing at its path either, so neither route opens
    // the file.
    nextRun.resolveAll();
    WorkspaceState empty(WorkspaceState::Services {&nextRun, defaults.get(), &panels});
    empty.restoreSession();
    EXPECT_FALSE(empty.selectedFileURL());
}
