/*
 * Builds a document outline with one item per top-level heading, giving its level, plain title and
 * 1-based line. The analysis overload reuses the earlier revision's outline after a local
 * re-parse. It keeps items before the window, takes the window's headings from the window's own
 * parse, and shifts the items after the window by the line delta.
 */
#include "core/markdown/OutlineParser.h"

#include "core/markdown/MarkdownWalker.h"
#include "core/markdown/TextAnalysis.h"

#include <string>

QList<OutlineItem> OutlineParser::parse(const QString &text)
{
    return parse(MarkdownDocument(text));
}

QList<OutlineItem> OutlineParser::parse(const MarkdownDocument &document)
{
    QList<OutlineItem> items;
    for (MarkdownNode child = document.root().firstChild(); child; child = child.next()) {
        // Only direct children of the root are visited, so headings nested in lists or quotes are
        // left out, as are headings without a parser range.
        if (child.kind() != MarkdownNodeKind::Heading || !child.parserRange())
            continue;
        // The document's line: a heading after link reference definitions starts below them.
        items.append(
            OutlineItem(child.headingLevel(), plainTitle(child), document.startLine(child)));
    }
    return items;
}

QList<OutlineItem> OutlineParser::parse(const TextAnalysis &analysis,
                                        QList<OutlineItem> (*part)(const TextAnalysis &))
{
    // The layout is made either way, for the revision after this one.
    const LocalReparse *local = analysis.localReparse();
    // Each step depends on the one before: no local re-parse, no base, no cached outline from
    // `part`, or no window all fall back to a full parse.
    const std::shared_ptr<const TextAnalysis> base = local ? analysis.base() : nullptr;
    const std::shared_ptr<const QList<OutlineItem>> earlier = base ? base->made(part) : nullptr;
    const std::shared_ptr<const MarkdownDocument> window = earlier ? analysis.window() : nullptr;
    if (!window)
        return parse(*analysis.sharedDocument());
    // Lines are 1-based here.
    const int windowStart = local->firstLine + 1;
    const int windowEnd = windowStart + local->oldLineCount;
    QList<OutlineItem> items;
    items.reserve(earlier->size() + 4);
    auto at = earlier->begin();
    for (; at != earlier->end() && at->line < windowStart; ++at)
        items.append(*at);
    for (OutlineItem item : parse(*window)) {
        // Window lines past newLineCount hold the appended definitions, not text; items come in
        // line order, so the first one past that point ends the loop.
        if (item.line > local->newLineCount)
            break;
        item.line += local->firstLine;
        items.append(item);
    }
    while (at != earlier->end() && at->line < windowEnd)
        ++at;
    for (; at != earlier->end(); ++at) {
        items.append(*at);
        items.back().line += local->lineDelta;
    }
    return items;
}

// Joins the literals of text, inline HTML and code (code kept in backticks), with a soft break as
// a space and a hard break as a line feed. Other nodes add only what is inside them; counting only
// entering events takes each leaf once.
QString OutlineParser::plainTitle(MarkdownNode heading)
{
    std::string title;
    MarkdownWalker walker(heading);
    while (walker.next()) {
        if (!walker.entering())
            continue;
        switch (walker.node().kind()) {
        case MarkdownNodeKind::Text:
        case MarkdownNodeKind::HtmlInline:
            title += walker.node().literalUtf8();
            break;
        case MarkdownNodeKind::Code:
            title += '`';
            title += walker.node().literalUtf8();
            title += '`';
            break;
        case MarkdownNodeKind::SoftBreak:
            title += ' ';
            break;
        case MarkdownNodeKind::LineBreak:
            title += '\n';
            break;
        default:
            break;
        }
    }
    return QString::fromUtf8(title.data(), qsizetype(title.size()));
}
