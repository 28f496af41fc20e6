/*
 * Tests how WorkspaceState writes a document to disk and how it reacts when others write it. The
 * cases cover replacing the file with a new one that keeps its mode and follows a symlink, a write
 * that fails under a file size limit, a file another program changed since it was read, and the
 * DocumentWatch that reloads or flags the open file. The fixture rebuilds the workspace with a
 * FakeClock, so the watch acts only when a test advances that clock by settleTime. FileSizeLimit
 * lowers RLIMIT_FSIZE for its lifetime so writes fail as they would on a full disk.
 */
#include "ModelFakes.h"

#include "Velto/model/DocumentWatch.h"
#include "fakes/platform/FakeClock.h"
#include "platform/L10n.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace modeltest;
using OutsideChange = FilePanels::OutsideChange;

namespace {

class DocumentSave : public ModelTest
{
protected:
    std::shared_ptr<FakeClock> clock = FakeClock::create(); // the file watch's

    void SetUp() override
    {
        ModelTest::SetUp();
        // Recreates ws after the base setup, adding the fake clock to its services so the test
        // controls the watch's timing.
        ws = std::make_unique<WorkspaceState>(
            WorkspaceState::Services {history.get(), defaults.get(), &panels, clock.get()});
    }
    void open(const QString &relative)
    {
        auto task = ws->openFile(docURL(relative));
        ASSERT_TRUE(task.isReady());
        ASSERT_TRUE(QCoro::waitFor(task));
    }
    struct stat statOf(const QString &relative) const
    {
        // lstat rather than stat, so a symlink reports itself rather than its target; if the call
        // fails, the zero-initialised struct comes back.
        struct stat st
        {
        };
        ::lstat(QFile::encodeName(docPath(relative)).constData(), &st);
        return st;
    }
    // The folder's entries, hidden ones (a staged write left behind) included.
    QStringList entries() const
    {
        return QDir(docPath(QString()))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // Lets the file watch see what another program did.
    bool watchSees(const std::function<bool()> &predicate)
    {
        return testsupport::waitUntil([&] {
            // Each poll advances the clock by one settle time, letting the watch act on what it
            // saw before the predicate is checked again.
            clock->advance(DocumentWatch::settleTime);
            return predicate();
        });
    }
};

// Files may not grow beyond `bytes` while it lives: a full disk, as a write sees it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // SIGXFSZ would otherwise end the process when a write passes the limit; with it ignored,
        // the write fails with an error instead.
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; keeping the hard limit lets the destructor raise it back
        // to the old value.
        const rlimit limit {bytes, m_old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_old {};
    void (*m_signal)(int) = nullptr;
};

} // namespace

TEST_F(DocumentSave, replacesTheFileInOneStepKeepingItsModeAndALink)
{
    ASSERT_TRUE(write("a.md", "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(docPath("a.md")).constData(), 0640), 0);
    // The inode shows the save created a new file rather than rewriting the old one in place.
    const ino_t before = statOf("a.md").st_ino;
    open("a.md");
    ws->setText(QStringLiteral("new"));
    ASSERT_TRUE(QCoro::waitFor(ws->save()));
    EXPECT_EQ(read("a.md"), "new");
    EXPECT_NE(statOf("a.md").st_ino, before) << "a new file took the old one's place";
    // Only the permission bits are compared; st_mode also holds the file type.
    EXPECT_EQ(statOf("a.md").st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), QStringList {"a.md"}) << "nothing left beside it";

    // A link stays a link; the file it leads to gets the text.
    ASSERT_TRUE(write("real/target.md", "target"));
    ASSERT_TRUE(QFile::link(docPath("real/target.md"), docPath("link.md")));
    open("link.md");
    ws->setText(QStringLiteral("through the link"));
    ASSERT_TRUE(QCoro::waitFor(ws->save()));
    EXPECT_TRUE(S_ISLNK(statOf("link.md").st_mode));
    EXPECT_EQ(read("real/target.md"), "through the link");
    EXPECT_FALSE(ws->isModified());

    // A read-only file is not replaced behind its mode's back (root may write anything).
    if (::geteuid() != 0) {
        open("a.md");
        ASSERT_EQ(::chmod(QFile::encodeName(docPath("a.md")).constData(), 0444), 0);
        ws->setText(QStringLiteral("refused"));
        auto saving = ws->save();
        ASSERT_TRUE(panels.failurePending());
        EXPECT_EQ(panels.failures.last(),
                  "a.md: " + L10n::text(QStringLiteral("save.cause.readOnlyFile")));
        panels.answerFailure(false);
        EXPECT_FALSE(QCoro::waitFor(saving));
        EXPECT_EQ(read("a.md"), "new");
    }
}

TEST_F(DocumentSave, aSaveThatRunsOutOfRoomLeavesTheOldFileAndSaysWhy)
{
    // The old file, 32760 bytes, fits under the 32768-byte limit; the 40000-character new text
    // does not, so only the new write fails.
    const QByteArray old = QByteArray(32760, 'o');
    ASSERT_TRUE(write("doc.md", old));
    open("doc.md");
    ws->setText(QString(40000, u'n'));
    QSignalSpy saved(ws.get(), &WorkspaceState::fileSaved);
    {
        const FileSizeLimit full(32768);
        auto saving = ws->save();
        ASSERT_TRUE(panels.failurePending());
        panels.answerFailure(false);
        EXPECT_FALSE(QCoro::waitFor(saving));
        // Still under the limit, the non-asking save fails too and shows no panel, which is why
        // failures holds a single message.
        EXPECT_EQ(ws->saveWithoutAsking().result, WorkspaceState::SaveOutcome::Result::failed);
    }
    EXPECT_EQ(read("doc.md"), old) << "the old file, byte for byte";
    EXPECT_EQ(panels.failures,
              QStringList {"doc.md: " + L10n::text(QStringLiteral("save.cause.tooLarge"))});
    EXPECT_TRUE(ws->isModified());
    EXPECT_EQ(saved.count(), 0);

    // Save As onto the same disk: no file at all, not an empty one.
    {
        const FileSizeLimit full(32768);
        auto saving = ws->saveAs();
        panels.answerSave(docURL("new.md"));
        panels.answerFailure(false);
        EXPECT_FALSE(QCoro::waitFor(saving));
    }
    // The save-as target must not be left behind, even empty, and the document keeps doc.md.
    EXPECT_EQ(entries(), QStringList {"doc.md"});
    EXPECT_EQ(ws->selectedFileURL(), docURL("doc.md"));
}

TEST_F(DocumentSave, aFileAnotherProgramChangedIsNotWrittenOverWithoutAsking)
{
    ASSERT_TRUE(write("a.md", "ours"));
    open("a.md");
    ws->setText(QStringLiteral("ours, edited"));
    // The file changes on disk after it was opened, without the workspace writing it.
    ASSERT_TRUE(write("a.md", "theirs, longer"));

    EXPECT_EQ(ws->saveWithoutAsking().result, WorkspaceState::SaveOutcome::Result::changedOnDisk);
    auto saving = ws->save();
    ASSERT_TRUE(panels.outsideChangePending());
    EXPECT_EQ(panels.outsideChanges, QStringList {"a.md"});
    panels.answerOutsideChange(OutsideChange::cancel);
    EXPECT_FALSE(QCoro::waitFor(saving));
    EXPECT_EQ(read("a.md"), "theirs, longer");
    EXPECT_TRUE(ws->isModified());

    // Under another name: both versions stay.
    saving = ws->save();
    // Choosing saveAs from the outside-change question goes on to the save panel.
    panels.answerOutsideChange(OutsideChange::saveAs);
    panels.answerSave(docURL("mine.md"));
    EXPECT_TRUE(QCoro::waitFor(saving));
    EXPECT_EQ(read("mine.md"), "ours, edited");
    EXPECT_EQ(read("a.md"), "theirs, longer");
    EXPECT_EQ(ws->selectedFileURL(), docURL("mine.md"));

    ASSERT_TRUE(write("mine.md", "changed again"));
    saving = ws->save();
    panels.answerOutsideChange(OutsideChange::overwrite);
    EXPECT_TRUE(QCoro::waitFor(saving));
    EXPECT_EQ(read("mine.md"), "ours, edited");

    // Another program (the folder sync) writing what is saved already is no change to ask about.
    ASSERT_TRUE(write("mine.md", "synced"));
    ws->setText(QStringLiteral("synced"));
    // The saved text now equals what the other program wrote, so the disk matches the last save
    // and the next save writes without asking.
    ws->setSavedText(QStringLiteral("synced"));
    ws->setText(QStringLiteral("synced, edited"));
    EXPECT_TRUE(ws->saveWithoutAsking());
    EXPECT_EQ(read("mine.md"), "synced, edited");
    EXPECT_FALSE(panels.outsideChangePending());
}

TEST_F(DocumentSave, theWatchReloadsAnUneditedDocumentKeepsEditsAndFlagsARemovedFile)
{
    ASSERT_TRUE(write("a.md", "first"));
    open("a.md");
    ws->setCursorPosition(3);
    QSignalSpy flagged(ws.get(), &WorkspaceState::fileChangedOnDiskChanged);
    ASSERT_TRUE(write("a.md", "second version"));
    // Unedited, the document takes the new content from the watch, keeping the caret.
    ASSERT_TRUE(watchSees([&] { return ws->text() == QStringLiteral("second version"); }));
    EXPECT_FALSE(ws->isModified());
    EXPECT_EQ(ws->restoreCursorPosition(), 3) << "the caret stays where it was";

    ws->setText(QStringLiteral("my edits"));
    ASSERT_TRUE(write("a.md", "third version"));
    // With edits present, the watch only flags the change and leaves the text alone.
    ASSERT_TRUE(watchSees([&] { return ws->fileChangedOnDisk(); }));
    EXPECT_EQ(ws->text(), QStringLiteral("my edits"));

    ws->setText(QStringLiteral("third version"));
    // checkFileOnDisk finds the text equal to the file, so the document is unmodified again.
    ws->checkFileOnDisk();
    EXPECT_FALSE(ws->isModified()) << "the text is what the file holds";

    // Removed: the document is unsaved until it is written again, which needs no question.
    ASSERT_TRUE(QFile::remove(docPath("a.md")));
    ASSERT_TRUE(watchSees([&] { return ws->isModified(); }));
    EXPECT_TRUE(ws->windowTitle().endsWith(L10n::text(QStringLiteral("content.edited"))));
    EXPECT_GE(flagged.count(), 3);
    ASSERT_TRUE(QCoro::waitFor(ws->save()));
    EXPECT_EQ(read("a.md"), "third version");
    EXPECT_FALSE(ws->isModified());
}
