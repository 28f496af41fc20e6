/*
 * Keeps every unit of a shared document, deleted ones marked, as spans inside chunks with
 * per-chunk visible counts, and keeps an index per session of where each span starts and which
 * chunk holds it. locate finds a unit by looking up the last span start at or before it in that
 * index and scanning the one chunk it names; Place coordinates come from each chunk's at. The
 * index has to follow every change: split and integrate index new spans, joinAround unindexes
 * merged ones, and splitChunkIfFull re-points the moved spans and renumbers the chunks after it.
 * Because splits can move spans to a new chunk, a Place is stale after any split and callers
 * locate again.
 */
#include "core/live/UnitSequence.h"

#include <limits>

namespace {

// A chunk is split in halves when it reaches twice this many spans.
constexpr std::size_t chunkSpans = 64;

} // namespace

UnitSequence::UnitSequence(quint32 baseUnits)
{
    // There is always at least one chunk, so integrate has somewhere to insert even into an empty
    // sequence.
    m_chunks.push_back(std::make_unique<Chunk>());
    if (baseUnits == 0)
        return;
    Span base;
    base.seq = 1;
    base.count = baseUnits;
    m_chunks[0]->spans.push_back(base);
    m_chunks[0]->visible = baseUnits;
    index(base, m_chunks[0].get());
    m_visible = m_units = baseUnits;
}

std::size_t UnitSequence::spanCount() const
{
    std::size_t n = 0;
    for (const auto &c : m_chunks)
        n += c->spans.size();
    return n;
}

std::size_t UnitSequence::memoryUse() const
{
    // One pointer per slot of m_chunks, plus each chunk and its spans and each session's start
    // list.
    std::size_t bytes = m_chunks.capacity() * sizeof(void *);
    for (const auto &c : m_chunks)
        bytes += sizeof(Chunk) + c->spans.capacity() * sizeof(Span);
    for (const auto &starts : m_starts)
        bytes += sizeof(starts) + starts.capacity() * sizeof(Start);
    return bytes;
}

std::vector<UnitSequence::Start>::const_iterator
UnitSequence::after(const std::vector<Start> &starts, quint32 seq)
{
    // The first start after seq; the one before it, if any, is the last start at or before seq.
    return std::upper_bound(starts.cbegin(), starts.cend(), seq,
                            [](quint32 s, const Start &start) { return s < start.first; });
}

void UnitSequence::index(const Span &span, Chunk *holder)
{
    if (span.site >= m_starts.size())
        m_starts.resize(std::size_t(span.site) + 1);
    std::vector<Start> &starts = m_starts[span.site];
    // The common case of a session's spans arriving in order appends without searching.
    if (starts.empty() || starts.back().first < span.seq) {
        starts.emplace_back(span.seq, holder);
        return;
    }
    const auto it = after(starts, span.seq);
    // A start already present at this number is re-pointed to holder; this is how spans moved to a
    // new chunk keep being found.
    if (it != starts.cbegin() && std::prev(it)->first == span.seq)
        starts[std::size_t(std::prev(it) - starts.cbegin())].second = holder;
    else
        starts.insert(it, Start {span.seq, holder});
}

void UnitSequence::unindex(const Span &span)
{
    std::vector<Start> &starts = m_starts[span.site];
    const auto it = after(starts, span.seq);
    // Every span being removed from a chunk was indexed when it got there.
    Q_ASSERT(it != starts.cbegin() && std::prev(it)->first == span.seq);
    starts.erase(std::prev(it));
}

std::optional<UnitSequence::Place> UnitSequence::locate(quint16 site, quint32 seq) const
{
    if (site >= m_starts.size())
        return std::nullopt;
    const auto &starts = m_starts[site];
    auto it = after(starts, seq);
    if (it == starts.cbegin())
        return std::nullopt;
    --it;
    const Chunk &holder = *it->second;
    for (std::size_t i = 0; i < holder.spans.size(); ++i) {
        const Span &s = holder.spans[i];
        // The start only names a span; seq is held when it falls inside that span's count,
        // otherwise it lies in a gap after it.
        if (s.site == site && s.seq == it->first)
            return seq - s.seq < s.count ? std::optional(Place {holder.at, i}) : std::nullopt;
    }
    // The index always names the chunk holding the span, so the scan finds it.
    Q_UNREACHABLE();
    return std::nullopt;
}

std::optional<quint32> UnitSequence::nextStart(quint16 site, quint32 seq) const
{
    if (site >= m_starts.size())
        return std::nullopt;
    const auto it = after(m_starts[site], seq);
    if (it == m_starts[site].cend())
        return std::nullopt;
    return it->first;
}

quint64 UnitSequence::held(quint16 site, quint32 seq, quint64 count, quint64 *deleted) const
{
    quint64 found = 0;
    quint64 at = seq;
    const quint64 end = at + count;
    // at is 64-bit so seq + count cannot wrap, and numbers past the 32-bit range are never looked
    // up.
    while (at < end && at <= std::numeric_limits<quint32>::max()) {
        if (const auto p = locate(site, quint32(at))) {
            const Span &s = spanAt(*p);
            const quint64 n = std::min<quint64>(s.end(), end) - at;
            found += n;
            if (deleted && s.deleted)
                *deleted += n;
            // Gaps jump to the next span start. Example: spans [1, 4) and [10, 12) of a session
            // give held(site, 0, 12) = 3 + 2 = 5.
            at += n;
        } else {
            const auto next = nextStart(site, quint32(at));
            if (!next)
                break;
            at = *next;
        }
    }
    return found;
}

quint64 UnitSequence::stretch(quint16 site, quint32 seq, quint64 limit, bool isHeld) const
{
    // Capped at 2³² so the 32-bit lookups of at never wrap.
    const quint64 end
        = std::min<quint64>(quint64(seq) + limit, quint64(std::numeric_limits<quint32>::max()) + 1);
    quint64 at = seq;
    while (at < end) {
        const auto p = locate(site, quint32(at));
        // Not held: the run is everything up to the next span start, or up to end when there is
        // none, found in one step.
        if (!isHeld) {
            if (p)
                break;
            const auto next = nextStart(site, quint32(at));
            at = next ? std::min<quint64>(*next, end) : end;
            break;
        }
        if (!p)
            break;
        // Held: hop from span end to span end while the next unit is held.
        at = std::min(spanAt(*p).end(), end);
    }
    return at - seq;
}

UnitSequence::Unit UnitSequence::visibleUnit(qint64 offset) const
{
    for (const auto &c : m_chunks) {
        // Whole chunks are skipped by their visible count, so only one chunk's spans are scanned;
        // offset must be below visible().
        if (offset >= c->visible) {
            offset -= c->visible;
            continue;
        }
        for (const Span &s : c->spans) {
            if (s.deleted)
                continue;
            if (offset < s.count)
                return {s.site, s.seq + quint32(offset)};
            offset -= s.count;
        }
    }
    Q_UNREACHABLE();
    return {headSite, 0};
}

qint64 UnitSequence::offsetOf(Place p) const
{
    qint64 offset = 0;
    for (std::size_t c = 0; c < p.chunk; ++c)
        offset += m_chunks[c]->visible;
    const auto &spans = m_chunks[p.chunk]->spans;
    for (std::size_t i = 0; i < p.span; ++i)
        offset += spans[i].deleted ? 0 : spans[i].count;
    return offset;
}

void UnitSequence::split(Place p, quint32 k)
{
    Chunk &c = chunk(p.chunk);
    Span &head = c.spans[p.span];
    Span tail = head;
    tail.seq = head.seq + k;
    tail.count = head.count - k;
    // The tail's first unit follows the head's last, so the two still continue each other and
    // joinAround can put them back together.
    tail.originSite = head.site;
    tail.originSeq = tail.seq - 1;
    head.count = k;
    c.spans.insert(c.spans.begin() + qsizetype(p.span) + 1, tail);
    index(tail, &c);
    // May move the tail, or even the head, to a new chunk; p is not valid after this.
    splitChunkIfFull(p.chunk);
}

UnitSequence::Place UnitSequence::isolate(quint16 site, quint32 seq, quint32 n)
{
    // Requires seq to be held. Example: a span numbered 1 … 10 and isolate(seq 4, n 3) splits at
    // 4, then at 7, and returns the span 4 … 6.
    Place p = *locate(site, seq);
    if (const quint32 k = seq - spanAt(p).seq; k > 0) {
        split(p, k);
        // Located again because the split may have moved the span to a new chunk.
        p = *locate(site, seq);
    }
    if (n < spanAt(p).count) {
        split(p, n);
        p = *locate(site, seq);
    }
    return p;
}

void UnitSequence::splitChunkIfFull(std::size_t c)
{
    Chunk &full = chunk(c);
    // At 128 spans the upper 64 go to a new chunk placed right after this one.
    if (full.spans.size() < 2 * chunkSpans)
        return;
    auto upper = std::make_unique<Chunk>();
    upper->spans.assign(full.spans.begin() + qsizetype(chunkSpans), full.spans.end());
    full.spans.resize(chunkSpans);
    for (const Span &s : upper->spans) {
        // The moved spans' starts already exist, so index re-points them to the new chunk.
        index(s, upper.get());
        if (!s.deleted)
            upper->visible += s.count;
    }
    full.visible -= upper->visible;
    m_chunks.insert(m_chunks.begin() + qsizetype(c) + 1, std::move(upper));
    // Every later chunk moved up by one, and locate builds Places from at.
    renumberFrom(c + 1);
}

void UnitSequence::renumberFrom(std::size_t c)
{
    for (; c < m_chunks.size(); ++c)
        m_chunks[c]->at = c;
}

void UnitSequence::joinAround(Place p)
{
    std::vector<Span> &spans = chunk(p.chunk).spans;
    // The following span is joined first, so p still names this span when the previous one is
    // checked; joins never cross chunks.
    if (p.span + 1 < spans.size() && spans[p.span].continuedBy(spans[p.span + 1])) {
        unindex(spans[p.span + 1]);
        spans[p.span].count += spans[p.span + 1].count;
        spans.erase(spans.begin() + qsizetype(p.span) + 1);
    }
    if (p.span > 0 && spans[p.span - 1].continuedBy(spans[p.span])) {
        unindex(spans[p.span]);
        spans[p.span - 1].count += spans[p.span].count;
        spans.erase(spans.begin() + qsizetype(p.span));
    }
}

qint64 UnitSequence::integrate(const Span &span, const GoesFirst &goesFirst)
{
    Place at {0, 0};
    // The head's units come first, so those spans start the scan at the very beginning.
    if (span.originSite != headSite) {
        Place origin = *locate(span.originSite, span.originSeq);
        const quint32 k = span.originSeq - spanAt(origin).seq;
        // The origin unit must end its span so the new span can go directly after it; no split is
        // needed when it is already last.
        if (k + 1 < spanAt(origin).count) {
            split(origin, k + 1);
            origin = *locate(span.originSite, span.originSeq);
        }
        at = {origin.chunk, origin.span + 1};
    }
    // Behind every span there that goes first (and with it everything typed after it, which
    // goes first too).
    while (at.chunk < m_chunks.size()) {
        if (at.span >= chunk(at.chunk).spans.size()) {
            // Past the last chunk's last span the new span is appended there.
            if (at.chunk + 1 == m_chunks.size())
                break;
            // The end of one chunk and the start of the next are the same document place.
            at = {at.chunk + 1, 0};
            continue;
        }
        if (!goesFirst(spanAt(at)))
            break;
        ++at.span;
    }
    Chunk &holder = chunk(at.chunk);
    holder.spans.insert(holder.spans.begin() + qsizetype(at.span), span);
    index(span, &holder);
    if (!span.deleted) {
        holder.visible += span.count;
        m_visible += span.count;
    }
    m_units += span.count;
    // Taken before joinAround, which can merge the span into the one before and change its Place.
    const qint64 offset = offsetOf(at);
    joinAround(at);
    splitChunkIfFull(at.chunk);
    return offset;
}

void UnitSequence::erase(quint16 site, quint32 seq, quint64 count,
                         const std::function<void(qint64, qint64)> &removed)
{
    quint64 at = seq;
    const quint64 end = at + count;
    while (at < end) {
        const auto found = locate(site, quint32(at));
        // Numbers not held are skipped up to the next span start, or the erase ends when there is
        // none.
        if (!found) {
            const auto next = nextStart(site, quint32(at));
            if (!next)
                return;
            at = *next;
            continue;
        }
        const Span &s = spanAt(*found);
        const auto n = quint32(std::min<quint64>(s.end(), end) - at);
        // Already deleted units are not reported again.
        if (s.deleted) {
            at += n;
            continue;
        }
        const Place p = isolate(site, quint32(at), n);
        // Visible units before this stretch do not change when it is marked, so this is where it
        // sits until it goes; earlier stretches are already gone from the counts.
        const qint64 offset = offsetOf(p);
        spanAt(p).deleted = true;
        chunk(p.chunk).visible -= n;
        m_visible -= n;
        removed(offset, n);
        joinAround(p);
        at += n;
    }
}

void UnitSequence::eraseVisible(qint64 offset, qint64 count,
                                const std::function<void(quint16, quint32, quint32)> &named)
{
    // offset never advances: the units just marked drop out of visible offsets and the next ones
    // move down to it.
    while (count > 0) {
        const Unit first = visibleUnit(offset);
        const Span &s = spanAt(*locate(first.site, first.seq));
        // visibleUnit only returns units that are not deleted, so s is visible; n stops at its
        // end.
        const auto n = quint32(std::min<qint64>(s.end() - first.seq, count));
        const Place p = isolate(first.site, first.seq, n);
        spanAt(p).deleted = true;
        chunk(p.chunk).visible -= n;
        m_visible -= n;
        named(first.site, first.seq, n);
        joinAround(p);
        count -= n;
    }
}

void UnitSequence::forEach(const std::function<void(const Span &)> &visit) const
{
    std::optional<Span> run;
    for (const auto &c : m_chunks) {
        for (const Span &s : c->spans) {
            // Also joins spans that continue each other across chunk boundaries, which joinAround
            // never does.
            if (run && run->continuedBy(s)) {
                run->count += s.count;
                continue;
            }
            if (run)
                visit(*run);
            run = s;
        }
    }
    if (run)
        visit(*run);
}
