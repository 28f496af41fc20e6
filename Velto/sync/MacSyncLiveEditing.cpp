#include "Velto/sync/MacSyncAdapter.h"

#include "Velto/model/WorkspaceState.h"
#include "core/live/TextDiff.h"
#include "core/live/TextMerge.h"
#include "platform/Detached.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace {

// The counter only tells changes apart; it must never overflow into undefined behaviour.
qint64 nextGeneration(qint64 generation)
{
    return qint64(quint64(generation) + 1);
}

// Units inserted or deleted since the epoch began beyond which devices that agree on the text
// start a new epoch from it: the marks of deleted units go, the history starts afresh.
constexpr qint64 rolloverWeight = 1024;
// Beyond this many edits in one change, plain peers get the change as one diff of the texts
// rather than edit by edit (which takes a copy of the text per edit).
constexpr qsizetype maxExactEdits = 8;

// Whether the edits, one after the other, lead from a text of `from` units to one of `to` units.
bool chainFits(const TextEdits &edits, qsizetype from, qsizetype to)
{
    qsizetype size = from;
    for (const TextEdit &edit : edits) {
        if (!edit.fits(size))
            return false;
        size += edit.inserted.size() - edit.removed;
    }
    return size == to;
}

// The stretch of a text that edits changed, as units replaced at a position.
struct Changed
{
    qsizetype position;
    qsizetype removed;
    qsizetype inserted;
};

// One stretch that covers all the edits: what stays the same at both ends of the text stays out.
Changed coveringEdit(const TextEdits &edits, qsizetype from, qsizetype to)
{
    qsizetype size = from;
    qsizetype prefix = from;
    qsizetype suffix = from;
    for (const TextEdit &edit : edits) {
        prefix = std::min(prefix, edit.position);
        suffix = std::min(suffix, size - edit.position - edit.removed);
        size += edit.inserted.size() - edit.removed;
    }
    suffix = std::min(suffix, std::min(from, to) - prefix);
    return {prefix, from - prefix - suffix, to - prefix - suffix};
}

} // namespace

// ---- live editing

void MacSyncAdapter::startLiveSync()
{
    const auto folderId = m_state->folderId();
    const auto folderToken = m_state->folderToken();
    if (!folderId || !folderToken) {
        qCInfo(logSync) << "[LiveSync] startLiveSync skipped: no credentials";
        return;
    }
    qCInfo(logSync).noquote() << u"[LiveSync] starting, folder=%1"_s.arg(*folderId);
    stopLiveEngine();
    auto *engine
        = new LiveSyncEngine(*folderId, *folderToken, m_state->backendURL(), liveDeviceName(),
                             m_services.liveTimings, m_services.clock, this);
    setLiveEngine(engine);
    connect(engine, &LiveSyncEngine::connected, this, &MacSyncAdapter::liveSessionConnected);
    engine->open([self = QPointer<MacSyncAdapter>(this)](LiveSyncMessage message, LiveOrder order) {
        return receiveLive(self, std::move(message), order);
    });
}

QCoro::Task<> MacSyncAdapter::receiveLive(QPointer<MacSyncAdapter> adapter, LiveSyncMessage message,
                                          LiveOrder order)
{
    qCInfo(logSync).noquote() << u"[LiveSync] received: type=%1, device=%2"_s.arg(
        toString(message.type), message.device.value_or(u"?"_s));
    if (adapter)
        co_await adapter->applyLiveMessage(std::move(message), order);
}

void MacSyncAdapter::workspaceTextChanged()
{
    WorkspaceState *ws = m_workspace.data();
    if (!ws || !m_liveEngine)
        return;
    // The edits of this change as they were made, while every change since the last known
    // text was one; a change written on behalf of another device is no edit of ours.
    if (ws->remoteEditGeneration() == m_lastRemoteGeneration) {
        const std::optional<TextEdits> &edits = ws->editsSinceLastChange();
        if (m_localEdits && edits)
            m_localEdits->append(*edits);
        else
            m_localEdits.reset();
    }
    m_localChange.post();
}

void MacSyncAdapter::takeBase(const QString &text)
{
    setLastKnownText(text);
    m_localEdits = TextEdits {};
}

void MacSyncAdapter::flushLocalChange()
{
    WorkspaceState *ws = m_workspace.data();
    LiveSyncEngine *live = m_liveEngine.data();
    if (!ws || !live)
        return;
    if (ws->remoteEditGeneration() != m_lastRemoteGeneration) {
        // Written on behalf of another device: the new base, not a change of ours.
        setLastRemoteGeneration(ws->remoteEditGeneration());
        takeBase(ws->text());
        return;
    }
    const QString text = ws->text();
    std::optional<TextEdits> edits = std::exchange(m_localEdits, TextEdits {});
    const auto path = relativePathOfOpenFile();
    if (!path || path->isEmpty()) {
        // Not a shared document: its history starts again when it is shared.
        m_document.reset();
        takeBase(text);
        return;
    }
    LiveDocument &document = liveDocument(*path);
    // The same text as the document's, and the buffer the last change left: what positions in
    // Characters were counted on is found again instead of being counted anew.
    const QString before
        = document.text().size() == m_lastKnownText.size() ? m_lastKnownText : document.text();
    if (!edits || !chainFits(*edits, before.size(), text.size())) {
        // Nobody said how it changed (a whole new text): where, is found Character by Character.
        edits = before == text ? TextEdits {} : TextMerge::edits(before, text);
    }
    edits->removeIf([](const TextEdit &e) { return e.removed == 0 && e.inserted.isEmpty(); });
    takeBase(text);
    if (edits->isEmpty())
        return;
    sendChanges(*path, document.change(*edits, &text), *edits, before, text, !m_plainPeersHere);
    sentLiveChange();
}

// Changes made here to the document's text, from `before` to `after`. Plain peers get the
// operations of each, unless `withOps` is false (they get the text whole once quiet).
void MacSyncAdapter::sendChanges(const QString &path,
                                 const std::vector<LiveDocument::Change> &changes,
                                 const TextEdits &edits, const QString &before,
                                 const QString &after, bool withOps)
{
    LiveSyncEngine *live = m_liveEngine.data();
    if (!live)
        return;
    if (!withOps)
        m_plainBehind = true;
    const bool exact = withOps && edits.size() <= maxExactEdits;
    QString text = before;
    qsizetype at = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        QList<EditOp> ops;
        const qsizetype until = at + changes[i].edits;
        if (exact) {
            for (; at < until; ++at) {
                const TextEdit &edit = edits[at];
                const QString next = at + 1 == edits.size() ? after : edit.appliedTo(text);
                ops += TextDiff::diffAt(text, next, edit.position, edit.removed);
                text = next;
            }
        } else if (withOps && i == 0) {
            ops = TextDiff::diff(before, after);
        }
        at = until;
        const std::optional<qint64> version = live->sendEdit(path, ops, changes[i].change);
        m_plainPeers.relayed(version, ops, live->deviceName(), changes[i].change, m_plainSeen);
    }
}

void MacSyncAdapter::sendOpenFile()
{
    const auto path = relativePathOfOpenFile();
    if (path && !path->isEmpty())
        runDetached(openFileChanged(*path), u"Announcing the opened file"_s);
}

QCoro::Task<> MacSyncAdapter::openFileChanged(QString relativePath)
{
    WorkspaceState *ws = m_workspace.data();
    LiveSyncEngine *live = m_liveEngine.data();
    if (!live)
        co_return;
    // The text that came with the file is its base, not an edit of the file before it.
    m_localChange.cancel();
    resetLiveDocument();
    live->sendSelect(relativePath);
    if (!ws)
        co_return;
    takeBase(ws->text());
    setLastRemoteGeneration(ws->remoteEditGeneration());
    sendState(relativePath);
}

void MacSyncAdapter::sendCursorPosition()
{
    if (!m_workspace || !m_liveEngine)
        return;
    const auto path = relativePathOfOpenFile();
    if (path && !path->isEmpty())
        m_liveEngine->sendCursor(*path, m_workspace->cursorPosition());
}

void MacSyncAdapter::liveSessionConnected()
{
    // Peers may have missed anything while there was no connection: they get the whole document
    // as held here, merge it with theirs and answer with theirs when this one lacks something.
    m_localChange.flush();
    const auto path = relativePathOfOpenFile();
    if (m_workspace && m_liveEngine && path && !path->isEmpty())
        sendState(*path);
}

QString MacSyncAdapter::newSiteName() const
{
    // A name of its own for every history: numbers taken in an earlier one are never reused.
    return liveDeviceName() + u'/' + QString::number(QRandomGenerator::global()->generate64(), 36);
}

LiveDocument &MacSyncAdapter::liveDocument(const QString &path)
{
    if (!m_document || m_documentPath != path) {
        m_document = std::make_unique<LiveDocument>(newSiteName(), m_lastKnownText);
        m_documentPath = path;
        m_plainPeers.start(m_lastKnownText, m_document->view());
    }
    return *m_document;
}

void MacSyncAdapter::sendState(const QString &path)
{
    LiveSyncEngine *live = m_liveEngine.data();
    if (!live)
        return;
    const LiveDocument &document = liveDocument(path);
    live->sendCurrentText(path, document.text(), document.state());
    // Plain peers take every full text.
    m_plainPeers.textSent(document.text(), live->fileVersion(path), document.view());
    m_peerBehind = false;
    m_announcePending = false;
}

void MacSyncAdapter::announce(const QString &path)
{
    const LiveDocument &document = liveDocument(path);
    const QString digest = document.digest();
    m_liveEngine->sendCursor(path, m_workspace->cursorPosition(),
                             QJsonObject {{"epoch"_L1, document.epoch()}, {"digest"_L1, digest}});
    m_announced = std::pair(document.epoch(), digest);
    m_agreed = false;
    m_unanswered = 3;
    m_repairTimer->start(m_services.liveTimings.repair);
}

// Named changes apply in any order, and plain peers' edits are placed by the text they were made
// on, so the order against the version held here decides nothing.
QCoro::Task<> MacSyncAdapter::applyLiveMessage(LiveSyncMessage message, LiveOrder)
{
    const QPointer<MacSyncAdapter> self(this);
    WorkspaceState *ws = m_workspace.data();
    if (!ws)
        co_return;
    // A local change not sent yet belongs before what arrives now.
    m_localChange.flush();
    const auto openPath = relativePathOfOpenFile();
    // Edits and full texts change only the document they name.
    const bool forOpenFile
        = openPath && !openPath->isEmpty() && message.file && *message.file == *openPath;
    if (forOpenFile && message.merge && message.device)
        m_namingDevices.insert(*message.device);
    if (forOpenFile)
        m_unanswered = 0;
    switch (message.type) {
    case LiveMessageType::Edit:
        if (forOpenFile && message.merge)
            receiveChange(message, *openPath);
        else if (forOpenFile && message.ops && !message.ops->isEmpty())
            receivePlainEdit(message, *openPath);
        break;
    case LiveMessageType::Sync:
        if (forOpenFile && message.text && message.merge)
            receiveState(message, *openPath);
        else if (forOpenFile && message.text)
            receivePlainText(message, *openPath);
        break;
    case LiveMessageType::Select: {
        if (!message.file || !ws->folderURL())
            break;
        const auto path = resolveInsideFolder(pathOf(*ws->folderURL()), *message.file);
        if (!path || !QFileInfo(*path).isFile())
            break;
        ws->setRemoteEditGeneration(nextGeneration(ws->remoteEditGeneration()));
        co_await ws->openFile(QUrl::fromLocalFile(*path));
        if (!self || m_workspace != ws)
            co_return;
        takeBase(ws->text());
        setLastRemoteGeneration(ws->remoteEditGeneration());
        break;
    }
    case LiveMessageType::Cursor:
        if (forOpenFile && message.merge && message.merge->contains("digest"_L1))
            receiveAnnouncement(*message.merge, *openPath);
        break;
    case LiveMessageType::Scroll:
    case LiveMessageType::Ping:
    case LiveMessageType::Pong:
        break;
    }
    if (forOpenFile)
        noteLiveActivity();
}

void MacSyncAdapter::applyRemoteText(const QString &text)
{
    applyRemoteEdits(text, {});
}

// The document's text changed on behalf of another device by these edits (none: not known how).
void MacSyncAdapter::applyRemoteEdits(const QString &text, const TextEdits &edits)
{
    WorkspaceState *ws = m_workspace.data();
    const QString before = ws->text();
    // The generation goes up first: whoever sees the text change knows it came from elsewhere
    // (the editor keeps its caret; nothing is sent back).
    if (!edits.isEmpty() && before.size() == m_lastKnownText.size()
        && chainFits(edits, before.size(), text.size())) {
        const Changed changed = coveringEdit(edits, before.size(), text.size());
        ws->setRemoteEditGeneration(nextGeneration(ws->remoteEditGeneration()));
        ws->setText(text, changed.position, changed.removed, changed.inserted);
    } else if (before != text) {
        ws->setRemoteEditGeneration(nextGeneration(ws->remoteEditGeneration()));
        ws->setText(text);
    }
    takeBase(text);
    setLastRemoteGeneration(ws->remoteEditGeneration());
    m_agreed = false;
}

void MacSyncAdapter::receiveChange(const LiveSyncMessage &message, const QString &file)
{
    // Plain peers apply its positions too.
    m_plainPeers.relayed(message.v, message.ops.value_or(QList<EditOp>()),
                         message.device.value_or(QString()), message.merge, m_plainSeen);
    LiveDocument &document = liveDocument(file);
    TextEdits edits;
    LiveDocument::Outcome outcome = document.receive(*message.merge, &edits);
    if (outcome == LiveDocument::Outcome::Foreign
        && followNewEpoch(LiveDocument::epochOf(*message.merge)))
        outcome = m_document->receive(*message.merge, &edits);
    switch (outcome) {
    case LiveDocument::Outcome::Applied:
        // Merged into the history, whatever crossed it: concurrent changes all stay.
        applyRemoteEdits(m_document->text(), edits);
        if (message.v && m_liveEngine)
            m_liveEngine->adopt(file, *message.v);
        break;
    case LiveDocument::Outcome::Foreign:
        // The sender's history started from another text: the two are settled by whole states.
        m_peerBehind = true;
        break;
    case LiveDocument::Outcome::Waiting: // checked once the document is quiet
    case LiveDocument::Outcome::Invalid:
        break;
    }
}

void MacSyncAdapter::receiveState(const LiveSyncMessage &message, const QString &file)
{
    // Plain peers take it too; what it shows unit by unit is known when it is the text here.
    if (LiveDocument::epochOf(*message.merge) != liveDocument(file).epoch())
        followNewEpoch(LiveDocument::epochOf(*message.merge));
    LiveDocument &document = liveDocument(file);
    const LiveDocument::MergeResult result = document.merge(*message.merge, *message.text);
    m_plainPeers.textSent(*message.text, message.v,
                          m_document->text() == *message.text ? std::optional(m_document->view())
                                                              : std::nullopt);
    if (result.outcome == LiveDocument::Outcome::Applied) {
        applyRemoteText(document.text());
        if (result.theyLack)
            m_peerBehind = true;
    } else if (result.outcome == LiveDocument::Outcome::Foreign) {
        adoptForeignHistory(message, file);
    }
}

// A peer's summary of its document. When it differs, ours goes out once the document is quiet,
// and whoever lacks something then answers with theirs. When it is ours, the peer gets ours back
// (unless ours went out already, which the peer now answered): both hold the same, and a device
// whose announcement was answered so starts a new epoch from the text; its peers follow.
void MacSyncAdapter::receiveAnnouncement(const QJsonObject &announcement, const QString &file)
{
    const std::pair said(LiveDocument::epochOf(announcement),
                         announcement.value("digest"_L1).toString());
    if (m_rolledFrom == said)
        return;
    const LiveDocument &document = liveDocument(file);
    if (said.first == document.epoch()) {
        if (said.second != document.digest())
            m_peerBehind = true;
        else if (m_announced == said)
            m_agreed = true;
        else
            m_announcePending = true;
        return;
    }
    if (!followNewEpoch(said.first))
        m_peerBehind = true;
}

// A peer started a new epoch: when it started it from the text and epoch held here, this device
// follows.
bool MacSyncAdapter::followNewEpoch(const QString &epoch)
{
    if (!m_document || epoch == m_document->epoch() || epoch != m_document->nextEpoch())
        return false;
    rollOver();
    return true;
}

void MacSyncAdapter::rollOver()
{
    m_rolledFrom = std::pair(m_document->epoch(), m_document->digest());
    *m_document = m_document->next(newSiteName());
    m_announced.reset();
    m_agreed = false;
}

// Two histories that started from different texts (a device opened the file in another state).
// Every device settles on the same one: the one with more changes, on a tie the smaller epoch.
// A device whose history loses carries its own changes over as a three-way merge against the
// last text it shared, sent as a change on the winning history.
void MacSyncAdapter::adoptForeignHistory(const LiveSyncMessage &message, const QString &file)
{
    LiveDocument &mine = liveDocument(file);
    std::optional<LiveDocument> theirs
        = LiveDocument::fromState(newSiteName(), *message.merge, *message.text);
    if (!theirs)
        return;
    const qint64 ourWeight = mine.weight();
    const qint64 theirWeight = theirs->weight();
    if (ourWeight > theirWeight || (ourWeight == theirWeight && mine.epoch() <= theirs->epoch())) {
        m_peerBehind = true;
        return;
    }
    const QString merged = ourWeight == 0
        ? theirs->text()
        : TextMerge::merge(mine.commonText(), mine.text(), theirs->text());
    const QString received = theirs->text();
    *m_document = std::move(*theirs);
    m_announced.reset();
    m_agreed = false;
    if (merged != received)
        changeDocument(file, merged);
    applyRemoteText(merged);
}

// The document reads `text` now on behalf of this device (a merge): the change goes out.
void MacSyncAdapter::changeDocument(const QString &path, const QString &text)
{
    const QString before = m_document->text();
    const TextEdits edits = TextMerge::edits(before, text);
    sendChanges(path, m_document->change(edits), edits, before, text, !m_plainPeersHere);
    sentLiveChange();
}

// The device that brings plain peers' edits into the shared history: the first by name of those
// that sent named changes in this session.
bool MacSyncAdapter::leadsPlainPeers() const
{
    const QString me = liveDeviceName();
    return std::none_of(m_namingDevices.cbegin(), m_namingDevices.cend(),
                        [&](const QString &other) { return other < me; });
}

// An edit of a peer that names no units: made at positions of the text that peer held. Its edits
// are carried from that text onto the one held here (what it deleted goes, what it inserted goes
// after the unit it followed), and go to the devices that name units as a change of this device;
// the plain peers get the text whole once the document is quiet.
void MacSyncAdapter::receivePlainEdit(const LiveSyncMessage &message, const QString &file)
{
    m_plainPeersHere = true;
    if (message.v && m_liveEngine)
        m_liveEngine->adopt(file, *message.v);
    if (!leadsPlainPeers())
        return; // the device that does brings it
    LiveDocument &document = liveDocument(file);
    const QString current = document.text();
    const auto seen = m_plainPeers.edit(message.device.value_or(QString()), message.v, *message.ops,
                                        current, document);
    m_plainSeen = std::max(m_plainSeen, message.v.value_or(0));
    // Not what the peer holds as far as known here: taken at its positions in the text here.
    QString base = seen ? seen->before : current;
    std::optional<TextEdits> theirs = TextDiff::editsOf(*message.ops, base);
    if (!seen || base != current)
        m_plainBehind = true;
    if (!theirs)
        return;
    // It took positions made on another text: it shows something nobody meant; it gets the
    // whole text at once rather than once the document is quiet.
    const bool lostTrack = !seen || !seen->view;
    if (seen && seen->view) {
        // Unit by unit: each edit goes exactly where the peer made it.
        std::vector<LiveDocument::Change> changes;
        TextEdits applied;
        while (!theirs->isEmpty()) {
            const auto change = document.changeSeen(*seen->view, theirs->front(), &applied);
            if (!change)
                break;
            changes.push_back(*change);
            base = theirs->takeFirst().appliedTo(base);
        }
        if (!changes.empty()) {
            sendChanges(file, changes, {}, current, document.text(), false);
            applyRemoteEdits(document.text(), applied);
            sentLiveChange();
        }
    }
    if (!theirs->isEmpty())
        takePlainEdits(file, base, *theirs);
    if (lostTrack && m_liveEngine)
        sendPlainCatchUp(file);
}

// A whole text of a peer without its history: its changes against the last text it held as far
// as known here (or the text the history started from), carried onto the text held here.
void MacSyncAdapter::receivePlainText(const LiveSyncMessage &message, const QString &file)
{
    m_plainPeersHere = true;
    const QString device = message.device.value_or(QString());
    if (message.v && m_liveEngine)
        m_liveEngine->adopt(file, *message.v);
    if (!leadsPlainPeers())
        return;
    const QString base = m_plainPeers.textOf(device).value_or(liveDocument(file).commonText());
    takePlainEdits(file, base, TextMerge::edits(base, *message.text));
    // When the text here is now the peer's, what it shows is what is shown here.
    const bool same = liveDocument(file).text() == *message.text;
    m_plainPeers.text(device, message.v, *message.text,
                      same ? std::optional(m_document->view()) : std::nullopt);
    m_plainBehind = m_plainBehind || !same;
}

// Edits a plain peer made to `base`, carried onto the document held here.
void MacSyncAdapter::takePlainEdits(const QString &file, const QString &base,
                                    const TextEdits &theirs)
{
    LiveDocument &document = liveDocument(file);
    const QString current = document.text();
    TextEdits edits = TextMerge::rebase(base, current, theirs);
    edits.removeIf([](const TextEdit &e) { return e.removed == 0 && e.inserted.isEmpty(); });
    if (edits.isEmpty())
        return;
    QString text = current;
    for (const TextEdit &edit : std::as_const(edits))
        text = edit.appliedTo(text);
    // The plain peers have it (from its author, or the whole text once quiet).
    sendChanges(file, document.change(edits), edits, current, text, false);
    applyRemoteEdits(document.text(), edits);
    sentLiveChange();
}

// Plain peers take the whole text under a version above theirs; the devices that name units
// merge it as a state.
void MacSyncAdapter::sendPlainCatchUp(const QString &path)
{
    const LiveDocument &document = liveDocument(path);
    const auto version = m_liveEngine->sendCatchUp(path, document.text(), document.state());
    m_plainPeers.textSent(document.text(), version, document.view());
    m_plainBehind = false;
    m_peerBehind = false;
}

void MacSyncAdapter::resetLiveDocument()
{
    m_document.reset();
    m_documentPath.clear();
    m_localEdits = TextEdits {};
    m_peerBehind = false;
    m_announcePending = false;
    m_announced.reset();
    m_agreed = false;
    m_unanswered = 0;
    m_rolledFrom.reset();
    m_namingDevices.clear();
    m_plainPeers.start(QString(), LiveDocument(QString(), QString()).view());
    m_plainPeersHere = false;
    m_plainBehind = false;
    m_plainSeen = 0;
    if (m_repairTimer)
        m_repairTimer->stop();
}

void MacSyncAdapter::noteLiveActivity()
{
    if (m_peerBehind || m_announcePending || m_agreed || m_plainBehind
        || (m_document && m_document->hasWaiting()))
        m_repairTimer->start(m_services.liveTimings.repair);
}

void MacSyncAdapter::sentLiveChange()
{
    m_announcePending = true;
    m_agreed = false;
    noteLiveActivity();
}

// The document has been quiet for a while.
void MacSyncAdapter::repairIfInDoubt()
{
    m_localChange.flush();
    const auto path = relativePathOfOpenFile();
    LiveSyncEngine *live = m_liveEngine.data();
    if (!m_workspace || !live || !path || path->isEmpty()) {
        resetLiveDocument();
        return;
    }
    const LiveDocument &document = liveDocument(*path);
    if (m_plainBehind && leadsPlainPeers())
        sendPlainCatchUp(*path);
    m_plainBehind = false;
    if (m_peerBehind || document.hasWaiting()) {
        // A peer lacks something of ours, or a change here waits for something never received:
        // the whole document goes out; whoever has more answers with theirs.
        sendState(*path);
    } else if (std::exchange(m_announcePending, false)) {
        // A frame of ours may have been lost on the way: peers compare and ask if it was.
        announce(*path);
    } else {
        const bool alone = m_unanswered > 0 && --m_unanswered == 0;
        if (m_unanswered > 0) {
            m_repairTimer->start(m_services.liveTimings.repair);
        } else if ((m_agreed || alone) && document.weight() >= rolloverWeight
                   && m_announced == std::pair(document.epoch(), document.digest())) {
            // A peer holds just what this device announced, or none is there to hold anything:
            // a new epoch from the text, announced so the peers follow.
            rollOver();
            announce(*path);
        }
    }
}
