/*
 * Turns style runs computed elsewhere into character formats on a QTextDocument's blocks, and
 * restyles only the blocks whose runs changed. The setRuns and moveRuns variants store the new
 * runs and queue, in m_pending, the numbers of unedited lines whose runs differ. restylePending
 * runs on the document's contentsChanged and rehighlights those lines. highlightBlock paints each
 * block from its line of runs through a 256-entry format table, one entry per packed style. When
 * the pending blocks hold many characters, only the visible ones are restyled now; the rest carry
 * a DeferredStyle mark until restyleDeferred reaches them.
 */
#include "Velto/editor/MarkdownHighlighter.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace {
// Marks a block whose formats are not yet those of its runs.
class DeferredStyle : public QTextBlockUserData
{
};
} // namespace

HighlightColors HighlightColors::forTheme(const QColor &text, const QColor &background)
{
    // Example: with opaque text, secondaryLabel gets alpha 0.5 and tertiaryLabel 0.26; a text
    // colour that is already translucent is thinned further by the same factors.
    const bool dark = background.lightnessF() < 0.5;
    auto shade = [&text](double alpha) {
        QColor c = text;
        c.setAlphaF(float(text.alphaF() * alpha));
        return c;
    };
    HighlightColors colors;
    colors.label = text;
    colors.secondaryLabel = shade(0.5);
    colors.tertiaryLabel = shade(0.26);
    colors.link = dark ? QColor(0x0A, 0x84, 0xFF) : QColor(0x00, 0x7A, 0xFF);
    colors.inlineCode = dark ? QColor(0xFF, 0x37, 0x5F) : QColor(0xFF, 0x2D, 0x55);
    colors.codeBackground = QColor(128, 128, 128, 20); // white level 0.5, alpha 0.08
    return colors;
}

MarkdownHighlighter::MarkdownHighlighter(QObject *parent)
    : QSyntaxHighlighter(parent)
{
    buildFormats();
}

void MarkdownHighlighter::attach(QTextDocument *document)
{
    setDocument(document);
    if (document)
        connect(document, &QTextDocument::contentsChanged, this,
                &MarkdownHighlighter::restylePending);
}

void MarkdownHighlighter::setRuns(HighlightRuns runs, int position, int charsRemoved,
                                  int charsAdded)
{
    QTextDocument *doc = document();
    // The old runs are kept to compare the new ones against.
    const HighlightRuns old = std::move(m_runs);
    m_runs = std::move(runs);
    m_pending.clear();
    if (!doc)
        return;

    // Qt restyles the blocks from the one holding `position` through the one holding the end of
    // the change (see QSyntaxHighlighter's reformatBlocks); the rest keep their formats unless
    // their runs moved or changed.
    const int first = doc->findBlock(position).blockNumber();
    // Example: one character typed at position 10, with nothing removed, looks up position 11,
    // normally the same block, which gives one edited block. When the looked-up position lies past
    // the last block, the new line count supplies the last line.
    const QTextBlock lastBlock = doc->findBlock(position + charsAdded + (charsRemoved > 0 ? 1 : 0));
    const int newCount = int(m_runs.lineCount());
    const int last = lastBlock.isValid() ? lastBlock.blockNumber() : newCount - 1;
    // Lines after the edit moved by this many; the shift is handed to the comparison of the lines
    // after the edited range.
    const int shift = newCount - int(old.lineCount());
    m_editedBlocks = first < 0 ? 0 : last - first + 1;

    auto pending = [this](qsizetype line) { m_pending.push_back(int(line)); };
    // Only the lines before and after the edited range are compared; the edited ones are left to
    // Qt.
    m_runs.forEachChangedLine(old, 0, 0, first, pending);
    m_runs.forEachChangedLine(old, shift, last + 1, newCount, pending);
    m_lastRestyled = m_editedBlocks + int(m_pending.size());
}

void MarkdownHighlighter::moveRuns(const TextEditSpan &edit, int position, int charsRemoved,
                                   int charsAdded)
{
    shiftRunsInPlace(m_runs, edit);
    m_pending.clear();
    // Qt restyles the edited blocks (see setRuns above); no other line's runs changed.
    QTextDocument *doc = document();
    if (!doc)
        return;
    // Same edited range as in setRuns, but nothing is queued: only the edited blocks take new
    // styles.
    const int first = doc->findBlock(position).blockNumber();
    const QTextBlock lastBlock = doc->findBlock(position + charsAdded + (charsRemoved > 0 ? 1 : 0));
    const int last = lastBlock.isValid() ? lastBlock.blockNumber() : int(m_runs.lineCount()) - 1;
    m_editedBlocks = first < 0 ? 0 : last - first + 1;
    m_lastRestyled = m_editedBlocks;
}

void MarkdownHighlighter::setRuns(const HighlightRuns &runs)
{
    m_pending.clear();
    m_editedBlocks = 0;
    // Every line is compared because the document did not change, and the differing ones are
    // restyled now instead of waiting for contentsChanged.
    runs.forEachChangedLine(m_runs, 0, 0, runs.lineCount(),
                            [this](qsizetype line) { m_pending.push_back(int(line)); });
    m_runs = runs;
    m_lastRestyled = int(m_pending.size());
    restylePending();
}

void MarkdownHighlighter::restylePending()
{
    // Restyling a block itself reports a content change; that one has nothing to do.
    if (m_restyling || m_pending.empty())
        return;
    QTextDocument *doc = document();
    // Moved out so a nested call finds nothing pending; clear makes the moved-from vector
    // certainly empty.
    const std::vector<int> pending = std::move(m_pending);
    m_pending.clear();
    if (!doc)
        return;
    // By default the range covers every block, so nothing is deferred.
    int visibleFirst = 0;
    int visibleLast = doc->blockCount();
    if (m_visibleBlocks) {
        // Summing stops once past the limit. Example: pending blocks of 20,000 and 15,000
        // characters reach 35,000, above 32,768, so only the visible range is restyled now.
        qint64 characters = 0;
        for (const int number : pending) {
            characters += doc->findBlockByNumber(number).length();
            if (characters > deferAboveChars)
                break;
        }
        if (characters > deferAboveChars)
            std::tie(visibleFirst, visibleLast) = m_visibleBlocks();
    }
    // restyleDeferred also does nothing while this flag is set.
    m_restyling = true;
    int shownFirst = std::numeric_limits<int>::max();
    int shownLast = -1;
    for (const int number : pending) {
        QTextBlock block = doc->findBlockByNumber(number);
        if (!block.isValid())
            continue;
        if (number >= visibleFirst && number <= visibleLast) {
            rehighlightBlock(block);
            shownFirst = std::min(shownFirst, number);
            shownLast = std::max(shownLast, number);
        } else if (!isDeferred(block)) {
            block.setUserData(new DeferredStyle);
        }
    }
    m_restyling = false;
    // One signal spans the lowest to the highest restyled block number, including any unchanged
    // blocks between them.
    if (shownLast >= 0)
        emit restyled(shownFirst, shownLast);
}

bool MarkdownHighlighter::isDeferred(const QTextBlock &block)
{
    return dynamic_cast<DeferredStyle *>(block.userData()) != nullptr;
}

void MarkdownHighlighter::restyleDeferred(int first, int last)
{
    QTextDocument *doc = document();
    if (!doc || m_restyling)
        return;
    m_restyling = true;
    // Only marked blocks are rehighlighted, and highlightBlock removes the mark, so each block is
    // done once.
    for (QTextBlock block = doc->findBlockByNumber(std::max(first, 0));
         block.isValid() && block.blockNumber() <= last; block = block.next()) {
        if (isDeferred(block))
            rehighlightBlock(block);
    }
    m_restyling = false;
}

void MarkdownHighlighter::highlightBlock(const QString &)
{
    // Clearing the user data is what removes a DeferredStyle mark.
    if (currentBlockUserData())
        setCurrentBlockUserData(nullptr); // shown as its runs from now on
    for (const HighlightRun &run : m_runs.line(currentBlock().blockNumber()))
        setFormat(int(run.start), int(run.length), m_formats[run.style]);
}

void MarkdownHighlighter::setColors(const HighlightColors &colors)
{
    if (colors == m_colors)
        return;
    m_colors = colors;
    buildFormats();
    if (document()) {
        rehighlight();
        m_lastRestyled = document()->blockCount();
    }
}

QTextCharFormat MarkdownHighlighter::format(HighlightStyle style) const
{
    return m_formats[style.pack()];
}

void MarkdownHighlighter::buildFormats()
{
    // Every value of the 8-bit packed style gets a format, so format and highlightBlock can index
    // the table with any packed value.
    for (int bits = 0; bits < 256; ++bits) {
        const HighlightStyle style = HighlightStyle::unpack(std::uint8_t(bits));
        QTextCharFormat f;
        switch (style.foreground) {
        // No foreground is set, so the document's default text colour shows.
        case HighlightColor::base:
            break;
        case HighlightColor::label:
            f.setForeground(m_colors.label);
            break;
        case HighlightColor::secondaryLabel:
            f.setForeground(m_colors.secondaryLabel);
            break;
        case HighlightColor::tertiaryLabel:
            f.setForeground(m_colors.tertiaryLabel);
            break;
        case HighlightColor::link:
            f.setForeground(m_colors.link);
            break;
        case HighlightColor::inlineCode:
            f.setForeground(m_colors.inlineCode);
            break;
        }
        if (style.codeBackground)
            f.setBackground(m_colors.codeBackground);
        if (style.bold)
            f.setFontWeight(QFont::Bold);
        if (style.italic)
            f.setFontItalic(true);
        if (style.underline)
            f.setFontUnderline(true);
        if (style.strikethrough)
            f.setFontStrikeOut(true);
        m_formats[size_t(bits)] = f;
    }
}
