#pragma once

#include "core/live/UnitSequence.h"
#include "core/model/TextEdit.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The open document as the devices of a live session share it. Every UTF-16 unit ever inserted
// keeps a name of its own (the editing session that typed it and a number), the unit it was typed
// after and a Lamport time; deleted units stay behind as marks. Changes name the units they act
// on instead of positions, so they apply on any device, in any order, as often as they arrive,
// and every device that has seen the same changes holds the same text: units typed after the
// same unit at the same time are ordered by time, then by session name, alike everywhere. A
// change that names a unit not known here waits until what it builds on has arrived.
//
// A local change is taken as the edit that was made: a replacement deletes exactly the units it
// replaced and inserts its text after the unit before them, so a concurrent edit next to it or
// inside what it left stays where its author put it. Units are held in spans (UnitSequence), so
// a change costs about the same in a long document as in a short one.
//
// Devices that start from the same text are in the same epoch (a hash of that text) and can
// exchange changes and whole states; a whole state merges with the one held here, so a device
// that missed changes gets them from anyone who has them, and nothing either side held is lost.
// Marks of deleted units go when the devices start a new epoch from the text they agree on.
class LiveDocument
{
public:
    enum class Outcome {
        Applied, // part of the document now (or was already)
        Waiting, // names units not known here yet
        Foreign, // from another epoch
        Invalid,
    };

    struct MergeResult
    {
        Outcome outcome = Outcome::Invalid;
        // The sender's state lacks something held here.
        bool theyLack = false;
    };

    // A change for the peers, and how many of the edits handed in it carries.
    struct Change
    {
        QJsonObject change;
        qsizetype edits = 0;
    };

    // `site` names this editing session; it must be unique among the session's devices.
    LiveDocument(const QString &site, const QString &baseText);
    // The document a state describes (with the text it reads); nothing when they do not fit.
    static std::optional<LiveDocument> fromState(const QString &site, const QJsonObject &state,
                                                 const QString &text);
    LiveDocument(LiveDocument &&) noexcept = default;
    LiveDocument &operator=(LiveDocument &&) noexcept = default;

    const QString &text() const { return m_text; }
    const QString &epoch() const { return m_epoch; }
    const QString &site() const { return m_sites.at(1); }
    // The last text this device knows another device held too: the start of the epoch, or the
    // text of the state it was built from.
    const QString &commonText() const { return m_common; }
    // Units inserted or deleted since the epoch began.
    qint64 weight() const { return m_weight; }
    bool hasWaiting() const { return !m_waiting.empty(); }
    // Bytes held, roughly (the texts included).
    std::size_t memoryUse() const;
    static QString epochOf(const QJsonObject &changeOrState);
    // The epoch of a document that starts from `text`.
    static QString epochFor(const QString &text);

    // Edits made to text() here, in order (each in the units of the text the ones before it
    // left; edits that do not fit end the list): named for the peers, in as few changes as a
    // peer of any version takes (a change never names units it brings itself).
    std::vector<Change> change(const TextEdits &edits);
    // The text reads `newText` now, nobody said how: the change found Character by Character;
    // nothing when the text is the same.
    std::optional<QJsonObject> change(const QString &newText);
    // A change from a peer. `edits` receives what it did to text(), in order.
    Outcome receive(const QJsonObject &change, TextEdits *edits = nullptr);

    // Everything held here (the text travels beside it).
    QJsonObject state() const;
    MergeResult merge(const QJsonObject &state, const QString &text);
    // Equal on two devices exactly when they hold the same units with the same marks.
    QString digest() const;
    // The digest of a document that starts from `text`, with nothing done to it yet.
    static QString digestFor(const QString &text);

private:
    LiveDocument() = default;
    quint16 siteIndex(const QString &name);
    std::optional<quint16> knownSite(const QString &name) const;
    // A span already there stays before a new one with this time and session.
    bool goesFirst(const UnitSequence::Span &there, quint32 ts, quint16 site) const;
    Outcome apply(const QJsonObject &change, TextEdits *edits);
    void applyWaiting(TextEdits *edits);
    QJsonArray runs() const;
    void recount();

    QString m_epoch;
    QString m_common;
    QStringList m_sites; // 0: the base text, 1: this session
    UnitSequence m_units;
    QString m_text;
    quint32 m_clock = 0;
    quint32 m_nextSeq = 1;
    qint64 m_weight = 0;
    std::vector<QJsonObject> m_waiting;
};
