/*
 * Tests MarkdownPageBuilder, which builds HTML pages from a folder of web assets. A page is
 * pageHead, then the theme CSS, then the fixed base style block, then the rendered body, then the
 * closing tail; export pages also add library scripts and a post-render script before each closing
 * body tag. FakeAssets fills a temporary folder with small, easy-to-spot files that each test
 * removes or overwrites. The theme and the script list are read once on first use and reused after
 * that. A final test checks the real installed assets from Resources::webDir.
 */
#include "core/markdown/MarkdownPageBuilder.h"
#include "core/markdown/MarkdownParser.h"

#include "platform/Resources.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The closing tail is 16 characters, and the length arithmetic below depends on that.
const QString tail = QStringLiteral("\n</body>\n</html>");

// A folder of stand-in web assets with small, recognisable contents.
class FakeAssets
{
public:
    // Only KaTeX_Main-Regular exists as a font from the list to inline. KaTeX_AMS-Regular is
    // referenced but missing, and KaTeX_Main-BoldItalic exists but is never inlined.
    FakeAssets()
    {
        put("katex.min.css",
            "@font-face{src:url(fonts/KaTeX_Main-Regular.woff2)}"
            "@font-face{src:url(fonts/KaTeX_AMS-Regular.woff2)}"
            "@font-face{src:url(fonts/KaTeX_Main-BoldItalic.woff2)}"
            ".x{src:url(fonts/KaTeX_Main-Regular.woff2)}");
        // The theme test expects these four bytes back as the base64 payload of a data URI.
        put("KaTeX_Main-Regular.woff2", QByteArray("\x00\x01\xfe\xff", 4));
        put("KaTeX_Main-BoldItalic.woff2", "not one of the inlined fonts");
        put("github.min.css", ".hljs{color:#000}");
        put("github-dark.min.css", ".hljs{color:#fff}");
        put("katex.min.js", "var katex=1;");
        put("auto-render.min.js", "var renderMathInElement=2;");
        put("highlight.min.js", "var hljs=3;");
        put("mermaid.min.js", "var mermaid=4;");
        EXPECT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("page")));
        put("page/steps.js", "var steps=5;");
        put("page/export.js", "exported();");
    }

    QString path() const { return m_dir.path(); }
    void put(const char *name, const QByteArray &bytes)
    {
        // ASSERT_TRUE inside a void member returns early only from put, so the test itself keeps
        // running.
        ASSERT_TRUE(testsupport::writeFile(m_dir.filePath(QString::fromLatin1(name)), bytes));
    }
    // A missing file is ignored, so removing the same name twice does no harm.
    void remove(const QString &name) { QFile::remove(m_dir.filePath(name)); }

private:
    // The folder and everything in it are deleted when the FakeAssets object is destroyed.
    QTemporaryDir m_dir;
};

} // namespace

TEST(MarkdownPages, fixedPiecesHaveTheirExactLength)
{
    EXPECT_EQ(MarkdownPageBuilder::pageHead(),
              QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>"));
    // These exact lengths feed the page-size sum in the next test.
    EXPECT_EQ(MarkdownPageBuilder::pageHead().size(), 60);
    const QString base = MarkdownPageBuilder::baseStyleBlock();
    EXPECT_EQ(base.size(), 2290);
    EXPECT_TRUE(base.startsWith(QStringLiteral(
        "</style>\n<style>\n:root { color-scheme: light dark; }\nbody {\n    font-family: ")));
    EXPECT_TRUE(base.endsWith(
        QStringLiteral("li > input[type=\"checkbox\"]:first-child + p { display: inline; }\n"
                       "</style>\n</head>\n<body>\n")));
    // Fifteen fonts are inlined, matching the count of data URIs expected from the real assets.
    EXPECT_EQ(MarkdownPageBuilder::katexFontNames().size(), 15);
    EXPECT_EQ(
        MarkdownPageBuilder::previewScriptNames(),
        (QStringList {"katex.min.js", "auto-render.min.js", "highlight.min.js", "mermaid.min.js"}));
}

TEST(MarkdownPages, withoutAnyResourceThePagesAreTheBarePieces)
{
    QTemporaryDir empty;
    const MarkdownPageBuilder builder(empty.path());
    EXPECT_EQ(builder.themeCSS(), QString());
    EXPECT_TRUE(builder.previewScripts().isEmpty());
    EXPECT_TRUE(builder.exportPostRender().isEmpty());
    EXPECT_TRUE(builder.previewRuntime().isEmpty());

    const QString page = builder.renderPage(QString());
    EXPECT_EQ(page, MarkdownPageBuilder::pageHead() + MarkdownPageBuilder::baseStyleBlock() + tail);
    // The sum is 60 for the head, 2290 for the base style block and 16 for the tail, so nothing
    // else is inserted.
    EXPECT_EQ(page.size(), 60 + 2290 + 16);
    EXPECT_FALSE(page.contains(QStringLiteral("<script")));

    const QString exported = builder.renderExportPage(QStringLiteral("# T"));
    // With no scripts and no post-render file, an export page is just the bare pieces around the
    // body.
    EXPECT_EQ(exported,
              MarkdownPageBuilder::pageHead() + MarkdownPageBuilder::baseStyleBlock()
                  + QStringLiteral("<h1 data-line=\"1\">T</h1>\n\n") + tail);
}

TEST(MarkdownPages, previewPageWrapsTheBodyBetweenThemeAndTail)
{
    FakeAssets assets;
    const MarkdownPageBuilder builder(assets.path());
    const QString page = builder.renderPage(QStringLiteral("Hello *you*"));
    // The theme goes between the head and the base style block. Preview pages carry no inline
    // scripts.
    EXPECT_EQ(page,
              MarkdownPageBuilder::pageHead() + builder.themeCSS()
                  + MarkdownPageBuilder::baseStyleBlock()
                  + QStringLiteral("<p data-line=\"1\">Hello <em>you</em></p>") + tail);
    EXPECT_FALSE(page.contains(QStringLiteral("<script")));
}

TEST(MarkdownPages, themeSheetInlinesTheListedFontsThatExist)
{
    FakeAssets assets;
    const MarkdownPageBuilder builder(assets.path());
    const QString data = QStringLiteral("data:font/woff2;base64,AAH+/w==");
    // Both references to KaTeX_Main-Regular become data URIs, including the one outside
    // @font-face. The two GitHub sheets each follow on a new line inside their colour-scheme media
    // query.
    EXPECT_EQ(builder.themeCSS(),
              QStringLiteral("@font-face{src:url(") + data
                  + QStringLiteral(")}")
                  // missing font file: reference kept
                  + QStringLiteral("@font-face{src:url(fonts/KaTeX_AMS-Regular.woff2)}")
                  // not among the inlined fonts, even though the file exists
                  + QStringLiteral("@font-face{src:url(fonts/KaTeX_Main-BoldItalic.woff2)}")
                  + QStringLiteral(".x{src:url(") + data + QStringLiteral(")}")
                  + QStringLiteral("\n@media(prefers-color-scheme:light){.hljs{color:#000}}"
                                   "\n@media(prefers-color-scheme:dark){.hljs{color:#fff}}"));
}

TEST(MarkdownPages, eachMissingStyleSheetOnlyDropsItsOwnPart)
{
    {
        FakeAssets assets;
        assets.remove("katex.min.css");
        const MarkdownPageBuilder builder(assets.path());
        // With the KaTeX sheet gone, no newline comes before the first remaining part. Newlines
        // only join parts that are present.
        EXPECT_EQ(builder.themeCSS(),
                  QStringLiteral("@media(prefers-color-scheme:light){.hljs{color:#000}}\n"
                                 "@media(prefers-color-scheme:dark){.hljs{color:#fff}}"));
    }
    {
        FakeAssets assets;
        assets.remove("github.min.css");
        assets.remove("katex.min.css");
        const MarkdownPageBuilder builder(assets.path());
        EXPECT_EQ(builder.themeCSS(),
                  QStringLiteral("@media(prefers-color-scheme:dark){.hljs{color:#fff}}"));
    }
    {
        FakeAssets assets;
        assets.remove("github-dark.min.css");
        assets.put("katex.min.css", "no fonts here");
        const MarkdownPageBuilder builder(assets.path());
        // A KaTeX sheet with no font URLs is copied unchanged.
        EXPECT_EQ(
            builder.themeCSS(),
            QStringLiteral("no fonts here\n@media(prefers-color-scheme:light){.hljs{color:#000}}"));
    }
}

TEST(MarkdownPages, exportPageCarriesTheScriptsThatExistInOrder)
{
    FakeAssets assets;
    assets.remove("auto-render.min.js");
    // The invalid UTF-8 makes this script drop out of the list, as a missing file does.
    assets.put("highlight.min.js", QByteArray("var bad='\xff\xfe';")); // not UTF-8: skipped
    const MarkdownPageBuilder builder(assets.path());
    EXPECT_EQ(builder.previewScripts(), (QStringList {"var katex=1;", "var mermaid=4;"}));

    const QString exported = builder.renderExportPage(QStringLiteral("x"));
    // Each remaining library gets its own script tag in list order. The post-render tag then joins
    // steps.js and export.js with a newline.
    EXPECT_EQ(
        exported,
        MarkdownPageBuilder::pageHead() + builder.themeCSS() + MarkdownPageBuilder::baseStyleBlock()
            + QStringLiteral("<p data-line=\"1\">x</p>\n"
                             "<script>var katex=1;</script>\n<script>var mermaid=4;</script>\n"
                             "<script>\nvar steps=5;\nexported();</script>")
            + tail);
}

TEST(MarkdownPages, everyClosingBodyTagGetsTheScripts)
{
    FakeAssets assets;
    for (const char *library :
         {"katex.min.js", "auto-render.min.js", "highlight.min.js", "mermaid.min.js"})
        assets.remove(QString::fromLatin1(library));
    const MarkdownPageBuilder builder(assets.path());
    const QString post = builder.exportPostRender();
    ASSERT_FALSE(post.isEmpty());
    // The post-render script goes on its own line just before a closing body tag.
    const QString insertion = QStringLiteral("\n") + post + QStringLiteral("\n</body>");

    const QString raw = builder.renderExportPage(QStringLiteral("<div>\n</body>\n</div>"));
    // The raw HTML block's "</body>" and the page tail's each get a copy, giving two.
    EXPECT_EQ(raw.count(post), 2);
    EXPECT_TRUE(raw.contains(QStringLiteral("<div>\n") + insertion + QStringLiteral("\n</div>")));

    // In code the tag is escaped text, not a tag.
    const QString code = builder.renderExportPage(QStringLiteral("```\n</body>\n```"));
    // Inside a fenced block the tag is escaped, so only the tail gets the script.
    EXPECT_EQ(code.count(post), 1);
    EXPECT_TRUE(code.contains(QStringLiteral("&lt;/body&gt;")));
}

TEST(MarkdownPages, firstUseFixesThemeAndScripts)
{
    FakeAssets assets;
    assets.remove("github.min.css");
    assets.remove("mermaid.min.js");
    const MarkdownPageBuilder builder(assets.path());
    const QString theme = builder.themeCSS();
    const QStringList scripts = builder.previewScripts();
    assets.put("github.min.css", ".late{}");
    assets.put("mermaid.min.js", "late");
    EXPECT_EQ(builder.themeCSS(), theme);
    EXPECT_EQ(builder.previewScripts(), scripts);
    // themeCSS returns a reference to the same stored string on each call, not a fresh copy.
    EXPECT_EQ(&builder.themeCSS(), &builder.themeCSS());
    const QString page1 = builder.renderPage(QStringLiteral("a"));
    const QString page2 = builder.renderExportPage(QStringLiteral("a"));
    EXPECT_TRUE(page1.contains(theme));
    EXPECT_TRUE(page2.contains(theme));
    // Files added after first use, such as this late script, never reach a page.
    EXPECT_FALSE(page2.contains(QStringLiteral("late")));
}

TEST(MarkdownPages, loadResourceReadsPlainNamesOnly)
{
    FakeAssets assets;
    assets.put("README", "no extension");
    const MarkdownPageBuilder builder(assets.path());
    EXPECT_EQ(builder.loadResource(QStringLiteral("katex.min.js")), QStringLiteral("var katex=1;"));
    EXPECT_EQ(builder.loadResource(QStringLiteral("README")), QStringLiteral("no extension"));
    // A name with a trailing dot reads the same file as README.
    EXPECT_EQ(builder.loadResource(QStringLiteral("README.")), QStringLiteral("no extension"));
    EXPECT_FALSE(builder.loadResource(QStringLiteral("missing.js")));
    EXPECT_FALSE(builder.loadResource(QString()));
    // A name that climbs out of the folder with "../" is rejected, even though it points back at
    // an existing file.
    EXPECT_FALSE(builder.loadResource(QStringLiteral("../") + QDir(assets.path()).dirName()
                                      + QStringLiteral("/katex.min.js")));
    assets.put("latin1.css", "caf\xe9");
    // loadResource refuses bytes that are not UTF-8, while loadResourceData returns them as raw
    // bytes.
    EXPECT_FALSE(builder.loadResource(QStringLiteral("latin1.css")));
    EXPECT_EQ(builder.loadResourceData(QStringLiteral("latin1.css")), QByteArray("caf\xe9"));
}

// The build copies the npm-installed libraries next to the tests' resource folder; the
// application's builder reads them from there.
TEST(MarkdownPages, installedAssetsReachTheProductionPages)
{
    const MarkdownPageBuilder installed(Resources::webDir());
    const QStringList &scripts = installed.previewScripts();
    // The failure message names the setup script to run when the real assets are absent.
    ASSERT_EQ(scripts.size(), 4) << "web assets missing: run scripts/setup.sh";
    EXPECT_TRUE(scripts[0].contains(QStringLiteral("katex")));
    EXPECT_TRUE(scripts[1].contains(QStringLiteral("renderMathInElement")));
    EXPECT_TRUE(scripts[2].contains(QStringLiteral("highlightAll")));
    EXPECT_TRUE(scripts[3].contains(QStringLiteral("mermaid")));

    const QString &theme = installed.themeCSS();
    // Every listed font must be inlined, and no "fonts/" path to it may remain.
    EXPECT_EQ(theme.count(QStringLiteral("data:font/woff2;base64,")), 15);
    for (const QString &font : MarkdownPageBuilder::katexFontNames())
        EXPECT_FALSE(theme.contains(QStringLiteral("fonts/") + font + QStringLiteral(".woff2")))
            << font.toStdString();
    EXPECT_TRUE(theme.contains(QStringLiteral("@media(prefers-color-scheme:light){")));
    EXPECT_TRUE(theme.contains(QStringLiteral("@media(prefers-color-scheme:dark){")));
    EXPECT_TRUE(installed.loadResource(QStringLiteral("katex.min.css")).has_value());

    const QString page = installed.renderPage(QStringLiteral("# Hi"));
    EXPECT_TRUE(page.startsWith(MarkdownPageBuilder::pageHead() + theme));
    EXPECT_TRUE(page.endsWith(QStringLiteral("<h1 data-line=\"1\">Hi</h1>") + tail));
    const QString exported = installed.renderExportPage(QStringLiteral("# Hi"));
    // There are five script tags: one for each of the four libraries plus the post-render one.
    EXPECT_EQ(exported.count(QStringLiteral("<script>")), 5);
    // The program's own page scripts: each page's file after the shared steps.
    const QString &post = installed.exportPostRender();
    EXPECT_TRUE(post.startsWith(QStringLiteral("<script>\n")));
    EXPECT_TRUE(post.endsWith(QStringLiteral("</script>")));
    EXPECT_TRUE(exported.contains(post));
    // The export, preview and PDF scripts each include the shared steps object.
    for (const QString *script : {&post, &installed.previewRuntime(), &installed.pdfPostRender()})
        EXPECT_TRUE(script->contains(QStringLiteral("window.veltoSteps = {")));
    EXPECT_TRUE(installed.previewRuntime().contains(QStringLiteral("window.__velto = {")));
    EXPECT_TRUE(installed.previewProbes().contains(QStringLiteral("veltoProbes")));
    // renderBody also accepts a plain string and tags the heading with its source line.
    EXPECT_EQ(MarkdownParser::renderBody(QStringLiteral("# Hi")),
              QStringLiteral("<h1 data-line=\"1\">Hi</h1>"));
}
