/*
 * Connects the focused workspace to the sync backend. `attach` ends the previous sessions and,
 * when paired, starts a `SyncEngine` whose server-sent events lead to remote-change or
 * file-request handling, then starts live sync and sends pending uploads. Saved files are recorded
 * as pending (full paths in `Defaults`) and go up in rounds. Each round lists and hashes the local
 * folder, keeps differing remote versions as conflict copies, uploads files, then merges and
 * uploads the listing, re-reading it to check, and finally rewrites the known-files record. A
 * failed round arms a retry timer with a doubling delay; a reconnection retries at once.
 * Coroutines hold `this` in a `QPointer` and check it after each suspension.
 */
#include "Velto/sync/MacSyncAdapter.h"

#include "Velto/model/WorkspaceState.h"
#include "Velto/sync/LocalSyncFolder.h"
#include "core/sync/DownloadInstaller.h"
#include "core/sync/PairingService.h"
#include "core/sync/Sha256.h"
#include "core/sync/StructureMerge.h"
#include "core/sync/SyncEngine.h"
#include "core/sync/SyncFailure.h"
#include "core/sync/SyncState.h"
#include "platform/BackgroundPool.h"
#include "platform/BonjourAdvertiser.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Detached.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RootInstance.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSysInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

MacSyncAdapter &MacSyncAdapter::shared()
{
    // The process-wide instance comes from `RootInstance`.
    return RootInstance<MacSyncAdapter>::get();
}

MacSyncAdapter::MacSyncAdapter(Defaults &defaults, QObject *parent)
    : MacSyncAdapter(defaults, Services {}, parent)
{
}

MacSyncAdapter::MacSyncAdapter(Defaults &defaults, Services services, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_services(std::move(services))
    , m_state(new SyncState(defaults, this))
    , m_lane(new SyncLane(this))
    , m_uploadRetryDelay(m_services.syncTiming.reconnectInitialDelay)
{
    // A clock or network manager not supplied is created and owned here, so the raw pointers in
    // `m_services` stay valid for the adapter's lifetime.
    if (!m_services.clock) {
        m_ownClock = std::make_unique<Clock>();
        m_services.clock = m_ownClock.get();
    }
    if (!m_services.network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_services.network = m_ownNetwork.get();
    }
    m_repairTimer = m_services.clock->createTimer([this] { repairIfInDoubt(); });
    // This timer runs on the timing's own clock, not on `m_services.clock` like the repair timer.
    m_uploadRetry = m_services.syncTiming.effectiveClock().createTimer(
        [this] { runDetached(uploadPending(), u"Retrying the pending uploads"_s); });
    // The pending list survives restarts, so saves left from an earlier run count as outstanding
    // and are sent by `attach`.
    m_state->setPendingUploadCount(LocalSyncFolder::pendingUploads(m_defaults).size());
    m_uploadOutstanding = m_state->pendingUploadCount() > 0;
    // The stream delivering again is the backend back: what waits goes up now, not at the next
    // retry.
    connect(m_state, &SyncState::connectionStatusChanged, this, [this] {
        if (m_state->connectionStatus().kind == SyncState::ConnectionStatus::Kind::connected)
            retryUploadsIfOutstanding();
    });
}

MacSyncAdapter::~MacSyncAdapter()
{
    // Both timers are released before the engines are stopped.
    m_repairTimer.reset();
    m_uploadRetry.reset();
    stopEngine();
    stopLiveEngine();
}

FileSyncClient MacSyncAdapter::client() const
{
    // Built fresh on each call from the current backend URL, so a changed URL applies to the next
    // request.
    return FileSyncClient(m_state->backendURL(), m_services.network, m_services.syncTiming);
}

QString MacSyncAdapter::liveDeviceName() const
{
    // "Mac" when no host name is available.
    return uploadDeviceName().value_or(u"Mac"_s);
}

std::optional<QString> MacSyncAdapter::uploadDeviceName() const
{
    // A supplied `hostName` function takes precedence over the machine's host name; an empty name
    // yields no device name for uploads.
    const QString name = m_services.hostName ? m_services.hostName() : QSysInfo::machineHostName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

void MacSyncAdapter::setEngine(SyncEngine *engine)
{
    if (m_engine == engine)
        return;
    m_engine = engine;
    Q_EMIT engineChanged();
}

void MacSyncAdapter::setLiveEngine(LiveSyncEngine *engine)
{
    if (m_liveEngine == engine)
        return;
    m_liveEngine = engine;
    Q_EMIT liveEngineChanged();
}

void MacSyncAdapter::setLastKnownText(const QString &text)
{
    if (m_lastKnownText == text)
        return;
    m_lastKnownText = text;
    Q_EMIT lastKnownTextChanged();
}

void MacSyncAdapter::setLastRemoteGeneration(qint64 generation)
{
    if (m_lastRemoteGeneration == generation)
        return;
    m_lastRemoteGeneration = generation;
    Q_EMIT lastRemoteGenerationChanged();
}

// The pointer is cleared and the change signalled before the engine stops, and deletion waits for
// the event loop, so code still running inside the engine is not destroyed under it.
void MacSyncAdapter::stopEngine()
{
    if (SyncEngine *engine = m_engine.data()) {
        setEngine(nullptr);
        engine->stop();
        engine->deleteLater();
    }
}

void MacSyncAdapter::stopLiveEngine()
{
    // The pending local change is cancelled and the live document reset before the engine closes;
    // `disconnect(this)` keeps signals from the closing engine from reaching this adapter.
    m_localChange.cancel();
    resetLiveDocument();
    if (LiveSyncEngine *engine = m_liveEngine.data()) {
        setLiveEngine(nullptr);
        engine->disconnect(this);
        engine->close();
        engine->deleteLater();
    }
}

// ---- attaching, events, uploads, folders, pairing

void MacSyncAdapter::attach(WorkspaceState &workspace)
{
    // The signal goes out only for a different workspace; the last known text and remote
    // generation are refreshed on every attach.
    if (m_workspace != &workspace) {
        m_workspace = &workspace;
        Q_EMIT workspaceChanged();
    }
    setLastKnownText(workspace.text());
    setLastRemoteGeneration(workspace.remoteEditGeneration());
    const auto folder = workspace.folderURL();
    qCInfo(logSync).noquote() << u"[Sync] attach: isPaired=%1, folderId=%2, folderURL=%3"_s
                                     .arg(m_state->isPaired() ? 1 : 0)
                                     .arg(m_state->folderId().value_or(u"nil"_s),
                                          folder ? pathOf(*folder) : u"nil"_s);

    if (m_services.bonjour) {
        // Queued, so the advertiser starts from its event loop rather than inside this call.
        QMetaObject::invokeMethod(m_services.bonjour, &BonjourAdvertiser::start,
                                  Qt::QueuedConnection);
    }

    // The sessions of the window attached before end here: two event streams would run passes
    // over the same files, two live sessions would apply every message twice.
    stopEngine();
    stopLiveEngine();
    // An unpaired state ends the old sessions and starts nothing.
    if (!m_state->isPaired())
        return;
    auto *engine = new SyncEngine(client(), *m_state, this);
    setEngine(engine);
    qCInfo(logSync) << "[Sync] Engine created, starting SSE listener";
    // The handler gets a guarded pointer, so an event arriving after the adapter is gone is
    // dropped in `handleSSEEvent`.
    engine->start([self = QPointer<MacSyncAdapter>(this)](SSEChangeNotification event) {
        return handleSSEEvent(self, std::move(event));
    });
    startLiveSync();
    // Saves that did not go up before (the program may have ended since) go up now.
    retryUploadsIfOutstanding();
}

QCoro::Task<> MacSyncAdapter::handleSSEEvent(QPointer<MacSyncAdapter> adapter,
                                             SSEChangeNotification event)
{
    if (!adapter)
        co_return;
    // Content changes and listing changes go to the same remote handling; file requests go to
    // their own handler; other event types are ignored.
    switch (event.eventType) {
    case SSEEventType::change:
    case SSEEventType::structureChanged:
        qCInfo(logSync).noquote() << u"[Sync] SSE event: "_s + caseName(event.eventType);
        co_await adapter->handleRemoteChanges();
        break;
    case SSEEventType::fileRequest:
        co_await adapter->handleFileRequests();
        break;
    default:
        break;
    }
}

QCoro::Task<> MacSyncAdapter::uploadFile(QUrl url)
{
    // A save outside the open folder, or one made while no engine runs, is not recorded as
    // pending.
    if (!m_workspace || !m_workspace->folderURL())
        co_return;
    const QString path = pathOf(url);
    const QString folder = pathOf(*m_workspace->folderURL());
    const auto relative = relativePathInside(path, folder);
    if (!relative || !m_engine)
        co_return;
    // Pending until it is up: an upload that fails goes out again with the file's content of
    // then.
    m_saveStamps.insert(path, ++m_lastSaveStamp);
    changePending(folder, {*relative});
    co_await uploadPending();
}

QCoro::Task<> MacSyncAdapter::uploadStructure()
{
    co_await uploadPending();
}

QCoro::Task<> MacSyncAdapter::uploadPending()
{
    // Every upload path in this file goes through here: saves, structure changes, the retry timer
    // and reconnection.
    co_await m_lane->run(m_uploads, [this] { return uploadRoundThenSchedule(); });
}

QStringList MacSyncAdapter::pendingUploads() const
{
    // Paths inside the open folder come back relative; any other stays a full path.
    const auto folder = m_workspace && m_workspace->folderURL()
        ? std::optional<QString>(pathOf(*m_workspace->folderURL()))
        : std::nullopt;
    QStringList paths;
    for (const QString &path : LocalSyncFolder::pendingUploads(m_defaults))
        paths << (folder ? relativePathInside(path, *folder).value_or(path) : path);
    return paths;
}

QStringList MacSyncAdapter::pendingIn(const QString &folder) const
{
    QStringList paths;
    for (const QString &path : LocalSyncFolder::pendingUploads(m_defaults)) {
        if (const auto relative = relativePathInside(path, folder))
            paths << *relative;
    }
    return paths;
}

void MacSyncAdapter::changePending(const QString &folder, const QStringList &add,
                                   const QStringList &remove)
{
    // Removals come before additions, so a path in both lists stays pending. Count and signal
    // follow the list as stored after normalising; the signal goes out only when it changed.
    const QStringList before = LocalSyncFolder::pendingUploads(m_defaults);
    QStringList paths = before;
    for (const QString &relative : remove)
        paths.removeAll(folder + u'/' + relative);
    for (const QString &relative : add)
        paths.append(folder + u'/' + relative);
    LocalSyncFolder::setPendingUploads(m_defaults, paths);
    const QStringList after = LocalSyncFolder::pendingUploads(m_defaults);
    m_state->setPendingUploadCount(after.size());
    if (after != before)
        Q_EMIT pendingUploadsChanged();
}

void MacSyncAdapter::retryUploadsIfOutstanding()
{
    // Needs both: something outstanding and an engine to send it with.
    if (m_uploadOutstanding && m_engine)
        runDetached(uploadPending(), u"Uploading what is pending"_s);
}

void MacSyncAdapter::scheduleUploadRetry()
{
    // A running timer is not restarted, so repeated failures do not push the retry further out.
    if (m_uploadRetry->isActive())
        return;
    m_uploadRetry->start(m_uploadRetryDelay);
    const SyncTiming &timing = m_services.syncTiming;
    // The delay used now is the one before doubling; with a start of 1 s and a cap of 60 s the
    // retries wait 1, 2, 4, 8, 16, 32, then 60 s.
    m_uploadRetryDelay = std::min(timing.uploadRetryMaxDelay, 2 * m_uploadRetryDelay);
}

QCoro::Task<> MacSyncAdapter::uploadRoundThenSchedule()
{
    const QPointer<MacSyncAdapter> self(this);
    const RoundResult result = co_await uploadRound();
    if (!self)
        co_return;
    // Done clears the outstanding flag, stops the timer and resets the delay; failed marks
    // outstanding and arms the retry; idle changes neither.
    switch (result) {
    case RoundResult::done:
        m_uploadOutstanding = false;
        m_uploadRetry->stop();
        m_uploadRetryDelay = m_services.syncTiming.reconnectInitialDelay;
        break;
    case RoundResult::failed:
        m_uploadOutstanding = true;
        scheduleUploadRetry();
        break;
    case RoundResult::idle:
        // Tried again once an engine runs for a folder (attach).
        break;
    }
}

QCoro::Task<MacSyncAdapter::RoundResult> MacSyncAdapter::uploadRound()
{
    const QPointer<MacSyncAdapter> self(this);
    // The round keeps the engine it started with: if `attach` replaces it, the old one is deleted
    // later, this pointer turns null and `gone()` ends the round as idle.
    const QPointer<SyncEngine> engine = m_engine;
    const std::optional<QString> syncedFolder = syncedFolderPath();
    if (!syncedFolder)
        co_return RoundResult::idle;
    const QString folder = *syncedFolder;
    // Checked after every suspension below; a vanished adapter or engine ends the round as idle,
    // not failed.
    const auto gone = [&] { return !self || !engine; };
    // Saves made while the round runs add to the record; the round changes only what it took.
    const QHash<QString, quint64> stamps = m_saveStamps;
    QStringList pending = pendingIn(folder);
    // Only called from inside catch blocks, so `current_exception` is the failure being handled.
    const auto failed = [&](const QString &line) {
        if (self)
            qCInfo(logSync).noquote() << line + syncFailureDescription(std::current_exception());
        return RoundResult::failed;
    };

    try {
        StructureResponse remote;
        try {
            // A not-found failure leaves `remote` empty; any other goes to the outer catch.
            remote = co_await engine->fetchStructure();
        } catch (const SyncFailure &f) {
            // A folder nobody listed anything in yet may have no listing at all.
            if (!f.isNotFound())
                throw;
        }
        if (gone())
            co_return RoundResult::idle;
        QList<StructureFileEntry> local
            = co_await background::run(&LocalSyncFolder::entries, folder);
        // An empty folder lists nothing and forgets nothing: it may be one that is not there
        // right now.
        if (gone() || local.isEmpty())
            co_return gone() ? RoundResult::idle : RoundResult::done;
        const QHash<QString, QString> known = LocalSyncFolder::knownFiles(m_defaults, folder);
        QSet<QString> here;
        QStringList toHash;
        for (const StructureFileEntry &entry : std::as_const(local)) {
            here.insert(entry.relative_path);
            // Files already in the known record are not hashed; only new files and pending ones
            // get digests.
            if (!known.contains(entry.relative_path))
                toHash.append(entry.relative_path);
        }
        // A pending file that is gone here has nothing to upload; its removal is listed instead.
        QStringList goneHere = pending;
        // Pending paths are split: those gone locally leave the pending record, and the rest are
        // the ones to upload.
        goneHere.removeIf([&](const QString &path) { return here.contains(path); });
        pending.removeIf([&](const QString &path) { return !here.contains(path); });
        changePending(folder, {}, goneHere);
        toHash.append(pending);
        QHash<QString, QString> digests
            = co_await background::run(&LocalSyncFolder::digests, folder, toHash);
        if (gone())
            co_return RoundResult::idle;

        // Another device's version that reached the backend after this device last synced the
        // file is not replaced unseen: it is kept beside this device's, which then goes up.
        QHash<QString, const StructureFileEntry *> remoteByPath;
        // Pointers into `remote.files`, which is not changed for the rest of the round.
        for (const StructureFileEntry &entry : std::as_const(remote.files))
            remoteByPath.insert(entry.relative_path, &entry);
        QStringList copies;
        for (const QString &path : std::as_const(pending)) {
            const StructureFileEntry *theirs = remoteByPath.value(path);
            // Only a remote entry with a non-empty digest, a file id and content can be downloaded
            // and compared.
            if (!theirs || !theirs->sha256 || theirs->sha256->isEmpty() || !theirs->file_id
                || !theirs->has_content.value_or(false))
                continue;
            const QString &sha = *theirs->sha256;
            // Equal to the local digest means the same content; equal to the known digest means
            // the remote side did not change since the last sync. With known "aa", remote "aa" and
            // local "bb" this device's version just goes up; a remote "cc" is kept as a copy
            // first.
            if (sha == digests.value(path) || sha == known.value(path))
                continue;
            // A failure here, such as a checksum mismatch, reaches the outer catch and fails the
            // round.
            const QString copy = co_await keepOtherVersion(engine, folder, path, *theirs);
            if (gone())
                co_return RoundResult::idle;
            changePending(folder, {copy});
            copies.append(copy);
            // The copy goes up as pending with the remote digest as its content digest, and the
            // folder is listed again so the copy is in `local`.
            digests.insert(copy, sha);
        }
        if (!copies.isEmpty()) {
            pending.append(copies);
            local = co_await background::run(&LocalSyncFolder::entries, folder);
            if (gone())
                co_return RoundResult::idle;
        }

        // The pending paths are what the merge treats as this device's fresh changes.
        const QSet<QString> fresh(pending.cbegin(), pending.cend());
        StructureMerge::Plan plan
            = StructureMerge::plan(remote.files, local, known, digests, fresh);
        // A renamed file's content goes up under its new name, so it reaches the other devices.
        for (const auto &[from, to] : plan.renamed) {
            // Rename targets become pending so their content is uploaded in this round.
            changePending(folder, {to});
            pending.append(to);
        }

        QHash<QString, QString> uploaded;
        for (const QString &path : std::as_const(pending)) {
            // Never a path from the network, but a folder may have become a link meanwhile.
            const auto file = resolveInsideFolder(folder, path);
            if (!file) {
                // A path that no longer resolves inside the folder is dropped from pending and not
                // uploaded.
                changePending(folder, {}, {path});
                continue;
            }
            try {
                const FileUploadResponse response
                    = co_await engine->uploadFile(*file, path, uploadDeviceName());
                // The digest the backend reports is the one recorded as known for this path.
                uploaded.insert(path, response.sha256);
            } catch (...) {
                co_return failed(u"[Sync] File upload failed: "_s);
            }
            if (gone())
                co_return RoundResult::idle;
        }
        // The listing is read, changed and written back: another device's listing going up in
        // between would leave this device's changes out. So it is read again just before (the
        // uploads may have taken long), and read back after, and merged again when it went.
        StructureResponse current = co_await engine->fetchStructure();
        // At most three uploads of the listing; after the third the round goes on even when the
        // listing read back does not hold the plan.
        for (int attempt = 1;; ++attempt) {
            if (gone())
                co_return RoundResult::idle;
            // The plan is rebuilt against the latest listing on every attempt, so after the loop
            // `plan` is the one last uploaded.
            plan = StructureMerge::plan(current.files, local, known, digests, fresh);
            try {
                co_await engine->uploadStructure(plan.entries);
            } catch (...) {
                co_return failed(u"[Sync] Structure upload failed: "_s);
            }
            if (gone())
                co_return RoundResult::idle;
            current = co_await engine->fetchStructure();
            if (StructureMerge::holds(current.files, plan) || attempt == 3)
                break;
        }
        if (gone())
            co_return RoundResult::idle;

        // From the old record: removed paths dropped, added paths given their local digest (empty
        // when unreadable), and uploaded paths overwritten with the backend's digest.
        QHash<QString, QString> nowKnown = known;
        for (const QString &path : plan.removed)
            nowKnown.remove(path);
        for (const QString &path : plan.added)
            nowKnown.insert(path, digests.value(path));
        for (auto it = uploaded.cbegin(); it != uploaded.cend(); ++it)
            nowKnown.insert(it.key(), it.value());
        LocalSyncFolder::setKnownFiles(m_defaults, folder, nowKnown);
        for (const auto &[from, to] : plan.renamed)
            qCInfo(logSync).noquote() << u"[Sync] Renamed: "_s + from + u" → "_s + to;
        // A file saved again while it went up stays pending; that save asked for the next round.
        QStringList up;
        for (auto it = uploaded.cbegin(); it != uploaded.cend(); ++it) {
            const QString file = folder + u'/' + it.key();
            // Equal stamps mean no save since the round began; a file pending from an earlier run
            // has no stamp in either map, so both read 0 and it is cleared.
            if (m_saveStamps.value(file) == stamps.value(file)) {
                up.append(it.key());
                m_saveStamps.remove(file);
            }
        }
        changePending(folder, {}, up);
        co_return RoundResult::done;
    } catch (...) {
        // The message depends only on whether files were left to upload, not on which step threw.
        co_return failed(pending.isEmpty() ? u"[Sync] Structure upload failed: "_s
                                           : u"[Sync] File upload failed: "_s);
    }
}

QCoro::Task<std::optional<QString>> MacSyncAdapter::downloadChecked(QPointer<SyncEngine> engine,
                                                                    qint64 fileId,
                                                                    std::optional<QString> sha256)
{
    const SyncEngine::DownloadedFile file = co_await engine->downloadFile(fileId);
    // Without an expected digest, or once the engine is gone, the downloaded file is returned
    // unchecked.
    if (!engine || !sha256 || sha256->isEmpty())
        co_return file.path;
    // Where the structure names the content, only that content is taken: a body cut short or
    // garbled on the way is not.
    const QString downloaded = file.path;
    const std::optional<QString> digest = co_await background::run(&sha256HexOfFile, downloaded);
    // Digests are compared case-insensitively; on a mismatch the download is deleted and none is
    // returned.
    if (!digest || digest->compare(*sha256, Qt::CaseInsensitive) != 0) {
        QFile::remove(file.path);
        co_return std::nullopt;
    }
    co_return file.path;
}

// Parameters are taken by value so the coroutine frame owns them across its suspensions.
QCoro::Task<QString> MacSyncAdapter::keepOtherVersion(QPointer<SyncEngine> engine, QString folder,
                                                      QString relativePath,
                                                      StructureFileEntry theirs)
{
    const std::optional<QString> file
        = co_await downloadChecked(engine, *theirs.file_id, theirs.sha256);
    // No file back from the download means its checksum did not match.
    if (!file)
        throw SyncFailure::file(SyncFailure::FileOperation::move, relativePath,
                                u"checksum mismatch"_s);
    const QString copy = LocalSyncFolder::conflictCopyPath(folder, relativePath);
    const auto target = resolveInsideFolder(folder, copy);
    // On any failure to place the copy the downloaded file is deleted before the failure
    // propagates.
    try {
        if (!target)
            throw SyncFailure::file(SyncFailure::FileOperation::move, copy,
                                    u"not a file inside the folder"_s);
        DownloadInstaller::install(*file, *target);
    } catch (...) {
        QFile::remove(*file);
        throw;
    }
    qCInfo(logSync).noquote() << u"[Sync] Conflict, other version kept as: "_s + copy;
    co_return copy;
}

QCoro::Task<> MacSyncAdapter::createFolder(QString name)
{
    const QPointer<MacSyncAdapter> self(this);
    const CreateFolderResponse response
        = co_await client().createFolder(name, std::nullopt, uploadDeviceName());
    if (!self)
        co_return;
    // The new folder's id and token are saved before any engine uses them.
    m_state->setFolderId(QString::number(response.id));
    m_state->setFolderToken(response.folder_token);
    m_state->save();
    // The window shown last is served at once: its folder is pulled and its document shared.
    if (m_workspace) {
        // `attach` stops the old engine and starts a new one, with event listening and live sync,
        // for this folder.
        attach(*m_workspace);
    } else {
        stopEngine();
        // Without a workspace the engine is created but not started, so no events are listened to
        // until `attach`.
        setEngine(new SyncEngine(client(), *m_state, this));
    }
}

QCoro::Task<> MacSyncAdapter::confirmPairing(QString code)
{
    const auto folderId = m_state->folderId();
    const auto folderToken = m_state->folderToken();
    // Without a stored folder id and token nothing is sent.
    if (!folderId || !folderToken)
        co_return;
    PairingService pairing(client());
    co_await pairing.confirmPairing(code, *folderId, *folderToken);
}

void MacSyncAdapter::stop()
{
    stopEngine();
    stopLiveEngine();
}

std::optional<QString> MacSyncAdapter::relativePathOfOpenFile() const
{
    if (!m_workspace)
        return std::nullopt;
    const auto file = m_workspace->selectedFileURL();
    const auto folder = m_workspace->folderURL();
    if (!file || !folder)
        return std::nullopt;
    // A sibling folder sharing the name's start ("/a/foo" and "/a/foobar/x.md") is outside.
    return relativePathInside(pathOf(*file), pathOf(*folder));
}
