/*
 * Finds where two texts differ, cut at whole Characters, and uses that to turn a text change into
 * edits, carry edits onto a changed text and merge two changes made at once. hunksBetween trims
 * the common prefix and suffix and runs a bounded Myers search on the middle. When the search
 * gives up, the whole middle stays one hunk. wholeCharacters then widens the hunks to grapheme
 * boundaries on both sides. Every public method works from these sorted, non-overlapping hunks in
 * base order: edits emits them, the rebase methods map positions through them, and merge walks two
 * lists of them side by side over the base.
 */
#include "core/live/TextMerge.h"

#include "core/live/CommonEnds.h"
#include "platform/Graphemes.h"

#include <algorithm>
#include <vector>

namespace {

// [baseFrom, baseTo) of the base became [textFrom, textTo) of the text.
struct Hunk
{
    // Half-open, in units of the full texts; baseFrom == baseTo is a pure insertion, textFrom ==
    // textTo a pure deletion.
    qsizetype baseFrom;
    qsizetype baseTo;
    qsizetype textFrom;
    qsizetype textTo;
};

// Beyond these the texts count as different throughout: the search would cost more than the
// one edit it saves is worth.
constexpr int maxDifferences = 1000;
constexpr qint64 maxComparisons = qint64(32) * 1024 * 1024;

// A shortest edit script of a against b (Myers), as hunks counted from `offset`; nothing when the
// texts differ in more places than the limits allow.
std::optional<std::vector<Hunk>> shortestScript(QStringView a, QStringView b, qsizetype offset)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // No script needs more than n + m steps, so capping at n + m loses nothing on short texts.
    const qsizetype limit = std::min<qsizetype>(maxDifferences, n + m);
    // v is indexed by diagonal k = x − y shifted by middle; it spans diagonals −limit−1 … limit+1,
    // so the k ± 1 lookups of the last round stay inside.
    const qsizetype middle = limit + 1;
    std::vector<qsizetype> v(std::size_t(2 * limit + 3), 0);
    std::vector<std::vector<qsizetype>> trace;
    qint64 comparisons = 0;
    qsizetype found = -1;
    for (qsizetype d = 0; d <= limit && found < 0; ++d) {
        // The furthest x on each diagonal before round d, diagonals −d … d, so trace[d][k + d] is
        // what the backtrack needs to redo round d's choice.
        trace.emplace_back(v.begin() + (middle - d), v.begin() + (middle + d + 1));
        for (qsizetype k = -d; k <= d; k += 2) {
            const auto at = [&](qsizetype diagonal) { return v[std::size_t(middle + diagonal)]; };
            // Come down from diagonal k + 1 (taking a unit of b) or right from k − 1 (dropping a
            // unit of a), whichever got further; the edges have only one neighbour. At d = 0 the
            // zeroed v gives x = 0.
            qsizetype x
                = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
            qsizetype y = x - k;
            const qsizetype snakeStart = x;
            while (x < n && y < m && a[x] == b[y]) {
                ++x;
                ++y;
            }
            // The +1 counts the comparison that ended the snake, so even empty snakes add to the
            // cost.
            comparisons += x - snakeStart + 1;
            v[std::size_t(middle + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
        // Checked once per round, so a round always finishes before the search gives up.
        if (comparisons > maxComparisons)
            return std::nullopt;
    }
    // Reached when limit rounds pass without touching the end corner: more than maxDifferences
    // edits.
    if (found < 0)
        return std::nullopt;

    // Back from the end: which units of a go, which of b come.
    std::vector<char> gone(std::size_t(n), 0);
    std::vector<char> come(std::size_t(m), 0);
    qsizetype x = n;
    qsizetype y = m;
    // Each round added exactly one step, so walking d down to 1 repeats round d's choice, slides
    // back along its snake, and marks the one unit that step took or dropped; what remains at d =
    // 0 is the common start.
    for (qsizetype d = found; d > 0; --d) {
        const std::vector<qsizetype> &prev = trace[std::size_t(d)];
        const auto at = [&](qsizetype diagonal) { return prev[std::size_t(diagonal + d)]; };
        const qsizetype k = x - y;
        const qsizetype prevK = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        const qsizetype prevX = at(prevK);
        const qsizetype prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            --x;
            --y;
        }
        // Same x as before the step means the step went down: b[prevY] was inserted; otherwise
        // a[prevX] was deleted.
        if (x == prevX)
            come[std::size_t(prevY)] = 1;
        else
            gone[std::size_t(prevX)] = 1;
        x = prevX;
        y = prevY;
    }
    std::vector<Hunk> hunks;
    qsizetype i = 0;
    qsizetype j = 0;
    // Matched pairs advance together; anything else opens a hunk of the deleted run of a followed
    // by the inserted run of b. Example: a = "abc", b = "axc" marks a[1] and b[1], giving {1, 2,
    // 1, 2} plus offset.
    while (i < n || j < m) {
        if (i < n && j < m && !gone[std::size_t(i)] && !come[std::size_t(j)]) {
            ++i;
            ++j;
            continue;
        }
        Hunk h {offset + i, offset + i, offset + j, offset + j};
        while (i < n && gone[std::size_t(i)])
            h.baseTo = offset + ++i;
        while (j < m && come[std::size_t(j)])
            h.textTo = offset + ++j;
        hunks.push_back(h);
    }
    return hunks;
}

bool onBoundary(QStringView text, qsizetype at)
{
    return graphemes::clusterStart(text, at) == at;
}

// Hunks that start and end between Characters of both texts; hunks that come to touch are joined.
std::vector<Hunk> wholeCharacters(QStringView base, QStringView text, std::vector<Hunk> hunks)
{
    std::vector<Hunk> out;
    for (Hunk h : hunks) {
        while (true) {
            // Widening can reach the previous hunk; the two are joined and the joint hunk's start
            // is checked again.
            if (!out.empty() && h.baseFrom <= out.back().baseTo) {
                h.baseFrom = out.back().baseFrom;
                h.textFrom = out.back().textFrom;
                out.pop_back();
            } else if (onBoundary(base, h.baseFrom) && onBoundary(text, h.textFrom)) {
                break;
            } else {
                // Base and text move back together: between hunks the texts hold the same units,
                // so the step stays in the shared stretch.
                --h.baseFrom;
                --h.textFrom;
            }
        }
        out.push_back(h);
    }
    // Backwards, so joining with the following hunk only erases entries already widened and never
    // shifts those still to come.
    for (std::size_t i = out.size(); i-- > 0;) {
        Hunk &h = out[i];
        while (true) {
            // >= joins hunks that merely touch as well as those that overlap.
            if (i + 1 < out.size() && h.baseTo >= out[i + 1].baseFrom) {
                h.baseTo = out[i + 1].baseTo;
                h.textTo = out[i + 1].textTo;
                out.erase(out.begin() + qsizetype(i) + 1);
            } else if (onBoundary(base, h.baseTo) && onBoundary(text, h.textTo)) {
                break;
            } else {
                ++h.baseTo;
                ++h.textTo;
            }
        }
    }
    return out;
}

std::vector<Hunk> hunksBetween(QStringView base, QStringView text)
{
    const qsizetype shorter = std::min(base.size(), text.size());
    const qsizetype prefix = commonends::prefix(base.utf16(), text.utf16(), shorter);
    // The suffix may only use what the prefix left of the shorter text. Example: "aa" against
    // "aaa" has prefix 2, so the suffix gets 0 and cannot count the same units twice.
    const qsizetype suffix = commonends::suffix(base.utf16() + base.size(),
                                                text.utf16() + text.size(), shorter - prefix);
    if (prefix == base.size() && prefix == text.size())
        return {};
    // The fallback: one hunk for the whole differing middle.
    const Hunk whole {prefix, base.size() - suffix, prefix, text.size() - suffix};
    std::vector<Hunk> hunks {whole};
    // With one side's middle empty the change is a pure insertion or deletion, already the
    // shortest script, so the search is skipped.
    if (whole.baseFrom < whole.baseTo && whole.textFrom < whole.textTo) {
        if (auto script = shortestScript(base.sliced(prefix, whole.baseTo - prefix),
                                         text.sliced(prefix, whole.textTo - prefix), prefix))
            hunks = std::move(*script);
    }
    return wholeCharacters(base, text, std::move(hunks));
}

} // namespace

TextEdits TextMerge::edits(const QString &base, const QString &text)
{
    TextEdits edits;
    const std::vector<Hunk> hunks = hunksBetween(base, text);
    // Last hunk first: applying an edit only moves text after it, so the earlier positions still
    // count in base.
    for (auto h = hunks.crbegin(); h != hunks.crend(); ++h)
        edits.append({h->baseFrom, h->baseTo - h->baseFrom,
                      text.sliced(h->textFrom, h->textTo - h->textFrom)});
    return edits;
}

TextEdits TextMerge::rebase(const QString &base, const QString &text, const TextEdit &edit)
{
    // With no differences the edit already fits text.
    if (base == text)
        return {edit};
    const std::vector<Hunk> hunks = hunksBetween(base, text);
    // What of [from, to) of the base `text` still holds, as stretches of `text`.
    TextEdits edits;
    const qsizetype from = edit.position;
    const qsizetype to = edit.position + edit.removed;
    qsizetype at = from;
    qsizetype shift = 0;
    std::vector<std::pair<qsizetype, qsizetype>> kept;
    // Each stretch of [from, to) outside every hunk is still in text, at its base position plus
    // the shift of the hunks before it; stretches inside hunks were replaced by text and stay.
    // Example: base "abcdef", text "abXYef", delete [1, 5): keeps (1, 1) and (4, 1), turning text
    // into "aXYf".
    for (const Hunk &h : hunks) {
        if (h.baseFrom >= to)
            break;
        if (h.baseTo > at) {
            if (h.baseFrom > at)
                kept.emplace_back(at + shift, h.baseFrom - at);
            at = std::max(at, h.baseTo);
        }
        // Updated for every hunk passed, including those wholly before from, so shift always
        // reflects every change before at.
        shift = h.textTo - h.baseTo;
    }
    if (at < to)
        kept.emplace_back(at + shift, to - at);
    // Last stretch first, so deleting one leaves the positions of those before it valid.
    for (auto k = kept.crbegin(); k != kept.crend(); ++k)
        edits.append({k->first, k->second, QString()});
    if (!edit.inserted.isEmpty()) {
        qsizetype position = from;
        qsizetype offset = 0;
        for (const Hunk &h : hunks) {
            if (h.baseFrom >= from)
                break;
            // A hunk that began before from and reaches it replaced the unit the insertion
            // followed; the insertion goes after the replacement. Example: base "abc", text "aXc",
            // insert "Q" at 2 gives "aXQc".
            if (from <= h.baseTo) {
                position = h.textTo;
                offset = 0;
                break;
            }
            offset = h.textTo - h.baseTo;
        }
        // The deletions before it all start at or after this position, so it still counts once
        // they are applied.
        edits.append({position + offset, 0, edit.inserted});
    }
    return edits;
}

TextEdits TextMerge::rebase(QString base, const QString &text, const TextEdits &edits)
{
    TextEdits carried;
    QString current = text;
    for (const TextEdit &edit : edits) {
        // The first edit that fails fits for the current base ends carrying; it and all later
        // edits are dropped.
        if (!edit.fits(base.size()))
            break;
        // current is text with everything carried so far, and base advances by the original edit,
        // so each edit is diffed against a pair of texts it was made for.
        for (const TextEdit &c : rebase(base, current, edit)) {
            current = c.appliedTo(current);
            carried.append(c);
        }
        base = edit.appliedTo(base);
    }
    return carried;
}

QString TextMerge::merge(const QString &base, const QString &first, const QString &second)
{
    // Equal sides, or one side unchanged: the other side is the result with nothing to merge.
    if (first == second || second == base)
        return first;
    if (first == base)
        return second;
    const std::vector<Hunk> a = hunksBetween(base, first);
    const std::vector<Hunk> b = hunksBetween(base, second);
    QString out;
    qsizetype done = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        // A stretch that either side changed: it grows while a hunk of either side starts where
        // it starts or inside it.
        const qsizetype from = std::min(i < a.size() ? a[i].baseFrom : base.size(),
                                        j < b.size() ? b[j].baseFrom : base.size());
        qsizetype to = from;
        QString fromFirst;
        QString fromSecond;
        // A hunk joins the stretch when it starts where the stretch starts (insertions at the same
        // point) or strictly inside it. Example: first [2, 5) and second [4, 6) make one stretch
        // [2, 6).
        auto inside = [&](const Hunk &h) { return h.baseFrom == from || h.baseFrom < to; };
        // Alternates between the sides until neither adds a hunk, since each side's growth can
        // pull in more of the other's.
        for (bool grew = true; grew;) {
            grew = false;
            for (; i < a.size() && inside(a[i]); ++i, grew = true) {
                to = std::max(to, a[i].baseTo);
                fromFirst += QStringView(first).sliced(a[i].textFrom, a[i].textTo - a[i].textFrom);
            }
            for (; j < b.size() && inside(b[j]); ++j, grew = true) {
                to = std::max(to, b[j].baseTo);
                fromSecond
                    += QStringView(second).sliced(b[j].textFrom, b[j].textTo - b[j].textFrom);
            }
        }
        // Every base unit in [from, to) lies in some joined hunk, so all of it goes; only the
        // replacement texts remain.
        out += QStringView(base).sliced(done, from - done);
        out += fromFirst;
        if (fromSecond != fromFirst)
            out += fromSecond;
        done = to;
    }
    // The base after the last stretch, which neither side touched.
    out += QStringView(base).sliced(done);
    return out;
}
