#pragma once

#include "core/live/EditOp.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

// What the peers of a document that speak only the documented message format (edits as
// positions, no names of units) hold, as far as this device can tell. Such a peer applies an edit
// only when its version is above every version the peer has taken, at the positions it names in
// whatever text the peer holds; it takes every full text; and its own edits count on its text.
// So its text is followed here: the full texts it was sent or sent itself, the edits it took by
// that rule (those sent before its next edit with a version above its last one), and its own.
// An edit of such a peer then shows what the peer changed, against the text it changed.
class PlainPeers
{
public:
    struct Edit
    {
        QString before; // the peer's text when it made the edit
        QString after;
    };

    bool isEmpty() const { return m_peers.isEmpty(); }
    void clear();

    // An edit went out to every peer (this device's, or another's that the relay passes on).
    // Only kept while plain peers are known.
    void relayed(std::optional<qint64> version, const QList<EditOp> &ops, const QString &from);
    // A full text went out to every peer: each takes it.
    void textSent(const QString &text, std::optional<qint64> version);
    // Plain peer `device` sent an edit. A peer not seen before is taken to have held `current`.
    // Nothing when the edit does not fit the text the peer holds as far as known here.
    std::optional<Edit> edit(const QString &device, std::optional<qint64> version,
                             const QList<EditOp> &ops, const QString &current);
    // Plain peer `device` sent its full text.
    void text(const QString &device, std::optional<qint64> version, const QString &text);
    // The text a peer holds as far as known here; nothing for a peer not seen.
    std::optional<QString> textOf(const QString &device) const;

private:
    struct Relayed
    {
        std::optional<qint64> version;
        QList<EditOp> ops;
        QString from;
    };
    struct Peer
    {
        QString text;
        qint64 version = 0; // the highest it took
        quint64 next = 0; // the first relayed edit it has not been checked against
        // A full text went out under this version; edits of the peer at or below it were made
        // before it took that text, on `beforeText`.
        qint64 textVersion = 0;
        std::optional<QString> beforeText;
    };

    quint64 end() const { return m_first + m_relayed.size(); }
    void trim();

    QHash<QString, Peer> m_peers;
    std::deque<Relayed> m_relayed;
    quint64 m_first = 0; // the number of m_relayed.front()
};
