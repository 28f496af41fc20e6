#include "Velto/preview/PreviewBody.h"
#include "core/highlight/SyntaxHighlighter.h"
#include "core/markdown/OutlineParser.h"
#include "core/markdown/TextAnalysis.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <random>

namespace {

HighlightRuns runsOf(const TextAnalysis &analysis)
{
    return SyntaxHighlighter::highlight(analysis, &runsOf);
}

QList<OutlineItem> outlineOf(const TextAnalysis &analysis)
{
    return OutlineParser::parse(analysis, &outlineOf);
}

std::vector<PlacedBlock> placedBlocks(const PreviewBlockList &list)
{
    std::vector<PlacedBlock> blocks;
    list.forEach([&](const PlacedBlock &block) { blocks.push_back(block); });
    return blocks;
}

// `made` is read in order through its chunks, and by index and search as a re-parse reads it.
::testing::AssertionResult sameLayout(const BlockLayout &made, const BlockLayout &expected)
{
    std::vector<BlockLayout::Block> blocks;
    made.forEach([&](const BlockLayout::Block &block) { blocks.push_back(block); });
    if (made.lineCount != expected.lineCount || made.size() != expected.size()
        || blocks.size() != expected.size())
        return ::testing::AssertionFailure() << "line or block count differs";
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockLayout::Block block = expected[i];
        if (!(blocks[i] == block) || !(made[i] == block))
            return ::testing::AssertionFailure() << "block " << i << " differs";
        if (made.lowerBound(block.offset) != i || made.upperBound(block.offset - 1) != i
            || made.upperBound(block.offset) != i + 1)
            return ::testing::AssertionFailure() << "block " << i << " is not found at its offset";
    }
    return ::testing::AssertionSuccess();
}

// What the views take from a revision made from its base equals what a fresh parse gives.
::testing::AssertionResult sameAsFresh(const TextAnalysis &analysis)
{
    const MarkdownDocument fresh(analysis.text());
    const HighlightRuns expected = SyntaxHighlighter::highlight(fresh);
    const HighlightRuns &runs = analysis.derived(&runsOf);
    if (runs.lineCount() != expected.lineCount())
        return ::testing::AssertionFailure()
            << "line count " << runs.lineCount() << " vs " << expected.lineCount();
    for (qsizetype line = 0; line < runs.lineCount(); ++line) {
        if (!HighlightRuns::sameRuns(runs.line(line), expected.line(line)))
            return ::testing::AssertionFailure() << "styles differ on line " << line;
    }
    const QList<OutlineItem> outline = OutlineParser::parse(fresh);
    const QList<OutlineItem> &spliced = analysis.derived(&outlineOf);
    if (!std::equal(outline.begin(), outline.end(), spliced.begin(), spliced.end(),
                    [](const OutlineItem &a, const OutlineItem &b) {
                        return a.level == b.level && a.line == b.line && a.title == b.title;
                    }))
        return ::testing::AssertionFailure() << "outlines differ";
    if (!sameLayout(analysis.layout(), BlockLayout::of(fresh)))
        return ::testing::AssertionFailure() << "block layouts differ";
    const PreviewBody body = PreviewBody::render(fresh);
    const PreviewBlocks &part = analysis.derived(&PreviewBlocks::of);
    const std::vector<PlacedBlock> partBlocks = placedBlocks(part.blocks);
    const std::vector<PlacedBlock> rendered = placedBlocks(body.blocks);
    if (part.patchable != body.patchable
        || !std::equal(rendered.begin(), rendered.end(), partBlocks.begin(), partBlocks.end(),
                       [](const PlacedBlock &a, const PlacedBlock &b) {
                           return a.html() == b.html() && a.content->key == b.content->key
                               && a.line == b.line;
                       }))
        return ::testing::AssertionFailure() << "preview blocks differ";
    // What the next revision's blocks are made from equals it too.
    const PreviewBlocks whole = PreviewBlocks::of(TextAnalysis(0, analysis.text()));
    const std::vector<PlacedBlock> placed = placedBlocks(whole.blocks);
    if (part.placed != whole.placed
        || !std::equal(placed.begin(), placed.end(), partBlocks.begin(), partBlocks.end(),
                       [](const PlacedBlock &a, const PlacedBlock &b) {
                           return a.sourceLine == b.sourceLine && a.rawHTML == b.rawHTML
                               && a.fixedLines == b.fixedLines;
                       }))
        return ::testing::AssertionFailure() << "preview block places differ";
    return ::testing::AssertionSuccess();
}

const QStringList lines = {
    "# Title",
    "## Sub *em* `c`",
    "",
    "",
    "para with `code` and **bold**",
    "text",
    "- item",
    "  - nested",
    "1. one",
    "> quote",
    "> > deep",
    "```js",
    "```",
    "~~~",
    "    indented",
    "<div>",
    "</div>",
    "<!-- c",
    "-->",
    "| a | b |",
    "|---|---|",
    "---",
    "===",
    "see [ref]",
    "and [x](y)",
    "\ttab",
    "* * *",
    "<script>",
    "</script>",
    "- [ ] task",
    "Setext",
    "lazy line",
    "$$",
    "x^2",
    "  indented two",
    "<b data-line=\"2\">raw</b> text",
};

// Definitions (also duplicated, in a quote, with titles, over two lines) and links that name
// them.
const QStringList definitionLines = {
    "[ref]: /url",    "[Ref]: /other \"title\"",    "[x  y]: <a b> 'z'", "> [q]: /quoted",
    "[two]:\n/lines", "see [ref], [X y][] and [q]", "[two] [ref][]",     "para\n[ref]: /lazy",
};

const QStringList pieces = {
    "\n",  "\n\n", "```",  "#",     "- ", "> ",   "[",  "]",     ":",    "a",
    " ",   "*",    "`",    "<div>", "|",  "    ", "]:", "\t",    "word", "1. ",
    "---", "\r\n", "<!--", "-->",   "_",  "~~",   "\r", "[ref]",
};

// How a text's lines end: as on Linux, on Windows, on old Macs, or mixed.
QString lineEnd(std::mt19937 &random, int kind)
{
    static const QStringList ends = {"\n", "\r\n", "\r"};
    return kind < 3 ? ends[kind] : ends[int(random() % 3)];
}

QString randomText(std::mt19937 &random, bool definitions, int lineEnds = 0)
{
    QString out;
    const int count = int(random() % 60) + 5;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += lineEnd(random, lineEnds);
        out += lines[int(random() % lines.size())];
        if (definitions && random() % 6 == 0)
            out += lineEnd(random, lineEnds)
                + definitionLines[int(random() % definitionLines.size())];
    }
    return out;
}

// `ends`: what the edit leaves of the text at either end, as an editor knows it.
QString edited(const QString &text, std::mt19937 &random, SharedEnds *ends = nullptr)
{
    const qsizetype at = text.isEmpty() ? 0 : qsizetype(random() % (text.size() + 1));
    const qsizetype removed = std::min<qsizetype>(text.size() - at, qsizetype(random() % 12));
    QString inserted;
    const int count = int(random() % 4);
    for (int i = 0; i < count; ++i) {
        // Line ends other than LF are rare in the texts people type, unless the text has them.
        QString piece = pieces[int(random() % pieces.size())];
        if (piece.contains(u'\r') && !text.contains(u'\r') && random() % 8 != 0)
            piece = "\n";
        inserted += piece;
    }
    if (ends)
        *ends = {at, text.size() - at - removed};
    return QString(text).replace(at, removed, inserted);
}

// `count` sections, each a heading, a paragraph and a list: a long text of many top-level blocks.
QString sections(int count, const char *paragraph)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString("## Section %1\n\n%2\n\n- a\n- b\n\n").arg(i).arg(paragraph);
    return text;
}

// 500 sections written by `section` (%1 its number, %2 that of the definition its link uses) and
// 50 definitions after them written by `definition`, every line ended by `lineEnd`.
QString linkedSections(const char *section, const char *definition, const QString &lineEnd)
{
    QString text;
    for (int i = 0; i < 500; ++i)
        text += QString(section).arg(i).arg(i % 50);
    for (int i = 0; i < 50; ++i)
        text += QString(definition).arg(i);
    return text.replace("\n", lineEnd);
}

// The first revision of `text`, with what the views take from it made.
std::shared_ptr<const TextAnalysis> viewed(const QString &text)
{
    auto analysis = std::make_shared<const TextAnalysis>(1, text);
    analysis->derived(&runsOf);
    analysis->derived(&outlineOf);
    analysis->derived(&PreviewBlocks::of);
    return analysis;
}

// A letter typed at `at` into `base` is re-parsed around it, and reads as a fresh parse reads it.
::testing::AssertionResult typedLocally(const std::shared_ptr<const TextAnalysis> &base,
                                        qsizetype at)
{
    const auto next
        = std::make_shared<const TextAnalysis>(2, QString(base->text()).insert(at, "x"), base);
    if (::testing::AssertionResult same = sameAsFresh(*next); !same)
        return same;
    if (!next->localReparse())
        return ::testing::AssertionFailure() << "parsed whole";
    if (!next->derived(&PreviewBlocks::of).spliced)
        return ::testing::AssertionFailure() << "the preview's blocks were made anew";
    if (next->window()->text().size() >= 300)
        return ::testing::AssertionFailure() << "a window of " << next->window()->text().size();
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(LocalReparse, editsOfRandomMarkdownAnalyseAsAFreshParseDoes)
{
    int local = 0;
    int spliced = 0;
    int edits = 0;
    int lineEndEdits = 0;
    int lineEndLocal = 0;
    int definitionEdits = 0;
    int definitionLocal = 0;
    // Several seeds: what goes wrong may take a rare text to show.
    for (std::uint32_t seed = 20261209; seed < 20261209 + 6; ++seed) {
        std::mt19937 random(seed);
        for (int round = 0; round < 400; ++round) {
            // Every other text has definitions; line ends LF, CR LF, CR or mixed by turns.
            auto analysis = viewed(randomText(random, round % 2 == 0, (round / 2) % 4));
            for (int step = 0; step < 30; ++step) {
                // Sometimes the same text again, as after a letter typed and taken back.
                SharedEnds ends;
                const QString text = edited(analysis->text(), random, &ends);
                // As the workspace's analysis does: the revision before is the base, and keeps no
                // base of its own. Mostly it knows where the text changed.
                analysis->dropBase();
                auto next = std::make_shared<const TextAnalysis>(
                    analysis->revision() + 1, text, analysis, step % 3 == 0 ? SharedEnds {} : ends);
                ASSERT_TRUE(sameAsFresh(*next))
                    << "seed " << seed << " round " << round << " step " << step << "\n"
                    << analysis->text().toStdString() << "\n----\n"
                    << text.toStdString();
                local += next->localReparse() != nullptr;
                if (text.contains(u'\r')) {
                    ++lineEndEdits;
                    lineEndLocal += next->localReparse() != nullptr;
                }
                if (!next->definitions()->empty()) {
                    ++definitionEdits;
                    definitionLocal += next->localReparse() != nullptr;
                }
                spliced += next->derived(&PreviewBlocks::of).spliced;
                ++edits;
                analysis = next;
            }
        }
    }
    // Most edits are re-parsed where they happened, not whole: also in texts whose lines end
    // with CRs, and in texts with definitions.
    EXPECT_GT(local, edits / 3);
    EXPECT_GT(spliced, local / 2);
    EXPECT_GT(lineEndLocal, lineEndEdits / 4);
    EXPECT_GT(definitionLocal, definitionEdits / 5);
}

// Wherever the definitions its links use are, and whatever ends its lines.
TEST(LocalReparse, typingInALongTextReparsesOnlyAroundTheEdit)
{
    for (const QString &lineEnd : {QString("\n"), QString("\r\n"), QString("\r")}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : lineEnd == "\r" ? "CR" : "CR LF");
        const QString text = linkedSections(
            "## Section %1\n\nSome *text* with `code` and [a link][s%2].\n\n- a\n- b\n\n",
            "[s%1]: /to/%1 \"Title %1\"\n", lineEnd);
        const auto base = viewed(text);
        const qsizetype at = text.indexOf("Section 250");
        EXPECT_TRUE(typedLocally(base, at));
        // Typed and taken back since the base: the same text again needs no whole parse either.
        const auto again = std::make_shared<const TextAnalysis>(2, text, base);
        ASSERT_TRUE(sameAsFresh(*again));
        EXPECT_NE(again->localReparse(), nullptr);

        // An opened fence runs to the end; a definition added or changed is parsed whole.
        const auto fence
            = std::make_shared<const TextAnalysis>(3, QString(text).insert(at, "```\n"), base);
        EXPECT_TRUE(sameAsFresh(*fence));
        const auto added = std::make_shared<const TextAnalysis>(
            3, QString(text).insert(at - 3, "[s1]: /y" + lineEnd + lineEnd), base);
        EXPECT_TRUE(sameAsFresh(*added));
        EXPECT_EQ(added->localReparse(), nullptr);
        const auto changed = std::make_shared<const TextAnalysis>(
            3, QString(text).replace("/to/7 ", "/to/77 "), base);
        EXPECT_TRUE(sameAsFresh(*changed));
        EXPECT_EQ(changed->localReparse(), nullptr);
    }

    // A window holding a definition whose label an earlier one took: the earlier one is in effect.
    const QString duplicate = "[a]: /first\n\n" + sections(100, "text")
        + "para [a]\n\n[a]: /second\n\n" + sections(100, "more");
    auto first = std::make_shared<const TextAnalysis>(1, duplicate);
    first->derived(&PreviewBlocks::of);
    EXPECT_TRUE(sameAsFresh(*std::make_shared<const TextAnalysis>(
        2, QString(duplicate).insert(duplicate.indexOf("para [a]"), "x"), first)));

    // The line that closes a list closes a fence in it, which then ends on that line.
    const QString fenceInList = "- ```\n\nafter\nx\n\ny\n";
    auto listed = std::make_shared<const TextAnalysis>(1, fenceInList);
    listed->derived(&runsOf);
    EXPECT_TRUE(sameAsFresh(
        *std::make_shared<const TextAnalysis>(2, QString(fenceInList).insert(15, "-"), listed)));
}

// Sections whose heading, paragraph and list follow one another without blank lines: the heading
// after a list is where a re-parse can start and end, unless a fence in the list may end there.
TEST(LocalReparse, typingIntoSectionsWithoutBlankLinesReparsesOnlyAroundTheEdit)
{
    for (const QString &lineEnd : {QString("\n"), QString("\r\n")}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : "CR LF");
        const QString text
            = linkedSections("## Section %1\nSome *text* with [a link][s%2].\n- a\n- b\n\n",
                             "[s%1]: /to/%1\n", lineEnd);
        const auto base = viewed(text);
        const qsizetype section = text.indexOf("Section 250");
        EXPECT_TRUE(typedLocally(base, section));
        EXPECT_TRUE(typedLocally(base, text.indexOf("- b", section) + 3));
        const QString fenced = QString(text).insert(text.indexOf("- a", section) + 2, "```");
        EXPECT_TRUE(sameAsFresh(*std::make_shared<const TextAnalysis>(2, fenced, base)));
    }
}

// The definitions a window is given are read as the text reads them, and change nothing of it.
TEST(LocalReparse, definitionsGivenToAWindowLeaveItAsInTheText)
{
    // `typed` put in where `at` is found; `local`: whether the edit must be re-parsed locally.
    auto expectFresh
        = [](const QString &text, const QString &at, const QString &typed, bool local) {
              SCOPED_TRACE(text.toStdString());
              const auto base = viewed(text);
              const auto next = std::make_shared<const TextAnalysis>(
                  2, QString(text).insert(text.indexOf(at), typed), base);
              EXPECT_TRUE(sameAsFresh(*next));
              if (local) {
                  EXPECT_NE(next->localReparse(), nullptr);
              }
          };
    // A definition after a block that ends with a lone CR, and one after indented code that is
    // read after it (or after a list).
    expectFresh("# A\r[a]: /1\r# B\r\r    code\r[b]: /2\r\r# C\r\rsee [a] and [b]\r\rend\r", "see",
                "x", true);
    expectFresh("- x\n\n  [a]: /1\n\n# H\n\n    code\n[b]: /2\n\n# C\n\nsee [a] and [b]\n\nend\n",
                "see", "x", true);
    // Raw HTML that an edit opens runs on over them: none of their lines may end it.
    expectFresh("[a]: </x>\n\n# T\n\nsee [a]\n\n# U\n\nend\n", "see", "<!DOCTYPE ", false);
    expectFresh("[a>]: /x\n\n# T\n\nsee [a>]\n\nmore\n\n# U\n\nend\n", "more", "<!DOCTYPE ", false);
    // A fence in a list at the end of the text runs on over the blank line before them.
    expectFresh("[a]: /x\n\n# T\n\n- ```\n  see [a]\n", "see", "x", false);
    expectFresh("[a]: /x\n\n# T\n\n- <!--\n  see [a]\n", "see", "x", false);
    // A vertical tab in a label is no blank to the parser: taking away such a definition takes
    // away its links.
    const QString vertical = "[\va]: /x\n\n# T\n\nsee [\va]\n";
    auto base = std::make_shared<const TextAnalysis>(1, vertical);
    base->derived(&runsOf);
    EXPECT_TRUE(sameAsFresh(*std::make_shared<const TextAnalysis>(2, vertical.mid(1), base)));
}

TEST(LocalReparse, editsOfATextWithManyPreviewChunksGiveTheBlocksAndPatchOfFreshRenders)
{
    // Over a thousand blocks: the preview keeps them in several chunks, which edits split, join
    // and move.
    const QString text = sections(400, "Some *text* with `code`.");
    std::mt19937 random(20261210);
    auto analysis = std::make_shared<const TextAnalysis>(1, text);
    auto shown = analysis;
    int spliced = 0;
    for (int step = 0; step < 60; ++step) {
        SharedEnds ends;
        const QString edit = edited(analysis->text(), random, &ends);
        analysis->dropBase();
        auto next
            = std::make_shared<const TextAnalysis>(analysis->revision() + 1, edit, analysis, ends);
        ASSERT_TRUE(sameAsFresh(*next)) << "step " << step;
        spliced += next->derived(&PreviewBlocks::of).spliced;
        // The patch from what the page showed a few edits back is the one between fresh renders.
        const std::vector<PreviewPatchOp> patch = diffBlocks(
            shown->derived(&PreviewBlocks::of).blocks, next->derived(&PreviewBlocks::of).blocks);
        const std::vector<PreviewPatchOp> fresh
            = diffBlocks(PreviewBody::render(MarkdownDocument(shown->text())).blocks,
                         PreviewBody::render(MarkdownDocument(edit)).blocks);
        EXPECT_TRUE(std::equal(patch.begin(), patch.end(), fresh.begin(), fresh.end(),
                               [](const PreviewPatchOp &a, const PreviewPatchOp &b) {
                                   return a.keep == b.keep && a.from == b.from && a.count == b.count
                                       && a.delta == b.delta && a.block == b.block;
                               }))
            << "step " << step;
        if (step % 3 == 0)
            shown = next;
        analysis = next;
    }
    EXPECT_GT(spliced, 30);
}

TEST(LocalReparse, manyEditsInARowOfALongLayoutGiveTheBlocksOfAFreshParse)
{
    // Thousands of blocks in many chunks, and hundreds of edits in a row, each made from the
    // layout before: typing, and now and then a long stretch cut or pasted, so that chunks are
    // split, joined and moved.
    const QString text = sections(1000, "Some *text*.");
    std::mt19937 random(20261211);
    auto analysis = std::make_shared<const TextAnalysis>(1, text);
    analysis->layout();
    int local = 0;
    for (int step = 0; step < 300; ++step) {
        const QString &before = analysis->text();
        QString after;
        SharedEnds ends;
        if (step % 4 == 3) {
            const qsizetype at = qsizetype(random() % before.size());
            const qsizetype length = qsizetype(random() % 4000);
            if (step % 8 == 3) {
                after = QString(before).remove(at, length);
                ends = {at, before.size() - std::min(before.size(), at + length)};
            } else {
                after = QString(before).insert(at, before.mid(random() % before.size(), length));
                ends = {at, before.size() - at};
            }
        } else {
            // Typing: no line ends other than LF and no link reference definitions, which would
            // make the edits after them parse whole.
            static const QStringList typed = {"x", " ", "\n", "\n\n", "- ", "# ", "`", "> "};
            const qsizetype at = qsizetype(random() % (before.size() + 1));
            const qsizetype removed = std::min<qsizetype>(before.size() - at, random() % 4);
            after = QString(before).replace(at, removed, typed[int(random() % typed.size())]);
            ends = {at, before.size() - at - removed};
        }
        analysis->dropBase();
        auto next
            = std::make_shared<const TextAnalysis>(analysis->revision() + 1, after, analysis, ends);
        ASSERT_TRUE(sameLayout(next->layout(), BlockLayout::of(MarkdownDocument(after))))
            << "step " << step;
        local += next->localReparse() != nullptr;
        analysis = next;
    }
    EXPECT_GT(local, 250);
}
