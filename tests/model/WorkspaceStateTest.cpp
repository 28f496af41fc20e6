/*
 * Checks WorkspaceState from its empty start through edits: whether it counts as modified and what
 * window title it shows, both worked out from the current text against the saved text. Each setter
 * must signal only on a real change, and a text that is canonically equal but made of other code
 * units counts as no change. Such text is still stored under a new revision, so the counts and the
 * modified state follow it. Each text change is described by the shared prefix and suffix since a
 * known revision, plus a list of edits. A seeded random run checks both by replaying the edits on
 * the previously announced text.
 */
#include "Velto/model/WorkspaceState.h"
#include "platform/L10n.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <random>

namespace {

// Builds folder a, holding folder b, holding one file named deepName, plus a top-level file z.md;
// changing deepName alters only the deepest node, so a test can see whether tree comparison
// reaches that far down.
QList<FileNode> sampleTree(const QString &deepName)
{
    return {FileNode(QUrl::fromLocalFile("/r/a"), "a", true,
                     QList<FileNode> {
                         FileNode(QUrl::fromLocalFile("/r/a/b"), "b", true,
                                  QList<FileNode> {FileNode(QUrl::fromLocalFile("/r/a/b/x.md"),
                                                            deepName, false)})}),
            FileNode(QUrl::fromLocalFile("/r/z.md"), "z.md", false)};
}

} // namespace

TEST(WorkspaceState, newInstanceIsAnEmptyUntitledDocument)
{
    WorkspaceState ws;
    EXPECT_FALSE(ws.folderURL());
    EXPECT_TRUE(ws.fileTree().isEmpty());
    EXPECT_FALSE(ws.selectedFileURL());
    EXPECT_EQ(ws.text(), QString());
    EXPECT_EQ(ws.savedText(), QString());
    EXPECT_EQ(ws.cursorPosition(), 0);
    EXPECT_FALSE(ws.restoreCursorPosition());
    EXPECT_FALSE(ws.expandedFolderID());
    EXPECT_EQ(ws.remoteEditGeneration(), 0);
    EXPECT_FALSE(ws.isModified());
    // With no file selected, the title is only the application name.
    EXPECT_EQ(ws.windowTitle(), QStringLiteral("Velto"));
    EXPECT_EQ(ws.wordCount(), 0);
    EXPECT_EQ(ws.charCount(), 0);
    // Even an empty text reports a reading time of one minute.
    EXPECT_EQ(ws.readingTime(), QStringLiteral("1 min"));
}

TEST(WorkspaceState, typingIntoUntitledMarksModifiedButKeepsTitle)
{
    WorkspaceState ws;
    ws.setText(QStringLiteral("Hallo Welt"));
    // The text differs from the empty saved text, but with no selected file the title still stays
    // the application name.
    EXPECT_TRUE(ws.isModified());
    EXPECT_EQ(ws.windowTitle(), QStringLiteral("Velto"));
    EXPECT_EQ(ws.wordCount(), 2);
    // The count is 10 characters, including the space between the two words.
    EXPECT_EQ(ws.charCount(), 10);
}

TEST(WorkspaceState, titleShowsTheFileNameAndTheEditedMarkWhileModified)
{
    WorkspaceState ws;
    ws.setSelectedFileURL(QUrl::fromLocalFile(QStringLiteral("/home/u/notes.md")));
    ws.setSavedText(QStringLiteral("# A"));
    // The text differs from the saved text by the added "!", so the title gets the em dash and the
    // edited mark.
    ws.setText(QStringLiteral("# A!"));
    // The key must exist, or the expected title would be built from whatever text returns for a
    // missing key.
    ASSERT_TRUE(L10n::has(QStringLiteral("content.edited")));
    EXPECT_EQ(ws.windowTitle(),
              QStringLiteral("notes.md \u2014 ") + L10n::text(QStringLiteral("content.edited")));
    // Making the saved text equal to the current one clears the modified state and drops the mark.
    ws.setSavedText(ws.text());
    EXPECT_EQ(ws.windowTitle(), QStringLiteral("notes.md"));
}

TEST(WorkspaceState, settersNotifyOnlyOnRealChanges)
{
    WorkspaceState ws;
    QSignalSpy text(&ws, &WorkspaceState::textChanged);
    QSignalSpy tree(&ws, &WorkspaceState::fileTreeChanged);
    QSignalSpy selected(&ws, &WorkspaceState::selectedFileURLChanged);
    QSignalSpy restore(&ws, &WorkspaceState::restoreCursorPositionChanged);
    QSignalSpy cursor(&ws, &WorkspaceState::cursorPositionChanged);
    QSignalSpy folder(&ws, &WorkspaceState::folderURLChanged);
    QSignalSpy expanded(&ws, &WorkspaceState::expandedFolderIDChanged);
    QSignalSpy remote(&ws, &WorkspaceState::remoteEditGenerationChanged);

    // Every value given here equals the initial one, so none of the spies may count a signal.
    ws.setText(QString());
    ws.setSelectedFileURL(std::nullopt);
    ws.setRestoreCursorPosition(std::nullopt);
    ws.setCursorPosition(0);
    ws.setFolderURL(std::nullopt);
    ws.setExpandedFolderID(std::nullopt);
    ws.setRemoteEditGeneration(0);
    ws.setFileTree({});
    for (QSignalSpy *spy :
         {&text, &tree, &selected, &restore, &cursor, &folder, &expanded, &remote})
        EXPECT_EQ(spy->count(), 0);

    ws.setText(QStringLiteral("caf\u00e9"));
    ws.setSavedText(QStringLiteral("caf\u00e9"));
    // The decomposed e plus combining acute differs in code units from the precomposed é, yet no
    // second textChanged follows and the text is not modified.
    ws.setText(QStringLiteral("cafe\u0301")); // canonically the same text
    EXPECT_EQ(text.count(), 1);
    EXPECT_FALSE(ws.isModified());

    ws.setRestoreCursorPosition(0);
    ws.setRestoreCursorPosition(0);
    EXPECT_EQ(restore.count(), 1);
    ws.setCursorPosition(7);
    ws.setCursorPosition(7);
    EXPECT_EQ(cursor.count(), 1);
    ws.setSelectedFileURL(QUrl::fromLocalFile("/a.md"));
    ws.setSelectedFileURL(QUrl::fromLocalFile("/a.md"));
    EXPECT_EQ(selected.count(), 1);
    const QUuid id = QUuid::createUuid();
    ws.setExpandedFolderID(id);
    ws.setExpandedFolderID(id);
    EXPECT_EQ(expanded.count(), 1);
    // Going from 0 to 1 is a real change and signals once.
    ws.setRemoteEditGeneration(1);
    EXPECT_EQ(remote.count(), 1);

    ws.setFileTree(sampleTree("x.md"));
    // Two trees built separately but equal in value signal only once, so trees are compared by
    // content.
    ws.setFileTree(sampleTree("x.md"));
    EXPECT_EQ(tree.count(), 1);
    // Only the deepest file's name differs, and that alone causes a second signal.
    ws.setFileTree(sampleTree("renamed.md"));
    EXPECT_EQ(tree.count(), 2);
    EXPECT_EQ(ws.fileTree().at(0).children->at(0).children->at(0).name,
              QStringLiteral("renamed.md"));
}

// Derived values are kept per revision; every way the texts change must reach them, including a
// canonically equal text that is stored without notice.
TEST(WorkspaceState, derivedValuesFollowEveryRevisionOfTheTexts)
{
    WorkspaceState ws;
    ws.setSavedText(QStringLiteral("caf\u00e9 bar"));
    ws.setText(QStringLiteral("caf\u00e9 bar"));
    EXPECT_FALSE(ws.isModified());
    EXPECT_EQ(ws.wordCount(), 2);

    const quint64 before = ws.textRevision();
    QSignalSpy text(&ws, &WorkspaceState::textChanged);
    // The stored text now has 9 code units instead of 8, but textChanged stays silent while the
    // revision still moves on.
    ws.setText(QStringLiteral("cafe\u0301 bar")); // same text, other code units
    EXPECT_EQ(text.count(), 0);
    EXPECT_GT(ws.textRevision(), before);
    EXPECT_FALSE(ws.isModified());
    // The count stays 8, so the combining pair counts as one character.
    EXPECT_EQ(ws.charCount(), 8);

    // "café bar baz" has 3 words and 12 characters; no file is selected, so the title has no
    // edited mark.
    ws.setText(QStringLiteral("caf\u00e9 bar baz"));
    EXPECT_TRUE(ws.isModified());
    EXPECT_EQ(ws.wordCount(), 3);
    EXPECT_EQ(ws.charCount(), 12);
    EXPECT_EQ(ws.windowTitle(), QStringLiteral("Velto"));

    ws.setSavedText(ws.text());
    EXPECT_FALSE(ws.isModified());
    const quint64 settled = ws.textRevision();
    // Setting the identical code units again does not bump the revision.
    ws.setText(ws.text());
    EXPECT_EQ(ws.textRevision(), settled);
}

// At every text change the workspace tells what the new text shares with the one of the change
// before, also across edits stored without notice, and nothing it cannot know.
// Both what a change shares with the text before it and the edits that made it: replayed on the
// text of the previous notice, the edits give the new text.
TEST(WorkspaceState, sharedEndsAndEditsSinceTheLastChangeDescribeItTruly)
{
    WorkspaceState ws;
    ws.setText(QStringLiteral("ab caf\u00e9 cd\nef gh"));
    // The fixed seed makes the 400-step run repeat exactly.
    std::mt19937 random(7);
    QString announced = ws.text();
    quint64 announcedRevision = ws.textRevision();
    int known = 0;
    int withEdits = 0;
    // On each notice, any edits are replayed on the previously announced text and must give the
    // new text. The shared ends must fit both texts and really match at both ends. A revision
    // older than the last announced one must yield no shared prefix.
    QObject::connect(&ws, &WorkspaceState::textChanged, [&] {
        if (const auto &edits = ws.editsSinceLastChange()) {
            QString replayed = announced;
            for (const TextEdit &edit : *edits) {
                ASSERT_TRUE(edit.fits(replayed.size()));
                replayed = edit.appliedTo(replayed);
            }
            EXPECT_EQ(replayed, ws.text());
            withEdits += !edits->isEmpty();
        }
        const SharedEnds ends = ws.sharedEndsSince(announcedRevision);
        const QString &now = ws.text();
        EXPECT_LE(ends.prefix, std::min(now.size(), announced.size()));
        EXPECT_LE(ends.suffix, std::min(now.size(), announced.size()));
        EXPECT_EQ(now.first(ends.prefix), announced.first(ends.prefix));
        EXPECT_EQ(now.last(ends.suffix), announced.last(ends.suffix));
        known += ends.prefix + ends.suffix > 0;
        EXPECT_EQ(ws.sharedEndsSince(announcedRevision - 1).prefix, 0);
        announced = now;
        announcedRevision = ws.textRevision();
    });
    // Besides plain text, the pieces include an empty insertion and both forms of é, so some steps
    // store a canonically equal text without any notice.
    const QStringList pieces = {"x", "", "\u00e9", "e\u0301", "\n", "yz"};
    // Multiples of 37 (including step 0) replace the whole text with no edit information.
    // Multiples of 41 pass a whole text to editText. Other multiples of 7 send two edits as one
    // change, the second at or before the first. Other multiples of 5 send one TextEdit; every
    // other step gives setText the edited range.
    for (int step = 0; step < 400; ++step) {
        const QString text = ws.text();
        const qsizetype at = qsizetype(random() % (text.size() + 1));
        // Up to two characters are removed, clamped so the range never passes the end of the text.
        const qsizetype removed = std::min<qsizetype>(text.size() - at, random() % 3);
        const QString inserted = pieces[int(random() % pieces.size())];
        const QString next = QString(text).replace(at, removed, inserted);
        if (step % 37 == 0)
            ws.setText(next); // a whole new text: nothing known
        else if (step % 41 == 0)
            ws.editText(next);
        else if (step % 7 == 0) // several edits as one change, the second one before the first
            ws.editText(TextEdits {{at, removed, inserted}, {at / 2, at > 1 ? 1 : 0, "w"}});
        else if (step % 5 == 0)
            ws.editText(TextEdit {at, removed, inserted});
        else
            ws.setText(next, at, removed, inserted.size());
    }
    // Only some steps lack known shared ends or edits, so most of the 400 changes must carry both.
    EXPECT_GT(known, 300);
    EXPECT_GT(withEdits, 300);
    // An edit that starts at the end and removes one character does not fit, so the text is left
    // as it was.
    ws.editText(TextEdit {ws.text().size(), 1, QStringLiteral("x")}); // does not fit: ignored
    EXPECT_EQ(ws.text().size(), announced.size());
}

TEST(WorkspaceState, keystrokesComparedAroundTheEditKeepTheModifiedStateExact)
{
    WorkspaceState ws;
    const QString saved = QStringLiteral("one caf\u00e9 two\nthree");
    ws.setSavedText(saved);
    ws.setText(saved);
    QSignalSpy text(&ws, &WorkspaceState::textChanged);
    // Passes the position, removed length and inserted length, so the workspace can compare with
    // the saved text only around the edit.
    auto type = [&ws](qsizetype at, qsizetype removed, const QString &inserted) {
        ws.setText(QString(ws.text()).replace(at, removed, inserted), at, removed, inserted.size());
    };
    // Inserting x after "one " makes the text differ from the saved one.
    type(4, 0, QStringLiteral("x"));
    EXPECT_TRUE(ws.isModified());
    // Taking the x back restores the saved text exactly, so the state is unmodified again; two
    // notices so far.
    type(4, 1, QString()); // taken back
    EXPECT_FALSE(ws.isModified());
    EXPECT_EQ(text.count(), 2);
    // Position 7 holds the é of "café"; replacing it with e plus combining acute is canonically
    // the same, so nothing is announced.
    type(7, 1, QStringLiteral("e\u0301")); // the same text in another form: no change
    EXPECT_EQ(text.count(), 2);
    EXPECT_FALSE(ws.isModified());
    type(ws.text().size(), 0, QStringLiteral("!"));
    type(0, 0, QStringLiteral("!"));
    EXPECT_TRUE(ws.isModified());
    // Removing the two marks again, the end one first, brings the saved text back.
    type(ws.text().size() - 1, 1, QString());
    type(0, 1, QString());
    EXPECT_FALSE(ws.isModified());
    // An edit that does not fit the text is compared whole.
    ws.setText(QStringLiteral("other"), 0, 100, 5);
    EXPECT_EQ(ws.text(), QStringLiteral("other"));
    EXPECT_TRUE(ws.isModified());
}
