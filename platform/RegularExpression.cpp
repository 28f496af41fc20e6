/*
 * Wraps an ICU RegexPattern behind a private struct. compile copies the pattern and compiles it
 * once, and each query makes a fresh matcher, with its step time limit, over a view of the
 * caller's text that is not copied. All three queries walk the matches with find, skip an empty
 * match between CR and LF, and report an ICU failure, an exhausted time limit included, as false
 * or nothing. replaceAll and replacements both build on appendReplacement; the latter cuts each
 * replacement out of what was appended.
 */
#include "platform/RegularExpression.h"

#include <unicode/regex.h>

namespace {

// In steps of ICU's match engine, on the order of a second here: ample for any sensible pattern
// on a large document, short enough that a runaway one gives up.
constexpr int32_t matchTimeLimit = 5000;

// Read-only views of strings that outlive the matcher working on them.
icu::UnicodeString alias(const QString &text)
{
    // ICU and QString both count UTF-16 units, so the matcher's offsets are QString offsets as
    // they are.
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()),
                              int32_t(text.size()));
}

bool insideLineEnd(const QString &text, qsizetype start, qsizetype end)
{
    // In "a\r\nb" an empty match at 2 has '\r' before it and '\n' at it, so it is skipped; empty
    // matches at 1 or 3, or a non-empty one, are kept.
    return start == end && start > 0 && start < text.size() && text[start - 1] == u'\r'
        && text[start] == u'\n';
}

} // namespace

struct RegularExpression::Compiled
{
    std::unique_ptr<icu::RegexPattern> pattern;

    // A matcher on `input`, which must outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString &input) const
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(input, status));
        if (U_FAILURE(status))
            return nullptr;
        // When the limit runs out, find stops with a failing status, which the callers turn into
        // false or nothing.
        m->setTimeLimit(matchTimeLimit, status);
        // A limit that cannot be set gives no matcher, just as a matcher that could not be made.
        return U_SUCCESS(status) ? std::move(m) : nullptr;
    }
};

RegularExpression::RegularExpression(std::unique_ptr<Compiled> compiled)
    : m_compiled(std::move(compiled))
{
}

RegularExpression::RegularExpression(RegularExpression &&) noexcept = default;
RegularExpression &RegularExpression::operator=(RegularExpression &&) noexcept = default;
RegularExpression::~RegularExpression() = default;

std::optional<RegularExpression> RegularExpression::compile(const QString &pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    // A copy: the compiled pattern keeps its source, which must not alias a caller's buffer.
    const icu::UnicodeString source(reinterpret_cast<const UChar *>(pattern.utf16()),
                                    int32_t(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(source, 0, where, status));
    // A syntax error gives nothing; the position in `where` is not passed on.
    if (U_FAILURE(status) || !compiled)
        return std::nullopt;
    auto result = std::make_unique<Compiled>();
    result->pattern = std::move(compiled);
    return RegularExpression(std::move(result));
}

bool RegularExpression::forEachMatch(
    const QString &text, const std::function<bool(qsizetype start, qsizetype end)> &visit) const
{
    const icu::UnicodeString input = alias(text);
    const auto matcher = m_compiled->matcher(input);
    if (!matcher)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // find answers false both at the end of the text and on failure; the status after the loop
    // tells the two apart.
    while (matcher->find(status) && U_SUCCESS(status)) {
        const qsizetype start = matcher->start(status);
        const qsizetype end = matcher->end(status);
        if (insideLineEnd(text, start, end))
            continue;
        // A visitor that stops early still counts as success.
        if (!visit(start, end))
            return true;
    }
    return U_SUCCESS(status);
}

std::optional<QString> RegularExpression::replaceAll(const QString &text,
                                                     const QString &replacementTemplate) const
{
    const icu::UnicodeString input = alias(text);
    const icu::UnicodeString replacement = alias(replacementTemplate);
    const auto matcher = m_compiled->matcher(input);
    if (!matcher)
        return std::nullopt;
    icu::UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
        // A skipped match leaves its text to the next append.
        if (insideLineEnd(text, matcher->start(status), matcher->end(status)))
            continue;
        // Appends the text from the previous append up to this match, then the expanded template;
        // a group that does not exist fails the status here.
        matcher->appendReplacement(result, replacement, status);
        if (U_FAILURE(status))
            return std::nullopt;
    }
    if (U_FAILURE(status))
        return std::nullopt;
    // Adds the text after the last replaced match, or the whole text when nothing was replaced.
    matcher->appendTail(result);
    return QString(reinterpret_cast<const QChar *>(result.getBuffer()), result.length());
}

std::optional<std::vector<RegularExpression::Replacement>>
RegularExpression::replacements(const QString &text, const QString &replacementTemplate,
                                qsizetype limit) const
{
    const icu::UnicodeString input = alias(text);
    const icu::UnicodeString replacement = alias(replacementTemplate);
    const auto matcher = m_compiled->matcher(input);
    if (!matcher)
        return std::nullopt;
    std::vector<Replacement> found;
    icu::UnicodeString appended;
    qsizetype appendedUpTo = 0; // where the matcher's next append starts
    UErrorCode status = U_ZERO_ERROR;
    // The limit is checked before find, so no match past it is searched; a limit of 0 gives an
    // empty list.
    while (qsizetype(found.size()) < limit && matcher->find(status) && U_SUCCESS(status)) {
        const qsizetype start = matcher->start(status);
        const qsizetype end = matcher->end(status);
        if (insideLineEnd(text, start, end))
            continue;
        // The matcher appends the text since the last match, then the replacement.
        appended.remove();
        matcher->appendReplacement(appended, replacement, status);
        if (U_FAILURE(status))
            return std::nullopt;
        // For text "aXbX", pattern "X" and template "-": the first match at 1 appends "a-" with
        // gap 1, giving "-", and appendedUpTo becomes 2; the second at 3 appends "b-", gap 1
        // again.
        const int32_t gap = int32_t(start - appendedUpTo);
        found.push_back({start, end,
                         QString(reinterpret_cast<const QChar *>(appended.getBuffer()) + gap,
                                 appended.length() - gap)});
        appendedUpTo = end;
    }
    if (U_FAILURE(status))
        return std::nullopt;
    return found;
}
