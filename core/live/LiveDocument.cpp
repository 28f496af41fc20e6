/*
 * Keeps a shared text as a sequence of units, each named by a session and a number within it, and
 * turns local edits into JSON changes and peers' changes or full states back into edits of the
 * held text. Local edits go through change or changeSeen, which update m_units and splice m_text
 * in the same step. receive checks the epoch, applies a change or parks it until the units it
 * names arrive, and retries parked ones after each success. merge folds in a peer's whole state,
 * and view and follow track what one reader shows so its edits can be mapped to units. The site
 * list starts with the empty name and this session's name, so index 1 means this session
 * throughout.
 */
#include "core/live/LiveDocument.h"

#include "core/live/TextMerge.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <limits>
#include <map>

using namespace Qt::StringLiterals;
using Span = UnitSequence::Span;

namespace {

// Replaces units of a text that others may hold too (each revision goes on to the workspace and
// the views). A shared text is copied once at its new size: an insert into it would give the copy
// room to grow to twice the size, a block that outlives it between smaller allocations.
void replaceUnits(QString &text, qsizetype at, qsizetype removed, QStringView inserted)
{
    // Only a buffer nobody else holds is edited in place; replacing in a shared one would first
    // detach it into a full copy.
    if (text.isDetached()) {
        text.replace(at, removed, inserted.toString());
        return;
    }
    // The result is reserved at its exact final size: a text of 10 units with 2 removed and 3
    // inserted gets room for 11.
    QString result;
    result.reserve(text.size() - removed + inserted.size());
    result.append(QStringView(text).first(at))
        .append(inserted)
        .append(QStringView(text).sliced(at + removed));
    text = result;
}

// headSite as an origin site marks a unit placed at the very start; runs() writes it as null.
constexpr quint16 headSite = UnitSequence::headSite;
// What a peer may make this device hold: beyond it a change or state is refused (a document
// this size no longer fits into one frame anyway).
constexpr qint64 maxItems = qint64(64) * 1024 * 1024;
// Changes that wait for what they build on; beyond this the oldest go (a full state makes up for
// them).
constexpr std::size_t maxWaiting = 4096;
// Sequence numbers and timestamps are 32-bit; the checks below add in 64 bits and compare against
// this, so a sum can never wrap.
constexpr quint64 maxSeq = std::numeric_limits<quint32>::max();

// Keeps the first 32 hex digits, that is 16 bytes of the SHA-256 digest; used for epochs and for
// digest().
QString hashOf(const QByteArray &bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

// JSON numbers arrive as doubles; only whole values from 0 to maxSeq pass. 3.5 fails because it
// differs from its truncation 3, -1 and 2^32 fail the range, and a missing entry is not a double.
std::optional<quint32> unsigned32(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (d < 0 || d > double(maxSeq) || d != double(qint64(d)))
        return std::nullopt;
    return quint32(qint64(d));
}

// A name as the compact JSON writer spells it, when that needs no escapes.
bool appendPlainString(QByteArray &out, const QString &text)
{
    // Gives up on any unit outside printable ASCII, a quote or a backslash, leaving out half
    // written; the caller then throws away the whole buffer.
    out += '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e || u == u'"' || u == u'\\')
            return false;
        out += char(u);
    }
    out += '"';
    return true;
}

// Stretches [seq, seq + count) of one session, sorted, with where each starts in some text.
struct Located
{
    quint32 seq;
    quint32 count;
    qsizetype at;
};

const Located *find(const std::vector<Located> &list, quint32 seq)
{
    // upper_bound finds the first stretch starting after seq, and the one before it is the only
    // one that can hold seq. With stretches {10, 5} and {20, 3}, seq 13 lands in the first (13 -
    // 10 < 5) while seq 16 finds nothing.
    auto it = std::upper_bound(list.cbegin(), list.cend(), seq,
                               [](quint32 s, const Located &l) { return s < l.seq; });
    if (it == list.cbegin())
        return nullptr;
    --it;
    return seq - it->seq < it->count ? &*it : nullptr;
}

// Disjoint stretches [from, to) of numbers, found by any number inside.
class Ranges
{
public:
    // Ranges are half-open: after adding [5, 10), overlaps(8, 12) is true through the stretch
    // before 8, but overlaps(10, 12) is false.
    bool overlaps(quint64 from, quint64 to) const
    {
        auto it = m_ranges.upper_bound(from);
        if (it != m_ranges.end() && it->first < to)
            return true;
        return it != m_ranges.begin() && std::prev(it)->second > from;
    }
    // False when it overlaps one added before.
    bool add(quint64 from, quint64 to)
    {
        if (overlaps(from, to))
            return false;
        m_ranges.emplace(from, to);
        return true;
    }
    // How many numbers of [from, to) the stretches hold.
    quint64 covered(quint64 from, quint64 to) const
    {
        // Sums each stretch's part inside [from, to), starting from the one that may begin before
        // from: with [0, 4) and [6, 10), covered(2, 8) is 2 + 2 = 4.
        quint64 n = 0;
        auto it = m_ranges.upper_bound(from);
        if (it != m_ranges.begin())
            --it;
        for (; it != m_ranges.end() && it->first < to; ++it) {
            if (it->second > from)
                n += std::min(it->second, to) - std::max(it->first, from);
        }
        return n;
    }

private:
    std::map<quint64, quint64> m_ranges;
};

} // namespace

// The epoch is derived from the base text alone, so devices starting from the same text agree on
// it without talking.
LiveDocument::LiveDocument(const QString &site, const QString &baseText)
    : m_epoch(epochFor(baseText))
    , m_common(baseText)
    , m_sites {QString(), site}
    , m_units(quint32(baseText.size()))
    , m_text(baseText)
{
}

// Builds a document from a peer's state by merging it into an empty one; a state without an epoch,
// or one that merge refuses, yields nothing.
std::optional<LiveDocument> LiveDocument::fromState(const QString &site, const QJsonObject &state,
                                                    const QString &text)
{
    LiveDocument document;
    document.m_sites = {QString(), site};
    // Taking the state's own epoch makes the epoch check inside merge pass.
    document.m_epoch = epochOf(state);
    if (document.m_epoch.isEmpty())
        return std::nullopt;
    if (document.merge(state, text).outcome != Outcome::Applied)
        return std::nullopt;
    // The merged text becomes the common text, as the base text does in the constructor.
    document.m_common = document.m_text;
    return document;
}

QString LiveDocument::epochOf(const QJsonObject &changeOrState)
{
    return changeOrState.value("epoch"_L1).toString();
}

QString LiveDocument::epochFor(const QString &text)
{
    return hashOf(text.toUtf8());
}

QString LiveDocument::nextEpoch() const
{
    // Chains the current epoch with the current text, so every peer calling next on the same text
    // and epoch reaches the same new epoch, and it differs from the epoch that text alone would
    // give.
    return hashOf(m_epoch.toLatin1() + m_text.toUtf8());
}

LiveDocument LiveDocument::next(const QString &site) const
{
    // A text of its own size: the one held here may have room left from a long history.
    LiveDocument document(site, QString(m_text.constData(), m_text.size()));
    document.m_epoch = nextEpoch();
    return document;
}

std::size_t LiveDocument::memoryUse() const
{
    // Text capacity counts two bytes per UTF-16 unit; the common text is counted only while it
    // does not share the text's buffer.
    return sizeof(*this) + m_units.memoryUse() + std::size_t(m_text.capacity()) * 2
        + (m_common.isSharedWith(m_text) ? 0 : std::size_t(m_common.capacity()) * 2);
}

// Unknown names are appended, so the index a name gets depends on the order it was met here;
// names, not indices, are what goes into changes and states.
quint16 LiveDocument::siteIndex(const QString &name)
{
    const qsizetype index = m_sites.indexOf(name);
    if (index >= 0)
        return quint16(index);
    m_sites.append(name);
    return quint16(m_sites.size() - 1);
}

// Looks a name up without adding it, so checks of a change that ends up refused or waiting leave
// the site list as it was.
std::optional<quint16> LiveDocument::knownSite(const QString &name) const
{
    const qsizetype index = m_sites.indexOf(name);
    if (index < 0)
        return std::nullopt;
    return quint16(index);
}

bool LiveDocument::goesFirst(const Span &there, quint32 ts, quint16 site) const
{
    // Decides the order of inserts placed after the same origin: a later timestamp goes first, and
    // equal timestamps go by the greater site name, which every peer compares alike whatever index
    // it holds.
    if (there.ts != ts)
        return there.ts > ts;
    return m_sites.at(there.site) > m_sites.at(site);
}

// Applies edits in order, each position counting in the text left by the edits before it, and
// packs them into as few changes as possible; it stops at the first edit that does not fit the
// text or would run sequence numbers past 32 bits.
std::vector<LiveDocument::Change> LiveDocument::change(const TextEdits &edits, const QString *after)
{
    std::vector<Change> changes;
    QJsonArray deleted;
    QJsonArray inserts;
    qsizetype carried = 0;
    // The numbers of units the change being built brings itself: a peer that checks every name
    // before it applies anything would wait for them forever.
    quint32 groupStart = m_nextSeq;
    // Emits the edits gathered so far as one change, with del and ins only when they have entries,
    // and carried telling how many edits it holds.
    auto close = [&] {
        if (carried == 0)
            return;
        QJsonObject change {{"epoch"_L1, m_epoch}, {"site"_L1, site()}};
        if (!deleted.isEmpty())
            change.insert("del"_L1, deleted);
        if (!inserts.isEmpty())
            change.insert("ins"_L1, inserts);
        changes.push_back({change, carried});
        deleted = {};
        inserts = {};
        carried = 0;
    };
    qsizetype size = m_text.size();
    qsizetype made = 0;
    for (const TextEdit &edit : edits) {
        if (!edit.fits(size) || quint64(m_nextSeq) + quint64(edit.inserted.size()) > maxSeq)
            break;
        const quint32 editStart = m_nextSeq;
        bool namesGroup = false;
        QJsonArray runs;
        // The erase reports each stretch of removed units by site and number; with groupStart 100,
        // a run of this session's units 95 to 104 reaches 105 > 100 and so names units the open
        // change brings.
        m_units.eraseVisible(edit.position, edit.removed, [&](quint16 s, quint32 seq, quint32 n) {
            namesGroup = namesGroup || (s == 1 && seq + n > groupStart);
            runs.append(QJsonArray {m_sites.at(s), qint64(seq), qint64(n)});
        });
        // The weight grows by every unit removed and every unit inserted; recount derives the same
        // total from the spans.
        m_weight += edit.removed;
        std::optional<QJsonObject> insert;
        if (!edit.inserted.isEmpty()) {
            std::optional<UnitSequence::Unit> origin;
            // The origin is the visible unit just before the position; an insert at position 0 has
            // none and goes to the start.
            if (edit.position > 0) {
                origin = m_units.visibleUnit(edit.position - 1);
                namesGroup = namesGroup || (origin->site == 1 && origin->seq >= groupStart);
            }
            insert = insertOwn(edit.inserted, origin).first;
        }
        // Without a text after the edits, the held text is spliced per edit here, after the units
        // used the positions of the old text.
        if (!after)
            replaceUnits(m_text, edit.position, edit.removed, edit.inserted);
        size += edit.inserted.size() - edit.removed;
        ++made;
        // An edit that names units of the open change starts a new one, so each change names only
        // units from changes emitted before it.
        if (namesGroup) {
            close();
            groupStart = editStart;
        }
        for (const QJsonValue &run : std::as_const(runs))
            deleted.append(run);
        if (insert)
            inserts.append(*insert);
        ++carried;
    }
    close();
    // When every edit was made and the text given has the size they lead to, it is taken as is;
    // otherwise only the edits made are spliced into the held text.
    if (after && made == edits.size() && after->size() == size) {
        m_text = *after;
    } else if (after) {
        for (qsizetype k = 0; k < made; ++k)
            replaceUnits(m_text, edits[k].position, edits[k].removed, edits[k].inserted);
    }
    return changes;
}

// Numbers the new units from m_nextSeq and stamps them with a clock tick; returns the change's
// insert entry with the visible offset where the units landed.
std::pair<QJsonObject, qint64> LiveDocument::insertOwn(const QString &text,
                                                       std::optional<UnitSequence::Unit> origin)
{
    Span span;
    span.seq = m_nextSeq;
    span.count = quint32(text.size());
    // Later than anything known here: nothing is skipped, it lands right after its origin.
    span.ts = ++m_clock;
    span.site = 1;
    QJsonObject insert {
        {"ts"_L1, qint64(span.ts)}, {"seq"_L1, qint64(span.seq)}, {"text"_L1, text}};
    // The origin goes into the insert by site name and number, since indices differ between
    // devices.
    if (origin) {
        span.originSite = origin->site;
        span.originSeq = origin->seq;
        insert.insert("after"_L1, QJsonArray {m_sites.at(origin->site), qint64(origin->seq)});
    }
    const qint64 offset = m_units.integrate(
        span, [&](const Span &there) { return goesFirst(there, span.ts, span.site); });
    // Advancing the next number by the count keeps this session's numbers from being used twice.
    m_nextSeq += span.count;
    m_weight += span.count;
    return {insert, offset};
}

std::optional<QJsonObject> LiveDocument::change(const QString &newText)
{
    if (newText == m_text)
        return std::nullopt;
    // The edits of a diff lie apart and come last first: none names a unit another brought.
    const std::vector<Change> changes = change(TextMerge::edits(m_text, newText));
    // Empty when the texts are equal or the first edit could not be made.
    if (changes.empty())
        return std::nullopt;
    Q_ASSERT(changes.size() == 1);
    return changes.front().change;
}

LiveDocument::Outcome LiveDocument::receive(const QJsonObject &change, TextEdits *edits)
{
    // A change made against another epoch is neither applied nor parked.
    if (epochOf(change) != m_epoch)
        return Outcome::Foreign;
    const Outcome outcome = apply(change, edits);
    if (outcome == Outcome::Waiting) {
        // The queue is capped by dropping its oldest entry; a later full state can make up for
        // what it lost.
        if (m_waiting.size() >= maxWaiting)
            m_waiting.erase(m_waiting.begin());
        m_waiting.push_back(change);
    } else if (outcome == Outcome::Applied) {
        // Units just applied may be what parked changes wait for; their edits follow this change's
        // in edits.
        applyWaiting(edits);
    }
    return outcome;
}

// Checks the whole change before touching anything, so an Invalid or Waiting change leaves the
// document as it was; only then does it insert and delete.
LiveDocument::Outcome LiveDocument::apply(const QJsonObject &change, TextEdits *edits)
{
    struct Deletion
    {
        QString site;
        quint32 seq;
        quint32 count;
    };
    struct Insertion
    {
        quint32 ts;
        quint32 seq;
        QString text;
        std::optional<std::pair<QString, quint32>> after;
    };
    qint64 total = 0;
    std::vector<Deletion> deletions;
    for (const QJsonValue &value : change.value("del"_L1).toArray()) {
        const QJsonArray entry = value.toArray();
        const auto seq = unsigned32(entry.at(1));
        const auto count = unsigned32(entry.at(2));
        // A run must hold three entries with a nonzero count, and its last number must fit 32
        // bits: seq 4294967295 with count 1 reaches exactly maxSeq + 1 and passes.
        if (entry.size() != 3 || !entry.at(0).isString() || !seq || !count || *count == 0
            || quint64(*seq) + *count > maxSeq + 1 || (total += *count) > maxItems)
            return Outcome::Invalid;
        deletions.push_back({entry.at(0).toString(), *seq, *count});
    }
    const QString siteName = change.value("site"_L1).toString();
    std::vector<Insertion> insertions;
    for (const QJsonValue &value : change.value("ins"_L1).toArray()) {
        const QJsonObject o = value.toObject();
        const auto ts = unsigned32(o.value("ts"_L1));
        const auto seq = unsigned32(o.value("seq"_L1));
        const QString text = o.value("text"_L1).toString();
        // A zero timestamp, empty text or empty site name is refused; an empty name would match
        // index 0, the empty name at the head of the site list.
        if (!ts || !seq || *ts == 0 || siteName.isEmpty() || text.isEmpty()
            || quint64(*seq) + quint64(text.size()) > maxSeq + 1
            || (total += text.size()) > maxItems)
            return Outcome::Invalid;
        Insertion insertion {*ts, *seq, text, std::nullopt};
        if (o.contains("after"_L1)) {
            const QJsonArray after = o.value("after"_L1).toArray();
            const auto originSeq = unsigned32(after.at(1));
            if (after.size() != 2 || !after.at(0).isString() || !originSeq)
                return Outcome::Invalid;
            insertion.after = std::pair {after.at(0).toString(), *originSeq};
        }
        insertions.push_back(insertion);
    }
    // Refuses a change that would take the units held past maxItems, and refuses once the site
    // list comes within two of headSite, the index that marks the start as origin.
    if (m_units.units() + total > maxItems || m_sites.size() + 2 >= qsizetype(headSite))
        return Outcome::Invalid;

    // What the change brings that is not here yet: whole insertions, none overlapping another.
    const auto site = knownSite(siteName);
    std::vector<const Insertion *> fresh;
    Ranges brought;
    for (const Insertion &insertion : insertions) {
        const quint64 size = quint64(insertion.text.size());
        // A site not known here holds none of these units.
        const quint64 there = site ? m_units.held(*site, insertion.seq, size) : 0;
        // An insertion held in full was applied before, so a change received twice inserts once.
        if (there == size)
            continue; // here already
        // An insertion held only in part, or one overlapping another of the same change, is
        // refused.
        if (there > 0 || !brought.add(insertion.seq, insertion.seq + size))
            return Outcome::Invalid;
        fresh.push_back(&insertion);
    }
    // Every unit it names must be here, or come with it (an origin before the unit it carries).
    Ranges earlier;
    for (const Insertion *insertion : fresh) {
        if (insertion->after) {
            const auto &[originName, originSeq] = *insertion->after;
            const auto originSite = knownSite(originName);
            // An origin is satisfied by a unit of this session brought by an earlier insertion of
            // the same change, or by a unit held here; anything else makes the change wait.
            const bool comes
                = originName == siteName && earlier.overlaps(originSeq, quint64(originSeq) + 1);
            if (!comes && (!originSite || !m_units.holds(*originSite, originSeq)))
                return Outcome::Waiting;
        }
        earlier.add(insertion->seq, insertion->seq + quint64(insertion->text.size()));
    }
    for (const Deletion &d : deletions) {
        const auto s = knownSite(d.site);
        const quint64 end = quint64(d.seq) + d.count;
        const quint64 here = s ? m_units.held(*s, d.seq, d.count) : 0;
        // A deletion may name units the change itself brings; held and brought units together must
        // cover its whole count, else the change waits.
        const quint64 coming = d.site == siteName ? brought.covered(d.seq, end) : 0;
        if (here + coming < d.count)
            return Outcome::Waiting;
    }

    // The author's name is added only when it brings something, so a change with only deletions
    // does not grow the site list.
    const quint16 from = fresh.empty() ? 0 : siteIndex(siteName);
    for (const Insertion *insertion : fresh) {
        Span span;
        span.seq = insertion->seq;
        span.count = quint32(insertion->text.size());
        span.ts = insertion->ts;
        span.site = from;
        if (insertion->after) {
            span.originSite = siteIndex(insertion->after->first);
            span.originSeq = insertion->after->second;
        }
        // Each insertion lands where the unit sequence places it, and the held text is spliced at
        // that same visible offset.
        const qint64 offset = m_units.integrate(
            span, [&](const Span &there) { return goesFirst(there, span.ts, span.site); });
        replaceUnits(m_text, offset, 0, insertion->text);
        if (edits)
            edits->append({offset, 0, insertion->text});
        // Raising the clock to every timestamp seen keeps this session's next insert later than
        // anything known here.
        m_clock = std::max(m_clock, span.ts);
        m_weight += span.count;
        // A change under this session's own name advances the next number past its units, so they
        // are never numbered again.
        if (from == 1)
            m_nextSeq = std::max<quint64>(m_nextSeq, span.end());
    }
    for (const Deletion &d : deletions) {
        // The callback reports each visible stretch removed, with its offset in the held text.
        m_units.erase(siteIndex(d.site), d.seq, d.count, [&](qint64 offset, qint64 n) {
            replaceUnits(m_text, offset, n, {});
            m_weight += n;
            if (!edits)
                return;
            // A removal at the offset where the last removal ended joins that edit: deleting 3
            // units at 5 and then 2 more at 5 gives one edit removing 5 units at 5.
            if (!edits->isEmpty() && edits->back().position == offset
                && edits->back().inserted.isEmpty())
                edits->back().removed += n;
            else
                edits->append({offset, n, QString()});
        });
    }
    return Outcome::Applied;
}

void LiveDocument::applyWaiting(TextEdits *edits)
{
    bool progress = true;
    while (progress && !m_waiting.empty()) {
        progress = false;
        // Repeats passes over the queue until a pass applies nothing; i does not advance when an
        // entry is erased, since the next entry moves into its place.
        for (std::size_t i = 0; i < m_waiting.size();) {
            const Outcome outcome = apply(m_waiting[i], edits);
            if (outcome == Outcome::Waiting) {
                ++i;
                continue;
            }
            m_waiting.erase(m_waiting.begin() + qsizetype(i));
            // Refused entries are dropped too, but only an applied one can let another apply.
            progress = progress || outcome == Outcome::Applied;
        }
    }
}

namespace {

using ViewRanges = std::map<quint64, quint64>;

// Whether a number lies inside one of a site's ranges; a site with no entry has none.
bool inRanges(const std::vector<ViewRanges> &perSite, quint16 site, quint64 at)
{
    if (site >= perSite.size())
        return false;
    const ViewRanges &ranges = perSite[site];
    auto it = ranges.upper_bound(at);
    return it != ranges.begin() && std::prev(it)->second > at;
}

// The first number after `at` where being inside the ranges may change.
quint64 nextBoundary(const std::vector<ViewRanges> &perSite, quint16 site, quint64 at, quint64 end)
{
    // With ranges [3, 7): at 1 gives 3, at 4 gives 7, and at 8 gives end.
    if (site >= perSite.size())
        return end;
    const ViewRanges &ranges = perSite[site];
    auto it = ranges.upper_bound(at);
    if (it != ranges.begin() && std::prev(it)->second > at)
        return std::min(std::prev(it)->second, end);
    return it == ranges.end() ? end : std::min(it->first, end);
}

void addRange(std::vector<ViewRanges> &perSite, quint16 site, quint64 from, quint64 to)
{
    if (site >= perSite.size())
        perSite.resize(std::size_t(site) + 1);
    ViewRanges &ranges = perSite[site];
    // Joined with the ranges it touches.
    auto it = ranges.upper_bound(from);
    // Starts at a range reaching from, so [0, 3) and [3, 5) join into [0, 5).
    if (it != ranges.begin() && std::prev(it)->second >= from)
        --it;
    while (it != ranges.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = ranges.erase(it);
    }
    ranges.emplace(from, to);
}

} // namespace

// Snapshots what a reader shows now: the epoch, the visible count and, per site, the ranges of
// undeleted units. A unit counts as shown while it lies in the base or added ranges and not in the
// removed ones.
LiveDocument::View LiveDocument::view() const
{
    View view;
    view.m_epoch = m_epoch;
    view.m_shown = m_units.visible();
    m_units.forEach([&](const Span &s) {
        if (!s.deleted)
            addRange(view.m_base, s.site, s.seq, s.end());
    });
    return view;
}

// Records in a view a change its reader applied, without touching the document; it fails on
// another epoch or on a site name not known here.
bool LiveDocument::follow(View &view, const QJsonObject &change) const
{
    if (view.m_epoch != m_epoch || epochOf(change) != m_epoch)
        return false;
    // Counts the shown units of [from, to), walking from boundary to boundary of all three range
    // sets so each stretch in between is wholly shown or wholly not.
    auto shownIn = [&](quint16 site, quint64 from, quint64 to) {
        qint64 n = 0;
        for (quint64 u = from; u < to;) {
            const quint64 next = std::min({nextBoundary(view.m_base, site, u, to),
                                           nextBoundary(view.m_added, site, u, to),
                                           nextBoundary(view.m_removed, site, u, to)});
            if ((inRanges(view.m_base, site, u) || inRanges(view.m_added, site, u))
                && !inRanges(view.m_removed, site, u))
                n += qint64(next - u);
            u = next;
        }
        return n;
    };
    const auto author = knownSite(change.value("site"_L1).toString());
    for (const QJsonValue &value : change.value("ins"_L1).toArray()) {
        const QJsonObject o = value.toObject();
        const auto seq = unsigned32(o.value("seq"_L1));
        const qsizetype size = o.value("text"_L1).toString().size();
        if (!author || !seq)
            return false;
        const quint64 end = quint64(*seq) + quint64(size);
        // Only units not already shown raise the count, so following the same insert twice adds it
        // once.
        view.m_shown += qint64(end - *seq) - shownIn(*author, *seq, end);
        addRange(view.m_added, *author, *seq, end);
    }
    for (const QJsonValue &value : change.value("del"_L1).toArray()) {
        const QJsonArray entry = value.toArray();
        const auto site = knownSite(entry.at(0).toString());
        const auto seq = unsigned32(entry.at(1));
        const auto count = unsigned32(entry.at(2));
        if (!site || !seq || !count)
            return false;
        const quint64 end = quint64(*seq) + *count;
        // Removed units that were shown lower the count; the removed ranges then hide them even if
        // they are added again.
        view.m_shown -= shownIn(*site, *seq, end);
        addRange(view.m_removed, *site, *seq, end);
    }
    return true;
}

// Maps an edit given in a view's positions onto units, applies it here and returns it as one
// change; offsets reported in edits are those of the held text, not of the view.
std::optional<LiveDocument::Change> LiveDocument::changeSeen(View &view, const TextEdit &edit,
                                                             TextEdits *edits)
{
    if (view.m_epoch != m_epoch || !edit.fits(view.m_shown)
        || quint64(m_nextSeq) + quint64(edit.inserted.size()) > maxSeq)
        return std::nullopt;
    // The units the view shows, in document order, stretch by stretch.
    struct Shown
    {
        quint16 site;
        quint32 seq;
        quint32 count;
    };
    std::vector<Shown> removed; // what the edit deletes, as the view shows it
    std::optional<UnitSequence::Unit> origin; // the unit shown before the edit
    qint64 at = 0; // view position
    const qint64 from = edit.position;
    const qint64 to = edit.position + edit.removed;
    m_units.forEach([&](const Span &s) {
        quint64 u = s.seq;
        // Walks the spans in document order while the view position has not passed the end of the
        // removed range, so the unit just before the edit and every removed unit are seen.
        while (u < s.end() && at < to + 1) {
            const quint64 next = std::min({nextBoundary(view.m_base, s.site, u, s.end()),
                                           nextBoundary(view.m_added, s.site, u, s.end()),
                                           nextBoundary(view.m_removed, s.site, u, s.end())});
            const bool shown
                = (inRanges(view.m_base, s.site, u) || inRanges(view.m_added, s.site, u))
                && !inRanges(view.m_removed, s.site, u);
            if (shown) {
                const qint64 n = qint64(next - u);
                // The unit at view position from - 1 becomes the origin: a shown stretch starting
                // at 10 of 5 units, with from 12, gives unit u + 1.
                if (at < from && at + n >= from)
                    origin = UnitSequence::Unit {s.site, quint32(u + quint64(from - at) - 1)};
                // The removed part of a stretch is its overlap with [from, to): the same stretch
                // with to 14 gives units u + 2 and u + 3.
                const qint64 a = std::max(at, from);
                const qint64 b = std::min(at + n, to);
                if (a < b)
                    removed.push_back({s.site, quint32(u + quint64(a - at)), quint32(b - a)});
                at += n;
            }
            u = next;
        }
    });
    // The walk ended short of the edit while the view counts more units than were found, so view
    // and document disagree and nothing is changed.
    if (at < view.m_shown && at < to)
        return std::nullopt;

    QJsonObject change {{"epoch"_L1, m_epoch}, {"site"_L1, site()}};
    QJsonArray deleted;
    for (const Shown &r : removed) {
        deleted.append(QJsonArray {m_sites.at(r.site), qint64(r.seq), qint64(r.count)});
        addRange(view.m_removed, r.site, r.seq, quint64(r.seq) + r.count);
        // Marking the units removed in the view first keeps it matching what the edit leaves
        // shown.
        m_units.erase(r.site, r.seq, r.count, [&](qint64 offset, qint64 n) {
            replaceUnits(m_text, offset, n, {});
            m_weight += n;
            if (edits)
                edits->append({offset, n, QString()});
        });
    }
    if (!deleted.isEmpty())
        change.insert("del"_L1, deleted);
    if (!edit.inserted.isEmpty()) {
        const auto [insert, offset] = insertOwn(edit.inserted, origin);
        replaceUnits(m_text, offset, 0, edit.inserted);
        if (edits)
            edits->append({offset, 0, edit.inserted});
        // This session's new units become shown in the view, so later edits made there can name
        // them.
        addRange(view.m_added, 1, insert.value("seq"_L1).toInteger(),
                 quint64(insert.value("seq"_L1).toInteger() + edit.inserted.size()));
        change.insert("ins"_L1, QJsonArray {insert});
    }
    view.m_shown += edit.inserted.size() - edit.removed;
    return Change {change, 1};
}

QJsonArray LiveDocument::runs() const
{
    // [site, seq, count, ts, origin site (null: the start), origin seq, deleted]; a run continues
    // while each unit follows the one before it, typed together.
    QJsonArray runs;
    // Writes each span in the unit sequence's order as the seven values listed above.
    m_units.forEach([&](const Span &s) {
        runs.append(QJsonArray {m_sites.at(s.site), qint64(s.seq), qint64(s.count), qint64(s.ts),
                                s.originSite == headSite ? QJsonValue()
                                                         : QJsonValue(m_sites.at(s.originSite)),
                                qint64(s.originSeq), s.deleted ? 1 : 0});
    });
    return runs;
}

QJsonObject LiveDocument::state() const
{
    return {{"epoch"_L1, m_epoch}, {"runs"_L1, runs()}};
}

QString LiveDocument::digest() const
{
    // The compact JSON of state(), written directly: a long history makes a large array, and
    // the digest is taken whenever the document has been quiet.
    QByteArray json;
    // Reserves about 40 bytes per span besides the frame, so a long history grows the buffer
    // rarely.
    json.reserve(64 + qsizetype(m_units.spanCount()) * 40);
    bool plain = true;
    json += "{\"epoch\":";
    // The object's keys are written in the order the compact writer gives them, epoch before runs.
    plain = appendPlainString(json, m_epoch);
    json += ",\"runs\":[";
    bool first = true;
    m_units.forEach([&](const Span &s) {
        if (!plain)
            return;
        if (!first)
            json += ',';
        first = false;
        json += '[';
        plain = appendPlainString(json, m_sites.at(s.site));
        json += ',' + QByteArray::number(s.seq) + ',' + QByteArray::number(s.count) + ','
            + QByteArray::number(s.ts) + ',';
        if (s.originSite == headSite)
            json += "null";
        else
            plain = plain && appendPlainString(json, m_sites.at(s.originSite));
        json += ',' + QByteArray::number(s.originSeq) + (s.deleted ? ",1]" : ",0]");
    });
    json += "]}";
    // A name that needs escapes falls back to the JSON writer over state(), so the bytes hashed
    // stay the same either way.
    if (!plain)
        json = QJsonDocument(state()).toJson(QJsonDocument::Compact);
    return hashOf(json);
}

void LiveDocument::recount()
{
    m_weight = 0;
    m_units.forEach([&](const Span &s) {
        // The weight counts every unit not of site 0 and every deleted unit once more: a deleted
        // span of site 2 with 5 units adds 10, a deleted span of site 0 adds 5.
        m_weight += (s.site != 0 ? s.count : 0) + (s.deleted ? s.count : 0);
        m_clock = std::max(m_clock, s.ts);
        if (s.site == 1)
            m_nextSeq = quint32(std::max<quint64>(m_nextSeq, s.end()));
    });
}

LiveDocument::MergeResult LiveDocument::merge(const QJsonObject &state, const QString &text)
{
    if (epochOf(state) != m_epoch)
        return {Outcome::Foreign};
    // Equal text and equal runs count as applied with nothing lacking on their side, before any
    // parsing.
    const QJsonArray theirRuns = state.value("runs"_L1).toArray();
    // The common case (a reconnect, a repair that crossed the change it was about): the same.
    if (text == m_text && theirRuns == runs())
        return {Outcome::Applied, false};

    // Their runs, in their order, with where their text shows each one. Each run's origin comes
    // before it: held here already, or in a run of theirs before it.
    struct Theirs
    {
        Span span;
        qsizetype textAt; // -1 for deleted units
    };
    std::vector<Theirs> theirs;
    theirs.reserve(std::size_t(theirRuns.size()));
    std::vector<Ranges> seen; // per session
    qsizetype shown = 0;
    qint64 units = 0;
    // Every check below refuses the whole state before any unit is integrated.
    auto refuse = [] { return MergeResult {Outcome::Invalid}; };
    for (const QJsonValue &value : theirRuns) {
        const QJsonArray r = value.toArray();
        const auto seq = unsigned32(r.at(1));
        const auto count = unsigned32(r.at(2));
        const auto ts = unsigned32(r.at(3));
        const auto originSeq = unsigned32(r.at(5));
        // Each run must hold seven entries with whole numbers in range and a string or null origin
        // site; the units listed must stay within maxItems and the site list short of headSite.
        if (r.size() != 7 || !r.at(0).isString() || !seq || !count || *count == 0 || !ts
            || !originSeq || !(r.at(4).isString() || r.at(4).isNull())
            || quint64(*seq) + *count > maxSeq + 1 || (units += *count) > maxItems
            || m_sites.size() + 2 >= qsizetype(headSite))
            return refuse();
        Theirs t;
        t.span.site = siteIndex(r.at(0).toString());
        t.span.seq = *seq;
        t.span.count = *count;
        t.span.ts = *ts;
        t.span.originSite = r.at(4).isNull() ? headSite : siteIndex(r.at(4).toString());
        t.span.originSeq = *originSeq;
        t.span.deleted = r.at(6).toInt() != 0;
        // A visible run's units sit in their text right after the visible runs before it; deleted
        // runs take no room there.
        t.textAt = t.span.deleted ? -1 : shown;
        if (!t.span.deleted)
            shown += *count;
        // siteIndex may just have grown the site list, so the per-site ranges grow with it before
        // being indexed.
        if (std::size_t(m_sites.size()) > seen.size())
            seen.resize(std::size_t(m_sites.size()));
        // An origin must be held here or lie in one of their earlier runs, so integrating runs in
        // their order always finds it.
        if (t.span.originSite != headSite
            && !seen[t.span.originSite].overlaps(t.span.originSeq, quint64(t.span.originSeq) + 1)
            && !m_units.holds(t.span.originSite, t.span.originSeq))
            return refuse(); // a state whose units do not follow their origins
        if (!seen[t.span.site].add(t.span.seq, t.span.end()))
            return refuse(); // units named twice
        theirs.push_back(t);
    }
    // Their text must be exactly as long as the units their runs show.
    if (shown != text.size())
        return refuse();

    // Where the text held here shows each visible unit now.
    std::vector<std::vector<Located>> ours(std::size_t(m_sites.size()));
    // Where the held text shows each visible unit, gathered before anything is integrated, while
    // m_text still matches the sequence.
    std::vector<std::vector<Located>> fresh(std::size_t(m_sites.size()));
    {
        qsizetype at = 0;
        m_units.forEach([&](const Span &s) {
            if (!s.deleted) {
                ours[s.site].push_back({s.seq, s.count, at});
                at += s.count;
            }
        });
    }

    // Units only they have, stretch by stretch, each after its origin.
    bool changed = false;
    for (const Theirs &t : theirs) {
        quint64 at = t.span.seq;
        const quint64 end = t.span.end();
        while (at < end) {
            // Skips what is held here already and integrates only the stretch that is missing.
            at += m_units.stretch(t.span.site, quint32(at), end - at, true);
            if (at >= end)
                break;
            const quint64 missing = m_units.stretch(t.span.site, quint32(at), end - at, false);
            Span span = t.span;
            span.seq = quint32(at);
            span.count = quint32(missing);
            // A stretch starting inside their run follows the unit before it in that run: with a
            // run of site 2 from 10 for 6 units and 10 to 12 held, units 13 to 15 come in with
            // origin (2, 12) and text from textAt + 3.
            if (at != t.span.seq) {
                span.originSite = span.site;
                span.originSeq = span.seq - 1;
            }
            m_units.integrate(
                span, [&](const Span &there) { return goesFirst(there, span.ts, span.site); });
            if (!span.deleted)
                fresh[span.site].push_back(
                    {span.seq, span.count, t.textAt + qsizetype(at - t.span.seq)});
            changed = true;
            at += missing;
        }
    }

    // Marks: a unit deleted on either side is deleted. Anything held here that they lack, or
    // hold undeleted, makes their state the poorer one.
    bool theyLack = m_units.units() > units;
    // Deletion wins on either side; theyLack starts true when more units are held here than they
    // list, and turns true when a unit they show is deleted here.
    for (const Theirs &t : theirs) {
        if (t.span.deleted) {
            m_units.erase(t.span.site, t.span.seq, t.span.count,
                          [&](qint64, qint64) { changed = true; });
        } else if (!theyLack) {
            quint64 deletedHere = 0;
            m_units.held(t.span.site, t.span.seq, t.span.count, &deletedHere);
            theyLack = deletedHere > 0;
        }
    }

    if (changed) {
        // Both lists were built in document order; sorted by number they can be searched by find.
        for (auto *lists : {&ours, &fresh}) {
            for (std::vector<Located> &list : *lists)
                std::sort(list.begin(), list.end(),
                          [](const Located &a, const Located &b) { return a.seq < b.seq; });
        }
        QString rebuilt;
        rebuilt.reserve(std::max(m_text.size(), text.size()));
        // Rebuilds the text span by span: a unit that came from them is copied from their text,
        // any other from the held text, each piece ending where the span or the located stretch
        // ends.
        m_units.forEach([&](const Span &s) {
            if (s.deleted)
                return;
            quint64 at = s.seq;
            while (at < s.end()) {
                const Located *l = find(fresh[s.site], quint32(at));
                const QString *source = &text;
                if (!l) {
                    l = find(ours[s.site], quint32(at));
                    source = &m_text;
                }
                Q_ASSERT(l);
                const qsizetype n
                    = qsizetype(std::min<quint64>(s.end(), l->seq + quint64(l->count)) - at);
                rebuilt.append(QStringView(*source).sliced(l->at + qsizetype(at - l->seq), n));
                at += quint64(n);
            }
        });
        m_text = rebuilt;
        // The counters are derived again from the spans, which the rebuilt text now matches.
        recount();
    }
    // Units the state brought may free parked changes; their edits go unreported since the text
    // was rebuilt as a whole.
    applyWaiting(nullptr);
    return {Outcome::Applied, theyLack};
}
