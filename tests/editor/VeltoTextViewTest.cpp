#include "EditorFixture.h"

#include "Velto/editor/FindBar.h"
#include "platform/L10n.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// One captured assistant request: the selected text, the chosen action and the custom instruction,
// which the fixed actions leave empty.
struct AICall
{
    QString text;
    AIAction action;
    std::optional<QString> instruction;
};

// Casts the int to Qt::Key so callers can pass plain key codes.
void key(QWidget *widget, int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, Qt::Key(k), modifiers);
}

} // namespace

TEST(VeltoTextView, boldTogglesAroundTheSelectionAndUndoesInOneStep)
{
    EditorFixture f(QStringLiteral("a word b"));
    // Selects "word", offsets 2 to 6.
    f.select(2, 6);
    key(f.view(), Qt::Key_B, Qt::ControlModifier);
    // The markers go outside the selection, which moves by 2 and stays on "word", 4 to 8.
    EXPECT_EQ(f.workspace.text(), QStringLiteral("a **word** b"));
    EXPECT_EQ(f.selected(), QStringLiteral("word"));
    EXPECT_EQ(f.selectionStart(), 4);

    // A second press finds "**" right around the selection and removes it.
    key(f.view(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(f.workspace.text(), QStringLiteral("a word b"));
    EXPECT_EQ(f.selected(), QStringLiteral("word"));

    // Each toggle undoes as one step.
    f.view()->undo();
    EXPECT_EQ(f.workspace.text(), QStringLiteral("a **word** b"));
    f.view()->undo();
    EXPECT_EQ(f.workspace.text(), QStringLiteral("a word b"));
}

TEST(VeltoTextView, italicAndLinkKeysFollowTheSelection)
{
    EditorFixture f(QStringLiteral("xy"));
    f.select(1, 1);
    key(f.view(), Qt::Key_I, Qt::ControlModifier);
    // An empty selection gets an opening and a closing "*" with the caret between them, at offset
    // 2.
    EXPECT_EQ(f.workspace.text(), QStringLiteral("x**y"));
    EXPECT_EQ(f.selectionStart(), 2);
    EXPECT_EQ(f.selectionEnd(), 2);

    // One level of "**" is seen as "*" on both sides: unwrapped once.
    f.workspace.setText(QStringLiteral("**bold**"));
    f.settle();
    f.select(2, 6);
    key(f.view(), Qt::Key_I, Qt::ControlModifier);
    // The outer "*" of each side is removed, leaving "*bold*" with "bold" still selected.
    EXPECT_EQ(f.workspace.text(), QStringLiteral("*bold*"));
    EXPECT_EQ(f.selected(), QStringLiteral("bold"));

    // Markers inside the selection are not looked at.
    f.workspace.setText(QStringLiteral("**x**"));
    f.settle();
    // The whole "**x**" is selected, so its markers are inside and get wrapped again.
    f.select(0, 5);
    key(f.view(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(f.workspace.text(), QStringLiteral("****x****"));

    // A surrogate pair counts two units; the selection stays on the same three.
    f.workspace.setText(QString::fromUtf8("😀a"));
    f.settle();
    // 0 to 3 covers the emoji's two units and "a".
    f.select(0, 3);
    key(f.view(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(f.workspace.text(), QString::fromUtf8("**😀a**"));
    // After the "**" is inserted before it, the selection moves by 2 to 2 to 5.
    EXPECT_EQ(f.selectionStart(), 2);
    EXPECT_EQ(f.selectionEnd(), 5);

    f.workspace.setText(QStringLiteral("see site now"));
    f.settle();
    f.select(4, 8);
    key(f.view(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(f.workspace.text(), QStringLiteral("see [site](url) now"));
    // The placeholder "url" is left selected so it can be typed over.
    EXPECT_EQ(f.selected(), QStringLiteral("url"));

    f.select(0, 0);
    key(f.view(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(f.workspace.text().startsWith(QStringLiteral("[](url)see")));
    // An empty selection inserts "[](url)" with the caret inside the brackets, at 1.
    EXPECT_EQ(f.selectionStart(), 1);
    EXPECT_EQ(f.selectionEnd(), 1);
}

TEST(VeltoTextView, keyCommandsWinOverWindowShortcutsAndNeedExactModifiers)
{
    EditorFixture f(QStringLiteral("word"));
    QMainWindow window;
    int triggered = 0;
    auto *action = new QAction(&window);
    // A window action on the same Ctrl+B that must not fire while the view has focus.
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    window.addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
    // The window now owns the editor; the setParent(nullptr) at the end gives it back before the
    // window deletes its children, so the fixture's pointer still owns it.
    f.editor->setParent(&window);
    window.setCentralWidget(f.editor.get());
    window.show();
    window.activateWindow();
    // Window shortcuts only fire in an active window, so this wait is needed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    f.view()->setFocus();
    f.select(0, 4);

    key(f.view(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(f.workspace.text(), QStringLiteral("**word**"));
    EXPECT_EQ(triggered, 0);

    // Extra modifiers match nothing here, so the window's shortcut gets the key.
    int other = 0;
    auto *otherAction = new QAction(&window);
    otherAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    window.addAction(otherAction);
    QObject::connect(otherAction, &QAction::triggered, [&] { ++other; });
    // Ctrl+Shift+B has an extra modifier, so the view leaves the key to the window's action.
    key(f.view(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.workspace.text(), QStringLiteral("**word**"));
    EXPECT_EQ(other, 1);
    f.editor->setParent(nullptr);
}

TEST(VeltoTextView, contextMenuOffersTheAssistantOnlyForASelectionWhenConfigured)
{
    EditorFixture f(QStringLiteral("some text"));
    bool configured = true;
    // The check is read each time a menu is built, so changing configured between builds takes
    // effect.
    f.view()->setAIConfiguredCheck([&] { return configured; });
    std::vector<AICall> calls;
    f.view()->setOnAIAction([&](const QString &t, AIAction a, const std::optional<QString> &i) {
        calls.push_back({t, a, i});
    });

    // The caller owns the returned menu.
    std::unique_ptr<QMenu> menu(f.view()->buildContextMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    // With no selection the assistant entry is not first.
    EXPECT_NE(menu->actions().first()->text(), QStringLiteral("KI-Assistent"));

    // Selects "text", offsets 5 to 9.
    f.select(5, 9);
    configured = false;
    menu.reset(f.view()->buildContextMenu());
    EXPECT_NE(menu->actions().first()->text(), QStringLiteral("KI-Assistent"));

    configured = true;
    menu.reset(f.view()->buildContextMenu());
    const QList<QAction *> items = menu->actions();
    // Assistant submenu, a separator, then the usual items.
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("KI-Assistent"));
    EXPECT_TRUE(items[1]->isSeparator());
    QMenu *submenu = items[0]->menu();
    ASSERT_NE(submenu, nullptr);
    QStringList titles;
    for (QAction *a : submenu->actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(titles,
              (QStringList {"rewrite", "shorten", "expand", "proofread", "translate", "simplify",
                            "professional", "casual", "summarize", "-", "Eigene Anweisung..."}));

    // Item 1 is "shorten".
    submenu->actions()[1]->trigger();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, QStringLiteral("text"));
    EXPECT_EQ(calls[0].action, AIAction::shorten);
    // Fixed actions carry no instruction.
    EXPECT_FALSE(calls[0].instruction.has_value());

    // The last entry opens the inline prompt instead of sending a request.
    submenu->actions().last()->trigger();
    EXPECT_NE(f.view()->promptContainer(), nullptr);
}

TEST(VeltoTextView, inlinePromptSendsTheTrimmedInstructionOrJustCloses)
{
    EditorFixture f(QStringLiteral("abc def"));
    std::vector<AICall> calls;
    f.view()->setOnAIAction([&](const QString &t, AIAction a, const std::optional<QString> &i) {
        calls.push_back({t, a, i});
    });

    f.select(0, 3);
    key(f.view(), Qt::Key_J, Qt::ControlModifier);
    QLineEdit *field = f.view()->promptField();
    ASSERT_NE(field, nullptr);
    ASSERT_NE(f.view()->promptContainer(), nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Anweisung für markierten Text..."));
    EXPECT_EQ(f.view()->promptContainer()->size(), QSize(340, 32));
    // The field is inset 8 px on each side and 4 px top and bottom: 340 - 16 = 324, 32 - 8 = 24.
    EXPECT_EQ(field->geometry(), QRect(8, 4, 324, 24));
    const QRect caret = f.view()->cursorRect(f.view()->textCursor());
    // bottom() is the last pixel row of the caret, so +1 is just below it, and the prompt sits 4
    // px lower.
    EXPECT_EQ(f.view()->promptContainer()->y(), caret.bottom() + 1 + 4);

    // Leading spaces and the trailing no-break space are dropped before sending.
    field->setText(QStringLiteral("  kürzer\u00A0"));
    key(field, Qt::Key_Return);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, QStringLiteral("abc"));
    EXPECT_EQ(calls[0].action, AIAction::custom);
    EXPECT_EQ(calls[0].instruction, QStringLiteral("kürzer"));
    // The prompt closes after sending.
    EXPECT_EQ(f.view()->promptContainer(), nullptr);

    // Blank input only closes.
    key(f.view(), Qt::Key_J, Qt::ControlModifier);
    // Whitespace only: nothing is sent, and the prompt still closes.
    f.view()->promptField()->setText(QStringLiteral(" \t "));
    key(f.view()->promptField(), Qt::Key_Return);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(f.view()->promptContainer(), nullptr);

    // Escape closes; a new prompt replaces an open one.
    key(f.view(), Qt::Key_J, Qt::ControlModifier);
    key(f.view()->promptField(), Qt::Key_Escape);
    EXPECT_EQ(f.view()->promptContainer(), nullptr);

    EXPECT_EQ(f.workspace.text(), QStringLiteral("abc def")); // Return stays in the field
    // With an empty selection at the end, the prompt asks for new text instead.
    f.select(7, 7);
    f.view()->showInlinePrompt();
    EXPECT_EQ(f.view()->promptField()->placeholderText(),
              QStringLiteral("Was soll geschrieben werden?"));
    f.view()->promptField()->setText(QStringLiteral("Gedicht"));
    f.view()->submitInlinePrompt();
    ASSERT_EQ(calls.size(), 2u);
    // No selection: an empty text goes out with the instruction.
    EXPECT_EQ(calls[1].text, QString());
    EXPECT_EQ(calls[1].instruction, QStringLiteral("Gedicht"));
}

TEST(VeltoTextView, inlinePromptStaysInsideTheEditorNearItsRightEdge)
{
    EditorFixture f(QStringLiteral("a line that reaches close to the right edge of the editor"));
    // True only if the prompt lies wholly in the viewport with a width above zero.
    const auto inside = [&] {
        const QRect prompt = f.view()->promptContainer()->geometry();
        return f.view()->viewport()->rect().contains(prompt) && prompt.width() > 0;
    };
    // A selection near the right end, where the prompt placed at the caret would overflow.
    f.select(50, 55);
    f.view()->showInlinePrompt();
    EXPECT_TRUE(inside()) << f.view()->promptContainer()->x();
    EXPECT_EQ(f.view()->promptContainer()->size(), QSize(340, 32));

    // Narrower than the prompt: it takes the editor's width, the field follows.
    f.editor->resize(200, 300);
    f.settle();
    EXPECT_TRUE(inside());
    // The field keeps its 8 px margin on each side.
    EXPECT_EQ(f.view()->promptField()->width(), f.view()->promptContainer()->width() - 16);
}

TEST(VeltoTextView, droppedFilesBecomeLinksAtTheCaret)
{
    EditorFixture f(QStringLiteral("ab"));
    f.select(1, 1);
    QMimeData mime;
    // A local image with a space and an uppercase extension, a local PDF and a remote URL.
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/home/a/Bild 1.PNG")),
                  QUrl::fromLocalFile(QStringLiteral("/home/a/doc.pdf")),
                  QUrl(QStringLiteral("https://example.invalid/x.png"))});
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.view()->viewport(), &enter);
    // The drag is accepted as a copy.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(f.view()->viewport(), &drop);
    // Inserted at caret 1, joined by LF: the image gets "!" and its name without the extension,
    // the PDF keeps its extension, and the remote URL adds nothing.
    EXPECT_EQ(f.workspace.text(),
              QStringLiteral("a![Bild 1](/home/a/Bild 1.PNG)\n"
                             "[doc.pdf](/home/a/doc.pdf)b"));

    // The folder loses its trailing slash, and only the last extension, in any case, decides
    // whether a file counts as an image.
    EXPECT_EQ(
        VeltoTextView::markdownForFiles({QUrl::fromLocalFile(QStringLiteral("/p/scan.tif")),
                                         QUrl::fromLocalFile(QStringLiteral("/p/folder/")),
                                         QUrl::fromLocalFile(QStringLiteral("/p/a.tar.gz.PNG"))}),
        QStringLiteral("[scan.tif](/p/scan.tif)\n[folder](/p/folder)\n"
                       "![a.tar.gz](/p/a.tar.gz.PNG)"));

    // A read-only view inserts nothing.
    f.view()->setReadOnly(true);
    // Returns false in a read-only view.
    EXPECT_FALSE(f.view()->insertFileLinks({QUrl::fromLocalFile(QStringLiteral("/x.md"))}));
}

TEST(VeltoTextView, findBarSearchesStepsAndReplaces)
{
    // "cat" occurs three times when case is ignored.
    EditorFixture f(QStringLiteral("Cat cat\ndog CAT"));
    FindBar *bar = f.editor->findBar();
    f.select(0, 0);
    key(f.view(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_FALSE(bar->isReplaceShown());

    // Incremental: each typed letter selects the first match from where the search started.
    QTest::keyClicks(bar->findField(), QStringLiteral("ca"));
    // The search ignores case: "ca" matches "Ca" at 0.
    EXPECT_EQ(f.selectionStart(), 0);
    EXPECT_EQ(f.selectionEnd(), 2);
    QTest::keyClicks(bar->findField(), QStringLiteral("t"));
    EXPECT_EQ(f.selectionEnd(), 3);
    EXPECT_EQ(bar->markedMatchCount(), 3);

    // Ctrl+G steps to the next match: 4, then 12, then it wraps to 0.
    key(f.view(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(f.selectionStart(), 4);
    key(f.view(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(f.selectionStart(), 12);
    key(f.view(), Qt::Key_G, Qt::ControlModifier); // wraps around
    EXPECT_EQ(f.selectionStart(), 0);
    // Ctrl+Shift+G and Shift+Return in the field step back, wrapping from 0 to 12.
    key(f.view(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.selectionStart(), 12);
    key(bar->findField(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(f.selectionStart(), 4);

    // Ctrl+Alt+F opens the bar with the replace field.
    key(f.view(), Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(bar->isReplaceShown());
    bar->replaceField()->setText(QStringLiteral("cow"));
    // Replaces the selected match at 4.
    EXPECT_TRUE(bar->replaceCurrent());
    EXPECT_EQ(f.workspace.text(), QStringLiteral("Cat cow\ndog CAT"));
    EXPECT_EQ(f.selectionStart(), 12); // on to the next match

    // Returns the number replaced, the two matches left.
    EXPECT_EQ(bar->replaceAll(), 2);
    EXPECT_EQ(f.workspace.text(), QStringLiteral("cow cow\ndog cow"));
    // Replace All undoes as one step.
    f.view()->undo();
    EXPECT_EQ(f.workspace.text(), QStringLiteral("Cat cow\ndog CAT"));

    key(bar->findField(), Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
    // Hiding the bar also clears the marked matches.
    EXPECT_TRUE(f.view()->extraSelections().isEmpty());
    // From a button of the bar too: a click on it took the focus from the fields.
    bar->showReplace();
    QPushButton *replace = nullptr;
    // Finds the Replace button by its localized label.
    for (QPushButton *button : bar->findChildren<QPushButton *>())
        replace = button->text() == L10n::text(QStringLiteral("editor.replace")) ? button : replace;
    ASSERT_TRUE(replace);
    // Needed so the button can take focus in the test.
    QApplication::setActiveWindow(f.editor.get());
    replace->setFocus();
    key(replace, Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
    // Focus goes back to the view after the bar closes.
    EXPECT_EQ(f.editor->focusWidget(), f.view());

    // Every label the bar uses must have a localized text.
    for (const char *k :
         {"editor.find.placeholder", "editor.find.previous", "editor.find.next", "editor.find.done",
          "editor.replace.placeholder", "editor.replace", "editor.replaceAll"})
        EXPECT_TRUE(L10n::has(QString::fromLatin1(k))) << k;
}
