/*
 * Extends QPlainTextEdit with the editor's own document layout, Markdown key commands,
 * soft-break-aware editing and copying, a find bar, an inline AI prompt and context menu, and
 * guarded paste and file drops. Text changes made by the view go through editDocument, which
 * offers them to the m_documentEditor callback first and otherwise applies them as one undo step.
 * Keys typed in a long block can be collected in m_typeAhead and inserted together later; event
 * and viewportEvent flush that buffer before any event that must see the complete text. The inline
 * prompt keeps the selection bounds it was opened on and is moved on every scroll and resize.
 */
#include "Velto/editor/VeltoTextView.h"

#include "Velto/editor/EditorDocumentLayout.h"
#include "Velto/editor/EditorScrollBar.h"
#include "Velto/editor/FileDrops.h"
#include "Velto/editor/FindBar.h"
#include "Velto/editor/LongBlockLayout.h"
#include "Velto/editor/SoftBreaks.h"
#include "core/model/TextEditing.h"
#include "platform/Icons.h"
#include "platform/Text.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <utility>

VeltoTextView::VeltoTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    // As the view sets up a document of its own, with the editor's layout.
    auto *doc = new QTextDocument(this);
    // The editor's layout is set before the document is handed to the view. Its paint device is
    // the viewport, so text is measured for the surface it is drawn on.
    doc->setDocumentLayout(new EditorDocumentLayout(doc));
    doc->setTextWidth(-1);
    doc->documentLayout()->setPaintDevice(viewport());
    doc->setDefaultFont(font());
    setDocument(doc);
    setAcceptDrops(true);
    setVerticalScrollBar(new EditorScrollBar(this));
    new LongBlockLayout(this);
    // The prompt is placed by text position, so it must move whenever either scroll bar does.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            &VeltoTextView::placeInlinePrompt);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &VeltoTextView::placeInlinePrompt);
    // In an empty block after a soft break, typed text would take that break's format, and a
    // line break typed after it would count as a soft one.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        const QTextCursor cursor = textCursor();
        if (!cursor.hasSelection() && cursor.block().length() == 1
            && softbreaks::continuesLine(cursor.block()))
            setCurrentCharFormat(QTextCharFormat());
    });
}

VeltoTextView::~VeltoTextView() = default;

void VeltoTextView::setFindBar(FindBar *bar)
{
    m_findBar = bar;
    if (bar)
        bar->setEditor(this);
}

const QSet<QString> &VeltoTextView::imageExtensions()
{
    return filedrops::imageExtensions();
}

QLineEdit *VeltoTextView::promptField() const
{
    return m_prompt ? m_prompt->field() : nullptr;
}

// ---- key commands

void VeltoTextView::perform(EditorKeyAction action)
{
    switch (action) {
    case EditorKeyAction::bold:
        toggleWrap(QStringLiteral("**"), QStringLiteral("**"));
        break;
    case EditorKeyAction::italic:
        toggleWrap(QStringLiteral("*"), QStringLiteral("*"));
        break;
    case EditorKeyAction::link:
        insertLink();
        break;
    case EditorKeyAction::prompt:
        showInlinePrompt();
        break;
    case EditorKeyAction::find:
        performTextFinderAction(TextFinderAction::showFindInterface);
        break;
    case EditorKeyAction::findNext:
        performTextFinderAction(TextFinderAction::nextMatch);
        break;
    case EditorKeyAction::findPrevious:
        performTextFinderAction(TextFinderAction::previousMatch);
        break;
    case EditorKeyAction::replace:
        performTextFinderAction(TextFinderAction::showReplaceInterface);
        break;
    }
}

std::optional<TypeAheadBuffer::Key> VeltoTextView::typeAheadKey(const QKeyEvent *event) const
{
    // Read-only and overwrite modes never buffer; their keys go straight to QPlainTextEdit.
    if (isReadOnly() || overwriteMode())
        return std::nullopt;
    auto key = TypeAheadBuffer::keyFor(event);
    // Once something is buffered, every bufferable key joins the buffer so the keys stay in order.
    // Otherwise buffering starts only at a caret with no selection, in a block longer than
    // LongBlockLayout::cachedBlockLength.
    if (!key || !m_typeAhead.isEmpty())
        return key;
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection() || cursor.block().length() <= LongBlockLayout::cachedBlockLength)
        return std::nullopt;
    return key;
}

void VeltoTextView::flushTypeAhead()
{
    // The posted flush is cancelled because the buffer is applied now.
    m_typeAheadFlush.cancel();
    if (m_typeAhead.isEmpty())
        return;
    QTextCursor cursor = textCursor();
    m_typeAhead.applyTo(cursor);
    // The caret takes the position where applying the buffer left the cursor.
    setTextCursor(cursor);
    ensureCursorVisible();
}

void VeltoTextView::flushTypeAheadBefore(const QEvent *event)
{
    if (m_typeAhead.isEmpty())
        return;
    // A key that cannot be buffered, or an event type that interrupts typing, first gets the
    // buffered text into the document, so the event acts on the text as typed.
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (key ? !typeAheadKey(static_cast<const QKeyEvent *>(event))
            : TypeAheadBuffer::isInterruptedBy(event->type()))
        flushTypeAhead();
}

bool VeltoTextView::viewportEvent(QEvent *event)
{
    flushTypeAheadBefore(event);
    return QPlainTextEdit::viewportEvent(event);
}

bool VeltoTextView::event(QEvent *event)
{
    flushTypeAheadBefore(event);
    // Claim our keys before window and menu shortcuts see them.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Escape is claimed only while the prompt is open; otherwise it stays free for other
        // shortcuts.
        if (editorKeyAction(key) || (key->key() == Qt::Key_Escape && m_prompt)) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void VeltoTextView::keyPressEvent(QKeyEvent *event)
{
    if (const auto action = editorKeyAction(event)) {
        perform(*action);
        event->accept();
        return;
    }
    // This path catches Escape when focus is on the view itself; Escape in the prompt's field is
    // handled by the prompt's own filter.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_prompt) {
        dismissInlinePrompt();
        event->accept();
        return;
    }
    // Soft breaks are stepped over only when nothing is buffered, since buffered keys are not in
    // the document yet.
    if (m_typeAhead.isEmpty())
        stepOverSoftBreak(event);
    // A buffered key is accepted here and inserted when the posted flush runs or another event
    // forces it.
    if (auto key = typeAheadKey(event)) {
        m_typeAhead.push(std::move(*key));
        m_typeAheadFlush.post();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

std::pair<int, int> VeltoTextView::visibleBlocks() const
{
    const int first = firstVisibleBlock().blockNumber();
    // The last block is the one under the viewport's bottom edge; max keeps last no smaller than
    // first.
    const int last = cursorForPosition(QPoint(0, viewport()->height())).blockNumber();
    return {first, std::max(first, last)};
}

void VeltoTextView::repaintBlocks(int first, int last)
{
    const QTextBlock top = document()->findBlockByNumber(first);
    const QTextBlock bottom = document()->findBlockByNumber(last);
    if (!top.isValid() || !bottom.isValid())
        return;
    const QPointF offset = contentOffset();
    // Both rectangles are shifted into viewport coordinates. Example: a top at 10.4 and a bottom
    // at 40.2 give y 10 and a height of ceil(29.8) + 1 = 31, covering both fractional edges.
    const qreal y = blockBoundingGeometry(top).translated(offset).top();
    const qreal end = blockBoundingGeometry(bottom).translated(offset).bottom();
    viewport()->update(QRect(0, int(y), viewport()->width(), int(std::ceil(end - y)) + 1));
}

void VeltoTextView::paintEvent(QPaintEvent *event)
{
    // The callback gets the block range about to be painted before any of it is drawn.
    if (m_beforePaint) {
        const auto [first, last] = visibleBlocks();
        m_beforePaint(first, last);
    }
    QPlainTextEdit::paintEvent(event);
}

void VeltoTextView::stepOverSoftBreak(const QKeyEvent *event)
{
    // A soft break is no character of the text: deleting or moving over one goes on to the
    // character beyond it.
    const int key = event->key();
    const bool backwards = key == Qt::Key_Backspace || key == Qt::Key_Left;
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right;
    // Only Backspace, Delete, Left and Right can step over a soft break.
    if (!backwards && key != Qt::Key_Delete && key != Qt::Key_Right)
        return;
    const bool extend = arrow && event->modifiers().testFlag(Qt::ShiftModifier);
    QTextCursor cursor = textCursor();
    // A selection without Shift+arrow is left to the base handler, which deletes it or moves off
    // it.
    if (cursor.hasSelection() && !extend)
        return;
    const int position = cursor.position();
    if (backwards ? !softbreaks::afterSoftBreak(document(), position)
                  : !softbreaks::beforeSoftBreak(document(), position))
        return;
    // Example: Backspace at position 20, right after a soft break, moves the caret to 19, so the
    // base handler then deletes the character before 19. With Shift the anchor stays and the
    // selection grows over the break.
    cursor.setPosition(backwards ? position - 1 : position + 1,
                       extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
}

QMimeData *VeltoTextView::createMimeDataFromSelection() const
{
    // Copied text has the lines of the text: soft breaks are left out.
    const QTextCursor cursor = textCursor();
    const auto text
        = softbreaks::lineText(document(), cursor.selectionStart(), cursor.selectionEnd());
    // When no line text is available for the range, the standard copy is used.
    if (!text)
        return QPlainTextEdit::createMimeDataFromSelection();
    auto *mime = new QMimeData;
    mime->setText(*text);
    return mime;
}

bool VeltoTextView::performTextFinderAction(TextFinderAction action)
{
    // Without a find bar the action is reported as not performed.
    if (!m_findBar)
        return false;
    switch (action) {
    case TextFinderAction::showFindInterface:
        m_findBar->showFind();
        break;
    case TextFinderAction::nextMatch:
        m_findBar->findNext();
        break;
    case TextFinderAction::previousMatch:
        m_findBar->findPrevious();
        break;
    case TextFinderAction::showReplaceInterface:
        m_findBar->showReplace();
        break;
    }
    return true;
}

// ---- edits

bool VeltoTextView::editDocument(const TextEdits &edits)
{
    if (isReadOnly())
        return false;
    // A callback that takes the edits handles them entirely, and the document is not touched here.
    if (m_documentEditor && m_documentEditor(edits))
        return true;
    // Undo puts the caret where the edit block's cursor stood when the block began.
    QTextCursor cursor(document());
    cursor.setPosition(textCursor().position());
    cursor.beginEditBlock();
    // Each edit selects its removed range from its position and replaces it. Example: {5, 2, "x"}
    // turns the two characters at 5 and 6 into x.
    for (const TextEdit &edit : edits) {
        cursor.setPosition(int(edit.position));
        cursor.setPosition(int(edit.position + edit.removed), QTextCursor::KeepAnchor);
        if (edit.inserted.isEmpty())
            cursor.removeSelectedText();
        else
            cursor.insertText(edit.inserted);
    }
    cursor.endEditBlock();
    return true;
}

bool VeltoTextView::replaceRange(int start, int end, const QString &text)
{
    return editDocument({{start, end - start, text}});
}

void VeltoTextView::select(int start, int length)
{
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

QString VeltoTextView::selectedPlainText() const
{
    const QTextCursor cursor = textCursor();
    // A selection-text callback, when set, decides the text; otherwise Qt's paragraph separators
    // become line feeds.
    if (m_selectionText)
        return m_selectionText(cursor.selectionStart(), cursor.selectionEnd());
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void VeltoTextView::toggleWrap(const QString &prefix, const QString &suffix)
{
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    // characterCount includes the final paragraph separator, so one is taken off to get the text
    // length.
    const int textLength = document()->characterCount() - 1;

    auto textAt = [this](int from, int count) {
        QString s;
        for (int i = from; i < from + count; ++i)
            s += document()->characterAt(i);
        return s;
    };
    const int p = int(prefix.size());
    const int q = int(suffix.size());
    // A marker that would reach before the start or past the end of the text reads as empty, so it
    // never matches.
    const QString before = start >= p ? textAt(start - p, p) : QString();
    const QString after = textLength >= end + q ? textAt(end, q) : QString();

    // Only the markers go in or out: the selected text, and whatever another device does to it
    // meanwhile, stays.
    if (before == prefix && after == suffix) {
        // Example: in "a **b** c" with b selected (4 to 5), "**" sits at 2 and at 5. Both markers
        // are removed, and b is selected again at 2.
        if (editDocument(textediting::inOrder({{start - p, p, {}}, {end, q, {}}})))
            select(start - p, end - start);
        return;
    }
    if (!editDocument(textediting::inOrder({{start, 0, prefix}, {end, 0, suffix}})))
        return;
    // Otherwise the markers are added, and the same text is selected again p characters further
    // on.
    select(start + p, end - start);
}

void VeltoTextView::insertLink()
{
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    // Example: "word" selected from 10 to 14 becomes "[word](url)", and url, from 17, is selected
    // for typing over.
    if (end > start) {
        if (editDocument(textediting::inOrder(
                {{start, 0, QStringLiteral("[")}, {end, 0, QStringLiteral("](url)")}})))
            select(end + 3, 3);
        return;
    }
    // Without a selection the empty link goes in, and the caret lands between the brackets.
    if (replaceRange(start, end, QStringLiteral("[](url)")))
        select(start + 1, 0);
}

// ---- context menu and AI

QMenu *VeltoTextView::buildContextMenu()
{
    QMenu *menu = createStandardContextMenu();
    if (!menu)
        menu = new QMenu(this);
    const bool configured = m_aiConfigured && m_aiConfigured();
    // The AI submenu appears only with a selection and a configured-check callback that reports
    // true.
    if (!textCursor().hasSelection() || !configured)
        return menu;

    // In Qt a submenu's title is the text of its entry, so the entry reads "KI-Assistent".
    auto *submenu = new QMenu(QStringLiteral("KI-Assistent"), menu);
    submenu->setIcon(Icons::symbol(QStringLiteral("sparkles")));
    for (const AIAction action : AIActions::allCases()) {
        // The custom action is left out here and added after the separator, where it opens the
        // inline prompt.
        if (action == AIAction::custom)
            continue;
        QAction *item = submenu->addAction(Icons::symbol(AIActions::icon(action)),
                                           AIActions::toString(action));
        item->setData(QVariant::fromValue(action));
        // Each item carries its action as data, which handleAIMenuItem reads back.
        connect(item, &QAction::triggered, this, [this, item] { handleAIMenuItem(item); });
    }
    submenu->addSeparator();
    QAction *custom = submenu->addAction(Icons::symbol(AIActions::icon(AIAction::custom)),
                                         QStringLiteral("Eigene Anweisung..."));
    connect(custom, &QAction::triggered, this, &VeltoTextView::handleCustomAIPrompt);

    const QList<QAction *> existing = menu->actions();
    // The submenu and a separator go at the top. With an empty menu the separator is appended and
    // the submenu is put before it.
    QAction *separator = menu->insertSeparator(existing.isEmpty() ? nullptr : existing.first());
    menu->insertMenu(separator, submenu);
    return menu;
}

void VeltoTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = buildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void VeltoTextView::handleAIMenuItem(QAction *item)
{
    // Items whose data is not an AIAction are ignored.
    if (!item || item->data().metaType() != QMetaType::fromType<AIAction>())
        return;
    const AIAction action = item->data().value<AIAction>();
    if (m_onAIAction)
        m_onAIAction(selectedPlainText(), action, std::nullopt);
}

void VeltoTextView::handleCustomAIPrompt()
{
    showInlinePrompt();
}

// ---- inline prompt

void VeltoTextView::showInlinePrompt()
{
    // At most one prompt exists: an open one is closed first.
    dismissInlinePrompt();
    const bool emptySelection = !textCursor().hasSelection();
    // The selection bounds are kept so the prompt stays under the same text through scrolling and
    // resizing.
    m_promptAnchorStart = textCursor().selectionStart();
    m_promptAnchorEnd = textCursor().selectionEnd();

    // The prompt is a child of the viewport, so its position is in viewport coordinates, as
    // cursorRect is.
    m_prompt = new InlinePrompt(!emptySelection, viewport());
    connect(m_prompt, &InlinePrompt::submitRequested, this, &VeltoTextView::submitInlinePrompt);
    connect(m_prompt, &InlinePrompt::dismissRequested, this, &VeltoTextView::dismissInlinePrompt);
    placeInlinePrompt();
    m_prompt->show();
    m_prompt->field()->setFocus(Qt::OtherFocusReason);
}

void VeltoTextView::placeInlinePrompt()
{
    if (!m_prompt)
        return;
    const int length = document()->characterCount() - 1;
    QTextCursor start(document());
    // Both anchors are clamped to the current text length, since the text may have shrunk after
    // the prompt opened.
    start.setPosition(std::clamp(m_promptAnchorStart, 0, length));
    QTextCursor end(document());
    end.setPosition(std::clamp(m_promptAnchorEnd, 0, length));
    QRect rect = cursorRect(start).united(cursorRect(end));
    // A selection over several lines covers them from their left edge.
    if (start.block() != end.block() || cursorRect(start).top() != cursorRect(end).top())
        rect.setLeft(int(contentOffset().x() + document()->documentMargin()));
    // Kept inside the editor: next to a selection near its right edge the prompt would run
    // under the splitter and the preview, where nobody sees what is typed.
    const int available = viewport()->width();
    const int width = std::min(InlinePrompt::preferredSize.width(), available);
    m_prompt->resize(width, InlinePrompt::preferredSize.height());
    const int rightmost = std::max(0, available - width - 4);
    // Example: a viewport 800 wide with the selection at x 600 gives width 340 and rightmost 456,
    // so the prompt moves to 456. A viewport 300 wide gives width 300 and x 0. The prompt sits 4
    // pixels below the anchor.
    m_prompt->move(std::clamp(rect.left(), 0, rightmost), rect.bottom() + 1 + 4);
}

void VeltoTextView::submitInlinePrompt()
{
    if (!m_prompt)
        return;
    // An instruction of only spaces and tabs closes the prompt without a request.
    const QString instruction = trimmedSpacesAndTabs(m_prompt->field()->text());
    if (instruction.isEmpty()) {
        dismissInlinePrompt();
        return;
    }
    // The selection is read before the prompt closes and focus returns to the view.
    const QString selected = textCursor().hasSelection() ? selectedPlainText() : QString();
    dismissInlinePrompt();
    if (m_onAIAction)
        m_onAIAction(selected, AIAction::custom, instruction);
}

void VeltoTextView::dismissInlinePrompt()
{
    if (m_prompt) {
        // Closed is closed: keys still on their way to the field no longer reach this view.
        m_prompt->disconnect(this);
        m_prompt->hide();
        // deleteLater is used because the dismiss signal can come from the prompt's own event
        // filter, which is still running when this returns.
        m_prompt->deleteLater();
    }
    m_prompt = nullptr;
    setFocus(Qt::OtherFocusReason);
}

void VeltoTextView::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    placeInlinePrompt();
}

// ---- middle-click paste

bool VeltoTextView::hasPastableData(const QMimeData *source)
{
    // Null data, or data without any format, counts as nothing to paste.
    return source && !source->formats().isEmpty();
}

void VeltoTextView::mouseReleaseEvent(QMouseEvent *event)
{
    // While no program owns the X primary selection, the toolkit's middle-click paste reads a
    // selection without data and crashes, taking the unsaved text with it: such a paste is
    // nothing.
    if (event->button() == Qt::MiddleButton) {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()
            && !hasPastableData(clipboard->mimeData(QClipboard::Selection))) {
            event->accept();
            return;
        }
    }
    QPlainTextEdit::mouseReleaseEvent(event);
}

bool VeltoTextView::canInsertFromMimeData(const QMimeData *source) const
{
    return hasPastableData(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void VeltoTextView::insertFromMimeData(const QMimeData *source)
{
    if (hasPastableData(source))
        QPlainTextEdit::insertFromMimeData(source);
}

// ---- file drops

QString VeltoTextView::markdownForFiles(const QList<QUrl> &fileUrls)
{
    return filedrops::markdownFor(fileUrls);
}

bool VeltoTextView::insertFileLinks(const QList<QUrl> &fileUrls)
{
    if (fileUrls.isEmpty())
        return false;
    const QTextCursor cursor = textCursor();
    // The files' Markdown replaces the selection through editDocument, so it is one undoable edit,
    // and the result tells whether it was applied.
    return replaceRange(cursor.selectionStart(), cursor.selectionEnd(), markdownForFiles(fileUrls));
}

void VeltoTextView::dragEnterEvent(QDragEnterEvent *event)
{
    if (filedrops::localFileUrls(event->mimeData()).isEmpty()) {
        QPlainTextEdit::dragEnterEvent(event);
        return;
    }
    // Drags carrying local files are accepted as copies; any other drag goes to the base handler.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void VeltoTextView::dragMoveEvent(QDragMoveEvent *event)
{
    if (filedrops::localFileUrls(event->mimeData()).isEmpty()) {
        QPlainTextEdit::dragMoveEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void VeltoTextView::dropEvent(QDropEvent *event)
{
    const QList<QUrl> files = filedrops::localFileUrls(event->mimeData());
    if (files.isEmpty()) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    if (insertFileLinks(files)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        // When the links could not be inserted, as in read-only mode, the drop is refused.
        event->ignore();
    }
}
