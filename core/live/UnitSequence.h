#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The units of a shared document (every UTF-16 code unit ever inserted, deleted ones as marks) in
// document order, held as spans: units of one session with consecutive numbers, typed together,
// each after the one before it. The spans lie in chunks of at most a hundred or so, each with its
// counts at hand, and every span start is found by its session and number, so finding a unit,
// placing an insert and marking a deletion cost the chunk count and one chunk, never the units.
class UnitSequence
{
public:
    static constexpr quint16 headSite = 0xFFFF; // the origin of units typed at the start

    struct Span
    {
        quint32 seq = 0; // the first unit's number
        quint32 count = 0;
        quint32 ts = 0;
        quint32 originSeq = 0; // the first unit's origin; every later one follows the one before
        quint16 site = 0;
        quint16 originSite = headSite;
        bool deleted = false;

        quint64 end() const { return quint64(seq) + count; }
        // `next` continues this span: the same typing, the next numbers, each after the last.
        bool continuedBy(const Span &next) const
        {
            return next.site == site && next.ts == ts && next.deleted == deleted
                && quint64(next.seq) == end() && next.originSite == site
                && next.originSeq == seq + count - 1;
        }
    };
    struct Unit
    {
        quint16 site;
        quint32 seq;
    };
    // Whether a span already there goes before a new one typed after the same unit.
    using GoesFirst = std::function<bool(const Span &there)>;

    // `baseUnits` units of session 0, numbered from 1, as one span.
    explicit UnitSequence(quint32 baseUnits = 0);
    UnitSequence(UnitSequence &&) noexcept = default;
    UnitSequence &operator=(UnitSequence &&) noexcept = default;

    qint64 visible() const { return m_visible; }
    qint64 units() const { return m_units; }
    std::size_t spanCount() const;
    // Bytes held, roughly.
    std::size_t memoryUse() const;

    // How many units of `site` numbered [seq, seq + count) are held; of them, how many deleted.
    quint64 held(quint16 site, quint32 seq, quint64 count, quint64 *deleted = nullptr) const;
    bool holds(quint16 site, quint32 seq) const { return held(site, seq, 1) == 1; }
    // From `seq` on, at most `limit` units of `site`: how many in a row are held (with
    // `isHeld` false: how many in a row are not).
    quint64 stretch(quint16 site, quint32 seq, quint64 limit, bool isHeld) const;
    // The unit at a visible offset in 0 … visible() − 1.
    Unit visibleUnit(qint64 offset) const;

    // Places a span none of whose units are held yet: right after its origin (which must be
    // held, or be the head), behind every span there that goes first. The visible offset of its
    // first unit.
    qint64 integrate(const Span &span, const GoesFirst &goesFirst);
    // Marks the held units of `site` numbered [seq, seq + count) deleted; `removed(offset, n)`
    // for each stretch of them that was visible, at its offset when it goes (in document order
    // within one span, so a caller that removes each stretch at once stays in step).
    void erase(quint16 site, quint32 seq, quint64 count,
               const std::function<void(qint64 offset, qint64 n)> &removed);
    // Marks the visible units [offset, offset + count) deleted; `named(site, seq, n)` for each
    // stretch of them, in document order.
    void eraseVisible(qint64 offset, qint64 count,
                      const std::function<void(quint16 site, quint32 seq, quint32 n)> &named);

    // Every span in document order; adjacent spans that continue each other are joined first.
    void forEach(const std::function<void(const Span &)> &visit) const;

private:
    struct Chunk
    {
        std::vector<Span> spans;
        qint64 visible = 0;
        std::size_t at = 0; // its index in m_chunks
    };
    struct Place
    {
        std::size_t chunk;
        std::size_t span;
    };

    Chunk &chunk(std::size_t i) const { return *m_chunks[i]; }
    Span &spanAt(Place p) const { return m_chunks[p.chunk]->spans[p.span]; }
    std::optional<Place> locate(quint16 site, quint32 seq) const;
    // The first span start of `site` after `seq`, if any.
    std::optional<quint32> nextStart(quint16 site, quint32 seq) const;
    qint64 offsetOf(Place p) const;
    // Splits the span at `p` before its unit `k` (0 < k < count).
    void split(Place p, quint32 k);
    // Makes the units [seq, seq + n) of the span holding `seq` a span of their own.
    Place isolate(quint16 site, quint32 seq, quint32 n);
    void index(const Span &span, Chunk *holder);
    void unindex(const Span &span);
    void splitChunkIfFull(std::size_t c);
    void renumberFrom(std::size_t c);
    // Joins the span at `p` with its neighbours in the chunk where they continue each other.
    void joinAround(Place p);

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    // Per session, sorted: where each of its spans starts, and the chunk that holds it. A
    // session's new spans mostly come last, so this grows at its end.
    using Start = std::pair<quint32, Chunk *>;
    std::vector<std::vector<Start>> m_starts;
    static std::vector<Start>::const_iterator after(const std::vector<Start> &starts, quint32 seq);
    qint64 m_visible = 0;
    qint64 m_units = 0;
};
