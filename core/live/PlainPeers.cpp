#include "core/live/PlainPeers.h"

#include "core/live/TextDiff.h"

#include <algorithm>

namespace {

// Edits kept for a peer that has not been heard from since; beyond this the peer is taken anew
// at its next edit.
constexpr std::size_t maxRelayed = 4096;

} // namespace

void PlainPeers::clear()
{
    m_peers.clear();
    m_relayed.clear();
    m_first = 0;
}

void PlainPeers::relayed(std::optional<qint64> version, const QList<EditOp> &ops,
                         const QString &from)
{
    if (m_peers.isEmpty())
        return;
    m_relayed.push_back({version, ops, from});
    if (m_relayed.size() <= maxRelayed)
        return;
    m_relayed.pop_front();
    ++m_first;
    m_peers.removeIf([this](const auto &peer) { return peer.value().next < m_first; });
}

void PlainPeers::textSent(const QString &text, std::optional<qint64> version)
{
    for (Peer &peer : m_peers) {
        peer.beforeText = peer.text;
        peer.textVersion = version.value_or(0);
        peer.text = text;
        peer.version = std::max(peer.version, version.value_or(0));
        peer.next = end();
    }
    trim();
}

std::optional<PlainPeers::Edit> PlainPeers::edit(const QString &device,
                                                 std::optional<qint64> version,
                                                 const QList<EditOp> &ops, const QString &current)
{
    auto it = m_peers.find(device);
    if (it == m_peers.end())
        it = m_peers.insert(device, Peer {current, version.value_or(1) - 1, end(), 0, {}});
    Peer &peer = *it;
    if (version && peer.beforeText && *version <= peer.textVersion) {
        // Made before it took the last full text sent to it.
        const auto after = TextDiff::applyChecked(ops, *peer.beforeText);
        if (!after)
            return std::nullopt;
        Edit edit {*peer.beforeText, *after};
        peer.beforeText = *after;
        return edit;
    }
    if (version)
        peer.beforeText.reset();
    // What it took of the edits sent since: those above its version that came before this edit
    // (after it, its version was this edit's).
    quint64 i = peer.next;
    for (; i < end(); ++i) {
        const Relayed &r = m_relayed[std::size_t(i - m_first)];
        if (r.from == device)
            continue;
        if (r.version && version && *r.version >= *version)
            break;
        if (r.version && *r.version <= peer.version)
            continue;
        if (!r.ops.isEmpty())
            peer.text = TextDiff::apply(r.ops, peer.text);
        if (r.version)
            peer.version = *r.version;
    }
    peer.next = i;
    const auto after = TextDiff::applyChecked(ops, peer.text);
    if (!after)
        return std::nullopt;
    Edit edit {peer.text, *after};
    peer.text = *after;
    peer.version = std::max(peer.version, version.value_or(0));
    trim();
    return edit;
}

void PlainPeers::text(const QString &device, std::optional<qint64> version, const QString &text)
{
    Peer &peer = m_peers[device];
    peer.text = text;
    peer.version = std::max(peer.version, version.value_or(0));
    peer.next = end();
    peer.beforeText.reset();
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
    quint64 keepFrom = end();
    for (const Peer &peer : std::as_const(m_peers))
        keepFrom = std::min(keepFrom, peer.next);
    while (m_first < keepFrom) {
        m_relayed.pop_front();
        ++m_first;
    }
}
