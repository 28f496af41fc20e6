#pragma once

#include "core/live/UnitSequence.h"
#include "core/model/TextEdit.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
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
    // The epoch that follows this one, starting from the text held now: every device that holds
    // this text in this epoch starts the same one.
    QString nextEpoch() const;
    // A document of the next epoch, started here by session `site`.
    LiveDocument next(const QString &site) const;

    // Edits made to text() here, in order (each in the units of the text the ones before it
    // left; edits that do not fit end the list): named for the peers, in as few changes as a
    // peer of any version takes (a change never names units it brings itself). `after`, when
    // given, is the text all of them lead to: kept instead of a copy of the text edited here.
    std::vector<Change> change(const TextEdits &edits, const QString *after = nullptr);
    // The text reads `newText` now, nobody said how: the change found Character by Character;
    // nothing when the text is the same.
    std::optional<QJsonObject> change(const QString &newText);
    // A change from a peer. `edits` receives what it did to text(), in order.
    Outcome receive(const QJsonObject &change, TextEdits *edits = nullptr);

    // What a peer that sends positions only (no names of units) shows of the units here: those
    // shown when it took its last whole text, with its own edits since. Its positions name
    // units through it, so an edit it made goes exactly where it made it.
    class View
    {
    private:
        friend class LiveDocument;
        using Ranges = std::map<quint64, quint64>; // [from, to) of numbers, per session
        QString m_epoch;
        qint64 m_shown = 0; // units it shows
        std::vector<Ranges> m_base; // shown at the whole text
        std::vector<Ranges> m_added; // inserted by its edits
        std::vector<Ranges> m_removed; // deleted by its edits
    };
    // The view of a peer that takes text() now.
    View view() const;
    // Such a peer applied the positions of `change` to just the text it was made on: the view
    // shows what the change did. False when the change names a session not known here.
    bool follow(View &view, const QJsonObject &change) const;
    // An edit such a peer made to what `view` shows (it must fit): named here and applied, and
    // the view follows it. Nothing when the view is not one of this document's or does not fit.
    std::optional<Change> changeSeen(View &view, const TextEdit &edit, TextEdits *edits);

    // Everything held here (the text travels beside it).
    QJsonObject state() const;
    MergeResult merge(const QJsonObject &state, const QString &text);
    // Equal on two devices exactly when they hold the same units with the same marks.
    QString digest() const;

private:
    LiveDocument() = default;
    quint16 siteIndex(const QString &name);
    std::optional<quint16> knownSite(const QString &name) const;
    // A span already there stays before a new one with this time and session.
    bool goesFirst(const UnitSequence::Span &there, quint32 ts, quint16 site) const;
    // Units of this session typed after `origin` (none: at the start): the insertion as peers
    // get it, and where its first unit shows.
    std::pair<QJsonObject, qint64> insertOwn(const QString &text,
                                             std::optional<UnitSequence::Unit> origin);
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
