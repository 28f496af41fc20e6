#pragma once

#include "core/live/EditOp.h"
#include "core/live/LiveDocument.h"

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
        // What it showed of the shared document's units, when known exactly (it took no
        // positions from anyone since its last whole text); valid until the next call.
        LiveDocument::View *view = nullptr;
    };

    bool isEmpty() const { return m_peers.isEmpty(); }
    // Forgets every peer; peers seen from now on are taken to have held `text` (the text the
    // document was shared with) and what went out since.
    void start(const QString &text, const LiveDocument::View &view);

    // An edit went out to every peer (this device's, or another's that the relay passes on),
    // with the change it named, made when plain edits up to version `plainSeen` were in the text.
    void relayed(std::optional<qint64> version, const QList<EditOp> &ops, const QString &from,
                 const std::optional<QJsonObject> &change, qint64 plainSeen);
    // A full text went out to every peer: each takes it. `view`: the units it shows, when known.
    void textSent(const QString &text, std::optional<qint64> version,
                  const std::optional<LiveDocument::View> &view);
    // Plain peer `device` sent an edit. A peer not seen before is taken to have held `current`.
    // Nothing when the edit does not fit the text the peer holds as far as known here.
    std::optional<Edit> edit(const QString &device, std::optional<qint64> version,
                             const QList<EditOp> &ops, const QString &current,
                             const LiveDocument &document);
    // Plain peer `device` sent its full text; `view`: the units it shows, when known.
    void text(const QString &device, std::optional<qint64> version, const QString &text,
              const std::optional<LiveDocument::View> &view = std::nullopt);
    // The text a peer holds as far as known here; nothing for a peer not seen.
    std::optional<QString> textOf(const QString &device) const;

private:
    struct Relayed
    {
        std::optional<qint64> version;
        QList<EditOp> ops;
        QString from;
        std::optional<QJsonObject> change;
        qint64 plainSeen = 0;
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
        std::optional<LiveDocument::View> beforeView;
        std::optional<LiveDocument::View> view;
        // It lacks a change that went out since its last whole text.
        bool lacking = false;
        qint64 lastOwn = 0; // the version of its last edit
    };

    struct Full
    {
        QString text;
        qint64 version = 0;
        quint64 next = 0;
        std::optional<LiveDocument::View> view;
    };

    quint64 end() const { return m_first + m_relayed.size(); }
    void trim();

    QHash<QString, Peer> m_peers;
    // The last full text every peer took; a peer seen for the first time held it, and took of
    // what went out after it what the rule let it take.
    std::optional<Full> m_full;
    std::deque<Relayed> m_relayed;
    quint64 m_first = 0; // the number of m_relayed.front()
};
