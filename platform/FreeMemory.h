#pragma once

#include <QtGlobal>

// Memory freed after a large text changed goes back to the system. glibc returns only the top of
// its heap by itself: a stream of edits to a long document (each revision a copy of the text,
// freed a moment later between smaller allocations that stay) leaves most of the heap free yet
// resident, hundreds of megabytes after a few hundred edits. Trimming it takes milliseconds, so it
// runs on a background thread, once changes pause and every few seconds while they go on, and
// only when more is free than the document's edits reuse.
namespace freememory {

// Call from the GUI thread whenever a text or structure of the document changed. Up to `reserve`
// bytes of freed memory stay with the allocator: what the next edits of the document take again
// (a release below that would only make them fault the same pages in anew).
void afterChange(qint64 reserve);

// How long changes must pause, and how long at most between two releases while they go on.
void setIntervals(int quietMs, int longestMs);
// Releases started so far (for tests).
qint64 releases();

} // namespace freememory
