#pragma once

#include "core/model/SharedEnds.h"
#include "core/model/TextEdit.h"

#include <optional>

// Working with lists of edits. A TextEdits list is applied in order, each edit in the code units
// of the text the ones before it left (as WorkspaceState reports them); edits found on one text
// (the matches of a search) are turned into such a list first.
namespace textediting {

// The text after the edits, or nothing when one of them does not fit. Edits that run forward
// through the text (the usual case) are applied in one pass.
std::optional<QString> applied(const QString &text, const TextEdits &edits);

// Whether the edits turn `from` into `to`. Checked without building the text after them when
// they run forward through it.
bool leadsTo(const QString &from, const TextEdits &edits, const QString &to);

// Edits found on one text, in ascending order and apart (none starts before the one before it
// ends), as a list applied in order.
TextEdits inOrder(const TextEdits &onOneText);

// The other way round: the edits as ranges of the text before the first one, when each starts at
// or after the end of what the one before it inserted; nothing otherwise.
std::optional<TextEdits> onOneText(const TextEdits &inOrder);

// What the text after the edits shares with the text of `size` units before them, at its start
// and at its end.
SharedEnds sharedEnds(qsizetype size, const TextEdits &edits);

// The smallest edit that turns `before` into `after` whose ends are Character boundaries of both
// texts: a Character is replaced whole or not at all.
TextEdit changedRange(const QString &before, const QString &after);

} // namespace textediting
