/*
 * Writes HTML for a tree of Markdown nodes, one pass of MarkdownWalker through a Renderer that
 * writes opening tags on entering a node and closing tags on leaving it. With a document, block
 * elements get data-line attributes from the document's repaired lines, and headings, paragraphs
 * and table cells that hold mathematics hand their inner nodes to an InlineMathWriter until the
 * block ends. A Renderer can also record, as flags, what the page must do with the output:
 * highlighting, diagrams, images, mathematics. The public functions differ in whether the root
 * itself is rendered, whether a document is given (no document means no mathematics and recorded
 * lines only) and whether page work is collected.
 */
#include "core/markdown/HTMLRenderer.h"

#include "core/markdown/MarkdownDocument.h"
#include "core/markdown/MarkdownWalker.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace {

// Only these four bytes get entities; every other entry stays null and its byte passes through.
constexpr std::array<const char *, 256> escapeTable = [] {
    std::array<const char *, 256> table {};
    table['&'] = "&amp;";
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    table['"'] = "&quot;";
    return table;
}();

void appendNumber(std::string &out, int value)
{
    // 16 chars hold any int, sign included; to_chars uses no locale.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The line of a parsed document's node comes from the document, which repairs the few the parser
// records wrongly; a node on its own has the recorded one.
void appendLineAttribute(std::string &out, MarkdownNode node, const MarkdownDocument *document)
{
    const int line = document ? document->startLine(node) : node.startLine();
    // Lines below 1 get no attribute at all.
    if (line < 1)
        return;
    out += " data-line=\"";
    appendNumber(out, line);
    out += '"';
}

// The image description as plain text (what a reader without the image gets): text, code and
// inline HTML literals, line breaks as spaces; nested images contribute their descriptions.
std::string plainText(MarkdownNode node)
{
    std::string text;
    MarkdownWalker walker(node);
    // Only entering visits add text, so each literal appears once; nested images' children are
    // walked too, which is how their descriptions join in.
    while (walker.next()) {
        if (!walker.entering())
            continue;
        switch (walker.node().kind()) {
        case MarkdownNodeKind::Text:
        case MarkdownNodeKind::Code:
        case MarkdownNodeKind::HtmlInline:
            text += walker.node().literalUtf8();
            break;
        case MarkdownNodeKind::SoftBreak:
        case MarkdownNodeKind::LineBreak:
            text += ' ';
            break;
        default:
            break;
        }
    }
    return text;
}

// The page's diagram step takes every code element of the class "language-mermaid"; the class
// attribute holds "language-" and the info string, whose blanks separate classes.
bool isDiagram(std::string_view info)
{
    constexpr std::string_view blanks = " \t\n\f\r";
    for (size_t at = 0; at < info.size();) {
        const size_t end = std::min(info.find_first_of(blanks, at), info.size());
        const std::string_view word = info.substr(at, end - at);
        // The first word becomes "language-…" after the prefix is added, so it must be "mermaid";
        // later words become classes as written, so they must be the full "language-mermaid".
        // Example: "js language-mermaid" is a diagram.
        if (at == 0 ? word == "mermaid" : word == "language-mermaid")
            return true;
        // Runs of blanks give empty words, which never match.
        at = end + 1;
    }
    return false;
}

// What the page does with the node once it shows it.
unsigned pageWorkOf(MarkdownNode node)
{
    switch (node.kind()) {
    case MarkdownNodeKind::CodeBlock:
        return isDiagram(node.fenceInfoUtf8()) ? DrawDiagram : HighlightCode;
    case MarkdownNodeKind::HtmlBlock:
    case MarkdownNodeKind::HtmlInline:
        // Raw HTML can hold anything, so it may need every kind of page work.
        return AnyPageWork;
    case MarkdownNodeKind::Image:
        return ShowImages;
    case MarkdownNodeKind::Text: {
        // The delimiters all hold one of these; text without them is never mathematics.
        const std::string_view text = node.literalUtf8();
        return text.find_first_of("$\\") != std::string_view::npos ? TypesetMath : NoPageWork;
    }
    default:
        return NoPageWork;
    }
}

bool isHeaderCell(MarkdownNode cell)
{
    return cell.parent().kind() == MarkdownNodeKind::TableHeaderRow;
}

class Renderer
{
public:
    Renderer(std::string &out, const MarkdownDocument *document,
             MathDelimiters delimiters = MathDelimiters::Preview, unsigned *work = nullptr)
        : m_out(out)
        , m_document(document)
        , m_delimiters(delimiters)
        , m_work(work)
    {
    }

    void run(MarkdownNode root, bool includeRoot)
    {
        MarkdownWalker walker(root);
        while (walker.next()) {
            const MarkdownNode node = walker.node();
            // includeRoot false skips the root's own tags while still walking its children.
            if (!includeRoot && node == root)
                continue;
            if (walker.entering())
                enter(walker, node);
            else
                exit(node);
        }
    }

private:
    void enter(MarkdownWalker &walker, MarkdownNode node)
    {
        // Flags are collected before the math writer can claim the node, so nodes inside
        // mathematics still count.
        if (m_work)
            *m_work |= pageWorkOf(node);
        if (m_math) {
            bool skipChildren = false;
            // When the writer takes the node, no tag is written here, and its children are skipped
            // if it asks.
            if (m_math->enter(node, skipChildren)) {
                if (skipChildren)
                    walker.skipChildren();
                return;
            }
        }
        std::string &out = m_out;
        switch (node.kind()) {
        case MarkdownNodeKind::Heading:
            out += "<h";
            appendNumber(out, node.headingLevel());
            appendLineAttribute(out, node, m_document);
            out += '>';
            // Started after the opening tag, so the writer's output lies inside the element.
            startMath(node);
            break;
        case MarkdownNodeKind::Paragraph:
            out += "<p";
            appendLineAttribute(out, node, m_document);
            out += '>';
            startMath(node);
            break;
        case MarkdownNodeKind::BlockQuote:
            out += "<blockquote";
            appendLineAttribute(out, node, m_document);
            out += '>';
            break;
        case MarkdownNodeKind::CodeBlock: {
            out += "<pre";
            appendLineAttribute(out, node, m_document);
            out += "><code";
            const std::string_view language = node.fenceInfoUtf8();
            // An empty info string gives no class attribute.
            if (!language.empty()) {
                // The info string is document text; escaped it cannot leave the attribute.
                out += " class=\"language-";
                HTMLRenderer::appendEscaped(out, language);
                out += '"';
            }
            out += '>';
            // The block's whole text is its literal, escaped; the walk adds nothing else inside
            // the code element.
            HTMLRenderer::appendEscaped(out, node.literalUtf8());
            out += "</code></pre>";
            break;
        }
        case MarkdownNodeKind::HtmlBlock:
        case MarkdownNodeKind::HtmlInline:
            // HTML nodes are written as they stand, without escaping.
            out += node.literalUtf8();
            break;
        case MarkdownNodeKind::ThematicBreak:
            out += "<hr";
            appendLineAttribute(out, node, m_document);
            out += '>';
            break;
        case MarkdownNodeKind::List:
            if (node.listType() == MarkdownListType::Ordered) {
                out += "<ol";
                // Ordered lists start at 1 unless told otherwise, so start is written only for
                // other numbers.
                if (node.listStart() != 1) {
                    out += " start=\"";
                    appendNumber(out, node.listStart());
                    out += '"';
                }
            } else {
                out += "<ul";
            }
            appendLineAttribute(out, node, m_document);
            out += '>';
            break;
        case MarkdownNodeKind::Item: {
            out += "<li";
            appendLineAttribute(out, node, m_document);
            out += '>';
            const MarkdownTaskState task = node.taskState();
            if (task != MarkdownTaskState::None) {
                out += "<input type=\"checkbox\"";
                if (task == MarkdownTaskState::Checked)
                    out += " checked";
                out += " disabled> ";
            }
            break;
        }
        case MarkdownNodeKind::Table:
            out += "<table";
            appendLineAttribute(out, node, m_document);
            out += '>';
            // The body is opened by the first body row, or by the end of the header row.
            m_table = TableState::BeforeBody;
            break;
        case MarkdownNodeKind::TableHeaderRow:
            out += "<thead><tr>";
            break;
        case MarkdownNodeKind::TableRow:
            openBody();
            out += "<tr>";
            break;
        case MarkdownNodeKind::TableCell:
            out += isHeaderCell(node) ? "<th>" : "<td>";
            startMath(node);
            break;
        case MarkdownNodeKind::Text:
            HTMLRenderer::appendEscaped(out, node.literalUtf8());
            break;
        case MarkdownNodeKind::SoftBreak:
            out += '\n';
            break;
        case MarkdownNodeKind::LineBreak:
            out += "<br>";
            break;
        case MarkdownNodeKind::Code:
            out += "<code>";
            HTMLRenderer::appendEscaped(out, node.literalUtf8());
            out += "</code>";
            break;
        case MarkdownNodeKind::Emphasis:
            out += "<em>";
            break;
        case MarkdownNodeKind::Strong:
            out += "<strong>";
            break;
        case MarkdownNodeKind::Strikethrough:
            out += "<del>";
            break;
        case MarkdownNodeKind::Link:
            out += "<a href=\"";
            HTMLRenderer::appendEscaped(out, node.urlUtf8());
            out += "\">";
            break;
        case MarkdownNodeKind::Image:
            out += "<img src=\"";
            HTMLRenderer::appendEscaped(out, node.urlUtf8());
            out += "\" alt=\"";
            HTMLRenderer::appendEscaped(out, plainText(node));
            out += "\">";
            // The children already went into alt as plain text; rendering them again would put
            // them after the img element.
            walker.skipChildren();
            break;
        default:
            break;
        }
    }

    void exit(MarkdownNode node)
    {
        if (m_math) {
            // Leaving the math block ends the writer, and the block's own closing tag is still
            // written below.
            if (node == m_mathBlock)
                m_math.reset();
            else if (m_math->exit(node))
                return;
        }
        std::string &out = m_out;
        switch (node.kind()) {
        case MarkdownNodeKind::Heading:
            out += "</h";
            appendNumber(out, node.headingLevel());
            out += '>';
            break;
        case MarkdownNodeKind::Paragraph:
            out += "</p>";
            break;
        case MarkdownNodeKind::BlockQuote:
            out += "</blockquote>";
            break;
        case MarkdownNodeKind::List:
            out += node.listType() == MarkdownListType::Ordered ? "</ol>" : "</ul>";
            break;
        case MarkdownNodeKind::Item:
            out += "</li>";
            break;
        case MarkdownNodeKind::Table:
            // Writes the opening tag if no row opened the body, so the closing tags always match.
            openBody();
            out += "</tbody></table>";
            m_table = TableState::Outside;
            break;
        case MarkdownNodeKind::TableHeaderRow:
            out += "</tr></thead>";
            openBody();
            break;
        case MarkdownNodeKind::TableRow:
            out += "</tr>";
            break;
        case MarkdownNodeKind::TableCell:
            out += isHeaderCell(node) ? "</th>" : "</td>";
            break;
        case MarkdownNodeKind::Emphasis:
            out += "</em>";
            break;
        case MarkdownNodeKind::Strong:
            out += "</strong>";
            break;
        case MarkdownNodeKind::Strikethrough:
            out += "</del>";
            break;
        case MarkdownNodeKind::Link:
            out += "</a>";
            break;
        default:
            break;
        }
    }

    void startMath(MarkdownNode block)
    {
        // Mathematics is looked for only with a document.
        if (!m_document)
            return;
        std::vector<InlineMath::Span> spans = InlineMath::find(*m_document, block, m_delimiters);
        if (spans.empty())
            return;
        if (m_work)
            *m_work |= TypesetMath;
        m_math.emplace(*m_document, block, std::move(spans), m_out);
        // Remembered so that exit ends the writer when this block closes.
        m_mathBlock = block;
    }

    // The tree has no node for a table's body: it starts after the header row, and exists (empty)
    // when there are no further rows. Rows rendered outside a walk of their table get none.
    void openBody()
    {
        if (m_table != TableState::BeforeBody)
            return;
        m_out += "<tbody>";
        m_table = TableState::InBody;
    }

    enum class TableState { Outside, BeforeBody, InBody };

    std::string &m_out;
    const MarkdownDocument *m_document;
    MathDelimiters m_delimiters;
    unsigned *m_work; // none: not asked for
    std::optional<InlineMathWriter> m_math; // in a block with mathematics
    MarkdownNode m_mathBlock;
    TableState m_table = TableState::Outside; // tables cannot nest
};

} // namespace

void HTMLRenderer::appendChildren(std::string &out, MarkdownNode node)
{
    // Null nodes write nothing; with no document lines come from the nodes and no mathematics is
    // set.
    if (node)
        Renderer(out, nullptr).run(node, false);
}

void HTMLRenderer::appendChildren(std::string &out, const MarkdownDocument &document,
                                  MathDelimiters delimiters)
{
    Renderer(out, &document, delimiters).run(document.root(), false);
}

void HTMLRenderer::append(std::string &out, const MarkdownDocument &document, MarkdownNode node,
                          MathDelimiters delimiters)
{
    if (node)
        Renderer(out, &document, delimiters).run(node, true);
}

void HTMLRenderer::append(std::string &out, const MarkdownDocument &document, MarkdownNode node,
                          MathDelimiters delimiters, unsigned &work)
{
    if (node)
        Renderer(out, &document, delimiters, &work).run(node, true);
}

void HTMLRenderer::append(std::string &out, MarkdownNode node)
{
    if (node)
        Renderer(out, nullptr).run(node, true);
}

QString HTMLRenderer::visitChildren(MarkdownNode node)
{
    std::string out;
    appendChildren(out, node);
    // The renderer works in UTF-8; converted once at the end.
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

QString HTMLRenderer::render(MarkdownNode node)
{
    std::string out;
    append(out, node);
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

void HTMLRenderer::appendEscaped(std::string &out, std::string_view text)
{
    const char *chunk = text.data();
    const char *const end = text.data() + text.size();
    // Runs without entities are copied whole; bytes from 128 up have null entries, so UTF-8
    // sequences pass through unchanged.
    for (const char *p = chunk; p != end; ++p) {
        const char *entity = escapeTable[static_cast<unsigned char>(*p)];
        if (!entity)
            continue;
        out.append(chunk, p);
        out += entity;
        chunk = p + 1;
    }
    out.append(chunk, end);
}

QString HTMLRenderer::escapeHTML(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // The same four characters as escapeTable, checked per UTF-16 unit.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            escaped += QLatin1String("&amp;");
            break;
        case u'<':
            escaped += QLatin1String("&lt;");
            break;
        case u'>':
            escaped += QLatin1String("&gt;");
            break;
        case u'"':
            escaped += QLatin1String("&quot;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString HTMLRenderer::sourceLineAttribute(MarkdownNode node)
{
    std::string out;
    appendLineAttribute(out, node, nullptr);
    // The attribute is all ASCII, so Latin-1 decodes it exactly.
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}
