#include "Velto/sync/MacSyncAdapter.h"

#include "Velto/model/WorkspaceState.h"
#include "Velto/sync/LocalSyncFolder.h"
#include "core/live/LiveSyncClient.h"
#include "core/live/TextMerge.h"
#include "core/model/DocumentFile.h"
#include "core/sync/DownloadInstaller.h"
#include "core/sync/Sha256.h"
#include "core/sync/SyncEngine.h"
#include "core/sync/SyncFailure.h"
#include "platform/BackgroundPool.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

} // namespace

// ---- remote changes

QCoro::Task<> MacSyncAdapter::handleRemoteChanges()
{
    co_await m_lane->run(m_passes, [this] { return remoteChangePass(); });
}

std::optional<QString> MacSyncAdapter::syncedFolderPath() const
{
    if (!m_engine || !m_workspace || !m_workspace->folderURL())
        return std::nullopt;
    return pathOf(*m_workspace->folderURL());
}

QCoro::Task<> MacSyncAdapter::remoteChangePass()
{
    const QPointer<MacSyncAdapter> self(this);
    const QPointer<SyncEngine> engine = m_engine;
    const std::optional<QString> syncedFolder = syncedFolderPath();
    if (!syncedFolder)
        co_return;
    const QString folder = *syncedFolder;
    const auto gone = [&] { return !self || !engine; };
    const auto digestOf
        = [](const QString &path) { return background::run(&sha256HexOfFile, path); };

    // What this device synced, updated as the pass goes and kept even when it fails part-way.
    QHash<QString, QString> known = LocalSyncFolder::knownFiles(m_defaults, folder);
    const QStringList pendingList = pendingIn(folder);
    const QSet<QString> pending(pendingList.cbegin(), pendingList.cend());
    // Changes made here (a removal or a rename) that the backend's listing does not have yet.
    bool ownChanges = false;
    try {
        const StructureResponse structure = co_await engine->fetchStructure();
        if (gone())
            co_return;
        QSet<QString> remotePaths;
        for (const StructureFileEntry &entry : structure.files)
            remotePaths.insert(entry.relative_path);
        // Files synced here that the backend no longer lists: another device removed them, or
        // renamed them, and then one of the listed files has their content.
        QHash<QString, QString> leaving;
        for (auto it = known.cbegin(); it != known.cend(); ++it) {
            if (!remotePaths.contains(it.key()) && !pending.contains(it.key())
                && !it.value().isEmpty())
                leaving.insert(it.key(), it.value());
        }

        for (const StructureFileEntry &entry : structure.files) {
            const QString &relative = entry.relative_path;
            const auto local = resolveInsideFolder(folder, relative);
            if (!local) {
                qCInfo(logSync).noquote() << u"[Sync] Skipped unsafe path: "_s + relative;
                continue;
            }
            const QFileInfo info(*local);
            // A folder is never replaced by a file, nor removed with what it holds.
            if (info.isDir())
                continue;
            const bool named = entry.sha256 && !entry.sha256->isEmpty();
            if (info.exists()) {
                if (pending.contains(relative)) {
                    // Changed here and not up yet: the upload settles it, a download would
                    // throw the change away.
                    qCInfo(logSync).noquote()
                        << u"[Sync] Kept local (upload pending): "_s + relative;
                    continue;
                }
                if (!named) {
                    known.insert(relative, known.value(relative));
                    continue;
                }
                const std::optional<QString> digest = co_await digestOf(*local);
                if (gone())
                    co_return;
                if (!digest)
                    continue;
                if (*digest == *entry.sha256) {
                    known.insert(relative, *digest);
                    continue;
                }
            } else if (named && known.value(relative) == *entry.sha256) {
                // Synced here and gone since, unchanged remotely: removed or renamed on this
                // device, which the next listing says.
                ownChanges = true;
                continue;
            } else if (named) {
                const auto from
                    = std::find_if(leaving.cbegin(), leaving.cend(),
                                   [&](const QString &d) { return d == *entry.sha256; });
                if (from != leaving.cend()) {
                    const QString source = from.key();
                    leaving.remove(source);
                    const QString sourcePath = folder + u'/' + source;
                    const std::optional<QString> digest = co_await digestOf(sourcePath);
                    if (gone())
                        co_return;
                    if (digest == entry.sha256 && QDir().mkpath(info.absolutePath())
                        && QFile::rename(sourcePath, *local)) {
                        qCInfo(logSync).noquote()
                            << u"[Sync] Renamed local: "_s + source + u" → "_s + relative;
                        known.remove(source);
                        known.insert(relative, *digest);
                        followRenamedFile(sourcePath, *local);
                        continue;
                    }
                }
            }
            std::optional<qint64> download;
            QString line;
            if (entry.has_content.value_or(false)) {
                if (!entry.file_id)
                    continue;
                download = entry.file_id;
                line = u"[Sync] Downloaded: "_s;
            } else if (!entry.file_id) {
                ResolveFileResponse resolved;
                try {
                    resolved = co_await engine->resolveFile(relative);
                } catch (const SyncFailure &failure) {
                    // Listed by a device that holds the only copy: nothing to fetch yet.
                    if (!failure.isNotFound())
                        throw;
                }
                if (gone())
                    co_return;
                if (!resolved.has_content)
                    continue;
                download = resolved.file_id;
                line = u"[Sync] Downloaded (resolved): "_s;
            } else {
                try {
                    co_await engine->requestFile(*entry.file_id);
                } catch (...) {
                    // The owner may be offline; the next pass asks again.
                }
                if (gone())
                    co_return;
                continue;
            }
            const std::optional<QString> file
                = co_await downloadChecked(engine, *download, entry.sha256);
            if (gone()) {
                if (file)
                    QFile::remove(*file);
                co_return;
            }
            if (!file) {
                qCInfo(logSync).noquote() << u"[Sync] Checksum mismatch, kept local: "_s + relative;
                continue;
            }
            // Resolved again: the folder may have changed while the download ran.
            const auto target = resolveInsideFolder(folder, relative);
            try {
                if (!target || QFileInfo(*target).isDir())
                    throw SyncFailure::file(SyncFailure::FileOperation::move, relative,
                                            u"not a file inside the folder"_s);
                DownloadInstaller::install(*file, *target);
            } catch (...) {
                QFile::remove(*file);
                throw;
            }
            known.insert(relative, named ? *entry.sha256 : QString());
            qCInfo(logSync).noquote() << line + relative;
        }

        // Only what this device synced may go: a file made here and not listed yet, or one
        // whose change is still to go up, stays. An empty structure removes nothing.
        if (!structure.files.isEmpty()) {
            const QList<StructureFileEntry> localEntries
                = co_await background::run(&LocalSyncFolder::entries, folder);
            if (gone())
                co_return;
            for (const StructureFileEntry &entry : localEntries) {
                const QString &relative = entry.relative_path;
                if (remotePaths.contains(relative))
                    continue;
                if (!known.contains(relative)) {
                    qCInfo(logSync).noquote() << u"[Sync] Kept local (not synced): "_s + relative;
                    continue;
                }
                if (pending.contains(relative)) {
                    // Changed here while another device removed it: the change stays, and the
                    // next listing names the file again.
                    known.remove(relative);
                    qCInfo(logSync).noquote()
                        << u"[Sync] Kept local (upload pending): "_s + relative;
                    continue;
                }
                if (LocalSyncFolder::moveToTrash(folder + u'/' + relative)) {
                    known.remove(relative);
                    qCInfo(logSync).noquote() << u"[Sync] Removed local: "_s + relative;
                }
            }
            // Gone on both sides: nothing left to remember.
            known.removeIf([&](const QHash<QString, QString>::iterator it) {
                return !remotePaths.contains(it.key())
                    && !QFileInfo::exists(folder + u'/' + it.key());
            });
        }
        LocalSyncFolder::setKnownFiles(m_defaults, folder, known);
        refreshAfterRemoteChanges();
        // The backend answers again: what waits goes up, with this device's own changes.
        if (ownChanges)
            m_uploadOutstanding = true;
        retryUploadsIfOutstanding();
    } catch (...) {
        if (self) {
            LocalSyncFolder::setKnownFiles(m_defaults, folder, known);
            qCInfo(logSync).noquote() << u"[Sync] Remote change handling failed: "_s
                    + syncFailureDescription(std::current_exception());
        }
    }
}

bool MacSyncAdapter::liveSessionIsUp() const
{
    return m_liveEngine && m_liveEngine->client() && m_liveEngine->client()->isHandshakeDone();
}

void MacSyncAdapter::followRenamedFile(const QString &from, const QString &to)
{
    WorkspaceState *ws = m_workspace.data();
    const auto open = ws ? ws->selectedFileURL() : std::nullopt;
    if (open && pathOf(*open) == from)
        ws->setSelectedFileURL(QUrl::fromLocalFile(to));
}

void MacSyncAdapter::refreshAfterRemoteChanges()
{
    WorkspaceState *ws = m_workspace.data();
    if (!ws)
        return;
    ws->reloadFileTree();
    const auto file = ws->selectedFileURL();
    if (!file)
        return;
    // The file still holds what was last read or written: nothing came in for the document.
    const std::optional<QString> stored = DocumentFile::read(*file);
    if (!stored || *stored == ws->savedText())
        return;
    // From here the file's text is the one a save checks the file against.
    const QString base = ws->savedText();
    const QString remote = *stored;
    if (ws->text() == base) {
        ws->editText(TextMerge::edits(ws->text(), remote));
    } else if (liveSessionIsUp()) {
        // The live session brings the other devices' edits into the text; merging the file's
        // text as well would take them twice.
        qCInfo(logSync).noquote() << u"[Sync] Open document modified; not reloaded"_s;
    } else {
        // Both sides kept: the remote change and the unsaved edits, as one step to undo. The
        // merged text reaches the file when the user saves.
        ws->editText(TextMerge::edits(ws->text(), TextMerge::merge(base, ws->text(), remote)));
        qCInfo(logSync).noquote() << u"[Sync] Remote change merged into the open document"_s;
    }
    ws->setSavedText(remote);
}

QCoro::Task<> MacSyncAdapter::handleFileRequests()
{
    const QPointer<MacSyncAdapter> self(this);
    const QPointer<SyncEngine> engine = m_engine;
    const std::optional<QString> syncedFolder = syncedFolderPath();
    if (!syncedFolder)
        co_return;
    const QString folder = *syncedFolder;
    try {
        const QList<PendingFileRequest> requests = co_await engine->pendingFileRequests();
        for (const PendingFileRequest &request : requests) {
            if (!self || !engine)
                co_return;
            const auto folderId = m_state->folderId();
            const auto folderToken = m_state->folderToken();
            if (!folderId || !folderToken)
                continue;
            const StructureResponse structure
                = co_await client().getStructure(*folderId, *folderToken);
            if (!self || !engine)
                co_return;
            const auto entry = std::find_if(structure.files.cbegin(), structure.files.cend(),
                                            [&](const StructureFileEntry &e) {
                                                return e.file_id && *e.file_id == request.file_id;
                                            });
            if (entry == structure.files.cend())
                continue;
            // Another device names the file: it must be a regular file inside the folder.
            const auto local = resolveInsideFolder(folder, entry->relative_path);
            if (!local || !QFileInfo(*local).isFile())
                continue;
            co_await engine->fulfillFileRequest(request.id, request.file_id, *local);
            qCInfo(logSync).noquote() << u"[Sync] Fulfilled request: "_s + entry->relative_path;
        }
    } catch (...) {
        if (self)
            qCInfo(logSync).noquote() << u"[Sync] File request handling failed: "_s
                    + syncFailureDescription(std::current_exception());
    }
}
