#pragma once

#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// A regular expression in ICU's syntax (set operations such as [[a-z]--[aeiou]], \N{…} names,
// named groups), compiled without options: Unicode-aware classes, and CR LF is one line end for
// `$`, `^` and `.`. An empty match between CR and LF never counts, so nothing built from the
// matches lands inside a line end. Each match is bounded in time: a pattern that backtracks
// without end fails instead of hanging the caller.
class RegularExpression
{
public:
    // Nothing when the pattern does not compile.
    static std::optional<RegularExpression> compile(const QString &pattern);

    RegularExpression(RegularExpression &&) noexcept;
    RegularExpression &operator=(RegularExpression &&) noexcept;
    ~RegularExpression();

    // Calls visit(start, end) (UTF-16 offsets) for the matches in order until it answers false.
    // False when matching failed (the time limit ran out).
    bool forEachMatch(const QString &text,
                      const std::function<bool(qsizetype start, qsizetype end)> &visit) const;

    // Every match replaced by the template: "$n" and "${name}" insert a group, "\" escapes the
    // next character. Nothing when matching fails or the template names a group that does not
    // exist.
    std::optional<QString> replaceAll(const QString &text,
                                      const QString &replacementTemplate) const;

    // One replaceAll would make: the match [start, end) and the text the template gives for it.
    struct Replacement
    {
        qsizetype start = 0;
        qsizetype end = 0;
        QString text;
    };
    // The replacements of replaceAll, in order, instead of the text they make, at most `limit`
    // of them (the first ones); nothing when replaceAll would give nothing.
    std::optional<std::vector<Replacement>>
    replacements(const QString &text, const QString &replacementTemplate,
                 qsizetype limit = std::numeric_limits<qsizetype>::max()) const;

private:
    struct Compiled;
    explicit RegularExpression(std::unique_ptr<Compiled> compiled);

    std::unique_ptr<Compiled> m_compiled;
};
