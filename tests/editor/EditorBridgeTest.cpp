/*
 * Checks the link between the editor view and the workspace text it mirrors. Keys typed in the
 * view reach the workspace with the workspace's own line breaks, while the view holds an LF-only
 * copy. Text, caret-restore and scroll-to-line requests set on the workspace or the editor are
 * brought into the view by the controller, and each test calls settle() to let that pending sync
 * run. Caret and visible-line reports go out in workspace offsets and 1-based line numbers.
 * Highlighting is checked to restyle only the blocks an edit touches and to follow theme and font
 * settings.
 */
#include "EditorFixture.h"

#include "Velto/editor/MarkdownHighlighter.h"
#include "support/EditorControllerTestAccess.h"
#include "support/MarkdownHighlighterTestAccess.h"

#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

QString lines(int count, const QString &lineBreak = QStringLiteral("\n"))
{
    QStringList l;
    for (int i = 1; i <= count; ++i)
        l << QStringLiteral("line %1").arg(i);
    return l.join(lineBreak);
}

// The formats the highlighter put on a block.
QList<QTextLayout::FormatRange> formatsOf(const VeltoTextView *view, int block)
{
    // Blocks are counted from 0, and each LF of the editor copy starts a new block, so block n is
    // line n+1.
    return view->document()->findBlockByNumber(block).layout()->formats();
}

void placeCaret(const EditorFixture &f, int position)
{
    // A caret is an empty selection: start and end at the same editor offset.
    f.select(position, position);
}

} // namespace

TEST(EditorBridge, typingMirrorsIntoTheWorkspaceAndRestylesOnce)
{
    // The fixture loads CR LF text; the assertion shows that the view's copy holds plain LFs.
    EditorFixture f(QStringLiteral("# T\r\nabc\r\nend"));
    ASSERT_EQ(f.documentText(), QStringLiteral("# T\nabc\nend"));
    // Taken as a baseline, so the check below counts exactly one restyle for the keystroke,
    // however many the load needed.
    const int highlights = EditorControllerTestAccess::highlightCount(*f.controller());
    // Editor offset 6 in "# T\nabc\nend" is between "b" and "c".
    placeCaret(f, 6);
    QTest::keyClicks(f.view(), QStringLiteral("x"));
    // The CR LF pairs stay in the workspace; only the typed character is added.
    EXPECT_EQ(f.workspace.text(), QStringLiteral("# T\r\nabxc\r\nend"));
    EXPECT_EQ(EditorControllerTestAccess::highlightCount(*f.controller()), highlights + 1);
    EXPECT_EQ(f.selectionStart(), 7);
    // Only the block holding the caret is styled again.
    EXPECT_EQ(MarkdownHighlighterTestAccess::lastRestyledBlocks(*f.controller()->highlighter()), 1);

    // The sync that follows finds the text equal and changes nothing.
    f.settle();
    // A second sync would show up here as one more highlight.
    EXPECT_EQ(EditorControllerTestAccess::highlightCount(*f.controller()), highlights + 1);
    EXPECT_EQ(f.selectionStart(), 7);
}

TEST(EditorBridge, unusualCharactersSurviveTypingUndoAndSavingByteForByte)
{
    // Mixes CR LF, a lone CR, a no-break space, line and paragraph separators, a surrogate pair, a
    // combining mark and noncharacters, all of which must come back unchanged.
    const QString original = QString::fromUtf8("a\r\nb\rc\u00A0d\u2028e😀f e\u0301\u2029g\uFDD0h"
                                               "\uFDD1i\r\nlast");
    EditorFixture f(original);
    const QString copy = f.documentText();
    // editorCopy is the workspace-to-view mapping that the fixture's document is expected to
    // match.
    ASSERT_EQ(copy, EditorTextMapping::editorCopy(original));

    // Type after "c\u00A0d" and press Enter after "e😀": the CR LF document gets CR LF.
    const int afterD = int(copy.indexOf(u'd')) + 1;
    placeCaret(f, afterD);
    QTest::keyClicks(f.view(), QStringLiteral("Z"));
    // Searched again after the "Z" was typed, because the insert moved every later offset.
    const int afterEmoji = int(f.documentText().indexOf(u'f'));
    placeCaret(f, afterEmoji);
    QTest::keyClick(f.view(), Qt::Key_Return);
    // The expected text is built on the workspace text: "Z" after the first "d", then CR LF before
    // "f".
    QString expected = original;
    expected.insert(expected.indexOf(u'd') + 1, u'Z');
    expected.insert(expected.indexOf(u'f'), QStringLiteral("\r\n"));
    EXPECT_EQ(f.workspace.text(), expected);

    const QString path = f.dir.filePath(QStringLiteral("doc.md"));
    f.workspace.setSelectedFileURL(QUrl::fromLocalFile(path));
    // The saved bytes must equal the workspace text in UTF-8, with no line break converted.
    ASSERT_TRUE(f.workspace.saveWithoutAsking());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected.toUtf8());

    // Two undos take back the Return and then the "Z", each one step.
    f.view()->undo();
    f.view()->undo();
    EXPECT_EQ(f.workspace.text(), original);
    // Mapping the view's copy back must give the loaded text exactly.
    EXPECT_EQ(f.controller()->mapping().workspaceTextFor(f.documentText()), original);
}

// In a text whose line breaks are LF, a stray lone CR must not pair with a line feed typed or
// brought next to it: the editor, the saved text and the next load show the same lines.
TEST(EditorBridge, lineBreaksNextToALoneCrStaySeparateLines)
{
    // LF text with two lone CRs; the view shows every CR and every LF as its own line break.
    EditorFixture f(QStringLiteral("a\nb\rc\rXd\ne"));
    // Editor copy "a\nb\nc..." has "c" at offset 4.
    placeCaret(f, 4); // start of "c", after the lone CR
    QTest::keyClick(f.view(), Qt::Key_Return);
    // The new break, just after a lone CR, is stored as another CR, not as an LF that would join
    // that CR into one CR LF.
    EXPECT_EQ(f.workspace.text(), QStringLiteral("a\nb\r\rc\rXd\ne"));
    const int x = int(f.documentText().indexOf(u'X'));
    // Deleting "Xd" puts the lone CR right before the following LF.
    f.select(x, x + 2); // "Xd": the next lone CR meets the LF after it
    QTest::keyClick(f.view(), Qt::Key_Delete);
    EXPECT_EQ(EditorTextMapping::editorCopy(f.workspace.text()), f.documentText());
    // The CR and LF now sit side by side in the workspace but stay two breaks.
    EXPECT_EQ(f.workspace.text(), QStringLiteral("a\nb\r\rc\r\n\ne"));
    // Six lines (a, b, empty, c, empty, e) mean 5 LFs; a merged CR LF would give only 4.
    EXPECT_EQ(f.documentText().count(u'\n'), 5);
}

TEST(EditorBridge, caretRestoreClampsAndIsClearedAfterTheUpdate)
{
    EditorFixture f;
    f.workspace.setText(QString(80, u'x'));
    // 120 is past the end of the 80-character text, so it must clamp.
    f.workspace.setRestoreCursorPosition(120);
    // A direct sync, without settle, shows the state before the deferred clear.
    f.controller()->sync();
    EXPECT_EQ(f.selectionStart(), 80);
    EXPECT_EQ(f.workspace.restoreCursorPosition(), 120); // cleared after the update, not in it
    f.settle();
    EXPECT_FALSE(f.workspace.restoreCursorPosition().has_value());

    // Never inside a surrogate pair; offsets after CR LF pairs are mapped.
    f.workspace.setText(QString::fromUtf8("ab😀cd"));
    // The emoji takes offsets 2 and 3, so offset 3 falls between its halves and moves back to 2.
    f.workspace.setRestoreCursorPosition(3);
    f.settle();
    EXPECT_EQ(f.selectionStart(), 2);
    f.workspace.setText(QStringLiteral("a\r\nb\r\nc"));
    // Workspace offset 6 in "a\r\nb\r\nc" is "c", which is offset 4 in the view's "a\nb\nc".
    f.workspace.setRestoreCursorPosition(6);
    f.settle();
    EXPECT_EQ(f.selectionStart(), 4);
    EXPECT_EQ(f.view()->document()->characterAt(4), u'c');
    // Nor inside a Character: between two regional indicators, or a base and its mark.
    f.workspace.setText(QString::fromUtf8("x🇩🇪y"));
    // The flag is two regional indicators of two UTF-16 units each, at offsets 1 to 4; offset 3
    // lies between them and moves back to 1.
    f.workspace.setRestoreCursorPosition(3);
    f.settle();
    EXPECT_EQ(f.selectionStart(), 1);
    f.workspace.setText(QStringLiteral("ae\u0301b"));
    // Offset 2 lies between "e" and its combining acute, so the caret goes to 1, before the "e".
    f.workspace.setRestoreCursorPosition(2);
    f.settle();
    EXPECT_EQ(f.selectionStart(), 1);
    f.workspace.setText(QStringLiteral("neg"));
    // A negative offset clamps to the start.
    f.workspace.setRestoreCursorPosition(-5);
    f.settle();
    EXPECT_EQ(f.selectionStart(), 0);
}

TEST(EditorBridge, outsideReplacementPutsTheCaretAtTheTop)
{
    // 300 lines make the view scroll.
    EditorFixture f(lines(300));
    // characterCount counts the final block separator, so minus 1 is the end of the text.
    placeCaret(f, f.view()->document()->characterCount() - 1);
    f.view()->ensureCursorVisible();
    ASSERT_GT(f.view()->verticalScrollBar()->value(), 0);
    // The remote-edit generation is left as it is here; the remote-edit test below raises it and
    // keeps the caret.
    f.workspace.setText(lines(300) + QStringLiteral("\nmore"));
    f.settle();
    EXPECT_EQ(f.selectionStart(), 0);
    EXPECT_EQ(f.view()->verticalScrollBar()->value(), 0);
}

TEST(EditorBridge, scrollRequestsGoToLineStartsAndAreCleared)
{
    EXPECT_EQ(EditorController::lineStartOffset(1, u"a\nb\nc"), 0);
    EXPECT_EQ(EditorController::lineStartOffset(3, u"a\nb\nc"), 4);
    EXPECT_EQ(EditorController::lineStartOffset(9, u"a\nb\nc"), 5);
    EXPECT_EQ(EditorController::lineStartOffset(0, u"a\nb\nc"), 5);
    EXPECT_EQ(EditorController::lineStartOffset(2, u"a\r\nb"), 3);

    EditorFixture f(QStringLiteral("a\r\nb\r\nc"));
    // Counts both the request and its clearing.
    QSignalSpy cleared(f.editor.get(), &MarkdownTextView::scrollToLineChanged);
    f.editor->setScrollToLine(3);
    f.controller()->sync();
    EXPECT_EQ(f.selectionStart(), 4); // workspace offset 6
    EXPECT_EQ(f.editor->scrollToLine(), 3);
    f.settle();
    EXPECT_FALSE(f.editor->scrollToLine().has_value());
    // One signal from setScrollToLine(3) and one from the clear after settle.
    EXPECT_EQ(cleared.count(), 2);

    f.editor->setScrollToLine(9);
    f.settle();
    EXPECT_EQ(f.selectionStart(), 5);
}

TEST(EditorBridge, theVisibleLineIsTheTopLineOfALongTextReportedOnlyOnChange)
{
    // About 1 MB in 2,007 sections whose paragraphs wrap to very different heights.
    QString text;
    // Each section adds four lines: heading, blank, paragraph, blank.
    for (int i = 1; i <= 2007; ++i) {
        text += QStringLiteral("## Section %1\n\n").arg(i);
        // The paragraph has 20 to 220 words depending on i % 9, so sections wrap to different
        // heights.
        text += QStringLiteral("word ").repeated(20 + (i % 9) * 25) + QStringLiteral("\n\n");
    }
    ASSERT_GT(text.size(), 1000000);
    EditorFixture f(text);
    std::vector<qint64> reports;
    f.editor->setOnVisibleLineChange([&](qint64 line) { reports.push_back(line); });
    QTextDocument *doc = f.view()->document();
    QScrollBar *bar = f.view()->verticalScrollBar();
    for (const int section : {499, 1500, 1900}) {
        // The heading of section s is on line (s-1)*4+1, e.g. 1993 for section 499.
        const int line = (section - 1) * 4 + 1;
        // Uses the block's first visual line as the scroll value, which brings that heading to the
        // top.
        bar->setValue(doc->findBlockByNumber(line - 1).firstLineNumber());
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), line) << "section " << section;
    }
    // The wheel moves the view by a few visual lines: the report follows the paragraph on top.
    const qsizetype before = reports.size();
    // Five wheel notches of 120 each, scrolling down.
    QWheelEvent wheel(QPointF(50, 50), f.view()->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, -120 * 5), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f.view()->viewport(), &wheel);
    ASSERT_EQ(qsizetype(reports.size()), before + 1);
    // The report is the 1-based number of the block at the viewport's top-left corner.
    EXPECT_EQ(reports.back(), f.view()->cursorForPosition(QPoint(0, 0)).blockNumber() + 1);
    EXPECT_GT(reports.back(), (1900 - 1) * 4 + 1);
    // Setting the same value changes nothing, so no report is expected.
    bar->setValue(bar->value()); // no change, no report
    EXPECT_EQ(qsizetype(reports.size()), before + 1);

    // A text that fits reports nothing.
    EditorFixture small(QStringLiteral("one\ntwo"));
    bool reported = false;
    small.editor->setOnVisibleLineChange([&](qint64) { reported = true; });
    // The text fits in the view, so there is nothing to scroll and no report.
    small.view()->verticalScrollBar()->setValue(1);
    EXPECT_FALSE(reported);
}

TEST(EditorBridge, everyScrollReportsTheVisibleLineWhateverMovedIt)
{
    EditorFixture f(lines(400));
    std::vector<qint64> reports;
    f.editor->setOnVisibleLineChange([&](qint64 line) { reports.push_back(line); });
    QScrollBar *bar = f.view()->verticalScrollBar();
    f.view()->setFocus();
    // Clears the reports, sends the key the given number of times, then lets pending syncs run.
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier, int times = 1) {
        reports.clear();
        for (int i = 0; i < times; ++i)
            QTest::keyClick(f.view(), k, m);
        f.settle();
    };
    // The 400 short lines never wrap, so the scroll value plus 1 is the top line.
    auto expectCurrent = [&](const char *what) {
        ASSERT_FALSE(reports.empty()) << what;
        EXPECT_EQ(reports.back(), bar->value() + 1) << what; // one visual line per line
    };

    key(Qt::Key_End, Qt::ControlModifier);
    expectCurrent("Ctrl+End");
    EXPECT_GT(reports.back(), 350);
    key(Qt::Key_PageUp);
    expectCurrent("Page Up");
    key(Qt::Key_Home, Qt::ControlModifier);
    expectCurrent("Ctrl+Home");
    EXPECT_EQ(reports.back(), 1);
    key(Qt::Key_Down, Qt::NoModifier, 60);
    expectCurrent("60 x Down");
    key(Qt::Key_PageDown);
    expectCurrent("Page Down");
    reports.clear();
    // Inserted through the text cursor, with no key event, at a caret that is already visible.
    f.view()->textCursor().insertText(QStringLiteral("x")); // typing that does not scroll
    f.settle();
    EXPECT_TRUE(reports.empty());
    // A scroll set on the editor must report just like one caused by keys.
    f.editor->setScrollToLine(200);
    f.settle();
    expectCurrent("programmatic");
}

TEST(EditorBridge, remoteEditsApplyInPlaceKeepingCaretSelectionAndScroll)
{
    // 200 lines joined by CR LF, so workspace and view offsets differ.
    const QString text = lines(200, QStringLiteral("\r\n"));
    EditorFixture f(text);
    QScrollBar *bar = f.view()->verticalScrollBar();
    const int line120 = f.view()->document()->findBlockByNumber(119).position();
    f.select(line120, line120 + 4);
    bar->setValue(50);
    // Kept to check that the same paragraph stays on top after the remote edits.
    const QString topLine = f.view()->cursorForPosition(QPoint(0, 0)).block().text();

    // Another device inserts a line near the top and changes a word near the end.
    QString remote = text;
    remote.insert(0, QStringLiteral("new first line\r\n"));
    remote.replace(QStringLiteral("line 190"), QStringLiteral("LINE 190"));
    // Raising the generation marks the next setText as an edit from another device, applied in
    // place.
    f.workspace.setRemoteEditGeneration(f.workspace.remoteEditGeneration() + 1);
    f.workspace.setText(remote);
    f.settle();

    EXPECT_EQ(f.workspace.text(), remote);
    EXPECT_EQ(f.controller()->mapping().workspaceTextFor(f.documentText()), remote);
    // Counted with LF, the inserted line's length in view offsets: 15.
    const int shift = int(QStringLiteral("new first line\n").size());
    EXPECT_EQ(f.selectionStart(), line120 + shift);
    EXPECT_EQ(f.selected(), QStringLiteral("line"));
    EXPECT_EQ(f.view()->cursorForPosition(QPoint(0, 0)).block().text(), topLine);
    // Undo is still available, so the document was edited rather than replaced.
    EXPECT_TRUE(f.view()->document()->isUndoAvailable());

    // An edit after the caret leaves it alone; typing goes on at the same place.
    const int caret = f.selectionStart();
    QString later = remote;
    later.append(QStringLiteral("\r\ntail"));
    f.workspace.setRemoteEditGeneration(f.workspace.remoteEditGeneration() + 1);
    f.workspace.setText(later);
    f.settle();
    // The appended text lies after the caret, so the caret's offset does not change.
    EXPECT_EQ(f.selectionStart(), caret);
    placeCaret(f, caret);
    QTest::keyClicks(f.view(), QStringLiteral("!"));
    EXPECT_TRUE(f.workspace.text().contains(QStringLiteral("!line 120\r\n")));
}

TEST(EditorBridge, typingStaysMirroredWhileMappedLineBreaksComeAndGo)
{
    // The text's only line break is one CR LF.
    EditorFixture f(QStringLiteral("ab\r\ncd"));
    auto expectInStep = [&f](const QString &workspace, const QString &document) {
        EXPECT_EQ(f.workspace.text(), workspace);
        EXPECT_EQ(f.documentText(), document);
        EXPECT_EQ(f.controller()->mapping().workspaceTextFor(f.documentText()), workspace);
    };
    // Deleting the only CR LF leaves no mapped line break; a typed one is mapped again.
    placeCaret(f, 2);
    QTest::keyClick(f.view(), Qt::Key_Delete);
    QTest::keyClicks(f.view(), QStringLiteral("x"));
    expectInStep(QStringLiteral("abxcd"), QStringLiteral("abxcd"));
    QTest::keyClick(f.view(), Qt::Key_Return);
    QTest::keyClicks(f.view(), QStringLiteral("y"));
    expectInStep(QStringLiteral("abx\r\nycd"), QStringLiteral("abx\nycd"));

    // The same both ways through changes from another device.
    auto remote = [&f](const QString &text) {
        f.workspace.setRemoteEditGeneration(f.workspace.remoteEditGeneration() + 1);
        f.workspace.setText(text);
        f.settle();
    };
    // The remote text has no line break at all.
    remote(QStringLiteral("abxycd"));
    placeCaret(f, 0);
    QTest::keyClicks(f.view(), QStringLiteral("z"));
    expectInStep(QStringLiteral("zabxycd"), QStringLiteral("zabxycd"));
    // A lone CR, shown as LF in the view; offset 8 below is the end of "zab\nxycd".
    remote(QStringLiteral("zab\rxycd"));
    placeCaret(f, 8);
    QTest::keyClicks(f.view(), QStringLiteral("!"));
    expectInStep(QStringLiteral("zab\rxycd!"), QStringLiteral("zab\nxycd!"));
}

TEST(EditorBridge, anOutsideChangeWaitingForSyncIsAppliedBeforeTheNextKey)
{
    EditorFixture f(QStringLiteral("old"));
    placeCaret(f, 3);
    // Set without settle, so the sync is still pending when the key comes.
    f.workspace.setText(QStringLiteral("new"));
    QTest::keyClick(f.view(), Qt::Key_X);
    // The pending replacement runs first and puts the caret at the top, so the "x" lands at offset
    // 0 and not at 3.
    EXPECT_EQ(f.workspace.text(), QStringLiteral("xnew"));
}

TEST(EditorBridge, caretReportsAreWorkspaceOffsets)
{
    EditorFixture f(QStringLiteral("a\r\nb\r\nc"));
    std::vector<qint64> reports;
    f.editor->setOnCursorChange([&](qint64 p) { reports.push_back(p); });
    // View offset 4 is "c", which is workspace offset 6.
    placeCaret(f, 4);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 6);
    // With a selection the report is its start: view offset 2 is "b", which is workspace offset 3.
    f.select(2, 4);
    EXPECT_EQ(reports.back(), 3);
}

TEST(EditorBridge, highlightFollowsEditsAndRestylesOnlyChangedBlocks)
{
    // Block 1 is "code" inside a fenced block.
    EditorFixture f(QStringLiteral("```\ncode\n```\nafter *x*"));
    const MarkdownHighlighter *h = f.controller()->highlighter();
    const QColor grey = h->colors().codeBackground;
    // The fenced line gets one format range with the code background.
    ASSERT_EQ(formatsOf(f.view(), 1).size(), 1);
    EXPECT_EQ(formatsOf(f.view(), 1).first().format.background().color(), grey);

    // Typing in a plain spot lays out only that block.
    placeCaret(f, 17);
    QTest::keyClicks(f.view(), QStringLiteral("a"));
    EXPECT_EQ(MarkdownHighlighterTestAccess::lastRestyledBlocks(*h), 1);

    // Breaking the opening fence restyles the blocks below it: no code any more.
    placeCaret(f, 0);
    // Deleting the first backtick leaves "``", which no longer opens a fence.
    QTest::keyClick(f.view(), Qt::Key_Delete);
    EXPECT_EQ(f.workspace.text(), QStringLiteral("``\ncode\n```\naftear *x*"));
    EXPECT_TRUE(formatsOf(f.view(), 1).isEmpty());
    // At least the former code line and the old closing fence are restyled.
    EXPECT_GE(MarkdownHighlighterTestAccess::lastRestyledBlocks(*h), 2);

    // Deleting a delimiter returns the text to the base look.
    const QTextBlock last = f.view()->document()->lastBlock();
    EXPECT_FALSE(formatsOf(f.view(), last.blockNumber()).isEmpty());
    // The block's length includes its separator, so minus 1 is the end of the line; Backspace
    // removes the closing "*".
    placeCaret(f, last.position() + last.length() - 1);
    QTest::keyClick(f.view(), Qt::Key_Backspace);
    bool italic = false;
    // Any italic range left would mean the emphasis survived the lost delimiter.
    for (const auto &range : formatsOf(f.view(), last.blockNumber()))
        italic = italic || range.format.fontItalic();
    EXPECT_FALSE(italic);
}

TEST(EditorBridge, themeAndFontChangesApplyWithoutATextChange)
{
    EditorFixture f(QStringLiteral("# Head"));
    // A setting change alone, with no text edit, must restyle the view.
    f.settings.setThemeID(QStringLiteral("night"));
    f.settle();
    const QColor nightText = EditorTheme::night().editorText.color();
    EXPECT_EQ(f.view()->palette().color(QPalette::Base), EditorTheme::night().editorBg.color());
    EXPECT_EQ(f.view()->palette().color(QPalette::Text), nightText);
    const auto formats = formatsOf(f.view(), 0);
    ASSERT_FALSE(formats.isEmpty());
    // Ranges are restyled in the night colours, and the heading stays bold.
    EXPECT_EQ(formats.last().format.foreground().color(), nightText);
    EXPECT_EQ(formats.first().format.fontWeight(), QFont::Bold);

    // The view's font follows the settings, and the workspace text is untouched.
    f.settings.setFontSize(22);
    f.settle();
    EXPECT_EQ(f.view()->font(), f.settings.editorFont());
    EXPECT_EQ(f.workspace.text(), QStringLiteral("# Head"));
}
