/*
 * Implements the document endpoints' text operations on plain QStrings: turning a line and
 * grapheme column into a UTF-16 offset, building replacement edits for literal or ICU patterns,
 * searching with line numbers, and cutting out front matter. Both replacement builders collect one
 * edit per match and pass them through textediting::inOrder. Once the match count would pass
 * maxReplacementEdits, they instead return a single changedRange edit between the old and the
 * fully replaced text. Search reuses advanceLines with a running offset and line count, so the
 * text is scanned for newlines only once across all hits.
 */
#include "Velto/api/DocumentText.h"

#include "core/model/TextEditing.h"
#include "platform/Graphemes.h"
#include "platform/RegularExpression.h"

#include <QJsonObject>

namespace documenttext {

namespace {

// Caps both search paths: the plain loop stops there, and the regex callback returns false once
// the array holds this many hits.
constexpr int maxSearchHits = 100;
// More replacements than this (a pattern that matches everywhere) become one edit of what
// differs: an edit per match would cost more than the text.
constexpr qsizetype maxReplacementEdits = 10000;

// Counts '\n' in [from, to) and moves `from` to `to`.
qsizetype advanceLines(const QString &text, qsizetype &from, qsizetype to, qsizetype line)
{
    // The caller passes its running count in and gets it back. Hits arrive in increasing order, so
    // repeated calls with a growing `to` read each character only once.
    for (qsizetype i = from; i < to; ++i)
        if (text[i] == u'\n')
            ++line;
    from = to;
    return line;
}

} // namespace

qsizetype insertionOffset(const QString &text, int line, int column)
{
    qsizetype start = 0;
    for (int l = 0; l < line; ++l) {
        const qsizetype newline = text.indexOf(u'\n', start);
        if (newline < 0)
            return text.size();
        start = newline + 1;
    }
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0)
        end = text.size();
    // An empty line has end == start; the guard keeps this from reading the previous line's '\n'
    // or the position before the text.
    if (end > start && text[end - 1] == u'\r')
        --end;
    // A line break ends every Character and nothing looks back across it, so the line content
    // segments alone exactly as inside the whole text.
    return graphemes::advance(text, start, end, column);
}

namespace {

// Rewrites the API template into ICU syntax. "US$ 5" becomes "US\$ 5", "$1" and "\x" pass
// unchanged, and a lone final "\" becomes "\\".
QString icuTemplate(const QString &replacementTemplate)
{
    // In the API's templates only "$" + digits names a group and "\" escapes; every other "$"
    // ("US$ 5", "$x", a final "$") is a dollar sign, which ICU would refuse or read as a name.
    QString out;
    out.reserve(replacementTemplate.size() + 8);
    for (qsizetype i = 0; i < replacementTemplate.size(); ++i) {
        const QChar c = replacementTemplate[i];
        const bool hasNext = i + 1 < replacementTemplate.size();
        const QChar next = hasNext ? replacementTemplate[i + 1] : QChar();
        if (c == u'\\' && hasNext) {
            out += c;
            out += next;
            ++i;
        } else if (c == u'\\' || (c == u'$' && !(next >= u'0' && next <= u'9'))) {
            // Reached for a final backslash with nothing to escape, and for a "$" whose next
            // character is not a digit; a final "$" has a null next character, which fails the
            // digit test.
            out += u'\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

// Each search resumes after the previous match, so matches never overlap: "aaa" with "aa" gives
// one edit at 0. An empty pattern is refused because it would match at the same offset forever.
TextEdits plainReplacements(const QString &text, const QString &pattern, const QString &replacement)
{
    TextEdits found;
    if (pattern.isEmpty())
        return found;
    for (qsizetype at = text.indexOf(pattern, 0, Qt::CaseSensitive); at >= 0;
         at = text.indexOf(pattern, at + pattern.size(), Qt::CaseSensitive)) {
        // Found on the 10001st match. QString::replace also works left to right without overlaps,
        // so the single diff edit covers the same result.
        if (found.size() == maxReplacementEdits)
            return {textediting::changedRange(
                text, QString(text).replace(pattern, replacement, Qt::CaseSensitive))};
        found.append({at, pattern.size(), replacement});
    }
    return textediting::inOrder(found);
}

std::optional<TextEdits> regexReplacements(const QString &text, const QString &pattern,
                                           const QString &replacementTemplate)
{
    const auto re = RegularExpression::compile(pattern);
    if (!re)
        return std::nullopt;
    const QString icu = icuTemplate(replacementTemplate);
    // Asks for one more than the cap, so going past it can be detected without collecting every
    // match.
    const auto replacements = re->replacements(text, icu, maxReplacementEdits + 1);
    if (!replacements)
        return std::nullopt;
    if (qsizetype(replacements->size()) > maxReplacementEdits) {
        const std::optional<QString> replaced = re->replaceAll(text, icu);
        if (!replaced)
            return std::nullopt;
        // Compile, replacement or replaceAll failure all answer nullopt; otherwise, past the cap,
        // the whole result is diffed into one edit.
        return TextEdits {textediting::changedRange(text, *replaced)};
    }
    TextEdits found;
    found.reserve(qsizetype(replacements->size()));
    for (const RegularExpression::Replacement &r : *replacements)
        found.append({r.start, r.end - r.start, r.text});
    return textediting::inOrder(found);
}

// Line numbers are 0-based counts of '\n' before each match's start. An invalid regex skips the
// if-block's return and falls through to the plain loop, with `scanned` and `line` still at zero.
QJsonArray search(const QString &text, const QString &query, bool regex)
{
    QJsonArray results;
    if (query.isEmpty())
        return results;
    qsizetype scanned = 0;
    qsizetype line = 0;
    if (regex) {
        if (const auto re = RegularExpression::compile(query)) {
            re->forEachMatch(text, [&](qsizetype start, qsizetype end) {
                line = advanceLines(text, scanned, start, line);
                results.append(
                    QJsonObject {{QStringLiteral("line"), line},
                                 {QStringLiteral("column"), 0},
                                 {QStringLiteral("match"), text.mid(start, end - start)}});
                return results.size() < maxSearchHits;
            });
            return results;
        }
    }
    qsizetype from = 0;
    while (results.size() < maxSearchHits) {
        const qsizetype at = text.indexOf(query, from, Qt::CaseSensitive);
        if (at < 0)
            break;
        line = advanceLines(text, scanned, at, line);
        results.append(QJsonObject {{QStringLiteral("line"), line},
                                    {QStringLiteral("match"), text.mid(at, query.size())}});
        // Resuming after the match keeps plain hits from overlapping.
        from = at + query.size();
    }
    return results;
}

std::optional<QString> frontMatter(const QString &text)
{
    if (!text.startsWith(QLatin1String("---\n")))
        return std::nullopt;
    // Searching from 4 keeps the opening line's own '\n' from starting the closing marker.
    // "---\na: 1\n---\nx" closes at 8 and yields "a: 1", while "---\n---\n" yields nothing.
    const qsizetype close = text.indexOf(QLatin1String("\n---\n"), 4);
    if (close < 0)
        return std::nullopt;
    return text.mid(4, close - 4);
}

} // namespace documenttext
