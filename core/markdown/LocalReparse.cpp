#include "core/markdown/LocalReparse.h"

#include "core/markdown/LineEnds.h"

#include <algorithm>
#include <cstring>

namespace {

using Block = BlockLayout::Block;

// Blocks of this many units are compared with memcmp before the exact place is looked for.
constexpr qsizetype chunk = 1024;

qsizetype commonPrefix(const QChar *a, const QChar *b, qsizetype n)
{
    qsizetype i = 0;
    while (i + chunk <= n && std::memcmp(a + i, b + i, size_t(chunk) * sizeof(QChar)) == 0)
        i += chunk;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// Units equal at the ends of a[0, an) and b[0, bn), at most n.
qsizetype commonSuffix(const QChar *a, qsizetype an, const QChar *b, qsizetype bn, qsizetype n)
{
    qsizetype i = 0;
    while (i + chunk <= n
           && std::memcmp(a + an - i - chunk, b + bn - i - chunk, size_t(chunk) * sizeof(QChar))
               == 0)
        i += chunk;
    while (i < n && a[an - i - 1] == b[bn - i - 1])
        ++i;
    return i;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Whether the parser starts a line at `offset` with nothing open that the line could continue,
// given that a top-level block starts there: the line before is blank and this one starts at its
// first column (no indentation to continue a list item or indented code). A byte order mark
// counts only at the start of the text.
bool startsClean(const QString &text, qsizetype offset)
{
    if (offset == 0)
        return true;
    if (offset >= text.size())
        return false;
    const QChar first = text.at(offset);
    if (isBlank(first) || first == u'\n' || first == u'\r' || first == QChar(0xFEFF))
        return false;
    // The line before, without its line end (LF, CR LF or CR).
    qsizetype i = offset - 1;
    if (i > 0 && text.at(i) == u'\n' && text.at(i - 1) == u'\r')
        --i;
    for (--i; i >= 0 && text.at(i) != u'\n' && text.at(i) != u'\r'; --i) {
        if (!isBlank(text.at(i)))
            return false;
    }
    return true;
}

// Whether a list's lines hold a fence marker. The line that closes a list closes a fenced code
// block left open in it too, and the parser lets such a fence end on that line: without a marker
// nothing of the list reaches into the block after it.
bool mayReachPast(QStringView list)
{
    return list.contains(u"```") || list.contains(u"~~~");
}

// Whether the block at `index` can start or end a window as far as the block before it goes: it
// is the first, or the one before is no list, or it is no list itself (a list of another kind
// could join the one before) and nothing of the list before reaches into it.
bool independentOfBlockBefore(const BlockLayout &layout, const QString &text, size_t index)
{
    if (index == 0 || !layout[index - 1].isList)
        return true;
    const BlockLayout::Block block = layout[index];
    const qsizetype listStart = layout[index - 1].offset;
    return !block.isList
        && !mayReachPast(QStringView(text).sliced(listStart, block.offset - listStart));
}

// Whether an edit that turned `before` into `after` (the same lines of two texts, each parsed on
// its own) leaves the text's definitions as they were: the same definitions on both sides, each
// the one in effect in the text.
bool keepsDefinitions(QStringView before, QStringView after, const LinkDefinitions *definitions)
{
    if (!before.contains(u"]:") && !after.contains(u"]:"))
        return true;
    const LinkDefinitions made = LinkDefinitions::of(after);
    return LinkDefinitions::of(before) == made
        && (made.empty() || (definitions && made.agreesWith(*definitions)));
}

// How many blocks are tried for a start or an end before the whole text is parsed.
constexpr size_t searchLimit = 64;

} // namespace

size_t BlockLayout::lowerBound(qsizetype offset) const
{
    return m_blocks.partitionPoint([offset](const Block &block, const Shift &shift) {
        return block.offset + shift.units < offset;
    });
}

size_t BlockLayout::upperBound(qsizetype offset) const
{
    return m_blocks.partitionPoint([offset](const Block &block, const Shift &shift) {
        return block.offset + shift.units <= offset;
    });
}

BlockLayout BlockLayout::of(const MarkdownDocument &document)
{
    BlockLayout layout;
    const QString &text = document.text();
    layout.lineCount = int(lineends::count(text)) + 1;
    layout.hasDefinitionMarker = text.contains(u"]:");
    std::vector<Block> blocks;
    for (MarkdownNode child = document.root().firstChild(); child; child = child.next()) {
        const int line = child.startLine();
        if (line < 1)
            continue;
        const auto offset = document.textOffset({line, 1});
        if (offset)
            blocks.push_back({line - 1, *offset, child.kind() == MarkdownNodeKind::List});
    }
    layout.m_blocks = layout.m_blocks.replaced(0, 0, std::move(blocks), {});
    return layout;
}

std::optional<LocalReparse> LocalReparse::find(const BlockLayout &earlier,
                                               const QString &earlierText, const QString &text,
                                               SharedEnds known, const LinkDefinitions *definitions)
{
    const qsizetype common = std::min(earlierText.size(), text.size());
    const qsizetype knownPrefix = std::clamp<qsizetype>(known.prefix, 0, common);
    qsizetype prefix = knownPrefix
        + commonPrefix(earlierText.constData() + knownPrefix, text.constData() + knownPrefix,
                       common - knownPrefix);
    // The same text again (typed and taken back since the base): any window re-parses it
    // correctly, and the first block's is the cheapest to find.
    if (prefix == earlierText.size() && prefix == text.size())
        prefix = 0;
    // A CR just before the edit and an LF just after it may make a line end with what the edit
    // took or brought in one text and not the other: they count as edited.
    if (prefix > 0 && earlierText.at(prefix - 1) == u'\r')
        --prefix;
    const qsizetype knownSuffix = std::clamp<qsizetype>(known.suffix, 0, common - prefix);
    qsizetype suffix = knownSuffix
        + commonSuffix(earlierText.constData(), earlierText.size() - knownSuffix, text.constData(),
                       text.size() - knownSuffix, common - prefix - knownSuffix);
    if (suffix > 0 && earlierText.at(earlierText.size() - suffix) == u'\n')
        --suffix;
    const qsizetype oldEditEnd = earlierText.size() - suffix;
    const qsizetype newEditEnd = text.size() - suffix;

    LocalReparse local;
    // The start: a clean block on a line before the edit's (that line is the same in both).
    const qsizetype editLine = lineends::lineStart(earlierText, prefix);
    for (size_t below = earlier.lowerBound(editLine), tried = 0; below > 0 && tried < searchLimit;
         ++tried) {
        const Block block = earlier[--below];
        if (startsClean(earlierText, block.offset)
            && independentOfBlockBefore(earlier, earlierText, below)) {
            local.firstLine = block.line;
            local.offset = block.offset;
            break;
        }
    }

    local.offsetDelta = text.size() - earlierText.size();
    local.lineDelta
        = int(lineends::count(QStringView(text).sliced(prefix, newEditEnd - prefix))
              - lineends::count(QStringView(earlierText).sliced(prefix, oldEditEnd - prefix)));

    // The end: a clean block after the line that follows the edit's last line, so that it and
    // the blank line before it are the same in both texts.
    std::optional<Block> end;
    if (const qsizetype next = lineends::nextLineStart(earlierText, oldEditEnd); next >= 0) {
        for (size_t above = earlier.upperBound(next), tried = 0;
             above < earlier.size() && tried < searchLimit; ++above, ++tried) {
            const Block block = earlier[above];
            if (startsClean(earlierText, block.offset)
                && independentOfBlockBefore(earlier, earlierText, above)) {
                end = block;
                break;
            }
        }
    }

    // The definitions the window's lines may use, written after them: none when they could end
    // raw HTML the lines leave open.
    const bool withDefinitions = definitions && !definitions->empty();
    auto usedDefinitions = [&](QStringView lines) -> std::optional<QString> {
        QString used = withDefinitions ? definitions->sourceFor(lines) : QString();
        if (used.contains(u'>'))
            return std::nullopt;
        return used;
    };
    auto toEnd = [&]() -> std::optional<LocalReparse> {
        const QStringView rest = QStringView(text).sliced(local.offset);
        // Definitions at the end are read with the whole text.
        if (rest.contains(u"]:") || QStringView(earlierText).sliced(local.offset).contains(u"]:"))
            return std::nullopt;
        local.oldEnd = earlierText.size();
        local.oldLineCount = earlier.lineCount - local.firstLine;
        local.newLineCount = local.oldLineCount + local.lineDelta;
        const std::optional<QString> used = usedDefinitions(rest);
        if (!used)
            return std::nullopt;
        if (used->isEmpty()) {
            local.window = MarkdownDocument::parse(rest.toString());
            return local;
        }
        QString source = rest.toString();
        lineends::appendBlankLine(source);
        const int definitionsLine = int(lineends::count(source)) + 1;
        source += *used;
        local.window = MarkdownDocument::parse(source);
        // Something the text leaves open at its end (a fence, raw HTML) would take them in; in a
        // list, which goes on over blank lines, it takes in the blank line before them.
        MarkdownNode open = local.window->root().lastChild();
        const std::optional<SourceRange> last = open.parserRange();
        if (!last || last->upper.line >= definitionsLine)
            return std::nullopt;
        if (open.kind() != MarkdownNodeKind::List)
            return local;
        while (open.lastChild()
               && (open.kind() == MarkdownNodeKind::List || open.kind() == MarkdownNodeKind::Item))
            open = open.lastChild();
        if (open.kind() == MarkdownNodeKind::CodeBlock
            || open.kind() == MarkdownNodeKind::HtmlBlock) {
            const std::optional<SourceRange> leaf = open.parserRange();
            if (!leaf || leaf->upper.line >= definitionsLine - 1)
                return std::nullopt;
        }
        return local;
    };
    if (!end)
        return toEnd();

    const qsizetype newEnd = end->offset + local.offsetDelta;
    const QStringView lines = QStringView(text).sliced(local.offset, newEnd - local.offset);
    if (!keepsDefinitions(QStringView(earlierText).sliced(local.offset, end->offset - local.offset),
                          lines, definitions))
        return std::nullopt;
    local.oldEnd = end->offset;
    local.oldLineCount = end->line - local.firstLine;
    local.newLineCount = local.oldLineCount + local.lineDelta;
    // The window's lines, the definitions they may use after the blank line that ends them, a
    // blank line, and the first line of the block after them.
    const std::optional<QString> used = usedDefinitions(lines);
    if (!used)
        return std::nullopt;
    const int endLine
        = local.newLineCount + (used->isEmpty() ? 0 : int(lineends::count(*used)) + 1);
    const qsizetype endLineEnd = lineends::nextLineStart(text, newEnd);
    const QStringView first
        = QStringView(text).sliced(newEnd, (endLineEnd < 0 ? text.size() : endLineEnd) - newEnd);
    QString source = lines.toString();
    if (!used->isEmpty())
        source += *used + u'\n';
    source += first;
    local.window = MarkdownDocument::parse(source);
    // The edit may have opened something (a fence, a list) that goes on over the block.
    for (MarkdownNode child = local.window->root().lastChild(); child; child = child.previous()) {
        const int line = child.startLine() - 1;
        if (line == endLine) {
            // As for the layout's blocks: a list just before must not reach into the block.
            const MarkdownNode before = child.previous();
            if (before && before.kind() == MarkdownNodeKind::List) {
                const auto listStart = local.window->textOffset({before.startLine(), 1});
                const auto blockStart = local.window->textOffset({child.startLine(), 1});
                if (child.kind() == MarkdownNodeKind::List || !listStart || !blockStart
                    || mayReachPast(
                        QStringView(source).sliced(*listStart, *blockStart - *listStart)))
                    break;
            }
            return local;
        }
        if (line < endLine)
            break;
    }
    return toEnd();
}

BlockLayout LocalReparse::splice(const BlockLayout &earlier) const
{
    std::vector<Block> blocks;
    for (MarkdownNode child = window->root().firstChild(); child; child = child.next()) {
        const int line = child.startLine();
        if (line < 1)
            continue;
        if (line - 1 >= newLineCount)
            break;
        if (const auto at = window->textOffset({line, 1}))
            blocks.push_back(
                {firstLine + line - 1, offset + *at, child.kind() == MarkdownNodeKind::List});
    }
    const size_t before = earlier.lowerBound(offset);
    const size_t after = std::max(before, earlier.lowerBound(oldEnd));
    BlockLayout layout = earlier;
    layout.m_blocks
        = earlier.m_blocks.replaced(before, after, std::move(blocks), {lineDelta, offsetDelta});
    layout.lineCount = earlier.lineCount + lineDelta;
    return layout;
}
