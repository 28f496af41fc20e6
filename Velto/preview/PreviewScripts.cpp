/*
 * Builds the JavaScript text the preview evaluates in its page. Most builders set the page's look
 * and then call one entry of the page runtime with the data they hand over. updateScript and
 * fillScript end with the busy expression, and patchScript with the patch result, so that value
 * becomes the script's value. Text that must arrive verbatim, such as the body HTML and the extra
 * style, goes through appendJsonStringLiteral, while JSON arguments are appended unchanged and an
 * empty one becomes null. Each builder reserves its length first and appends in place.
 */
#include "Velto/preview/PreviewScripts.h"

namespace PreviewScripts {

namespace {

void appendUnicodeEscape(QString &out, char16_t unit)
{
    out += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
}

} // namespace

void appendJsonStringLiteral(QString &out, QStringView text)
{
    out += u'"';
    const char16_t *data = text.utf16();
    const qsizetype n = text.size();
    qsizetype runStart = 0; // characters that pass unchanged are copied in runs
    // Appends the pending unchanged run from runStart up to end, and nothing when that run is
    // empty, as between two adjacent escaped characters.
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            out.append(QStringView(data + runStart, end - runStart));
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = data[i];
        // Controls below 0x20, the quote and the backslash are escaped. U+2028 and U+2029 are
        // escaped because older JavaScript engines take them as line ends inside a string literal.
        // Surrogates go on to the pair check below.
        const bool plain = c >= 0x20 && c != u'"' && c != u'\\' && c != 0x2028 && c != 0x2029
            && !QChar::isSurrogate(c);
        if (plain)
            continue;
        // A high surrogate followed by a low one stays in the run: for U+1F600, stored as D83D
        // DE00, i steps past both units. A high surrogate at the end or before anything else, and
        // a low surrogate met on its own, fall through and are escaped.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(data[i + 1])) {
            ++i; // a complete pair passes unchanged
            continue;
        }
        // The run ends just before c and restarts just after it, so c itself is never copied raw.
        flush(i);
        runStart = i + 1;
        switch (c) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            appendUnicodeEscape(out, c); // other controls, U+2028/9, lone surrogates
            break;
        }
    }
    // Copies the tail run. For text with nothing to escape, this is the only copy, and it covers
    // the whole text.
    flush(n);
    out += u'"';
}

QString jsonStringLiteral(const QString &text)
{
    QString out;
    // Room for the text, the two quotes and about one escape per 16 characters; more escapes only
    // make the string grow.
    out.reserve(text.size() + text.size() / 16 + 2);
    appendJsonStringLiteral(out, text);
    return out;
}

namespace {

// The page's look, as every update sets it first.
void appendLook(QString &script, bool wideMode, const QString &extraCSS)
{
    script += QLatin1String("__velto.look('");
    // The first argument is the width value: none in wide mode, else 800px.
    script += wideMode ? QLatin1String("none") : QLatin1String("800px");
    script += QLatin1String("',");
    // A string literal that holds any style text, also style sheet files with line breaks and
    // backslashes.
    appendJsonStringLiteral(script, extraCSS);
    script += QLatin1String(");\n");
}

void appendScroll(QString &script, std::optional<int> scrollLine)
{
    // Without a line, nothing is added. With one, the guard in the script skips the call until the
    // page's set-up has defined the function.
    if (scrollLine) {
        script += QLatin1String("\nif(window._scrollToSourceLine) window._scrollToSourceLine(");
        script += QString::number(*scrollLine);
        script += QLatin1String(");");
    }
}

// A JSON value handed to the page; null when there is none.
void appendValue(QString &script, const QString &json)
{
    // An empty string, which is marksJSON's default, stands for no value. Any other text is
    // appended as it is, so it must already be valid JSON.
    if (json.isEmpty())
        script += QLatin1String("null");
    else
        script += json;
}

} // namespace

QString redrawPiece()
{
    return QStringLiteral(";\n__velto.redraw();");
}

QString updateScript(const QString &bodyHTML, bool wideMode, const QString &extraCSS,
                     std::optional<int> scrollLine, std::optional<int> blockCount,
                     const QString &marksJSON)
{
    QString script;
    // Built in place: at 1 MB of body every extra copy costs milliseconds per keystroke.
    script.reserve(bodyHTML.size() + bodyHTML.size() / 16 + extraCSS.size() + marksJSON.size()
                   + 300);
    // The body goes in as one escaped literal, so markup with quotes, backslashes or line breaks
    // cannot end the assignment early.
    script += QLatin1String("document.body.innerHTML = ");
    appendJsonStringLiteral(script, bodyHTML);
    script += QLatin1String(";\n");
    appendLook(script, wideMode, extraCSS);
    script += QLatin1String("__velto.swapped(");
    // Without blockCount both arguments are null. With blockCount 12 and empty marks, the call
    // reads __velto.swapped(12,null);.
    if (blockCount) {
        script += QString::number(*blockCount);
        script += u',';
        appendValue(script, marksJSON);
    } else {
        script += QLatin1String("null,null");
    }
    script += QLatin1String(");");
    appendScroll(script, scrollLine);
    // The busy expression is the last statement, so its result is the value the script returns.
    script += QLatin1String("\n") + busyScript();
    return script;
}

QString fillScript(const QString &blocksJSON, const QString &linesJSON, const QString &marksJSON,
                   int focusBlock, int blockCount, bool wideMode, const QString &extraCSS,
                   std::optional<int> scrollLine)
{
    QString script;
    script.reserve(blocksJSON.size() + linesJSON.size() + marksJSON.size() + extraCSS.size() + 300);
    appendLook(script, wideMode, extraCSS);
    script += QLatin1String("window.__veltoBlocks=null;\n__velto.startFill(");
    script += blocksJSON;
    script += u',';
    script += linesJSON;
    script += u',';
    appendValue(script, marksJSON);
    // A focusBlock of 3 and a blockCount of 40 give ,3,40); which closes the startFill call.
    script += QStringLiteral(",%1,%2);").arg(focusBlock).arg(blockCount);
    appendScroll(script, scrollLine);
    script += QLatin1String("\n") + busyScript();
    return script;
}

QString headScript(const QString &blocksJSON, const QString &marksJSON, bool wideMode,
                   const QString &extraCSS, std::optional<int> scrollLine)
{
    QString script;
    script.reserve(blocksJSON.size() + marksJSON.size() + extraCSS.size() + 200);
    appendLook(script, wideMode, extraCSS);
    script += QLatin1String("__velto.showHead(");
    script += blocksJSON;
    script += u',';
    appendValue(script, marksJSON);
    script += QLatin1String(");");
    appendScroll(script, scrollLine);
    return script;
}

QString busyScript()
{
    return QStringLiteral("window.__velto?__velto.state():'done'");
}

QString patchScript(const QString &opsJSON, const QString &marksJSON, bool wideMode,
                    const QString &extraCSS, std::optional<int> scrollLine)
{
    QString script;
    script.reserve(opsJSON.size() + marksJSON.size() + extraCSS.size() + 200);
    appendLook(script, wideMode, extraCSS);
    // The result is kept in a variable so the scroll call can follow and the closing
    // __veltoPatched; statement still yields it as the script's value.
    script += QLatin1String("var __veltoPatched = __velto.patch(");
    script += opsJSON;
    script += u',';
    appendValue(script, marksJSON);
    script += QLatin1String(");");
    appendScroll(script, scrollLine);
    script += QLatin1String("\n__veltoPatched;");
    return script;
}

QString lookScript(bool wideMode, const QString &extraCSS)
{
    QString script;
    appendLook(script, wideMode, extraCSS);
    return script;
}

QString setupScript(const QString &runtime, bool darkPage)
{
    // The runtime defines __velto, so it comes first in the same script, before setUp is called.
    return runtime + QStringLiteral("\n__velto.setUp(")
        + (darkPage ? QLatin1String("true") : QLatin1String("false")) + QStringLiteral(");");
}

QString scrollScript(int line)
{
    // The same guarded call as appendScroll, without the leading line break and the trailing
    // semicolon.
    return QStringLiteral("if(window._scrollToSourceLine) window._scrollToSourceLine(")
        + QString::number(line) + u')';
}

} // namespace PreviewScripts
