/*
 * Drives a real PreviewView in a web engine and checks the rendered page through JavaScript. The
 * areas covered are libraries, theme, typesetting, diagrams, body swaps, scrolling to a source
 * line, lazy typesetting of long texts, link handling and page publication. Each test opens a view
 * with a Markdown text and a set of controller sources, then waits until the page is settled.
 * Every check evaluates script in the page and reads back the answer. swapTo changes the text and
 * waits again, so each assertion sees the finished body rather than one still being swapped in.
 */
#include "QStringPrinter.h"
#include "WebTestSupport.h"
#include "support/TestSupport.h"

#include "PreviewControllerTestAccess.h"
#include "Velto/preview/PageSchemeHandler.h"
#include "Velto/preview/PreviewPage.h"
#include "Velto/preview/PreviewView.h"
#include "support/LogCapture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString mixedDocument = QStringLiteral("# Title\n\nInline $E=mc^2$ here.\n\n"
                                             "```cpp\nint x = 1;\n```\n\n"
                                             "```mermaid\ngraph TD\n  A-->B\n```\n");

// Owns the view under test; a new open replaces the previous view.
struct PreviewWebTest : ::testing::Test
{
    // The sources read this through a pointer each time they are asked for the style, so a test
    // can set it before open and the first page already carries it.
    PreviewController::Style style;
    std::unique_ptr<PreviewView> view;

    // An ASSERT inside this helper ends only the helper, not the test calling it; the 60 s
    // allowance covers the first load of all libraries.
    void open(const QString &markdown, PreviewController::Sources sources)
    {
        view = std::make_unique<PreviewView>(markdown, std::move(sources), webtest::pageHandler());
        view->show();
        ASSERT_TRUE(settled(60s)) << "the preview never became ready";
    }
    // Uses the standard sources with the fixture's style, leaving out the library files named in
    // withoutLibraries (for example mermaid.min.js).
    void open(const QString &markdown, const QStringList &withoutLibraries = {})
    {
        open(markdown, webtest::sources(&style, withoutLibraries));
    }
    // Settled means the controller's script side is ready and no body swap is pending; polled
    // until timeout.
    bool settled(std::chrono::milliseconds timeout = 20s)
    {
        return testsupport::waitUntil(
            [&] { return view->controller().jsReady() && !view->controller().swapInFlight(); },
            timeout);
    }
    // setMarkdown can return before the page changes, so waiting here makes the new body visible
    // to the next js call.
    void swapTo(const QString &markdown)
    {
        view->setMarkdown(markdown);
        ASSERT_TRUE(settled());
    }
    // Blocks until the page answers or evaluate's 20 s pass; on timeout the invalid QVariant reads
    // as 0, false or an empty string.
    QVariant js(const QString &script) { return webtest::evaluate(view->page(), script); }
    // The selector is placed inside single quotes in the script, so it must not contain an
    // apostrophe.
    int count(const QString &selector)
    {
        return js(QStringLiteral("document.querySelectorAll('%1').length").arg(selector)).toInt();
    }
};

TEST_F(PreviewWebTest, thePageDefinesTheLibrariesAndServesFromItsOwnScheme)
{
    open(QStringLiteral("# Hello"));
    EXPECT_EQ(js(QStringLiteral("typeof katex")).toString(), QStringLiteral("object"));
    EXPECT_EQ(js(QStringLiteral("typeof hljs")).toString(), QStringLiteral("object"));
    EXPECT_EQ(js(QStringLiteral("typeof mermaid")).toString(), QStringLiteral("object"));
    EXPECT_EQ(js(QStringLiteral("typeof renderMathInElement")).toString(),
              QStringLiteral("function"));
    EXPECT_EQ(js(QStringLiteral("typeof window._scrollToSourceLine")).toString(),
              QStringLiteral("function"));
    EXPECT_EQ(js(QStringLiteral("location.protocol")).toString(), QStringLiteral("velto-page:"));
    // The local API evaluates code with an indirect eval; the page must allow it.
    EXPECT_EQ(js(QStringLiteral("(0,eval)('1+1')")).toInt(), 2);
    // Blocks carry their source line in data-line, counted from 1: the heading on the first line
    // gets 1.
    EXPECT_EQ(
        js(QStringLiteral("document.querySelector('h1').getAttribute('data-line')")).toString(),
        QStringLiteral("1"));
}

TEST_F(PreviewWebTest, theFirstDocumentIsRenderedWithThemeAndWidthBeforeAnyKeystroke)
{
    // Apostrophes, backslashes and line breaks (a style sheet file has them) arrive intact.
    const QString css = QStringLiteral("body{color:rgb(1, 2, 3);}\na::after{content:'\\'}");
    // Set before open, so the first page is built with this CSS and no later update is needed to
    // apply it.
    style = {true, css};
    open(mixedDocument);
    // The CSS must reach the theme-override element character for character, apostrophe and
    // backslash included.
    EXPECT_EQ(
        js(QStringLiteral("document.getElementById('theme-override').textContent")).toString(),
        css);
    EXPECT_GT(count(QStringLiteral(".katex")), 0);
    EXPECT_GT(count(QStringLiteral("code.hljs")), 0);
    // With this style the body has no maximum width.
    EXPECT_EQ(js(QStringLiteral("document.body.style.maxWidth")).toString(),
              QStringLiteral("none"));
    EXPECT_EQ(js(QStringLiteral("getComputedStyle(document.body).color")).toString(),
              QStringLiteral("rgb(1, 2, 3)"));
    // Mermaid draws asynchronously, so the SVG is polled for rather than checked once.
    EXPECT_TRUE(webtest::waitForTrue(
        view->page(), QStringLiteral("document.querySelectorAll('.mermaid svg').length > 0")));
}

TEST_F(PreviewWebTest, rawHTMLNamingAnElementLikeTheRuntimeDoesNotKeepTheRuntimeOut)
{
    // The first page holds the element when the runtime is set up: the window answers its name
    // with the element.
    open(QStringLiteral("<div id=\"__velto\"></div>\n\nInline $x$ and `code`.\n"));
    // Had the element with that id hidden the runtime, __velto.kick would not be a function. Both
    // the first page and a swap still typeset: one formula, then two.
    EXPECT_EQ(js(QStringLiteral("typeof __velto.kick")).toString(), QStringLiteral("function"));
    EXPECT_EQ(count(QStringLiteral(".katex")), 1);
    swapTo(QStringLiteral("<div id=\"__velto\"></div>\n\nNow $y$ and $z$.\n"));
    EXPECT_EQ(count(QStringLiteral(".katex")), 2);
}

TEST_F(PreviewWebTest, aBodySwapRendersMathematicsHighlightedCodeAndADiagram)
{
    open(QStringLiteral("start"));
    EXPECT_EQ(count(QStringLiteral(".katex")), 0);
    swapTo(mixedDocument);
    EXPECT_EQ(js(QStringLiteral("document.querySelector('h1').textContent")).toString(),
              QStringLiteral("Title"));
    EXPECT_GT(count(QStringLiteral(".katex")), 0);
    EXPECT_GT(count(QStringLiteral("code.hljs")), 0);
    // The mermaid fence becomes a diagram container, so no code element with the mermaid language
    // class is left.
    EXPECT_EQ(count(QStringLiteral("code.language-mermaid")), 0);
    EXPECT_TRUE(webtest::waitForTrue(
        view->page(), QStringLiteral("document.querySelectorAll('.mermaid svg').length > 0")));
    // A swap replaces only the body: exactly one theme-override element survives it.
    EXPECT_EQ(count(QStringLiteral("#theme-override")), 1);
}

TEST_F(PreviewWebTest, withoutADocumentFolderRelativeImagesStayEmptyWhileInlineImagesShow)
{
    open(QStringLiteral("start"));
    // bild.png is a relative address, and the view has no document folder to resolve it against.
    swapTo(
        QStringLiteral("![a](bild.png)\n\n![b](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEA"
                       "AAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=)\n"));
    // Waits until every image has finished, loaded or failed, before reading sizes. The relative
    // image then reports naturalWidth 0 and the data URL image a nonzero width.
    ASSERT_TRUE(webtest::waitForTrue(view->page(),
                                     QStringLiteral("Array.prototype.every.call(document.images,"
                                                    "function(i){return i.complete;})")));
    EXPECT_EQ(js(QStringLiteral("document.images[0].naturalWidth")).toInt(), 0);
    EXPECT_EQ(js(QStringLiteral("document.images[1].naturalWidth")).toInt(), 1);
}

TEST_F(PreviewWebTest, parenthesesStayTextWhileBackslashParenthesesAreMathematics)
{
    // "\\(" in Markdown is an escaped backslash followed by "(", so the page receives "\(x\)".
    open(QStringLiteral("(see above) and \\\\(x\\\\) and \\\\[y\\\\]"));
    // Two formulas, from \(x\) and \[y\]; the plain "(see above)" is left as text.
    EXPECT_EQ(count(QStringLiteral(".katex")), 2);
    EXPECT_TRUE(js(QStringLiteral("document.body.innerText"))
                    .toString()
                    .contains(QStringLiteral("(see above)")));
}

// KaTeX keeps the TeX it typeset in an annotation: it is what the author wrote, backslashes and
// asterisks included, with each of the page's delimiters.
TEST_F(PreviewWebTest, mathematicsReachesKatexAsWritten)
{
    // Four candidates: $$…$$, $…$, \(…\) and $d$ inside a code span. The asterisks must not become
    // emphasis before KaTeX sees them.
    open(QStringLiteral("$$\\int_0^1 x^2\\,dx$$ and $\\{a*b*\\}$ and \\(c_*\\) `$d$`"));
    EXPECT_EQ(js(QStringLiteral("Array.from(document.querySelectorAll('annotation'))"
                                ".map(a => a.textContent).join('|')"))
                  .toString(),
              QStringLiteral("\\int_0^1 x^2\\,dx|\\{a*b*\\}|c_*"));
    EXPECT_EQ(count(QStringLiteral("code .katex")), 0);
}

TEST_F(PreviewWebTest, scrollToSourceLinePicksTheFirstElementWithTheLargestLineNotAfterIt)
{
    open(QStringLiteral("# Title\n\npara\n\n- item one\n- item two\n\ntext\n"));
    // Replaces scrollIntoView so each call records tag:data-line:block instead of scrolling,
    // letting the test read back which element was chosen.
    js(QStringLiteral(
        "window.__hits=[];Element.prototype.scrollIntoView=function(o){"
        "window.__hits.push(this.tagName+':'+this.getAttribute('data-line')+':'+o.block);}"));
    // Pops the last recorded call; an empty string means nothing was scrolled to.
    auto hit = [&](int line) {
        js(QStringLiteral("window._scrollToSourceLine(%1)").arg(line));
        return js(QStringLiteral("window.__hits.length ? window.__hits.pop() : ''")).toString();
    };
    EXPECT_EQ(hit(0), QString());
    EXPECT_EQ(hit(1), QStringLiteral("H1:1:start"));
    EXPECT_EQ(hit(2), QStringLiteral("H1:1:start"));
    // The list and its first item both carry 5; the list comes first in document order, so it
    // wins.
    EXPECT_EQ(hit(5), QStringLiteral("UL:5:start"));
    EXPECT_EQ(hit(6), QStringLiteral("LI:6:start")); // the item, not the paragraph inside it
    EXPECT_EQ(hit(7), QStringLiteral("LI:6:start"));
    EXPECT_EQ(hit(100), QStringLiteral("P:8:start"));
    // The same without the page's record of its blocks (a body from raw HTML).
    js(QStringLiteral("window.__veltoBlocks = null"));
    EXPECT_EQ(hit(6), QStringLiteral("LI:6:start"));
    EXPECT_EQ(hit(4), QStringLiteral("P:3:start"));
    EXPECT_EQ(hit(0), QString());
}

TEST_F(PreviewWebTest, theEditorsLineScrollsTheSwappedPage)
{
    QString text;
    for (int i = 1; i <= 200; ++i)
        text += QStringLiteral("Paragraph %1\n\n").arg(i);
    open(QStringLiteral("x"));
    // The line is set while the page still shows "x"; the swap has to apply it once the long body
    // exists.
    view->setVisibleSourceLine(301);
    swapTo(text);
    EXPECT_TRUE(webtest::waitForTrue(view->page(), QStringLiteral("window.scrollY > 0")));
    const double y = js(QStringLiteral("window.scrollY")).toDouble();
    const double top = js(QStringLiteral("document.querySelector('[data-line=\"301\"]')"
                                         ".getBoundingClientRect().top + window.scrollY"))
                           .toDouble();
    EXPECT_NEAR(y, top, 2.0);
}

TEST_F(PreviewWebTest, scrollingToALineFarBelowLandsOnItsBlockBeforeAndAfterTypesetting)
{
    // About 1 MB of mathematics, code and prose: typeset, the blocks are taller than their source.
    QString text;
    // Each round adds a heading, inline and display formulas and a code block, until the text
    // reaches 1 MiB.
    for (int i = 0; text.size() < 1024 * 1024; ++i) {
        text += QStringLiteral("## Part %1\n\nProse with $\\frac{a_{%1}}{b^2}$ and "
                               "$\\sqrt{x_%1}$ inline, then more words.\n\n$$\n\\sum_{k=0}^{%1} "
                               "\\frac{k^2}{\\sqrt{k+1}}\n$$\n\n```cpp\nint f%1() { return %1; }"
                               "\n```\n\n")
                    .arg(i);
    }
    open(QStringLiteral("x"));
    view->resize(700, 600);
    swapTo(text);
    const int lines = int(text.count(u'\n'));
    // The block holding a line: the first element with the largest line not after it.
    auto blockTop = [&](int line) {
        return js(QStringLiteral(
                      "(function(l){var best=null,bl=0;document.querySelectorAll('[data-line]')"
                      ".forEach(function(e){var v=+e.getAttribute('data-line');if(v<=l&&(!best||"
                      "v>bl)){best=e;bl=v;}});return best?best.getBoundingClientRect().top:1e9;})"
                      "(%1)")
                      .arg(line))
            .toDouble();
    };
    // About four fifths of the way down, far from the start of the text.
    const int far = lines * 4 / 5 + 1;
    EXPECT_GT(count(QStringLiteral(".katex")), 0);
    EXPECT_GT(js(QStringLiteral("__velto.todo.size")).toInt(), 1000) << "typesetting is lazy";
    view->setVisibleSourceLine(far);
    ASSERT_TRUE(webtest::waitForTrue(view->page(), QStringLiteral("window.scrollY > 0")));
    // The target block is at the viewport's top even before the blocks around it are typeset.
    EXPECT_NEAR(blockTop(far), 0.0, 2.0);
    // The blocks around it typeset meanwhile (also above it): it stays where it is.
    ASSERT_TRUE(webtest::waitForTrue(view->page(), QStringLiteral("!__velto.busy()")));
    EXPECT_NEAR(blockTop(far), 0.0, 2.0);

    // Elsewhere and back: now the blocks there are typeset already.
    const int other = lines / 2 + 3;
    view->setVisibleSourceLine(other);
    ASSERT_TRUE(webtest::waitForTrue(view->page(), QStringLiteral("!__velto.busy()"), 30000));
    EXPECT_NEAR(blockTop(other), 0.0, 2.0);
    // After visiting two places, more than ten blocks are in __velto.live.
    EXPECT_GT(js(QStringLiteral("__velto.live.size")).toInt(), 10);
    view->setVisibleSourceLine(far);
    ASSERT_TRUE(webtest::waitForTrue(view->page(), QStringLiteral("!__velto.busy()"), 30000));
    EXPECT_NEAR(blockTop(far), 0.0, 2.0);
}

TEST_F(PreviewWebTest, aLongNewTextShowsItsFirstBlocksWhileTheRestIsMadeAndKeepsThem)
{
    // The link at the top is defined at the very end: the first blocks resolve it all the same.
    QString text = QStringLiteral("# Top\n\nSee [the reference][ref] and $x^2$.\n\n");
    for (int i = 0; text.size() < 400 * 1024; ++i) {
        text += QStringLiteral("## Part %1\n\nProse with $\\frac{a_{%1}}{b}$ inline.\n\n"
                               "```cpp\nint f%1() { return %1; }\n```\n\n- one\n- two\n\n")
                    .arg(i);
    }
    text += QStringLiteral("[ref]: https://example.com/\n");
    // runElsewhere only stores the job, so the test decides when the full render happens. A job
    // returns the step that applies its result, and jobs[0]()() runs both.
    std::vector<std::function<std::function<void()>()>> jobs;
    PreviewController::Sources s = webtest::sources(&style);
    s.runElsewhere
        = [&jobs](std::function<std::function<void()>()> job) { jobs.push_back(std::move(job)); };
    open(QStringLiteral("x"), s);
    view->resize(700, 600);

    view->setMarkdown(text);
    // A text this long is handed to runElsewhere exactly once; until it runs, the page shows only
    // the head.
    ASSERT_EQ(jobs.size(), 1u);
    // Before the whole text is made, its start is on the page, typeset and drawn.
    ASSERT_TRUE(webtest::waitForTrue(view->page(), QStringLiteral("__velto.firstDrawn>0")));
    // The reference definition sits at the very end, yet the head's link already has its target.
    EXPECT_EQ(js(QStringLiteral("document.querySelector('a').getAttribute('href')")).toString(),
              QStringLiteral("https://example.com/"));
    EXPECT_GT(count(QStringLiteral(".katex")), 0);
    const int headBlocks = js(QStringLiteral("__velto.head.nodes.length")).toInt();
    ASSERT_GT(headBlocks, 10);
    const QVariant drawnAt = js(QStringLiteral("__velto.firstDrawn"));
    // Marks the head's elements so the test can tell later whether the full body kept them or
    // replaced them.
    js(QStringLiteral("__velto.head.nodes.forEach(function(n){n.__kept=1;})"));

    jobs[0]()();
    ASSERT_TRUE(settled(60s));
    // The whole text, its first blocks the same elements as before, still counted as first drawn.
    EXPECT_EQ(js(QStringLiteral("__velto.firstDrawn")), drawnAt);
    // Gives the index of the first unmarked block among the first headBlocks, or -2 if there are
    // no more blocks than that. It gives -1 when all were kept and more blocks follow, which is
    // the expected case.
    EXPECT_EQ(js(QStringLiteral("(function(){var b=window.__veltoBlocks;for(var i=0;i<%1;i++){if("
                                "!b[i].__kept)return i;}return b.length>%1?-1:-2;})()")
                     .arg(headBlocks))
                  .toInt(),
              -1);
    // Read in the same turn: far blocks go back to their source in later ones.
    const QString all = QStringLiteral("__velto.typesetAll(),document.body.textContent");
    const QString whole = js(all).toString();
    // As the same text put in without a head.
    open(QStringLiteral("x"));
    swapTo(text);
    EXPECT_EQ(js(all).toString(), whole);
}

TEST_F(PreviewWebTest, afterALongPasteAtTheEndThePreviewFollowsTheEditorToTheNewEnd)
{
    QString text;
    for (int i = 1; text.size() < 200 * 1024; ++i)
        text += QStringLiteral("Paragraph %1 with $x_{%1}$ and some more words.\n\n").arg(i);
    const int end = int(text.count(u'\n')) - 1;
    // As in the application, a long text's update is prepared while the editor goes on: here in
    // a later turn of the event loop.
    PreviewController::Sources s = webtest::sources(&style);
    // The job runs in a later turn of the event loop and its result is applied right away, so the
    // update lands after the caller has moved on.
    s.runElsewhere = [](std::function<std::function<void()>()> job) {
        QTimer::singleShot(0, qApp, [job] { job()(); });
    };
    open(QStringLiteral("x"), s);
    view->resize(700, 600);
    swapTo(text);
    view->setVisibleSourceLine(end);
    ASSERT_TRUE(settled());
    // Polls until the block starting exactly at that line lies wholly inside the viewport.
    auto inView = [&](int line) {
        return webtest::waitForTrue(
            view->page(),
            QStringLiteral("(function(){var e=document.querySelector('[data-line=\"%1\"]');"
                           "if(!e)return false;var r=e.getBoundingClientRect();"
                           "return r.top>=0&&r.bottom<=innerHeight;})()")
                .arg(line));
    };
    ASSERT_TRUE(inView(end));

    QString pasted = text;
    for (int i = 1; i <= 300; ++i)
        pasted += QStringLiteral("Pasted %1 with $y_{%1}$.\n\n").arg(i);
    // 300 pasted paragraphs of two lines each add 600 lines, so the last one starts at end + 600.
    const int newEnd = end + 600;
    // The text changes first and the line follows at once; the preview must end up at the new end,
    // not the old one.
    view->setMarkdown(pasted); // the text first, then the editor's line at its new end
    view->setVisibleSourceLine(newEnd);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(inView(newEnd));
}

// The checkbox sits over the list marker and hides it with the page's background (the theme's),
// also in the page's groups of blocks and in a raw HTML container.
TEST_F(PreviewWebTest, anOpenTaskShowsAnEmptyCheckbox)
{
    // A distinct background, so an open box's inside can be compared against the page's colour.
    style.extraCSS = QStringLiteral("body{background:#FAF3E6;}");
    open(QStringLiteral("x"));
    view->resize(500, 400);
    swapTo(QStringLiteral("- [ ] open\n- [x] done\n\n<details open><summary>More</summary>\n\n"
                          "- [ ] inside\n\n</details>\n"));
    // For each checkbox, its viewport rectangle and checked state; three tasks, of which the first
    // and third are open.
    const QVariantList boxes
        = js(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('input'),"
                            "function(i){var r=i.getBoundingClientRect();"
                            "return [r.left,r.top,r.width,r.height,i.checked];})"))
              .toList();
    ASSERT_EQ(boxes.size(), 3);
    // The inside of each open box, clear of its border, has the page's colour throughout.
    auto strayPixels = [&](const QImage &image, const QVariantList &box) {
        // Inset by 4 px on each side to leave out the box's border.
        const QRect r(int(box[0].toDouble()) + 4, int(box[1].toDouble()) + 4,
                      int(box[2].toDouble()) - 8, int(box[3].toDouble()) - 8);
        // Pixel (2,2) of the grab is taken as the page background.
        const QRgb page = image.pixel(2, 2);
        int stray = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                stray += image.pixel(x, y) != page;
        return stray;
    };
    QImage image;
    // Grabbed once the page has painted the checked box.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        image = view->grab().toImage();
        return strayPixels(image, boxes[1].toList()) > 0;
    }));
    // The open boxes, the plain one and the one inside details, show nothing but background
    // inside.
    EXPECT_EQ(strayPixels(image, boxes[0].toList()), 0);
    EXPECT_EQ(strayPixels(image, boxes[2].toList()), 0);
}

TEST_F(PreviewWebTest, withoutMermaidTheDiagramContainerShowsItsSource)
{
    // The view is opened without the mermaid library.
    open(QStringLiteral("x"), {QStringLiteral("mermaid.min.js")});
    swapTo(QStringLiteral("```mermaid\ngraph TD\n  A-->B\n```\n"));
    EXPECT_EQ(js(QStringLiteral("typeof mermaid")).toString(), QStringLiteral("undefined"));
    // No pre element remains: the fence became the diagram container, which keeps the source as
    // plain text.
    EXPECT_EQ(count(QStringLiteral("pre")), 0);
    EXPECT_EQ(js(QStringLiteral("document.querySelector('div.mermaid').textContent")).toString(),
              QStringLiteral("graph TD\n  A-->B\n"));
}

TEST_F(PreviewWebTest, rapidChangesAreCoalescedAndTheLastTextWins)
{
    open(QStringLiteral("start"));
    // swapCount counts the body swaps the controller has started.
    const int before = PreviewControllerTestAccess::swapCount(view->controller());
    for (int i = 0; i < 50; ++i)
        view->setMarkdown(QStringLiteral("edit %1 $x_%1$").arg(i));
    // Fifty calls made without the event loop running start one swap. The rest collapse into a
    // single later swap carrying the last text.
    EXPECT_EQ(PreviewControllerTestAccess::swapCount(view->controller()), before + 1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(PreviewControllerTestAccess::swapCount(view->controller()), before + 2);
    EXPECT_EQ(js(QStringLiteral("document.body.innerText")).toString().left(7),
              QStringLiteral("edit 49"));

    // Edits interleaved with event processing stay bounded too.
    const int start = PreviewControllerTestAccess::swapCount(view->controller());
    // Here each edit may start a swap before the next arrives.
    for (int i = 0; i < 40; ++i) {
        view->setMarkdown(QStringLiteral("again %1").arg(i));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(settled());
    // At most one swap per edit, and the page ends on the last one.
    EXPECT_LE(PreviewControllerTestAccess::swapCount(view->controller()) - start, 40);
    EXPECT_EQ(js(QStringLiteral("document.body.innerText.trim()")).toString(),
              QStringLiteral("again 39"));
}

TEST_F(PreviewWebTest, linkClicksNeverNavigateThePreviewAway)
{
    open(QStringLiteral("[web](http://127.0.0.1:9/page)\n\n[file](file:///etc/hostname)\n\n"
                        "[here](#x)\n\n<img src=\"nowhere:x\" "
                        "onerror=\"location.href='http://127.0.0.1:9/auto'\">"));
    QList<QUrl> opened;
    // Records the addresses the page would hand to the system instead of opening them.
    view->previewPage().openExternal = [&](const QUrl &url) { opened << url; };
    const QString pageUrl = js(QStringLiteral("location.href")).toString();
    auto click = [&](int index) {
        const QVariantList r
            = js(QStringLiteral(
                     "(function(){var b=document.querySelectorAll('a')[%1]"
                     ".getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2];})()")
                     .arg(index))
                  .toList();
        ASSERT_EQ(r.size(), 2);
        // If the view has a focus proxy, that widget receives the synthetic click; otherwise the
        // view itself does.
        QWidget *target = view->focusProxy() ? view->focusProxy() : view.get();
        QTest::mouseClick(target, Qt::LeftButton, {},
                          QPoint(int(r[0].toDouble()), int(r[1].toDouble())));
    };

    // Scripts navigate as "link clicks" too, but without the user: they open nothing. (The
    // document's own handler above never runs at all.)
    QSignalSpy refused(view->page(), &QWebEnginePage::loadFinished);
    // A script navigation is refused: loadFinished reports false and nothing is handed out.
    js(QStringLiteral("location.href = 'http://127.0.0.1:9/script'"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !refused.isEmpty(); }));
    EXPECT_EQ(refused.first().first(), QVariant(false));
    EXPECT_TRUE(opened.isEmpty());

    // Only the web link is handed out; the second and third links open nothing, as the final list
    // shows.
    click(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !opened.isEmpty(); }));
    click(1);
    click(2);
    // The swap still works afterwards, so the page stayed the live preview.
    swapTo(QStringLiteral("after"));
    EXPECT_EQ(opened, QList<QUrl> {QUrl(QStringLiteral("http://127.0.0.1:9/page"))});
    // startsWith allows the in-page anchor's click to add a fragment to the address.
    EXPECT_TRUE(js(QStringLiteral("location.href")).toString().startsWith(pageUrl));
    EXPECT_EQ(js(QStringLiteral("document.body.innerText.trim()")).toString(),
              QStringLiteral("after"));
}

TEST_F(PreviewWebTest, aReloadFromTheContextMenuKeepsTheLivePage)
{
    open(QStringLiteral("first"));
    swapTo(QStringLiteral("second"));
    // Reload through the page's own action, as the context menu would; the next swap must still
    // find the libraries and typeset.
    view->page()->triggerAction(QWebEnginePage::Reload);
    swapTo(QStringLiteral("third $x$"));
    EXPECT_EQ(js(QStringLiteral("typeof katex")).toString(), QStringLiteral("object"));
    EXPECT_EQ(count(QStringLiteral(".katex")), 1);
}

TEST_F(PreviewWebTest, aLibraryThatThrowsIsLoggedAndTheChainGoesOn)
{
    testsupport::LogCapture log;
    auto sources = webtest::sources(&style, {});
    // The first library throws; the second must still run, and the error is logged once with its
    // message.
    sources.previewScripts = [] {
        return QStringList {QStringLiteral("throw new Error('boom');"),
                            QStringLiteral("window.secondLibrary = 7;")};
    };
    open(QStringLiteral("text"), sources);
    EXPECT_EQ(js(QStringLiteral("window.secondLibrary")).toInt(), 7);
    const QStringList errors = log.lines().filter(QStringLiteral("[Preview] JS inject error: "));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("boom")));
}

TEST_F(PreviewWebTest, aClosedPreviewWithdrawsItsPage)
{
    const int before = webtest::pageHandler().publishedCount();
    open(QStringLiteral("x"));
    // Opening a view publishes exactly one page on the shared handler, and destroying the view
    // withdraws it.
    EXPECT_EQ(webtest::pageHandler().publishedCount(), before + 1);
    view.reset();
    EXPECT_EQ(webtest::pageHandler().publishedCount(), before);
}

TEST(PreviewPage, anUnknownPageFailsToLoadAndTheInlineFallbackLoads)
{
    PreviewPage page;
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    // Published and then withdrawn: an address the handler no longer serves.
    QUrl missing = webtest::pageHandler().publish("x");
    webtest::pageHandler().withdraw(missing);
    page.loadPublished(missing);
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished.size() == 1; }, 20s));
    EXPECT_FALSE(finished.at(0).at(0).toBool());

    // loadInline loads the HTML directly, without the scheme handler, and succeeds.
    page.loadInline(QStringLiteral("<p>fallback</p>"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished.size() == 2; }, 20s));
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    EXPECT_EQ(webtest::evaluate(&page, QStringLiteral("document.body.innerText")).toString(),
              QStringLiteral("fallback"));
}

} // namespace
