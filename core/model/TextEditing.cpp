#include "core/model/TextEditing.h"

#include "platform/Graphemes.h"

#include <algorithm>

namespace textediting {

std::optional<QString> applied(const QString &text, const TextEdits &edits)
{
    if (const std::optional<TextEdits> ranges = onOneText(edits)) {
        // One pass: the text between the ranges is copied once.
        qsizetype size = text.size();
        for (const TextEdit &edit : *ranges) {
            if (!edit.fits(text.size()))
                return std::nullopt;
            size += edit.inserted.size() - edit.removed;
        }
        QString result;
        result.reserve(size);
        qsizetype copied = 0;
        for (const TextEdit &edit : *ranges) {
            result.append(QStringView(text).sliced(copied, edit.position - copied));
            result.append(edit.inserted);
            copied = edit.position + edit.removed;
        }
        result.append(QStringView(text).sliced(copied));
        return result;
    }
    QString result = text;
    for (const TextEdit &edit : edits) {
        if (!edit.fits(result.size()))
            return std::nullopt;
        result = edit.appliedTo(result);
    }
    return result;
}

bool leadsTo(const QString &from, const TextEdits &edits, const QString &to)
{
    const std::optional<TextEdits> ranges = onOneText(edits);
    if (!ranges)
        return applied(from, edits) == to;
    qsizetype copied = 0; // in `from`
    qsizetype at = 0; // in `to`
    auto same = [&](qsizetype until) {
        const qsizetype length = until - copied;
        if (to.size() - at < length
            || QStringView(from).sliced(copied, length) != QStringView(to).sliced(at, length))
            return false;
        at += length;
        return true;
    };
    for (const TextEdit &edit : *ranges) {
        if (!edit.fits(from.size()) || edit.position < copied || !same(edit.position)
            || QStringView(to).sliced(at).first(std::min(to.size() - at, edit.inserted.size()))
                != edit.inserted)
            return false;
        at += edit.inserted.size();
        copied = edit.position + edit.removed;
    }
    return same(from.size()) && at == to.size();
}

TextEdits inOrder(const TextEdits &onOneText)
{
    TextEdits edits;
    edits.reserve(onOneText.size());
    qsizetype shift = 0; // units the edits before have added
    for (const TextEdit &edit : onOneText) {
        edits.append({edit.position + shift, edit.removed, edit.inserted});
        shift += edit.inserted.size() - edit.removed;
    }
    return edits;
}

std::optional<TextEdits> onOneText(const TextEdits &inOrder)
{
    TextEdits ranges;
    ranges.reserve(inOrder.size());
    qsizetype shift = 0;
    qsizetype end = 0; // where the edit before ended, in the text it left
    for (const TextEdit &edit : inOrder) {
        if (edit.position < end || edit.removed < 0)
            return std::nullopt;
        ranges.append({edit.position - shift, edit.removed, edit.inserted});
        shift += edit.inserted.size() - edit.removed;
        end = edit.position + edit.inserted.size();
    }
    return ranges;
}

SharedEnds sharedEnds(qsizetype size, const TextEdits &edits)
{
    SharedEnds ends {size, size};
    for (const TextEdit &edit : edits) {
        const qsizetype after = size - edit.position - edit.removed;
        ends = ends.then({edit.position, after});
        size += edit.inserted.size() - edit.removed;
    }
    return ends;
}

namespace {

bool isBoundary(const QString &text, qsizetype position)
{
    return graphemes::clusterStart(text, position) == position;
}

} // namespace

TextEdit changedRange(const QString &before, const QString &after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    const QChar *a = before.constData();
    const QChar *b = after.constData();
    qsizetype prefix = std::mismatch(a, a + shorter, b).first - a;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix
           && a[before.size() - 1 - suffix] == b[after.size() - 1 - suffix])
        ++suffix;
    // Whether a position is a Character boundary depends only on what comes before it and the
    // unit at it, so the texts' boundaries inside the common start agree; only the cut itself
    // can fall inside a Character of one of them, and moving it back to a boundary of that text
    // gives one of both.
    prefix
        = std::min(graphemes::clusterStart(before, prefix), graphemes::clusterStart(after, prefix));
    // At the end the cut moves forward, unit by unit, until it is a boundary in both texts.
    while (suffix > 0
           && !(isBoundary(before, before.size() - suffix)
                && isBoundary(after, after.size() - suffix)))
        --suffix;
    return {prefix, before.size() - suffix - prefix,
            after.sliced(prefix, after.size() - suffix - prefix)};
}

} // namespace textediting
