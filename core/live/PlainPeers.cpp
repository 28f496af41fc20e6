#include "core/live/PlainPeers.h"

#include "core/live/TextDiff.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Edits kept for a peer that has not been heard from since; beyond this the peer is taken anew
// at its next edit. Before any plain peer is known, fewer are kept (for one that starts editing
// without having sent its text).
constexpr std::size_t maxRelayed = 4096;
constexpr std::size_t maxRelayedForNobody = 256;

} // namespace

void PlainPeers::start(const QString &text, const LiveDocument::View &view)
{
    m_peers.clear();
    m_relayed.clear();
    m_first = 0;
    m_full = Full {text, 0, 0, view};
}

void PlainPeers::relayed(std::optional<qint64> version, const QList<EditOp> &ops,
                         const QString &from, const std::optional<QJsonObject> &change,
                         qint64 plainSeen)
{
    if (!m_full && m_peers.isEmpty())
        return;
    m_relayed.push_back({version, ops, from, change, plainSeen});
    if (m_relayed.size() <= (m_peers.isEmpty() ? maxRelayedForNobody : maxRelayed))
        return;
    m_relayed.pop_front();
    ++m_first;
    m_peers.removeIf([this](const auto &peer) { return peer.value().next < m_first; });
    if (m_full && m_full->next < m_first)
        m_full.reset();
}

void PlainPeers::textSent(const QString &text, std::optional<qint64> version,
                          const std::optional<LiveDocument::View> &view)
{
    m_full = Full {text, version.value_or(0), end(), view};
    for (Peer &peer : m_peers) {
        peer.beforeText = peer.text;
        peer.beforeView = std::move(peer.view);
        peer.textVersion = version.value_or(0);
        peer.text = text;
        peer.version = std::max(peer.version, version.value_or(0));
        peer.next = end();
        peer.view = view;
        peer.lacking = false;
    }
    trim();
}

std::optional<PlainPeers::Edit> PlainPeers::edit(const QString &device,
                                                 std::optional<qint64> version,
                                                 const QList<EditOp> &ops, const QString &current,
                                                 const LiveDocument &document)
{
    auto it = m_peers.find(device);
    if (it == m_peers.end()) {
        Peer peer;
        if (m_full) {
            peer.text = m_full->text;
            peer.version = m_full->version;
            peer.next = m_full->next;
            peer.view = m_full->view;
        } else {
            peer.text = current;
            peer.version = version.value_or(1) - 1;
            peer.next = end();
        }
        it = m_peers.insert(device, peer);
    }
    Peer &peer = *it;
    if (version && peer.beforeText && *version <= peer.textVersion) {
        // Made before it took the last full text sent to it.
        const auto after = TextDiff::applyChecked(ops, *peer.beforeText);
        if (!after)
            return std::nullopt;
        Edit edit {*peer.beforeText, *after, peer.beforeView ? &*peer.beforeView : nullptr};
        peer.beforeText = *after;
        return edit;
    }
    if (version) {
        peer.beforeText.reset();
        peer.beforeView.reset();
    }
    // What it took of the edits sent since: those above its version that came before this edit
    // (after it, its version was this edit's).
    quint64 i = peer.next;
    for (; i < end(); ++i) {
        const Relayed &r = m_relayed[std::size_t(i - m_first)];
        if (r.from == device)
            continue;
        if (r.version && version && *r.version >= *version)
            break;
        const bool names
            = r.change && (r.change->contains("ins"_L1) || r.change->contains("del"_L1));
        if (r.version && *r.version <= peer.version) {
            peer.lacking = peer.lacking || names; // dropped by the rule
            continue;
        }
        if (!r.ops.isEmpty()) {
            peer.text = TextDiff::apply(r.ops, peer.text);
            // Its positions meet just the text they were made on only when the peer lacked
            // nothing and had no edit the sender had not taken: then the view follows the
            // change; otherwise what it shows is no longer known unit by unit.
            if (peer.view
                && (peer.lacking || !r.change || peer.lastOwn > r.plainSeen
                    || !document.follow(*peer.view, *r.change))) {
                peer.view.reset();
            }
        } else {
            peer.lacking = peer.lacking || names;
        }
        if (r.version)
            peer.version = *r.version;
    }
    peer.next = i;
    const auto after = TextDiff::applyChecked(ops, peer.text);
    if (!after)
        return std::nullopt;
    Edit edit {peer.text, *after, peer.view ? &*peer.view : nullptr};
    peer.text = *after;
    peer.version = std::max(peer.version, version.value_or(0));
    peer.lastOwn = version.value_or(peer.lastOwn);
    trim();
    return edit;
}

void PlainPeers::text(const QString &device, std::optional<qint64> version, const QString &text,
                      const std::optional<LiveDocument::View> &view)
{
    Peer &peer = m_peers[device];
    peer.text = text;
    peer.version = std::max(peer.version, version.value_or(0));
    peer.next = end();
    peer.beforeText.reset();
    peer.beforeView.reset();
    peer.view = view;
    peer.lacking = false;
    trim();
}

std::optional<QString> PlainPeers::textOf(const QString &device) const
{
    const auto it = m_peers.constFind(device);
    if (it == m_peers.cend())
        return std::nullopt;
    return it->text;
}

void PlainPeers::trim()
{
    quint64 keepFrom = m_full ? m_full->next : end();
    for (const Peer &peer : std::as_const(m_peers))
        keepFrom = std::min(keepFrom, peer.next);
    while (m_first < keepFrom) {
        m_relayed.pop_front();
        ++m_first;
    }
}
