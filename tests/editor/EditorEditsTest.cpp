#include "EditorFixture.h"

#include "Velto/editor/FindBar.h"
#include "Velto/model/DocumentAnalysis.h"
#include "core/highlight/SyntaxHighlighter.h"
#include "core/model/TextEditing.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// "# Mein Dokument" with "Tabelle" on line 5, then `sections` more sections.
QString document(int sections = 0)
{
    QString text = QStringLiteral("# Mein Dokument\n\nEin Absatz.\n\nHier steht die Tabelle und "
                                  "mehr, eine Tabelle.\n\nEnde.\n");
    for (int i = 0; i < sections; ++i)
        text += QStringLiteral("\n## Abschnitt %1\n\nText mit *Betonung* und `code` %1.\n").arg(i);
    return text;
}

// The edits each text change of the workspace came with, in order; an empty entry for a change
// that came as a whole new text.
struct EditLog : QObject
{
    explicit EditLog(WorkspaceState &workspace)
    {
        connect(&workspace, &WorkspaceState::textChanged, this, [this, &workspace] {
            changes.push_back(workspace.editsSinceLastChange().value_or(TextEdits {}));
        });
    }
    std::vector<TextEdits> changes;
};

void key(QWidget *widget, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, Qt::Key(k), modifiers);
}

} // namespace

// An edit made for the user is one undo step, and undoing it leaves the caret where it was: the
// next key lands there, not at the start of the document, and the view does not jump.
TEST(EditorEdits, undoingAnEditMadeForTheUserKeepsTheCaretAndTheView)
{
    const QString original = document(400);
    const std::vector<std::pair<const char *, std::function<void(EditorFixture &)>>> edits {
        {"Ctrl+B", [](EditorFixture &f) { key(f.view(), Qt::Key_B, Qt::ControlModifier); }},
        {"Ctrl+I", [](EditorFixture &f) { key(f.view(), Qt::Key_I, Qt::ControlModifier); }},
        {"Replace All",
         [](EditorFixture &f) {
             f.editor->findBar()->replaceField()->setText(QStringLiteral("Liste"));
             f.editor->findBar()->replaceAll();
         }},
        {"appended answer",
         [](EditorFixture &f) {
             f.workspace.editText(
                 TextEdit {f.workspace.text().size(), 0, QStringLiteral("\n\nAntwort")});
             f.settle();
         }},
    };
    for (const auto &[name, edit] : edits) {
        SCOPED_TRACE(name);
        EditorFixture f(original);
        // Find "Tabelle" (line 5), close the find bar: the match stays selected.
        f.view()->setFocus();
        key(f.view(), Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(f.editor->findBar()->findField(), QStringLiteral("Tabelle"));
        key(f.editor->findBar()->findField(), Qt::Key_Escape);
        const int caret = f.view()->textCursor().position();
        ASSERT_EQ(f.selected(), QStringLiteral("Tabelle"));
        // Far down in a long text the view is scrolled; it stays so.
        QScrollBar *bar = f.view()->verticalScrollBar();
        bar->setValue(3);
        const int scrolled = bar->value();

        edit(f);
        ASSERT_NE(f.workspace.text(), original);
        EXPECT_EQ(bar->value(), scrolled);
        key(f.view(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(f.workspace.text(), original);
        EXPECT_EQ(f.view()->textCursor().position(), caret);
        EXPECT_EQ(bar->value(), scrolled);
        QTest::keyClicks(f.view(), QStringLiteral("Y"));
        EXPECT_TRUE(f.workspace.text().startsWith(
            QStringLiteral("# Mein Dokument\n\nEin Absatz.\n\nHier steht die TabelleY")));
    }
}

// Each source of a change hands the workspace the edits it made: the markers inserted or removed,
// every match replaced, the pasted or dropped text; never the whole text, and nothing else.
TEST(EditorEdits, eachSourceHandsTheWorkspaceTheEditsItMade)
{
    EditorFixture f(QStringLiteral("a word, a\r\nCat"));
    EditLog log(f.workspace);
    auto expectLast = [&](const TextEdits &expected, const QString &text) {
        ASSERT_FALSE(log.changes.empty());
        EXPECT_EQ(log.changes.back(), expected);
        EXPECT_EQ(f.workspace.text(), text);
        EXPECT_EQ(f.controller()->mapping().workspaceTextFor(f.documentText()), text);
        log.changes.clear();
    };

    f.select(2, 6);
    key(f.view(), Qt::Key_B, Qt::ControlModifier);
    expectLast({{2, 0, "**"}, {8, 0, "**"}}, "a **word**, a\r\nCat");
    key(f.view(), Qt::Key_B, Qt::ControlModifier);
    expectLast({{2, 2, ""}, {6, 2, ""}}, "a word, a\r\nCat");
    key(f.view(), Qt::Key_K, Qt::ControlModifier);
    expectLast({{2, 0, "["}, {7, 0, "](url)"}}, "a [word](url), a\r\nCat");

    // Replace All: one edit per match, also past a CR LF, in one change.
    FindBar *bar = f.editor->findBar();
    bar->showReplace();
    bar->findField()->setText(QStringLiteral("a"));
    bar->replaceField()->setText(QStringLiteral("ein"));
    EXPECT_EQ(bar->replaceAll(), 3);
    expectLast({{0, 1, "ein"}, {17, 1, "ein"}, {23, 1, "ein"}}, "ein [word](url), ein\r\nCeint");
    bar->dismiss();

    f.select(5, 9);
    QGuiApplication::clipboard()->setText(QStringLiteral("text"));
    f.view()->paste();
    expectLast({{5, 4, "text"}}, "ein [text](url), ein\r\nCeint");

    f.select(0, 0);
    f.view()->insertFileLinks({QUrl::fromLocalFile(QStringLiteral("/p/b.png"))});
    expectLast({{0, 0, "![b](/p/b.png)"}}, "![b](/p/b.png)ein [text](url), ein\r\nCeint");

    // Undoing a change made for the user is that change taken back, in one change.
    f.view()->undo();
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(f.workspace.text(), QStringLiteral("ein [text](url), ein\r\nCeint"));
}

// Changes with edits from outside the view (the API, an AI answer, another device) reach the view
// as those edits: however they fall on CR LF pairs, lone CRs and long lines the view splits, the
// view always shows exactly the workspace text, and its caret moves only with the edits.
TEST(EditorEdits, workspaceEditsKeepTheViewInStepWithCrLfAndSplitLines)
{
    QString text;
    for (int i = 0; i < 30; ++i) {
        text += QStringLiteral("line %1").arg(i) + (i % 3 == 0 ? "\n" : "\r\n");
        if (i % 10 == 5)
            text += QStringLiteral("word word ").repeated(600) + "\r\n";
    }
    text += QStringLiteral("a\rlone CR\r\n");
    EditorFixture f(text);
    ASSERT_TRUE(f.controller()->mapping().hasSoftBreaks());
    const QStringList pieces {"x", "\r\n", "\n", "\r", "two words ", "", QString(3000, u'y')};
    std::mt19937 random(5);
    for (int step = 0; step < 150; ++step) {
        const QString &now = f.workspace.text();
        TextEdits edits;
        qsizetype size = now.size();
        for (int i = 0, count = 1 + int(random() % 3); i < count; ++i) {
            const qsizetype at = qsizetype(random() % (size + 1));
            const qsizetype removed = std::min<qsizetype>(size - at, random() % 6);
            const QString inserted = pieces[int(random() % pieces.size())];
            edits.append({at, removed, inserted});
            size += inserted.size() - removed;
        }
        // The caret, on a character of its line: edits on later lines leave it there.
        const qint64 caret = f.controller()->workspaceOffset(f.view()->textCursor().position());
        qsizetype lineEnd = caret;
        while (lineEnd < now.size() && now[lineEnd] != u'\n' && now[lineEnd] != u'\r')
            ++lineEnd;
        const bool caretStays = lineEnd > caret && edits.size() == 1 && edits[0].position > lineEnd;
        if (step % 10 == 9) {
            f.workspace.setRemoteEditGeneration(f.workspace.remoteEditGeneration() + 1);
            f.workspace.setText(*textediting::applied(now, edits));
        } else {
            f.workspace.editText(edits);
        }
        f.settle();
        ASSERT_EQ(f.controller()->mirroredText(), f.workspace.text()) << step;
        ASSERT_EQ(f.controller()->mapping().workspaceTextFor(f.documentText()), f.workspace.text())
            << step;
        if (caretStays) {
            EXPECT_EQ(f.controller()->workspaceOffset(f.view()->textCursor().position()), caret)
                << step;
        }
        f.select(int(random() % f.view()->document()->characterCount()),
                 int(random() % f.view()->document()->characterCount()));
    }
    // Thousands of edits in one change (Replace All of a common word).
    TextEdits everyWord;
    for (qsizetype at = f.workspace.text().indexOf(u'w'); at >= 0;
         at = f.workspace.text().indexOf(u'w', at + 1))
        everyWord.append({at, 1, QStringLiteral("W\r\n")});
    ASSERT_GT(everyWord.size(), 3000);
    f.workspace.editText(textediting::inOrder(everyWord));
    f.settle();
    EXPECT_EQ(f.controller()->mapping().workspaceTextFor(f.documentText()), f.workspace.text());
}

// A long text opened in place of a short one is shown styled once its parse lands, without the
// user scrolling or typing: the styled lines in view are painted again.
TEST(EditorEdits, aLongTextOpenedAfterAShortOneIsPaintedStyled)
{
    EditorFixture f(document(40));
    f.editor->resize(600, 500);
    f.settle();
    f.workspace.setText(document(2000));
    f.controller()->sync();
    f.view()->repaint();
    ASSERT_FALSE(f.controller()->isHighlightCurrent());

    struct PaintSpy : QObject
    {
        QRegion painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painted += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } spy;
    f.view()->viewport()->installEventFilter(&spy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.controller()->isHighlightCurrent(); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !spy.painted.isEmpty(); }, 2000));

    const HighlightRuns fresh = SyntaxHighlighter::highlight(f.documentText());
    const auto [first, last] = f.view()->visibleBlocks();
    for (int number = first; number <= last; ++number) {
        const QTextBlock block = f.view()->document()->findBlockByNumber(number);
        EXPECT_EQ(block.layout()->formats().size(), qsizetype(fresh.line(number).size())) << number;
        const QRect shown
            = f.view()->cursorRect(QTextCursor(block)).intersected(f.view()->viewport()->rect());
        EXPECT_TRUE(shown.isEmpty() || spy.painted.contains(shown)) << number;
    }
}
