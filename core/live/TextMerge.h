#pragma once

#include "core/model/TextEdit.h"

#include <QString>

// Where two texts differ when nobody said what was edited (a text read from disk, a peer that
// sends whole texts or positions only), and two changes of one text made at once put together.
// Differences are found Character by Character (a shortest edit script over the code units,
// widened to whole Characters), so two changes far apart stay two small edits and a change inside
// a word leaves the rest of the word alone. Very different texts fall back to one edit.
class TextMerge
{
public:
    // The edits that turn `base` into `text`, from the last to the first, so each position counts
    // in `base` and they apply in order. None for equal texts.
    static TextEdits edits(const QString &base, const QString &text);

    // An edit made to `base`, carried onto `text` (a change of `base` found Character by
    // Character): what the edit deleted goes where `text` still has it, what `text` inserted
    // inside it stays, and its insertion goes after the unit it followed in `base` (after what
    // `text` put in that unit's place, when `text` replaced it).
    static TextEdits rebase(const QString &base, const QString &text, const TextEdit &edit);
    // Edits made one after the other to `base`, carried onto `text` the same way; the edits
    // that turn `text` into the result.
    static TextEdits rebase(QString base, const QString &text, const TextEdits &edits);

    // Both texts changed `base` at once: each side's edits where only that side changed; where
    // both changed the same stretch, everything either deleted goes and both insertions stay,
    // `first`'s before `second`'s (once when both inserted the same).
    static QString merge(const QString &base, const QString &first, const QString &second);
};
