/*
 * Finds and replaces text in a VeltoTextView through a bar with a find row and a replace row that
 * can be hidden. Searching selects the match in the editor and wraps around the document's end.
 * Every search, replacement or showing of the bar ends in markMatches, which tints up to
 * maxMarkedMatches matches as the editor's extra selections. Matching is case-insensitive in all
 * three paths: QTextDocument::find, the check of the selection and the text scan of replaceAll.
 * setEditor must be called first; every public action does nothing without an editor.
 */
#include "Velto/editor/FindBar.h"

#include "Velto/editor/VeltoTextView.h"
#include "core/model/TextEditing.h"

#include "platform/L10n.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

FindBar::FindBar(QWidget *parent)
    : QFrame(parent)
{
    // The replace row and the bar start hidden; showFind and showReplace reveal them.
    setFrameShape(QFrame::NoFrame);
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 4, 8, 4);
    rows->setSpacing(4);

    auto *findRow = new QHBoxLayout;
    m_findField = new QLineEdit(this);
    m_findField->setPlaceholderText(L10n::text(QStringLiteral("editor.find.placeholder")));
    m_findField->setClearButtonEnabled(true);
    m_previousButton = new QToolButton(this);
    m_previousButton->setArrowType(Qt::UpArrow);
    m_previousButton->setToolTip(L10n::text(QStringLiteral("editor.find.previous")));
    m_nextButton = new QToolButton(this);
    m_nextButton->setArrowType(Qt::DownArrow);
    m_nextButton->setToolTip(L10n::text(QStringLiteral("editor.find.next")));
    m_doneButton = new QPushButton(L10n::text(QStringLiteral("editor.find.done")), this);
    findRow->addWidget(m_findField, 1);
    findRow->addWidget(m_previousButton);
    findRow->addWidget(m_nextButton);
    findRow->addWidget(m_doneButton);
    rows->addLayout(findRow);

    m_replaceRow = new QWidget(this);
    auto *replaceRow = new QHBoxLayout(m_replaceRow);
    replaceRow->setContentsMargins(0, 0, 0, 0);
    m_replaceField = new QLineEdit(m_replaceRow);
    m_replaceField->setPlaceholderText(L10n::text(QStringLiteral("editor.replace.placeholder")));
    m_replaceButton = new QPushButton(L10n::text(QStringLiteral("editor.replace")), m_replaceRow);
    m_replaceAllButton
        = new QPushButton(L10n::text(QStringLiteral("editor.replaceAll")), m_replaceRow);
    replaceRow->addWidget(m_replaceField, 1);
    replaceRow->addWidget(m_replaceButton);
    replaceRow->addWidget(m_replaceAllButton);
    rows->addWidget(m_replaceRow);

    // Typing searches from the start of the selection, so a match that still fits the longer
    // needle stays selected instead of jumping to the next one.
    connect(m_findField, &QLineEdit::textEdited, this, [this] {
        find(false, true);
        markMatches();
    });
    connect(m_previousButton, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_nextButton, &QToolButton::clicked, this, &FindBar::findNext);
    connect(m_doneButton, &QPushButton::clicked, this, &FindBar::dismiss);
    connect(m_replaceButton, &QPushButton::clicked, this, &FindBar::replaceCurrent);
    connect(m_replaceAllButton, &QPushButton::clicked, this, &FindBar::replaceAll);
    // Enter, Escape and Ctrl+G in either field are handled in eventFilter.
    m_findField->installEventFilter(this);
    m_replaceField->installEventFilter(this);
    // Escape also leaves the bar from its buttons (a click on "Ersetzen" gives that button the
    // focus); the two fields take it in the event filter.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr,
                                 Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &FindBar::dismiss);

    m_replaceRow->hide();
    hide();
}

void FindBar::setEditor(VeltoTextView *editor)
{
    m_editor = editor;
}

bool FindBar::isReplaceShown() const
{
    return !isHidden() && !m_replaceRow->isHidden();
}

void FindBar::showFind()
{
    m_replaceRow->hide();
    show();
    // Selecting the field's text lets the next typing replace the old needle.
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
    markMatches();
}

void FindBar::showReplace()
{
    m_replaceRow->show();
    show();
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
    markMatches();
}

void FindBar::dismiss()
{
    hide();
    if (!m_editor)
        return;
    // This clears every extra selection of the editor, not only the match marks.
    m_editor->setExtraSelections({});
    m_markedMatches = 0;
    m_editor->setFocus(Qt::OtherFocusReason);
}

bool FindBar::findNext()
{
    const bool found = find(false, false);
    markMatches();
    return found;
}

bool FindBar::findPrevious()
{
    const bool found = find(true, false);
    markMatches();
    return found;
}

bool FindBar::find(bool backward, bool fromSelectionStart)
{
    const QString needle = m_findField->text();
    // With no editor or an empty needle nothing moves and the result is false.
    if (!m_editor || needle.isEmpty())
        return false;
    QTextDocument *doc = m_editor->document();
    const QTextCursor current = m_editor->textCursor();
    QTextCursor from(doc);
    // A forward step starts after the selection, so the current match is skipped; backward starts
    // before it.
    from.setPosition(backward || fromSelectionStart ? current.selectionStart()
                                                    : current.selectionEnd());
    // Without FindCaseSensitively the search ignores case, as selectionIsMatch and replaceAll do.
    const QTextDocument::FindFlags flags
        = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor found = doc->find(needle, from, flags);
    // No match before the end (or start, backward) retries from the other end once; false only
    // when the document has no match at all.
    if (found.isNull()) {
        QTextCursor wrapped(doc);
        if (backward)
            wrapped.movePosition(QTextCursor::End);
        found = doc->find(needle, wrapped, flags);
    }
    if (found.isNull())
        return false;
    m_editor->setTextCursor(found);
    m_editor->ensureCursorVisible();
    return true;
}

bool FindBar::selectionIsMatch() const
{
    const QTextCursor cursor = m_editor->textCursor();
    return cursor.hasSelection()
        && cursor.selectedText().compare(m_findField->text(), Qt::CaseInsensitive) == 0;
}

bool FindBar::replaceCurrent()
{
    if (!m_editor || m_editor->isReadOnly() || m_findField->text().isEmpty())
        return false;
    bool replaced = false;
    // Replace only changes a selection that is a match; otherwise it just finds the next one.
    if (selectionIsMatch()) {
        QTextCursor cursor = m_editor->textCursor();
        cursor.beginEditBlock();
        cursor.insertText(m_replaceField->text());
        cursor.endEditBlock();
        m_editor->setTextCursor(cursor);
        replaced = true;
    }
    // The cursor now sits after the inserted text with no selection, so the search cannot match
    // inside the replacement.
    find(false, false);
    markMatches();
    return replaced;
}

int FindBar::replaceAll()
{
    const QString needle = m_findField->text();
    // A needle holding U+2029 would match across block breaks in the raw text, which find never
    // matches, so nothing is replaced.
    if (!m_editor || m_editor->isReadOnly() || needle.isEmpty()
        || needle.contains(QChar::ParagraphSeparator))
        return 0;
    const QString replacement = m_replaceField->text();
    // The matches QTextDocument::find gives one by one, in one pass over the document's text:
    // it compares each line with its no-break spaces as spaces, and a block break (U+2029 here)
    // is in no field's text.
    QString text = m_editor->document()->toRawText();
    // One unit becomes one unit, so match offsets stay document positions; needle "a b" matches
    // "a", NBSP, "b".
    text.replace(QChar::Nbsp, u' ');
    // Every match is an edit of its own, all of them one undo step: one change for the bridge,
    // the highlighter and the preview.
    TextEdits matches;
    // The scan resumes after each match, so matches never overlap: "aa" in "aaaa" gives offsets 0
    // and 2.
    for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
        matches.append({at, needle.size(), replacement});
    if (!matches.isEmpty())
        m_editor->editDocument(textediting::inOrder(matches));
    markMatches();
    return int(matches.size());
}

void FindBar::markMatches()
{
    if (!m_editor)
        return;
    QList<QTextEdit::ExtraSelection> marks;
    const QString needle = m_findField->text();
    if (!isHidden() && !needle.isEmpty()) {
        QTextDocument *doc = m_editor->document();
        QColor color = m_editor->palette().color(QPalette::Highlight);
        color.setAlpha(70);
        QTextCharFormat format;
        format.setBackground(color);
        QTextCursor cursor(doc);
        // Each found cursor is the start of the next search, which therefore begins after its end;
        // a hidden bar or empty needle leaves the list empty and clears the marks.
        while (marks.size() < maxMarkedMatches) {
            cursor = doc->find(needle, cursor);
            if (cursor.isNull())
                break;
            marks.append({cursor, format});
        }
    }
    // The count is capped at maxMarkedMatches.
    m_markedMatches = int(marks.size());
    m_editor->setExtraSelections(marks);
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_findField || watched == m_replaceField)
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Dropping the keypad modifier makes keypad Enter count as Enter.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool escape = key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier;
        const bool nextKey = key->key() == Qt::Key_G && modifiers == Qt::ControlModifier;
        const bool previousKey
            = key->key() == Qt::Key_G && modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
        // Other keys reach the line edit unchanged.
        if (!(enter || escape || nextKey || previousKey))
            return QFrame::eventFilter(watched, event);
        // Accepting the override keeps window shortcuts for these keys from firing while a field
        // has focus; the KeyPress that follows is handled below.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // Shift+Enter searches backward only in the find field; Enter in the replace field
        // replaces; plain Enter and Ctrl+G go forward.
        if (escape)
            dismiss();
        else if (previousKey || (enter && watched == m_findField && modifiers == Qt::ShiftModifier))
            findPrevious();
        else if (enter && watched == m_replaceField)
            replaceCurrent();
        else
            findNext();
        // Consuming the key press keeps the line edit from acting on it too.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}
