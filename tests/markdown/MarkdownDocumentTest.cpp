/*
 * Tests how a parsed Markdown document turns the parser's 1-based line and byte-column positions
 * into half-open UTF-16 offsets in the original QString. The cases cover multibyte characters,
 * NUL, CR and CRLF line ends, tabs, nested containers and continuation lines. Most checks walk the
 * tree with MarkdownWalker: next() advances, entering() tells an entry from an exit, and node() is
 * the current node. Other tests cover node properties, very deep nesting, reading and parsing from
 * several threads, and TextAnalysis making one parse and one value per derived part for each
 * revision.
 */
#include "core/markdown/MarkdownDocument.h"
#include "DocumentNodes.h"
#include "core/markdown/MarkdownParser.h"
#include "core/markdown/MarkdownWalker.h"
#include "core/markdown/TextAnalysis.h"

#include <QtConcurrent>

#include <cmark-gfm.h>

#include <gtest/gtest.h>

#include <atomic>

#include <vector>

// Built from source by the setup script: the headers and the library linked must both be gfm.13.
TEST(MarkdownDocument, parserIsCmarkGfm0290Gfm13)
{
    // The compile-time header string and the runtime library string are checked separately, so
    // mismatched headers and library fail here.
    EXPECT_STREQ(CMARK_GFM_VERSION_STRING, "0.29.0.gfm.13");
    EXPECT_STREQ(cmark_version_string(), "0.29.0.gfm.13");
}

TEST(MarkdownDocument, rangesAreHalfOpenAndCoverTheConstruct)
{
    const MarkdownDocument doc(QStringLiteral("Some **bold** and ~gone~ [t](u) ![a](b.png)"));
    // covered returns the slice of the source text that the node's text range spans, so each
    // construct's range must include its delimiters.
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Strong)), QStringLiteral("**bold**"));
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Strikethrough)),
              QStringLiteral("~gone~"));
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Link)), QStringLiteral("[t](u)"));
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Image)), QStringLiteral("![a](b.png)"));
    const auto strong = doc.sourceRange(firstOf(doc, MarkdownNodeKind::Strong));
    ASSERT_TRUE(strong);
    // In "Some **bold**", the first '*' is byte column 6. The last '*' is column 13, so the
    // exclusive upper bound is column 14.
    EXPECT_EQ(*strong, (SourceRange {{1, 6}, {1, 14}}));
}

TEST(MarkdownDocument, multiByteCharactersMapToUtf16Offsets)
{
    // "ä" is 2 bytes and 1 unit, CJK 3 bytes and 1 unit, an emoji 4 bytes and 2 units, a combining
    // mark its own unit.
    const MarkdownDocument doc(QStringLiteral("ä **b** 漢字 *x* 😀 `c` e\u0301 ~d~"));
    // Text offsets count UTF-16 units, not bytes. "ä" and the space are two units, so "**b**"
    // starts at 2 and ends at 7. The parser's byte column for the same start is 4.
    const auto strong = doc.textRange(firstOf(doc, MarkdownNodeKind::Strong));
    ASSERT_TRUE(strong);
    EXPECT_EQ(*strong, (TextRange {2, 7}));
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Emphasis)), QStringLiteral("*x*"));
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Code)), QStringLiteral("`c`"));
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Strikethrough)), QStringLiteral("~d~"));

    const MarkdownDocument emoji(QStringLiteral("😀 *x*"));
    // The emoji is a surrogate pair, so it counts as two units. With the space, "*x*" spans 3 to
    // 6.
    EXPECT_EQ(emoji.textRange(firstOf(emoji, MarkdownNodeKind::Emphasis)), (TextRange {3, 6}));

    // A lone surrogate is one unit however the conversion spells it.
    const MarkdownDocument broken(QString(QChar(0xD800)) + QStringLiteral("a *x*"));
    // 0xD800, then "a", then a space take three units, so the emphasis again spans 3 to 6.
    EXPECT_EQ(broken.textRange(firstOf(broken, MarkdownNodeKind::Emphasis)), (TextRange {3, 6}));
}

// Mapping by a slow, obvious route: split the parser's bytes into lines, decode the prefix.
TEST(MarkdownDocument, offsetsAgreeWithDecodingThePrefixOnMixedText)
{
    const QStringList pieces {"a",          "b ", "*x* ", "`c` ",   "\u00e4", "\u6f22",
                              "\U0001F600", "\t", "\r\n", "\n",     "\r",     "\n\n",
                              "# ",         "- ", "> ",   "**s** ", "e\u0301"};
    // A linear congruential step drives the selection from a fixed seed, so every run builds the
    // same 6000-piece text.
    quint32 seed = 12345;
    QString text;
    for (int i = 0; i < 6000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 and up of the seed pick one of the 17 pieces. This avoids the poorly mixed low
        // bits.
        text += pieces[int((seed >> 16) % quint32(pieces.size()))];
    }
    // A NUL placed mid-text checks that its replacement in the parser's bytes does not shift the
    // offsets that come after it.
    text.insert(100, QChar(0));
    const MarkdownDocument doc(text);
    // The reference works on the bytes the parser actually saw, including the NUL replacement, not
    // on a fresh encoding of the text.
    const QByteArray bytes = doc.utf8();

    // Each \n, each \r and each \r\n pair ends one line. starts holds every line's first byte and
    // ends holds the byte where its terminator begins.
    std::vector<qsizetype> starts {0};
    std::vector<qsizetype> ends;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        ends.push_back(i);
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        starts.push_back(i + 1);
    }
    // The last line ends at the end of the buffer. A text that ends with a newline therefore gets
    // an empty final line.
    ends.push_back(bytes.size());
    ASSERT_EQ(doc.lineCount(), int(starts.size()));
    // The parser places some inline nodes on continuation lines by the paragraph's first-line
    // indentation, which can land inside a character; such a position maps to the character's
    // end, never between the two halves of a surrogate pair.
    auto reference = [&](SourcePosition p) -> qsizetype {
        const qsizetype line = p.line - 1;
        // The column is 1-based, so the byte is the line start plus column minus one. It is
        // clamped so it never passes the line's own terminator.
        qsizetype byte = std::min(starts[size_t(line)] + p.column - 1, ends[size_t(line)]);
        // UTF-8 continuation bytes have 10 in their top two bits. Skipping them moves a position
        // that falls inside a character to that character's end.
        while (byte < bytes.size() && (quint8(bytes[byte]) & 0xC0) == 0x80)
            ++byte;
        // The number of UTF-16 units in the decoded prefix is the expected text offset.
        return QString::fromUtf8(bytes.constData(), byte).size();
    };

    // Only entering events are checked, so each node is compared once. Nodes without a parser
    // position are skipped.
    int checked = 0;
    MarkdownWalker walker(doc.root());
    while (walker.next()) {
        if (!walker.entering())
            continue;
        const auto source = doc.sourceRange(walker.node());
        if (!source)
            continue;
        const auto range = doc.textRange(walker.node());
        ASSERT_TRUE(range);
        EXPECT_EQ(range->start, reference(source->lower));
        EXPECT_EQ(range->end, reference(source->upper));
        ++checked;
    }
    // Requiring over a thousand compared nodes keeps the check meaningful if the parse yields few
    // positioned nodes.
    EXPECT_GT(checked, 1000);
    // textOffset is sampled at every seventh line and at columns 1, 14, ..., 196. Many of these
    // columns lie past the line end and test the clamping.
    for (int line = 1; line <= doc.lineCount(); line += 7) {
        for (int column = 1; column < 200; column += 13)
            EXPECT_EQ(doc.textOffset({line, column}), reference({line, column}));
    }
}

TEST(MarkdownDocument, nulIsReadAsReplacementCharacterWithoutShiftingOffsets)
{
    const QString text = QStringLiteral("a") + QChar(0) + QStringLiteral("b *c*");
    const MarkdownDocument doc(text);
    // The NUL becomes the 3-byte UTF-8 form of U+FFFD in the parser's bytes.
    EXPECT_EQ(doc.utf8(),
              QByteArray("a\xEF\xBF\xBD"
                         "b *c*"));
    // The NUL still counts as one unit in the text. "a", NUL, "b" and the space put the emphasis
    // at 4 to 7.
    EXPECT_EQ(doc.textRange(firstOf(doc, MarkdownNodeKind::Emphasis)), (TextRange {4, 7}));
    EXPECT_EQ(firstOf(doc, MarkdownNodeKind::Text).literal(), QStringLiteral("a\uFFFDb "));
}

TEST(MarkdownDocument, lineEndsAndTabs)
{
    // CR LF and lone CR end lines for the parser; the CR stays part of the text.
    const MarkdownDocument crlf(QStringLiteral("# T\r\n\r\nx *y*\r\n"));
    EXPECT_EQ(covered(crlf, firstOf(crlf, MarkdownNodeKind::Emphasis)), QStringLiteral("*y*"));
    EXPECT_EQ(covered(crlf, firstOf(crlf, MarkdownNodeKind::Heading)), QStringLiteral("# T"));
    EXPECT_EQ(crlf.textOffset({3, 1}), 7);

    const MarkdownDocument cr(QStringLiteral("a\rb *c*"));
    EXPECT_EQ(covered(cr, firstOf(cr, MarkdownNodeKind::Emphasis)), QStringLiteral("*c*"));

    // A tab is one byte and one unit.
    const MarkdownDocument code(QStringLiteral("\tcode"));
    // The code block's range begins after the tab that indents it, so only "code" is covered.
    EXPECT_EQ(covered(code, firstOf(code, MarkdownNodeKind::CodeBlock)), QStringLiteral("code"));
    const MarkdownDocument tab(QStringLiteral("a\t*b*\t\t`c`"));
    EXPECT_EQ(covered(tab, firstOf(tab, MarkdownNodeKind::Emphasis)), QStringLiteral("*b*"));
    EXPECT_EQ(covered(tab, firstOf(tab, MarkdownNodeKind::Code)), QStringLiteral("`c`"));
}

TEST(MarkdownDocument, byteOrderMarkCountsAsOneUnit)
{
    const MarkdownDocument doc(QStringLiteral("\uFEFF# BOM *x*"));
    // U+FEFF is three UTF-8 bytes but one UTF-16 unit. A byte-counted offset would land two units
    // too far.
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Emphasis)), QStringLiteral("*x*"));
    // The heading's range starts after the byte order mark, not at offset 0.
    EXPECT_EQ(covered(doc, firstOf(doc, MarkdownNodeKind::Heading)), QStringLiteral("# BOM *x*"));
}

TEST(MarkdownDocument, nestedContainersKeepInlinePositions)
{
    const MarkdownDocument quote(QStringLiteral("> abcde *x*\n> > deeper **y**"));
    EXPECT_EQ(covered(quote, firstOf(quote, MarkdownNodeKind::Emphasis)), QStringLiteral("*x*"));
    EXPECT_EQ(covered(quote, firstOf(quote, MarkdownNodeKind::Strong)), QStringLiteral("**y**"));
    const auto quotes = nodesOf(quote, MarkdownNodeKind::BlockQuote);
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(covered(quote, quotes[1]), QStringLiteral("> deeper **y**"));

    const MarkdownDocument list(QStringLiteral("- a\n  - sub **y**\n    1. ä `z`"));
    EXPECT_EQ(covered(list, firstOf(list, MarkdownNodeKind::Strong)), QStringLiteral("**y**"));
    EXPECT_EQ(covered(list, firstOf(list, MarkdownNodeKind::Code)), QStringLiteral("`z`"));
    const auto lists = nodesOf(list, MarkdownNodeKind::List);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[2].listType(), MarkdownListType::Ordered);
    EXPECT_EQ(lists[2].startLine(), 3);
}

TEST(MarkdownDocument, inlineCodeIncludesItsBacktickRuns)
{
    const MarkdownDocument single(QStringLiteral("`code`"));
    // "`code`" is six bytes, so the half-open range runs from column 1 to column 7.
    EXPECT_EQ(single.sourceRange(firstOf(single, MarkdownNodeKind::Code)),
              (SourceRange {{1, 1}, {1, 7}}));

    const MarkdownDocument doubled(QStringLiteral("x `` `y` `` z"));
    EXPECT_EQ(covered(doubled, firstOf(doubled, MarkdownNodeKind::Code)),
              QStringLiteral("`` `y` ``"));
    // The literal loses the outer runs and the single padding space on each side. The range keeps
    // them.
    EXPECT_EQ(firstOf(doubled, MarkdownNodeKind::Code).literal(), QStringLiteral("`y`"));

    // An escaped backtick before the opening run is not part of it.
    const MarkdownDocument escaped(QStringLiteral("\\``foo`"));
    EXPECT_EQ(covered(escaped, firstOf(escaped, MarkdownNodeKind::Code)), QStringLiteral("`foo`"));
}

TEST(MarkdownDocument, inlineCodeOverSeveralLinesEndsAfterItsClosingRun)
{
    const MarkdownDocument plain(QStringLiteral("a `b\nc` d"));
    EXPECT_EQ(covered(plain, firstOf(plain, MarkdownNodeKind::Code)), QStringLiteral("`b\nc`"));

    // Inside containers the parser counts the last line's end column without the prefix.
    const MarkdownDocument quote(QStringLiteral("> a ``b\n> c`` d"));
    EXPECT_EQ(covered(quote, firstOf(quote, MarkdownNodeKind::Code)), QStringLiteral("``b\n> c``"));
    const MarkdownDocument item(QStringLiteral("- x `b ``\n  c` d"));
    EXPECT_EQ(covered(item, firstOf(item, MarkdownNodeKind::Code)), QStringLiteral("`b ``\n  c`"));
}

TEST(MarkdownDocument, inlineNodesOnContinuationLinesSitWhereTheyStand)
{
    // The source text is streamed into the failure message, so a failing case names its input.
    const auto check = [](const QString &text, MarkdownNodeKind kind, const QString &expected) {
        const MarkdownDocument doc(text);
        EXPECT_EQ(covered(doc, firstOf(doc, kind)), expected) << text.toStdString();
    };
    // Lazy continuation lines of a list item and a quote, and deeper indentation than line one.
    check(QStringLiteral("- foo\nbar *x*"), MarkdownNodeKind::Emphasis, QStringLiteral("*x*"));
    check(QStringLiteral("> a\nb *c*"), MarkdownNodeKind::Emphasis, QStringLiteral("*c*"));
    // The second line is indented deeper than the first. Placing inline nodes by the first line's
    // indent would put "*z*" two units early.
    check(QStringLiteral("x\n  y *z*"), MarkdownNodeKind::Emphasis, QStringLiteral("*z*"));
    // The text is a setext heading whose middle line is indented. The emphasis must still be found
    // where it stands.
    check(QStringLiteral("Ti\n  b *c*\n==="), MarkdownNodeKind::Emphasis, QStringLiteral("*c*"));
    check(QStringLiteral("- [a\nb](u) *c*"), MarkdownNodeKind::Link, QStringLiteral("[a\nb](u)"));
    check(QStringLiteral("> ä *b\n  ö* c"), MarkdownNodeKind::Emphasis, QStringLiteral("*b\n  ö*"));
    check(QStringLiteral("a `b\n   c` *d*"), MarkdownNodeKind::Code, QStringLiteral("`b\n   c`"));
    check(QStringLiteral("a `b\n   c` *d*"), MarkdownNodeKind::Emphasis, QStringLiteral("*d*"));
    check(QStringLiteral("- x\n`y` z"), MarkdownNodeKind::Code, QStringLiteral("`y`"));
    // Inline HTML over several lines ends at its last ">".
    check(QStringLiteral("x <span\n  class=\"x\"> *b*"), MarkdownNodeKind::HtmlInline,
          QStringLiteral("<span\n  class=\"x\">"));
    check(QStringLiteral("x <span\n  class=\"x\"> *b*"), MarkdownNodeKind::Emphasis,
          QStringLiteral("*b*"));
    check(QStringLiteral("> x <span\n> class=\"x\"> *b*"), MarkdownNodeKind::HtmlInline,
          QStringLiteral("<span\n> class=\"x\">"));
    check(QStringLiteral("x <!--a\n  b--> *c*"), MarkdownNodeKind::HtmlInline,
          QStringLiteral("<!--a\n  b-->"));
    // Table cells, headings and first lines are placed right already.
    check(QStringLiteral("| a | *b* |\n|---|---|\n| 1 | **2** |"), MarkdownNodeKind::Strong,
          QStringLiteral("**2**"));
    check(QStringLiteral("  # *h*"), MarkdownNodeKind::Emphasis, QStringLiteral("*h*"));
}

TEST(MarkdownDocument, atxHeadingReachesItsClosingSequence)
{
    const MarkdownDocument closed(QStringLiteral("## Title ##  \nnext"));
    const MarkdownNode heading = firstOf(closed, MarkdownNodeKind::Heading);
    // The closing "##" is part of the heading's range, but the two trailing spaces are not.
    EXPECT_EQ(covered(closed, heading), QStringLiteral("## Title ##"));
    EXPECT_EQ(heading.headingLevel(), 2);

    const MarkdownDocument quoted(QStringLiteral("> # T #\t"));
    // Inside a quote, the trailing tab after the closing "#" is also excluded.
    EXPECT_EQ(covered(quoted, firstOf(quoted, MarkdownNodeKind::Heading)), QStringLiteral("# T #"));

    // A setext heading keeps its underline; its text starts at the heading start.
    const MarkdownDocument setext(QStringLiteral("Title\n====="));
    EXPECT_EQ(covered(setext, firstOf(setext, MarkdownNodeKind::Heading)),
              QStringLiteral("Title\n====="));
    // A "=" underline gives level 1.
    EXPECT_EQ(firstOf(setext, MarkdownNodeKind::Heading).headingLevel(), 1);
}

TEST(MarkdownDocument, nodesWithoutPositionHaveNoRange)
{
    // "b  " ends in two spaces, which makes a hard break. The newline after "a" is a soft break.
    const MarkdownDocument doc(QStringLiteral("a\nb  \nc"));
    const MarkdownNode soft = firstOf(doc, MarkdownNodeKind::SoftBreak);
    const MarkdownNode hard = firstOf(doc, MarkdownNodeKind::LineBreak);
    ASSERT_TRUE(soft);
    ASSERT_TRUE(hard);
    EXPECT_FALSE(soft.parserRange());
    EXPECT_FALSE(doc.textRange(soft));
    // Without a parser position, startLine reports 0 instead of a real 1-based line.
    EXPECT_EQ(soft.startLine(), 0);
    EXPECT_FALSE(doc.textRange(hard));
    // A default-constructed node has no range either.
    EXPECT_FALSE(doc.textRange(MarkdownNode()));
}

TEST(MarkdownDocument, positionMappingRejectsWhatLiesOutsideTheText)
{
    const MarkdownDocument doc(QStringLiteral("ab\ncd\n"));
    // The trailing newline opens an empty third line.
    EXPECT_EQ(doc.lineCount(), 3);
    EXPECT_EQ(doc.textOffset({3, 1}), 6); // the empty last line: the text's length
    EXPECT_FALSE(doc.textOffset({4, 1}));
    // Lines and columns are 1-based, so a zero in either is rejected rather than clamped.
    EXPECT_FALSE(doc.textOffset({0, 1}));
    EXPECT_FALSE(doc.textOffset({1, 0}));
    EXPECT_EQ(doc.textOffset({1, 99}), 2); // clamped to the line
    // A range whose lower bound follows its upper bound gives no text range.
    EXPECT_FALSE(doc.textRange(SourceRange {{2, 2}, {1, 1}}));
    EXPECT_EQ(doc.textRange(SourceRange {{1, 2}, {2, 2}}), (TextRange {1, 4}));

    const MarkdownDocument empty(QString {});
    EXPECT_FALSE(empty.root().firstChild());
    EXPECT_EQ(empty.textOffset({1, 1}), 0);
}

TEST(MarkdownDocument, nodePropertiesForBlocksAndTasks)
{
    // The text holds a fenced block with a quote in its info string, an indented block, an ordered
    // list starting at 3, a task list and a two-column table.
    const MarkdownDocument doc(
        QStringLiteral("```x\" y\na\n```\n\n    indented\n\n3. three\n4. four\n\n"
                       "- [x] done\n- [ ] open\n- plain\n\n"
                       "| a | b |\n|---|---|\n| 1 | 2 |\n"));
    const auto blocks = nodesOf(doc, MarkdownNodeKind::CodeBlock);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].fenceInfo(), QStringLiteral("x\" y"));
    EXPECT_TRUE(blocks[0].isFencedCodeBlock());
    EXPECT_EQ(blocks[0].literal(), QStringLiteral("a\n"));
    EXPECT_EQ(blocks[1].fenceInfo(), QString());
    EXPECT_FALSE(blocks[1].isFencedCodeBlock());

    const auto lists = nodesOf(doc, MarkdownNodeKind::List);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].listType(), MarkdownListType::Ordered);
    EXPECT_EQ(lists[0].listStart(), 3);
    EXPECT_EQ(lists[1].listType(), MarkdownListType::Bullet);
    EXPECT_TRUE(lists[1].isTightList());

    const auto items = nodesOf(doc, MarkdownNodeKind::Item);
    // There are five items: two in the ordered list and three bullets. items[2] is "[x] done".
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].taskState(), MarkdownTaskState::None);
    EXPECT_EQ(items[2].taskState(), MarkdownTaskState::Checked);
    EXPECT_EQ(items[3].taskState(), MarkdownTaskState::Unchecked);
    EXPECT_EQ(items[4].taskState(), MarkdownTaskState::None);

    const MarkdownNode table = firstOf(doc, MarkdownNodeKind::Table);
    ASSERT_TRUE(table);
    EXPECT_EQ(table.firstChild().kind(), MarkdownNodeKind::TableHeaderRow);
    EXPECT_EQ(table.lastChild().kind(), MarkdownNodeKind::TableRow);
    // Two header cells and two body cells make four cells.
    EXPECT_EQ(nodesOf(doc, MarkdownNodeKind::TableCell).size(), 4u);
    // The table's range stops before the text's final newline.
    EXPECT_EQ(covered(doc, table), QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |"));
}

TEST(MarkdownDocument, linksAndAutolinksAsAttached)
{
    const MarkdownDocument doc(QStringLiteral("[a](<b c> \"t\") <http://x> www.y http://z"));
    const auto links = nodesOf(doc, MarkdownNodeKind::Link);
    ASSERT_EQ(links.size(), 2u); // the autolink extension is not attached: bare addresses stay text
    // The angle brackets around a destination are stripped from the URL, and the space stays.
    EXPECT_EQ(links[0].url(), QStringLiteral("b c"));
    EXPECT_EQ(QString::fromUtf8(links[0].titleUtf8()), QStringLiteral("t"));
    EXPECT_EQ(links[1].url(), QStringLiteral("http://x"));
}

TEST(MarkdownDocument, deepNestingWalksAndFreesWithoutRecursion)
{
    QString quotes(60000, u'>');
    quotes += QStringLiteral(" *x*");
    QString images;
    for (int i = 0; i < 60000; ++i)
        images += QStringLiteral("![");
    images += u'x';
    for (int i = 0; i < 60000; ++i)
        images += QStringLiteral("](u)");

    // The leading line makes the images sit on the paragraph's second line. That line goes through
    // the continuation-line placement.
    images = QStringLiteral("a\n") + images; // a paragraph of two lines gets its links placed

    for (const QString &text : {quotes, images}) {
        const MarkdownDocument doc(text);
        // depth counts only non-leaf nodes, because leaves get no exit event. The walk must end
        // back at 0.
        int depth = 0;
        int deepest = 0;
        int ranged = 0;
        MarkdownWalker walker(doc.root());
        while (walker.next()) {
            if (walker.entering() && doc.textRange(walker.node()))
                ++ranged;
            if (walker.node().isLeaf())
                continue;
            depth += walker.entering() ? 1 : -1;
            deepest = std::max(deepest, depth);
        }
        EXPECT_EQ(depth, 0);
        // A depth over 30000 proves the 60000-level nesting was really built and walked.
        // Destroying each document at the end of the loop body is part of the test.
        EXPECT_GT(deepest, 30000);
        EXPECT_GT(ranged, 30000);
    }
    const MarkdownDocument doc(images);
    const MarkdownNode outer = doc.root().firstChild().lastChild();
    ASSERT_EQ(outer.kind(), MarkdownNodeKind::Image);
    // The outermost image starts after "a\n" at offset 2 and ends at the end of the text.
    EXPECT_EQ(doc.textRange(outer), (TextRange {2, images.size()}));
}

TEST(MarkdownDocument, walkerReportsExitsExactlyForNonLeafNodes)
{
    const MarkdownDocument doc(
        QStringLiteral("# *h*\n\n> q `c` <b> a  \nb\n\n---\n\n```\nx\n```\n\n<div>\n\n"
                       "- [ ] t ~s~ [l](u) ![i](p)\n\n| a | |\n|---|---|\n| **b** | |\n"));
    std::vector<MarkdownNode> open;
    int leaves = 0;
    MarkdownWalker walker(doc.root());
    while (walker.next()) {
        // Leaves are only entered. Every non-leaf entry is pushed and must be popped by its own
        // exit, in stack order.
        if (walker.entering() && walker.node().isLeaf()) {
            ++leaves;
        } else if (walker.entering()) {
            open.push_back(walker.node());
        } else {
            ASSERT_FALSE(open.empty());
            EXPECT_EQ(open.back(), walker.node());
            open.pop_back();
        }
    }
    EXPECT_TRUE(open.empty());
    EXPECT_GT(leaves, 10);
}

TEST(MarkdownDocument, walkerCanSkipASubtree)
{
    const MarkdownDocument doc(QStringLiteral("*a **b** c* d"));
    QStringList seen;
    MarkdownWalker walker(doc.root());
    while (walker.next()) {
        if (!walker.entering())
            continue;
        // Skipping at the outer emphasis hides "a", the nested strong "b" and "c". Only the
        // trailing text " d" is left.
        if (walker.node().kind() == MarkdownNodeKind::Emphasis)
            walker.skipChildren();
        if (walker.node().kind() == MarkdownNodeKind::Text)
            seen << walker.node().literal();
    }
    EXPECT_EQ(seen, QStringList {QStringLiteral(" d")});
}

namespace {
// The counter is atomic because headingsOf runs on pool threads. It shows how many times the
// derived part was really computed.
std::atomic<int> headingCounts = 0;
int headingsOf(const TextAnalysis &analysis)
{
    ++headingCounts;
    int headings = 0;
    // The parse is held through a shared pointer, so it outlives any releaseParses call made while
    // the walk runs.
    const std::shared_ptr<const MarkdownDocument> document = analysis.sharedDocument();
    MarkdownWalker walker(document->root());
    while (walker.next())
        headings += walker.entering() && walker.node().kind() == MarkdownNodeKind::Heading;
    return headings;
}
} // namespace

// One parse per revision, and each derived part made once, also when several threads ask for it
// at the same time: the later askers wait for the first one's result.
TEST(TextAnalysis, theParseAndEachPartAreMadeOncePerRevision)
{
    QString text;
    for (int i = 0; i < 2000; ++i)
        text += QStringLiteral("# Heading %1\n\nSome *text*.\n\n").arg(i);
    const TextAnalysis analysis(7, text);
    EXPECT_EQ(analysis.revision(), 7u);
    // Building a new QString from the raw characters makes an equal but separately stored string.
    // isOf must therefore compare content.
    EXPECT_TRUE(analysis.isOf(QString(text.constData(), text.size()))); // equal, not shared
    EXPECT_FALSE(analysis.isOf(text + u' '));
    EXPECT_FALSE(analysis.has(&headingsOf));

    headingCounts = 0;
    std::vector<QFuture<int>> askers;
    for (int i = 0; i < 4; ++i)
        askers.push_back(QtConcurrent::run([&analysis] { return analysis.derived(&headingsOf); }));
    for (QFuture<int> &asker : askers)
        EXPECT_EQ(asker.result(), 2000);
    EXPECT_EQ(headingCounts, 1);
    EXPECT_TRUE(analysis.has(&headingsOf));
    const std::shared_ptr<const MarkdownDocument> parse = analysis.sharedDocument();
    EXPECT_EQ(analysis.sharedDocument(), parse);
    EXPECT_TRUE(parse->isParseOf(text));
    // Once let go of, the parse is made again when it is asked for; the parts stay.
    analysis.releaseParses();
    // A new serial shows the document was parsed again rather than kept.
    EXPECT_NE(analysis.sharedDocument()->serial(), parse->serial());
    EXPECT_EQ(analysis.derived(&headingsOf), 2000);
    // The count stays at 1 because the derived result is kept across releaseParses.
    EXPECT_EQ(headingCounts, 1);
}

TEST(MarkdownDocument, sharedParseCanBeReadFromSeveralThreads)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("Para %1 with `code` and [link](http://x/%1) & text.\n\n").arg(i);
    const auto doc = MarkdownDocument::parse(text);
    // The lambda holds its own copy of the shared pointer, so the document stays alive for every
    // task that runs it.
    auto collect = [doc] {
        QString all;
        MarkdownWalker walker(doc->root());
        while (walker.next()) {
            if (walker.entering())
                all += walker.node().literal() + walker.node().url();
        }
        return all;
    };
    auto a = QtConcurrent::run(collect);
    auto b = QtConcurrent::run(collect);
    EXPECT_EQ(a.result(), b.result());
    // The main thread's walk must match both pool results, so concurrent reads see the same tree.
    EXPECT_EQ(a.result(), collect());
}

// The parser library switches the extensions' inline characters (~ for strikethrough) on and off
// in one process-wide table around every parse; parses on several threads must still each see
// them, as the highlighter, preview and outline workers parse at the same time.
TEST(MarkdownDocument, parsesOnSeveralThreadsAtOnceEqualParsesOneAtATime)
{
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("Some ~~struck~~ and *em* words %1, more ~~gone~~ text.\n\n").arg(i);
    auto html = [](const QString &markdown) {
        return MarkdownParser::renderBody(*MarkdownDocument::parse(markdown));
    };
    const QString expected = html(text);
    // Each of the 400 paragraphs has two struck runs, so 800 <del> tags show strikethrough was
    // active in the single-thread baseline.
    ASSERT_EQ(expected.count(QStringLiteral("<del>")), 800);
    QList<QFuture<QString>> runs;
    for (int i = 0; i < 8; ++i)
        runs << QtConcurrent::run([&] {
            QString mismatch;
            // Each task parses up to ten times and stops at the first mismatch. An empty result
            // means every parse matched.
            for (int k = 0; k < 10 && mismatch.isEmpty(); ++k) {
                if (const QString got = html(text); got != expected)
                    mismatch = got;
            }
            return mismatch;
        });
    for (QFuture<QString> &run : runs)
        EXPECT_TRUE(run.result().isEmpty());
}
