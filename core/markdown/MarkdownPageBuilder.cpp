/*
 * Builds complete HTML pages around a rendered Markdown body, and loads the style sheets and
 * scripts those pages use from one resource folder. A page is put together in a fixed order: the
 * head, the theme CSS, the base style block, the body and the tail. The head leaves a style
 * element open and the base style block closes it, so the theme lands inside that element. The
 * theme, the library scripts, the page scripts and the export hash list are each built once under
 * their own once_flag and kept in mutable members, so const callers share one result. Export pages
 * then get the library scripts and the export post-render script put in before each closing body
 * tag.
 */
#include "core/markdown/MarkdownPageBuilder.h"

#include "core/markdown/HTMLRenderer.h"

#include "core/markdown/MarkdownParser.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>

namespace {

// Ends inside an open style element: pageAround writes the theme CSS directly after it.
constexpr char16_t headText[]
    = u"<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>";

// Begins by closing the theme's style element, so it must come right after the theme, and ends
// with the body opened.
constexpr char16_t baseStyleText[] = uR"CSS(</style>
<style>
:root { color-scheme: light dark; }
body {
    font-family: -apple-system, BlinkMacSystemFont, "Helvetica Neue", sans-serif;
    line-height: 1.6;
    padding: 20px 24px;
    max-width: 800px;
    margin: 0 auto;
}
code {
    background: rgba(128,128,128,0.12);
    padding: 2px 5px;
    border-radius: 3px;
    font-size: 0.9em;
    font-family: "SF Mono", Menlo, monospace;
}
pre { background: rgba(128,128,128,0.08); border-radius: 6px; padding: 14px; overflow-x: auto; }
pre code { background: none; padding: 0; font-size: 0.85em; }
blockquote {
    border-left: 3px solid rgba(128,128,128,0.35);
    margin-left: 0; padding-left: 16px;
    color: rgba(128,128,128,0.85);
}
table { border-collapse: collapse; width: 100%; }
th, td { border: 1px solid rgba(128,128,128,0.25); padding: 8px 12px; text-align: left; }
th { background: rgba(128,128,128,0.06); font-weight: 600; }
img { max-width: 100%; border-radius: 4px; }
a { color: #007AFF; text-decoration: none; }
a:hover { text-decoration: underline; }
hr { border: none; border-top: 1px solid rgba(128,128,128,0.25); margin: 24px 0; }
h1, h2, h3, h4, h5, h6 { margin-top: 1.4em; margin-bottom: 0.6em; }
h1 { font-size: 1.8em; }
h2 { font-size: 1.4em; }
h3 { font-size: 1.15em; }
.katex-display { overflow-x: auto; overflow-y: hidden; padding: 4px 0; }
.mermaid { text-align: center; margin: 16px 0; }
body { background-color: Canvas; overflow-wrap: break-word; }
body > :first-child { margin-top: 0; }
li > p:first-of-type { margin-top: 0; }
li > p:last-child { margin-bottom: 0; }
ul, ol, li { background-color: inherit; }
li > input[type="checkbox"]:first-child {
    appearance: none; box-sizing: border-box; width: 1em; height: 1em;
    margin: 0 0.4em 0 -1.35em; vertical-align: -0.15em;
    border: 1.5px solid rgba(128,128,128,0.6); border-radius: 3px;
    background-color: var(--velto-page-background, Canvas);
}
li > input[type="checkbox"]:first-child:checked {
    border-color: #007AFF;
    background: #007AFF url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Cpath d='M3.5 8.5l3 3 6-7' fill='none' stroke='white' stroke-width='2'/%3E%3C/svg%3E") center / 100% no-repeat;
}
li > input[type="checkbox"]:first-child + p { display: inline; }
</style>
</head>
<body>
)CSS";

constexpr char16_t tailText[] = u"\n</body>\n</html>";

// Used both to wrap scripts and, through their lengths, to strip that wrapping again in
// exportScriptSources, so any change has to keep the two uses in step.
constexpr char16_t scriptOpen[] = u"<script>";
constexpr char16_t scriptClose[] = u"</script>";

// N counts the terminating NUL, so N - 1 drops it; for example, scriptOpen has N = 9 and gives 8
// units. fromRawData does not copy the array, so only arrays with static storage may be passed
// here.
template<qsizetype N> QString fromLiteral(const char16_t (&text)[N])
{
    return QString::fromRawData(reinterpret_cast<const QChar *>(text), N - 1);
}

// A policy's hash source for an inline script: over the text as the page's parser reads it back,
// whose input stream turns line ends into line feeds and NUL into U+FFFD.
QString scriptHashSource(QString text)
{
    // CR LF must become a single line feed before lone CRs are replaced; in the other order "\r\n"
    // would become "\n\n" and the hash would not match.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QChar(0), QChar(0xFFFD));
    // The result is a quoted CSP hash source: 'sha256-' followed by the base64 of the UTF-8 bytes.
    return QStringLiteral("'sha256-")
        + QString::fromLatin1(
               QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toBase64())
        + u'\'';
}

// Splits at the last "." into base name and extension, as a resource lookup by name and type
// does; the pair names the file "base.extension", or "base" without an extension.
QString resourceFileName(const QString &fileName)
{
    // With no dot, the name is returned unchanged. For "katex.min.css" the result is the same
    // name; for "name." the extension is empty and the result is "name".
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return fileName;
    const QString base = fileName.left(dot);
    const QString extension = fileName.mid(dot + 1);
    return extension.isEmpty() ? base : base + u'.' + extension;
}

} // namespace

MarkdownPageBuilder::MarkdownPageBuilder(QString resourceDir)
    : m_resourceDir(std::move(resourceDir))
{
}

// Each name is used twice: to load "<name>.woff2" and to find "fonts/<name>.woff2" in the KaTeX
// CSS. The function-local static is initialised once, even with concurrent first calls.
const QStringList &MarkdownPageBuilder::katexFontNames()
{
    static const QStringList names {
        QStringLiteral("KaTeX_Main-Regular"),        QStringLiteral("KaTeX_Main-Bold"),
        QStringLiteral("KaTeX_Main-Italic"),         QStringLiteral("KaTeX_Math-Italic"),
        QStringLiteral("KaTeX_Math-BoldItalic"),     QStringLiteral("KaTeX_Size1-Regular"),
        QStringLiteral("KaTeX_Size2-Regular"),       QStringLiteral("KaTeX_Size3-Regular"),
        QStringLiteral("KaTeX_Size4-Regular"),       QStringLiteral("KaTeX_AMS-Regular"),
        QStringLiteral("KaTeX_Caligraphic-Regular"), QStringLiteral("KaTeX_Fraktur-Regular"),
        QStringLiteral("KaTeX_SansSerif-Regular"),   QStringLiteral("KaTeX_Script-Regular"),
        QStringLiteral("KaTeX_Typewriter-Regular"),
    };
    return names;
}

// readPreviewScripts keeps this order but skips missing files, so a loaded script's index need not
// match its name's index.
const QStringList &MarkdownPageBuilder::previewScriptNames()
{
    static const QStringList names {
        QStringLiteral("katex.min.js"),
        QStringLiteral("auto-render.min.js"),
        QStringLiteral("highlight.min.js"),
        QStringLiteral("mermaid.min.js"),
    };
    return names;
}

QString MarkdownPageBuilder::pageHead()
{
    return fromLiteral(headText);
}

QString MarkdownPageBuilder::baseStyleBlock()
{
    return fromLiteral(baseStyleText);
}

QString MarkdownPageBuilder::pageTail()
{
    return fromLiteral(tailText);
}

std::optional<QByteArray> MarkdownPageBuilder::loadResourceData(const QString &fileName) const
{
    // The name is checked after it is normalised; rejecting separators and dot entries keeps the
    // lookup to plain files directly in m_resourceDir. A missing or unreadable file gives nullopt,
    // while an empty file gives an empty array.
    const QString name = resourceFileName(fileName);
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name == u".."
        || name == u".")
        return std::nullopt;
    QFile file(m_resourceDir + u'/' + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

std::optional<QString> MarkdownPageBuilder::loadResource(const QString &fileName) const
{
    const auto data = loadResourceData(fileName);
    if (!data)
        return std::nullopt;
    // Invalid UTF-8 makes the whole resource absent instead of being decoded with replacement
    // characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

const QString &MarkdownPageBuilder::themeCSS() const
{
    // Whatever the folder holds at the first call fixes the theme for the builder's life,
    // including a partial or empty theme.
    std::call_once(m_themeOnce, [this] { m_themeCSS = buildThemeCSS(); });
    return m_themeCSS;
}

const QStringList &MarkdownPageBuilder::previewScripts() const
{
    std::call_once(m_scriptsOnce, [this] { m_previewScripts = readPreviewScripts(); });
    return m_previewScripts;
}

const QString &MarkdownPageBuilder::previewRuntime() const
{
    // The first call to any of the four page-script getters reads all four.
    return pageScripts().previewRuntime;
}

const QString &MarkdownPageBuilder::exportPostRender() const
{
    return pageScripts().exportPostRender;
}

const QString &MarkdownPageBuilder::pdfPostRender() const
{
    return pageScripts().pdfPostRender;
}

const QString &MarkdownPageBuilder::previewProbes() const
{
    return pageScripts().previewProbes;
}

QString MarkdownPageBuilder::readPageScript(const QString &fileName) const
{
    // Reads straight from the "page" subfolder, without the name checks of loadResourceData. A
    // missing file or invalid UTF-8 gives an empty string, which callers treat as absent.
    QFile file(m_resourceDir + QStringLiteral("/page/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(file.readAll());
    return decoder.hasError() ? QString() : text;
}

// Each page's script is the shared steps followed by the page's own file, which puts them
// together in the page's order.
const MarkdownPageBuilder::PageScripts &MarkdownPageBuilder::pageScripts() const
{
    std::call_once(m_pageScriptsOnce, [this] {
        const QString steps = readPageScript(QStringLiteral("steps.js"));
        auto withSteps = [&](const QString &fileName) {
            const QString own = readPageScript(fileName);
            // If steps.js is missing, the preview, export and PDF scripts all come out empty; the
            // probes are still read, because they do not use the steps.
            return steps.isEmpty() || own.isEmpty() ? QString() : steps + u'\n' + own;
        };
        m_pageScripts.previewRuntime = withSteps(QStringLiteral("preview.js"));
        const QString exportScript = withSteps(QStringLiteral("export.js"));
        // Only a non-empty script is wrapped, so exportPostRender stays empty instead of becoming
        // an empty element; exportPageFrom and exportScriptSources depend on that.
        if (!exportScript.isEmpty()) {
            m_pageScripts.exportPostRender
                = fromLiteral(scriptOpen) + u'\n' + exportScript + fromLiteral(scriptClose);
        }
        m_pageScripts.pdfPostRender = withSteps(QStringLiteral("pdf.js"));
        m_pageScripts.previewProbes = readPageScript(QStringLiteral("probes.js"));
    });
    return m_pageScripts;
}

const QString &MarkdownPageBuilder::exportScriptSources() const
{
    std::call_once(m_hashesOnce, [this] {
        QStringList sources;
        // Library scripts are hashed as they are, because exportPageFrom puts each one directly
        // between the tags with nothing added.
        for (const QString &script : previewScripts())
            sources.append(scriptHashSource(script));
        const QString &post = exportPostRender(); // "<script>" … "</script>"
        if (!post.isEmpty()) {
            // std::size counts the NUL, so open is 8 and close is 9. The hashed text is the
            // element's exact content, including the leading line feed.
            const qsizetype open = std::size(scriptOpen) - 1;
            const qsizetype close = std::size(scriptClose) - 1;
            sources.append(scriptHashSource(post.mid(open, post.size() - open - close)));
        }
        // Space-separated, as a CSP source list expects. It is empty when no script loaded.
        m_exportScriptSources = sources.join(u' ');
    });
    return m_exportScriptSources;
}

QString MarkdownPageBuilder::buildThemeCSS() const
{
    QStringList parts;
    // Without the KaTeX CSS, no fonts are inlined. A font file that is missing leaves its relative
    // reference in the CSS.
    if (auto katex = loadResource(QStringLiteral("katex.min.css"))) {
        // Inlined fonts let the page load without any base address or file access.
        for (const QString &font : katexFontNames()) {
            const auto bytes = loadResourceData(font + QStringLiteral(".woff2"));
            if (!bytes)
                continue;
            // Replaces every occurrence of the font's relative path with a data address holding
            // the font's bytes.
            katex->replace(QStringLiteral("fonts/") + font + QStringLiteral(".woff2"),
                           QStringLiteral("data:font/woff2;base64,")
                               + QString::fromLatin1(bytes->toBase64()));
        }
        parts.append(*katex);
    }
    // Each highlight theme is wrapped in a media query, so only the one matching the page's colour
    // scheme applies.
    if (const auto light = loadResource(QStringLiteral("github.min.css")))
        parts.append(QStringLiteral("@media(prefers-color-scheme:light){") + *light + u'}');
    if (const auto dark = loadResource(QStringLiteral("github-dark.min.css")))
        parts.append(QStringLiteral("@media(prefers-color-scheme:dark){") + *dark + u'}');
    return parts.join(u'\n');
}

QStringList MarkdownPageBuilder::readPreviewScripts() const
{
    QStringList scripts;
    for (const QString &name : previewScriptNames()) {
        if (auto text = loadResource(name))
            scripts.append(*text);
    }
    return scripts;
}

QString MarkdownPageBuilder::pageAround(const QString &body) const
{
    const QString &theme = themeCSS();
    QString page;
    // std::size includes each literal's NUL, so the reservation runs a few units over.
    page.reserve(std::size(headText) + theme.size() + std::size(baseStyleText) + body.size()
                 + std::size(tailText));
    page += fromLiteral(headText);
    page += theme;
    page += fromLiteral(baseStyleText);
    page += body;
    page += fromLiteral(tailText);
    return page;
}

QString MarkdownPageBuilder::renderPage(const QString &markdown) const
{
    return renderPage(MarkdownDocument(markdown));
}

QString MarkdownPageBuilder::renderPage(const MarkdownDocument &document) const
{
    return pageAround(MarkdownParser::renderBody(document));
}

QString MarkdownPageBuilder::renderExportPage(const QString &markdown) const
{
    return renderExportPage(MarkdownDocument(markdown));
}

// The export page's auto-render knows fewer delimiters than the preview's: only what it renders
// as mathematics is kept as written.
QString MarkdownPageBuilder::renderExportPage(const MarkdownDocument &document) const
{
    std::string body;
    // Only an estimate of the rendered size, so the string reallocates less often while it grows.
    body.reserve(size_t(document.utf8().size()) * 4 / 3 + 64);
    // Uses the export delimiter set, so text the export's auto-render would not treat as
    // mathematics is rendered as ordinary text.
    HTMLRenderer::appendChildren(body, document, MathDelimiters::Export);
    return exportPageFrom(pageAround(QString::fromUtf8(body.data(), qsizetype(body.size()))));
}

// Every "</body>" gets the scripts, also one that raw HTML of the document put into the body.
QString MarkdownPageBuilder::exportPageFrom(const QString &page) const
{
    QStringList wrapped;
    for (const QString &script : previewScripts())
        wrapped.append(fromLiteral(scriptOpen) + script + fromLiteral(scriptClose));
    const QString insertion
        = wrapped.join(u'\n') + u'\n' + exportPostRender() + QStringLiteral("\n</body>");
    QString result = page;
    // QString::replace changes every occurrence, so each "</body>" in the page receives a full
    // copy of the scripts.
    result.replace(QStringLiteral("</body>"), insertion);
    return result;
}
