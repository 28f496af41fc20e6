#pragma once

#include "Velto/model/WorkspaceState.h"
#include "Velto/sync/SyncLane.h"
#include "core/live/LiveDocument.h"
#include "core/live/LiveSyncEngine.h"
#include "core/live/LiveSyncMessage.h"
#include "core/live/LiveSyncTimings.h"
#include "core/live/PlainPeers.h"
#include "core/sync/FileSyncClient.h"
#include "core/sync/SSEEventType.h"
#include "core/sync/SyncEngine.h"
#include "core/sync/SyncModels.h"
#include "core/sync/SyncState.h"
#include "core/sync/SyncTiming.h"
#include "platform/PostOnce.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class BonjourAdvertiser;
class Clock;
class ClockTimer;
class Defaults;
class QNetworkAccessManager;

// The application side of sync, one per process: joins the workspace of the window shown last
// to the sync folder whose credentials the sync state holds. Saved files and the folder listing
// go up; events of the backend's stream bring remote changes down into the folder and serve
// other devices' file requests; the open document is edited live with the other devices. The
// sync settings create folders, confirm pairing codes and stop syncing through it.
//
// Everything here runs on the main thread. Paths that come from the network are resolved inside
// the open folder or refused. What goes up is the backend's listing with this device's own
// additions, removals and renames applied; a remote change removes only files this device
// synced, into the trash, and merges into the open document without losing unsaved edits. A
// saved file stays pending until it is up, and is tried again while the backend is away; another
// device's version that reached the backend meanwhile is kept beside it as a conflict copy.
//
// Live editing never drops a change: every local change goes out as the edit that was made,
// naming the units it acts on (LiveDocument), so concurrent edits merge in any order on every
// device alike. Once the document is quiet, a device that sent changes announces a digest of
// what it holds; a peer that holds something else answers with its whole document, which merges
// with the receiver's, and whoever still lacks something answers in turn; peers that hold the
// same answer with the same digest, and once a device's announcement has been answered so, the
// devices start a new epoch from the text they agree on, which drops the marks of deleted units.
// Reconnects and opened files send the whole document at once. Peers that speak only the
// documented format (positions, no names) have their edits merged three ways against the text
// they changed, and get the merged text whole once the document is quiet.
class MacSyncAdapter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString lastKnownText READ lastKnownText NOTIFY lastKnownTextChanged)
    Q_PROPERTY(
        qint64 lastRemoteGeneration READ lastRemoteGeneration NOTIFY lastRemoteGenerationChanged)

public:
    // What the adapter works with. Without an advertiser the device is not announced on the
    // network; without a clock the adapter keeps Qt timers of its own.
    struct Services
    {
        // The computer's name; an empty answer means it has none.
        std::function<QString()> hostName;
        BonjourAdvertiser *bonjour = nullptr;
        // The live channel's timers and the repair wait.
        Clock *clock = nullptr;
        LiveSyncTimings liveTimings;
        SyncTiming syncTiming;
        QNetworkAccessManager *network = nullptr;
    };

    // The application's instance (its root builds and owns it), for callers not handed one.
    static MacSyncAdapter &shared();
    // An adapter over its own sync state, loaded from the store.
    explicit MacSyncAdapter(Defaults &defaults, QObject *parent = nullptr);
    MacSyncAdapter(Defaults &defaults, Services services, QObject *parent = nullptr);
    ~MacSyncAdapter() override;

    SyncState &state() const { return *m_state; }
    SyncEngine *engine() const { return m_engine; }
    LiveSyncEngine *liveEngine() const { return m_liveEngine; }
    WorkspaceState *workspace() const { return m_workspace.data(); }
    const QString &lastKnownText() const { return m_lastKnownText; }
    qint64 lastRemoteGeneration() const { return m_lastRemoteGeneration; }
    // A client of the backend the state names.
    FileSyncClient client() const;

    // Serves this workspace from now on (the window shown last): starts the local-network
    // advertisement and, when paired, the event stream and live editing. Sessions of an earlier
    // workspace end.
    virtual void attach(WorkspaceState &workspace);

    // Uploads the listing of the open folder (with what is pending).
    QCoro::Task<> uploadStructure();
    // A document that was just saved: uploads it when it lies inside the open folder, then the
    // listing. A failed upload stays pending. Never fails towards the caller.
    virtual QCoro::Task<> uploadFile(QUrl url);
    // Uploads what is pending, then the listing; upload rounds run one at a time, like passes.
    QCoro::Task<> uploadPending();
    // The files whose upload is still to be done: paths below the open folder, full paths of
    // files elsewhere (of a folder opened before).
    QStringList pendingUploads() const;
    // Confirms a code shown on another device; throws the backend's failure. Without own folder
    // credentials nothing is asked.
    QCoro::Task<> confirmPairing(QString code);
    // Creates a folder on the backend and keeps its credentials; throws the backend's failure.
    // The event stream and live editing start at once for the attached workspace.
    QCoro::Task<> createFolder(QString name);
    // Brings the open folder in line with the remote structure. Passes run one at a time: a call
    // while one runs waits for a pass that starts after it. Never throws.
    QCoro::Task<> handleRemoteChanges();
    // Uploads the files other devices asked for. Never throws.
    QCoro::Task<> handleFileRequests();
    // Ends both engines; the workspace and the credentials stay.
    void stop();

    // Live editing.
    void startLiveSync();
    // The workspace's text changed; the change goes out with the next turn of the event loop
    // (after the rest of the change, such as the file that was opened with it).
    virtual void workspaceTextChanged();
    void sendOpenFile();
    // The open file changed to this relative path: announces it with its text.
    virtual QCoro::Task<> openFileChanged(QString relativePath);
    virtual void sendCursorPosition();
    // One received message; the order is the engine's.
    QCoro::Task<> applyLiveMessage(LiveSyncMessage message, LiveOrder order);

    // The open file's path below the open folder; nothing when either is missing or the file
    // lies outside the folder.
    virtual std::optional<QString> relativePathOfOpenFile() const;

    // The name live messages carry: the computer's, or "Mac".
    QString liveDeviceName() const;

Q_SIGNALS:
    void engineChanged();
    void liveEngineChanged();
    void workspaceChanged();
    void lastKnownTextChanged();
    void lastRemoteGenerationChanged();
    void pendingUploadsChanged();

private:
    void setEngine(SyncEngine *engine);
    void setLiveEngine(LiveSyncEngine *engine);
    void setLastKnownText(const QString &text);
    void setLastRemoteGeneration(qint64 generation);
    std::optional<QString> uploadDeviceName() const;
    void stopEngine();
    void stopLiveEngine();

    // Uploads.
    enum class RoundResult {
        done, // everything pending is up, and the listing
        failed, // tried again later
        idle, // no engine or folder: nothing to try
    };
    QCoro::Task<> uploadRoundThenSchedule();
    QCoro::Task<RoundResult> uploadRound();
    // The pending uploads below a folder, as paths below it.
    QStringList pendingIn(const QString &folder) const;
    void changePending(const QString &folder, const QStringList &add,
                       const QStringList &remove = {});
    void scheduleUploadRetry();
    void retryUploadsIfOutstanding();
    // Another device's version of a file whose change here is pending: downloaded beside it.
    // Returns the copy's path below the folder; throws when it could not be kept.
    QCoro::Task<QString> keepOtherVersion(QPointer<SyncEngine> engine, QString folder,
                                          QString relativePath, StructureFileEntry theirs);
    // A download of the file, checked against the digest when one is given: the temporary
    // file, or nothing when its content is not the one named (nothing is left behind then).
    static QCoro::Task<std::optional<QString>>
    downloadChecked(QPointer<SyncEngine> engine, qint64 fileId, std::optional<QString> sha256);

    static QCoro::Task<> handleSSEEvent(QPointer<MacSyncAdapter> adapter,
                                        SSEChangeNotification event);
    static QCoro::Task<> receiveLive(QPointer<MacSyncAdapter> adapter, LiveSyncMessage message,
                                     LiveOrder order);
    QCoro::Task<> remoteChangePass();
    // The path of the open folder while an engine runs for it; what the passes work on.
    std::optional<QString> syncedFolderPath() const;
    // The open document, after a pass: the file's new text merged into it.
    void refreshAfterRemoteChanges();
    // A file of the folder was moved by a pass: the open document follows it.
    void followRenamedFile(const QString &from, const QString &to);
    bool liveSessionIsUp() const;

    // The live bridge's bookkeeping.
    void flushLocalChange();
    void takeBase(const QString &text);
    void liveSessionConnected();
    void applyRemoteText(const QString &text);
    void applyRemoteEdits(const QString &text, const TextEdits &edits);
    LiveDocument &liveDocument(const QString &path);
    QString newSiteName() const;
    void sendState(const QString &path);
    void sendChanges(const QString &path, const std::vector<LiveDocument::Change> &changes,
                     const TextEdits &edits, const QString &before, const QString &after,
                     bool withOps);
    void changeDocument(const QString &path, const QString &text);
    void receiveChange(const LiveSyncMessage &message, const QString &file);
    void receiveState(const LiveSyncMessage &message, const QString &file);
    void receiveAnnouncement(const QJsonObject &announcement, const QString &file);
    bool followNewEpoch(const QString &epoch);
    void rollOver();
    void announce(const QString &path);
    void adoptForeignHistory(const LiveSyncMessage &message, const QString &file);
    bool leadsPlainPeers() const;
    void receivePlainEdit(const LiveSyncMessage &message, const QString &file);
    void receivePlainText(const LiveSyncMessage &message, const QString &file);
    void sendPlainCatchUp(const QString &path);
    void takePlainEdits(const QString &file, const QString &base, const TextEdits &theirs);
    void resetLiveDocument();
    void noteLiveActivity();
    void sentLiveChange();
    void repairIfInDoubt();

    Defaults &m_defaults;
    Services m_services;
    std::unique_ptr<Clock> m_ownClock; // when none was handed in
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork; // likewise
    SyncState *m_state;
    QPointer<SyncEngine> m_engine;
    QPointer<LiveSyncEngine> m_liveEngine;
    QPointer<WorkspaceState> m_workspace;
    QString m_lastKnownText;
    qint64 m_lastRemoteGeneration = 0;

    PostOnce m_localChange {this, [this] { flushLocalChange(); }};
    // The edits that turned lastKnownText into the workspace's text, as they were made; nothing
    // when some change since was a whole new text.
    std::optional<TextEdits> m_localEdits = TextEdits {};
    // The open document's shared history, from the text it had when it was opened or shared.
    std::unique_ptr<LiveDocument> m_document;
    QString m_documentPath;
    // A peer holds something else than this device; once the document is quiet it gets ours.
    bool m_peerBehind = false;
    // Changes went out since the document was last announced; once the document is quiet its
    // digest goes out, so a peer that missed a change finds out.
    bool m_announcePending = false;
    // What this device announced last, and whether a peer answered with the same since: then
    // both hold it, and a new epoch may start from its text.
    std::optional<std::pair<QString, QString>> m_announced; // epoch, digest
    bool m_agreed = false;
    // Quiet spells left until a device whose announcement nobody answered counts itself alone:
    // then it starts a new epoch on its own (a peer that kept quiet follows, or is brought in
    // line by whole states).
    int m_unanswered = 0;
    // The epoch and digest a new epoch started from: late answers about it are no news.
    std::optional<std::pair<QString, QString>> m_rolledFrom;
    // Devices that sent named changes in this session; the first by name brings the edits of
    // plain peers into the shared history (one device must, or they would arrive twice).
    QSet<QString> m_namingDevices;
    PlainPeers m_plainPeers;
    // A plain peer edited in this session: positions sent to it could meet a text they were not
    // made on, so from now on it gets the whole text once the document is quiet instead.
    bool m_plainPeersHere = false;
    // A plain peer holds something else than this device.
    bool m_plainBehind = false;
    // The highest version of a plain peer's edit taken into the document here.
    qint64 m_plainSeen = 0;
    std::unique_ptr<ClockTimer> m_repairTimer;

    SyncLane *m_lane;
    SyncLane::Work m_passes;
    SyncLane::Work m_uploads;
    // A round failed (or a pass found changes of this device to list): up with the next chance.
    bool m_uploadOutstanding = false;
    std::unique_ptr<ClockTimer> m_uploadRetry;
    std::chrono::milliseconds m_uploadRetryDelay;
    // Raised for a file (full path) by every save, so a round does not take a save made while
    // it ran for the one it uploaded.
    QHash<QString, quint64> m_saveStamps;
    quint64 m_lastSaveStamp = 0;
};
