// The sync adapter against the fake backend: attaching, uploads after a save, the remote-change
// pass with its safety rules, file requests, folder creation and pairing confirmation.
#include "AdapterTestSupport.h"
#include "SyncTestSupport.h"

#include "Velto/sync/LocalSyncFolder.h"
#include "core/sync/Sha256.h"
#include "support/LogCapture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using adaptertest::Device;
using testsupport::waitUntil;

namespace {

QJsonObject entry(const QString &path)
{
    return {{u"relative_path"_s, path},
            {u"size_bytes"_s, 1},
            {u"content_type"_s, u"text/markdown"_s},
            {u"modified_at"_s, u"2024-01-01T00:00:00Z"_s}};
}

// A backend folder shared by the devices, and the process log.
struct Fixture : synctest::Fixture
{
    // The tests read the adapter's progress from this captured process log, both by presence and
    // by count of lines such as "[Sync] Skipped unsafe path: ", so the wording of those log lines
    // is part of what they check.
    testsupport::LogCapture log;

    // With automatic events the fake backend lets devices start their own remote-change passes;
    // tests that must decide when a pass runs turn this off again and call pass themselves.
    Fixture() { backend.setAutoEvents(true); }

    // Pairs the new device with the fixture's backend, folder id and folder token. Passing attach
    // as false lets a test stage local files and the backend's listing before the adapter ever
    // sees the workspace.
    std::unique_ptr<Device> device(const QString &name, bool attach = true)
    {
        auto d = std::make_unique<Device>(name, nullptr, false);
        d->pair(backend.baseURLString(), folderId, folder.token);
        if (attach)
            d->adapter->attach(*d->ws);
        return d;
    }

    // Replaces the backend's stored listing with these paths. Contents are set apart through
    // addFile, so a test builds both halves: what the backend lists and what it holds.
    void structure(const QStringList &paths)
    {
        QJsonArray entries;
        for (const QString &p : paths)
            entries.append(entry(p));
        backend.setStructure(folder.id, entries);
    }

    // Runs one remote-change pass to its end, so the test can check files and log lines right
    // after this call.
    void pass(Device &d) { synctest::run(d.adapter->handleRemoteChanges()); }

    // Two attached devices, both listening.
    std::pair<std::unique_ptr<Device>, std::unique_ptr<Device>> twoDevices()
    {
        auto a = device(u"devA"_s);
        auto b = device(u"devB"_s);
        // Both devices must have an open event stream before the test saves anything; a save made
        // earlier could reach a device that is not yet listening.
        EXPECT_TRUE(waitUntil([&] { return backend.openStreamCount() == 2; }));
        return {std::move(a), std::move(b)};
    }

    // The file saved on one device with this text, and arrived on the other.
    static bool saveAndShare(Device &from, Device &to, const QString &path, const QString &text)
    {
        // Returns false at once when the file cannot be opened. Otherwise it is true only when the
        // save succeeded and the other device's copy holds exactly the UTF-8 bytes of the text.
        if (!from.open(path))
            return false;
        from.ws->setText(text);
        return bool(from.ws->saveWithoutAsking())
            && waitUntil([&] { return to.read(path) == text.toUtf8(); });
    }

    // The open document of the device saved with this text while the backend is away.
    bool saveWhileAway(Device &d, const QString &text)
    {
        // The backend is made unreachable first, so the save's upload fails. It stays unreachable
        // afterwards; callers make it reachable again themselves.
        backend.setReachable(false);
        d.ws->setText(text);
        return bool(d.ws->saveWithoutAsking())
            && waitUntil([&] { return log.contains(u"[Sync] File upload failed: "_s); });
    }

    // Paths of the backend's stored listing in stored order. Some tests sort the result first;
    // others check the order as stored.
    QStringList listed() const
    {
        QStringList paths;
        for (const QJsonValue &v : backend.storedStructure(folder.id))
            paths << v.toObject().value("relative_path"_L1).toString();
        return paths;
    }

    // Where the trash keeps a file (the tests' data folder, made on the first removal).
    static QString trashed(const QString &name)
    {
        // Built from GenericDataLocation plus "/Trash/files/" and the file name; tests read the
        // trashed bytes back from here.
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + u"/Trash/files/"_s + name;
    }
};

} // namespace

TEST(SyncAdapter, attachingAdvertisesAndStartsSyncOnlyWhenPaired)
{
    // Reads Qt's message output, where the attach lines are written, rather than the process log
    // kept by Fixture.
    testsupport::LogCapture systemLog(testsupport::LogCapture::Source::qtMessages);
    Fixture f;
    Device d(u"desk"_s);
    d.adapter->attach(*d.ws);
    EXPECT_TRUE(
        systemLog.contains(u"[Sync] attach: isPaired=0, folderId=nil, folderURL="_s + d.folder()));
    EXPECT_FALSE(d.adapter->engine());
    EXPECT_FALSE(d.adapter->liveEngine());
    // Advertising does not wait for pairing. The service shows up later, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return d.bonjourRecord->services.size() == 1; }));
    EXPECT_EQ(d.bonjourRecord->services[0].instanceName, u"Velto-desk"_s);
    d.bonjourRecord->report(ServiceRegistrar::State::Ready);

    // Pairing alone changes nothing visible here; the attach that follows picks it up, as its log
    // line with isPaired=1 shows.
    d.pair(f.backend.baseURLString(), f.folderId, f.folder.token);
    WorkspaceState second;
    d.adapter->attach(second);
    // folderURL=nil because the second workspace has no folder open.
    EXPECT_TRUE(systemLog.contains(u"[Sync] attach: isPaired=1, folderId=42, folderURL=nil"_s));
    EXPECT_TRUE(systemLog.contains(u"[Sync] Engine created, starting SSE listener"_s));
    EXPECT_EQ(d.adapter->workspace(), &second);
    ASSERT_TRUE(d.adapter->engine());
    EXPECT_TRUE(d.adapter->liveEngine());
    ASSERT_TRUE(waitUntil([&] { return f.backend.openStreamCount() == 1; }));
    // Advertising already: the second attach leaves the one advertisement alone.
    EXPECT_EQ(d.bonjourRecord->services.size(), 1);
    // Going back to the first workspace opens a second stream, so the total is two, and ends the
    // earlier one, so the open count falls back to one.
    d.adapter->attach(*d.ws);
    ASSERT_TRUE(waitUntil([&] { return f.backend.totalStreamCount() == 2; }));
    // The engine of the workspace attached before has ended: one stream at a time.
    EXPECT_TRUE(waitUntil([&] { return f.backend.openStreamCount() == 1; }));
}

TEST(SyncAdapter, aSavedFileGoesUpAndTheOtherDeviceDownloadsIt)
{
    Fixture f;
    auto a = f.device(u"devA"_s);
    auto b = f.device(u"devB"_s);
    ASSERT_TRUE(waitUntil([&] { return f.backend.openStreamCount() == 2; }));
    // Device A's workspace is given the path and initial text here before any save.
    ASSERT_TRUE(a->open(u"notes/a.md"_s, "# Title\n"));
    a->ws->setText(u"# Title\n\nWritten on A.\n"_s);
    ASSERT_TRUE(a->ws->saveWithoutAsking());

    ASSERT_TRUE(
        waitUntil([&] { return b->read(u"notes/a.md"_s) == "# Title\n\nWritten on A.\n"; }));
    EXPECT_TRUE(f.log.contains(u"[Sync] Downloaded: notes/a.md"_s));
    // Exactly one POST to /files, which names the path and the sending device in its query.
    const auto upload = f.backend.requests("POST", u"/files$"_s);
    ASSERT_EQ(upload.size(), 1);
    EXPECT_EQ(upload[0].queryValue(u"relative_path"_s), u"notes/a.md"_s);
    EXPECT_EQ(upload[0].queryValue(u"source_device"_s), u"devA"_s);
    // The listing that followed the upload holds this one file, typed from its .md ending.
    ASSERT_EQ(f.backend.storedStructure(f.folder.id).size(), 1);
    EXPECT_EQ(f.backend.storedStructure(f.folder.id)[0].toObject().value("content_type"_L1),
              u"text/markdown"_s);

    // A file outside the open folder is not the folder's business.
    f.backend.clearRequests();
    // elsewhere.md lies in the device's directory but outside the synced folder. The "-old" path
    // starts with the folder's path as a string, yet it is a sibling folder. Neither may send any
    // request.
    testsupport::writeFile(a->dir.filePath(u"elsewhere.md"_s), "x");
    synctest::run(a->adapter->uploadFile(QUrl::fromLocalFile(a->dir.filePath(u"elsewhere.md"_s))));
    synctest::run(a->adapter->uploadFile(QUrl::fromLocalFile(a->folder() + u"-old/x.md"_s)));
    EXPECT_TRUE(f.backend.requests().isEmpty());

    // A failed upload sends no listing.
    f.backend.failNext("POST", u"/files$"_s, 500);
    synctest::run(a->adapter->uploadFile(QUrl::fromLocalFile(a->path(u"notes/a.md"_s))));
    EXPECT_TRUE(f.log.contains(u"[Sync] File upload failed: "_s));
    EXPECT_EQ(f.backend.requestCount("PUT", u"/structure$"_s), 0);
}

TEST(SyncAdapter, aHostileStructureChangesNothingOutsideTheFolder)
{
    Fixture f;
    auto d = f.device(u"devB"_s, false);
    // The symlink "link" inside the folder points at this temporary directory outside it. A write
    // through it would land outside.
    QTemporaryDir outside;
    QFile::link(outside.path(), d->path(u"link"_s));
    // A local .git/config exists before the pass, so the test can check that a listed
    // ".git/config" does not overwrite it.
    d->write(u".git/config"_s, "[core]\n");
    const QStringList hostile {u"../escaped.md"_s,        outside.filePath(u"absolute.md"_s),
                               u"link/through-link.md"_s, u".git/config"_s,
                               u"a/../../up.md"_s,        u"a//b.md"_s};
    // Each hostile path gets both content and a listing entry, so only the adapter's path check
    // keeps it out. fine.md is the control that must arrive.
    for (const QString &path : hostile)
        f.backend.addFile(f.folder.id, path, "payload");
    f.backend.addFile(f.folder.id, u"fine.md"_s, "fine");
    f.structure(hostile + QStringList {u"fine.md"_s});
    d->adapter->attach(*d->ws);
    f.pass(*d);

    EXPECT_EQ(d->read(u"fine.md"_s), "fine");
    EXPECT_FALSE(QFileInfo::exists(d->dir.filePath(u"escaped.md"_s)));
    EXPECT_FALSE(QFileInfo::exists(d->dir.filePath(u"up.md"_s)));
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_EQ(d->read(u".git/config"_s), "[core]\n");
    // One skip line per hostile path, six in all; fine.md adds none.
    EXPECT_EQ(f.log.count(u"[Sync] Skipped unsafe path: "_s), hostile.size());

    // Requests for those files upload nothing.
    testsupport::writeFile(outside.filePath(u"secret.md"_s), "secret");
    // link/secret.md resolves through the symlink to the secret file written just above, outside
    // the folder. A request for it must not read that file and upload it with PUT /content.
    const qint64 secret = f.backend.addFile(f.folder.id, u"link/secret.md"_s, {}, false);
    f.backend.addFile(f.folder.id, u"../../etc/hostname"_s, {}, false);
    f.structure({u"link/secret.md"_s, u"../../etc/hostname"_s});
    f.backend.addFileRequest(f.folder.id, secret);
    synctest::run(d->adapter->handleFileRequests());
    EXPECT_EQ(f.backend.requestCount("PUT", u"/content$"_s), 0);
    EXPECT_FALSE(f.log.contains(u"[Sync] Fulfilled request"_s));
}

TEST(SyncAdapter, aRemoteChangeMergesIntoTheOpenDocumentAndReachesTheFileOnlyOnSave)
{
    Fixture f;
    // Not attached yet, so the remote save below is already on the backend when the first pass
    // runs.
    auto d = f.device(u"devB"_s, false);
    ASSERT_TRUE(d->open(u"a.md"_s, "one\ntwo\n"));
    d->ws->setCursorPosition(5);
    // Another device, "devA", uploads the given bytes as a.md from a throwaway directory, and the
    // listing then names a.md, so the next pass sees a changed file.
    const auto remoteSaves = [&](const QByteArray &text) {
        QTemporaryDir dir;
        testsupport::writeFile(dir.filePath(u"a.md"_s), text);
        synctest::run(f.client().uploadFile(f.folderId, f.folder.token, dir.filePath(u"a.md"_s),
                                            u"a.md"_s, u"devA"_s));
        f.structure({u"a.md"_s});
    };
    QList<std::optional<TextEdits>> changes;
    // Records the edits that each textChanged signal carries. The tests then check that an applied
    // remote change arrives as one change.
    QObject::connect(d->ws.get(), &WorkspaceState::textChanged, d->ws.get(),
                     [&] { changes.append(d->ws->editsSinceLastChange()); });

    // Without unsaved edits the document takes the file's new text, in place.
    remoteSaves("one\nTWO\n");
    d->adapter->attach(*d->ws);
    f.pass(*d);
    EXPECT_EQ(d->ws->text(), u"one\nTWO\n"_s);
    EXPECT_FALSE(d->ws->isModified());
    EXPECT_EQ(d->ws->cursorPosition(), 5);
    ASSERT_EQ(changes.size(), 1);
    // Worked example: "one\n" is 4 characters, so the changed span "two" starts at 4 and is 3
    // long. The caret at 5 lies inside that span, yet it stays at 5.
    EXPECT_EQ(changes[0], TextEdits {(TextEdit {4, 3, u"TWO"_s})});

    // With unsaved edits both sides stay, as one change to undo; the file holds the remote
    // text until the user saves.
    d->ws->setText(u"one\nTWO\nthree\n"_s);
    changes.clear();
    remoteSaves("zero\none\nTWO\n");
    f.pass(*d);
    // The remote side added "zero\n" at the start and the local side added "three\n" at the end;
    // the merged text keeps both.
    EXPECT_EQ(d->ws->text(), u"zero\none\nTWO\nthree\n"_s);
    ASSERT_EQ(changes.size(), 1);
    ASSERT_TRUE(changes[0] && changes[0]->size() == 1);
    EXPECT_TRUE(d->ws->textWasEdited());
    EXPECT_TRUE(f.log.contains(u"[Sync] Remote change merged into the open document"_s));
    // The file on disk and the saved text both hold the remote version. The local addition exists
    // only in the modified document until the save below writes it.
    EXPECT_EQ(d->read(u"a.md"_s), "zero\none\nTWO\n");
    EXPECT_EQ(d->ws->savedText(), u"zero\none\nTWO\n"_s);
    EXPECT_TRUE(d->ws->isModified());
    ASSERT_TRUE(d->ws->saveWithoutAsking());
    EXPECT_EQ(d->read(u"a.md"_s), "zero\none\nTWO\nthree\n");
}

TEST(SyncAdapter, onlyFilesAnEarlierStructureListedAreRemovedAndIntoTheTrash)
{
    Fixture f;
    auto d = f.device(u"devB"_s);
    // A name of its own: the trash outlives the test.
    const QString x = QUuid::createUuid().toString(QUuid::WithoutBraces) + u".md"_s;
    for (const QString &name : {x, u"y.md"_s, u"new.md"_s})
        d->write(name, name.toUtf8());
    f.backend.addFile(f.folder.id, x, x.toUtf8());
    f.backend.addFile(f.folder.id, u"y.md"_s, "y.md");
    f.structure({x, u"y.md"_s});
    // new.md exists only locally and no listing ever named it, so the pass keeps it and logs that.
    f.pass(*d);
    EXPECT_TRUE(f.log.contains(u"[Sync] Kept local (not synced): new.md"_s));

    f.structure({});
    // Here x and y were both listed before, yet an empty listing removes neither.
    f.pass(*d); // an empty structure removes nothing
    EXPECT_TRUE(QFileInfo::exists(d->path(x)));

    f.structure({u"y.md"_s});
    // The record outlives the adapter.
    d->adapter = std::make_unique<MacSyncAdapter>(*d->defaults);
    d->adapter->attach(*d->ws);
    f.pass(*d);
    EXPECT_FALSE(QFileInfo::exists(d->path(x)));
    EXPECT_EQ(testsupport::readFile(f.trashed(x)), x.toUtf8());
    // The trashed copy is removed so the trash does not fill up across runs.
    QFile::remove(f.trashed(x));
    EXPECT_TRUE(f.log.contains(u"[Sync] Removed local: "_s + x));
    EXPECT_TRUE(QFileInfo::exists(d->path(u"new.md"_s)));
    EXPECT_TRUE(QFileInfo::exists(d->path(u"y.md"_s)));
    // The record is the folder's: another folder opened later has synced nothing.
    EXPECT_TRUE(LocalSyncFolder::knownFiles(*d->defaults, d->folder()).contains(u"y.md"_s));
    // The record is keyed by the folder's path; a path that only adds "-other" has no known files.
    EXPECT_TRUE(LocalSyncFolder::knownFiles(*d->defaults, d->folder() + u"-other"_s).isEmpty());

    // Forgetting the pairing forgets the record.
    d->adapter->state().clear();
    EXPECT_TRUE(LocalSyncFolder::knownFiles(*d->defaults, d->folder()).isEmpty());
}

TEST(SyncAdapter, aFailedDownloadKeepsTheOldFileAndEndsThePass)
{
    Fixture f;
    auto d = f.device(u"devB"_s, false);
    d->write(u"a.md"_s, "local a");
    d->write(u"c.md"_s, "local c");
    f.backend.addFile(f.folder.id, u"a.md"_s, "remote a");
    f.backend.addFile(f.folder.id, u"b.md"_s, "remote b");
    f.structure({u"a.md"_s, u"b.md"_s});
    d->adapter->attach(*d->ws);
    // One blob download fails with 500. Afterwards a.md holds the remote text, b.md was never
    // written, and the pass ends with its failure logged.
    f.backend.failNext("GET", u"^/blob/.*files/1001"_s, 500);
    f.pass(*d);
    EXPECT_EQ(d->read(u"a.md"_s), "remote a");
    EXPECT_FALSE(QFileInfo::exists(d->path(u"b.md"_s)));
    EXPECT_TRUE(f.log.contains(u"[Sync] Remote change handling failed: "_s));

    // A download replaces the file in one step; the folder holds no leftovers.
    f.pass(*d);
    EXPECT_EQ(d->read(u"b.md"_s), "remote b");
    // The three files are a.md, b.md and c.md. Hidden entries are counted too, so a temporary file
    // left by the download would raise the count.
    EXPECT_EQ(QDir(d->folder()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

TEST(SyncAdapter, remoteChangePassesRunOneAtATime)
{
    Fixture f;
    auto d = f.device(u"devB"_s, false);
    d->adapter->attach(*d->ws);
    f.backend.addFile(f.folder.id, u"a.md"_s, "a");
    f.structure({u"a.md"_s});
    // The next three structure reads are delayed, so all three passes are started while the first
    // is still under way.
    f.backend.delayNext("GET", u"/structure$"_s, 200, 3);
    int finished = 0;
    QList<int> order;
    auto call = [&](int id) -> QCoro::Task<> {
        co_await d->adapter->handleRemoteChanges();
        order.append(id);
        ++finished;
    };
    runDetached(call(1), u"pass 1"_s);
    runDetached(call(2), u"pass 2"_s);
    runDetached(call(3), u"pass 3"_s);
    ASSERT_TRUE(waitUntil([&] { return finished == 3; }));
    // The first runs; the other two wait for one pass that starts after them.
    EXPECT_EQ(f.backend.requestCount("GET", u"/structure$"_s), 2);
    EXPECT_EQ(order.front(), 1);
}

TEST(SyncAdapter, fileRequestsAreServedFromTheFolder)
{
    Fixture f;
    auto d = f.device(u"devA"_s, false);
    d->write(u"notes/held.md"_s, "only here");
    // The backend knows the file by path, but only this device holds its bytes; the request asks
    // the device to supply them.
    const qint64 id = f.backend.addFile(f.folder.id, u"notes/held.md"_s, {}, false);
    f.structure({u"notes/held.md"_s});
    f.backend.addFileRequest(f.folder.id, id);
    d->adapter->attach(*d->ws);
    synctest::run(d->adapter->handleFileRequests());
    EXPECT_TRUE(f.log.contains(u"[Sync] Fulfilled request: notes/held.md"_s));
    // The backend now has the local bytes, and the request is marked fulfilled.
    EXPECT_EQ(f.backend.file(id)->bytes, "only here");
    EXPECT_EQ(f.backend.fileRequests(f.folder.id).front().status, u"fulfilled"_s);
}

TEST(SyncAdapter, createsFoldersAndConfirmsPairingCodes)
{
    Fixture f;
    Device d(u"desk"_s);
    d.adapter->state().setBackendURL(f.backend.baseURLString());
    // With a backend URL but no folder yet, confirming a code sends nothing.
    synctest::run(d.adapter->confirmPairing(u"123456789"_s)); // no folder yet: nothing asked
    EXPECT_TRUE(f.backend.requests().isEmpty());

    // The window attached before is served at once: event stream and live editing.
    d.adapter->attach(*d.ws);
    // The fake backend hands out id 43 for the new folder. The engines for the window already
    // attached start at once, without a further attach.
    synctest::run(d.adapter->createFolder(u"Velto Dokumente"_s));
    EXPECT_EQ(d.adapter->state().folderId(), u"43"_s);
    EXPECT_FALSE(d.adapter->state().ownerID());
    ASSERT_TRUE(d.adapter->engine());
    EXPECT_TRUE(d.adapter->engine()->isStarted());
    EXPECT_TRUE(d.adapter->liveEngine());
    // A SyncState read fresh from the defaults holds the same token, so the token was stored, not
    // only kept in memory.
    EXPECT_EQ(SyncState(*d.defaults).folderToken(), d.adapter->state().folderToken());
    EXPECT_EQ(f.backend.folder(43)->sourceDeviceName, u"desk"_s);

    // The wrong code throws SyncFailure but still counts as a POST, which is why two confirms are
    // expected below.
    EXPECT_THROW(synctest::run(d.adapter->confirmPairing(u"000000000"_s)), SyncFailure);
    // A second device, "tablet", asks for pairing, and its code is then confirmed from this
    // device.
    const PairRequestResponse other = synctest::run(f.client().requestPairing(u"tablet"_s));
    synctest::run(d.adapter->confirmPairing(other.code));
    const auto confirms = f.backend.requests("POST", u"/sync/pair/confirm$"_s);
    ASSERT_EQ(confirms.size(), 2);
    EXPECT_EQ(confirms[1].json().value("code"_L1), other.code);
    EXPECT_EQ(confirms[1].json().value("folder_id"_L1), u"43"_s);
    EXPECT_TRUE(f.backend.pairSessions().front().folderId);
}

TEST(SyncAdapter, theListingLeavesOutHiddenAndBuildFiles)
{
    QTemporaryDir dir;
    for (const QString &name :
         {u"Readme.MD"_s, u"data.JSON"_s, u"photo.png"_s, u"LICENSE"_s, u"sub/node_modules/x.md"_s,
          u"node_modules/y.md"_s, u".hidden.md"_s, u"sub/.git/config"_s, u"sub/deep/n.txt"_s})
        testsupport::writeFile(dir.filePath(name), "x");
    // "loop" links the directory into itself. If the walk followed it, paths such as
    // loop/Readme.MD would appear in the listing.
    QFile::link(dir.path(), dir.filePath(u"loop"_s));
    QMap<QString, QString> types;
    // Content types come from the extension regardless of case; files without a known extension
    // get application/octet-stream. Anything under node_modules or a dot-named entry is left out,
    // at any depth.
    for (const StructureFileEntry &e : LocalSyncFolder::entries(dir.path())) {
        types.insert(e.relative_path, e.content_type);
        EXPECT_TRUE(e.modified_at && e.modified_at->endsWith(u'Z'));
        // A local listing carries no backend-only keys: no file id, no digest, no content flag.
        EXPECT_FALSE(e.file_id || e.sha256 || e.has_content);
    }
    EXPECT_EQ(types,
              (QMap<QString, QString> {{u"LICENSE"_s, u"application/octet-stream"_s},
                                       {u"Readme.MD"_s, u"text/markdown"_s},
                                       {u"data.JSON"_s, u"application/json"_s},
                                       {u"photo.png"_s, u"application/octet-stream"_s},
                                       {u"sub/deep/n.txt"_s, u"text/plain"_s}}));
    // A folder that does not exist gives an empty listing rather than an error.
    EXPECT_TRUE(LocalSyncFolder::entries(dir.filePath(u"missing"_s)).isEmpty());
}

TEST(SyncAdapter, onlyTheContentTheStructureNamesReplacesAFile)
{
    Fixture f;
    auto d = f.device(u"devB"_s, false);
    d->write(u"keep.md"_s, "local");
    f.backend.addFile(f.folder.id, u"keep.md"_s, "remote content");
    f.structure({u"keep.md"_s});
    d->adapter->attach(*d->ws);
    // Other bytes than the hash says, then a body running past the file's length.
    for (const auto &[body, length] :
         {std::pair {QByteArray("tampered content"), qint64(16)},
          std::pair {QByteArray("remote content and more"), qint64(18)}}) {
        // Each fault answers the next blob download with 200 and the given body. The first body's
        // bytes differ from the file's hash; the second body is longer than the length the fault
        // declares. Either way the local file stays as it was.
        FakeSyncFault fault;
        fault.method = "GET";
        fault.path = QRegularExpression(u"^/blob/"_s);
        fault.status = 200;
        fault.body = body;
        fault.headers = {{"Content-Type", "application/octet-stream"}};
        fault.contentLength = length;
        f.backend.addFault(fault);
        f.pass(*d);
        EXPECT_EQ(d->read(u"keep.md"_s), "local");
    }
    EXPECT_TRUE(f.log.contains(u"[Sync] Checksum mismatch, kept local: keep.md"_s));
    f.pass(*d);
    EXPECT_EQ(d->read(u"keep.md"_s), "remote content");
}

TEST(SyncAdapter, aFileIsKnownOnlyOnceAListingNamingItWentUp)
{
    Fixture f;
    // Without automatic events no pass runs on its own, so the known-file record changes only
    // through the calls in this test.
    f.backend.setAutoEvents(false); // passes only where the test runs them
    auto d = f.device(u"devA"_s);
    ASSERT_TRUE(d->open(u"fresh.md"_s, "fresh"));
    // The content upload succeeds, but the listing upload fails. A file counts as known only after
    // a listing naming it went up.
    f.backend.failNext("PUT", u"/structure$"_s, 500);
    synctest::run(d->adapter->uploadFile(QUrl::fromLocalFile(d->path(u"fresh.md"_s))));
    EXPECT_TRUE(f.log.contains(u"[Sync] Structure upload failed: "_s));
    EXPECT_FALSE(LocalSyncFolder::knownFiles(*d->defaults, d->folder()).contains(u"fresh.md"_s));
    // Another device's listing without it: the fresh file stays.
    f.backend.addFile(f.folder.id, u"other.md"_s, "other");
    f.structure({u"other.md"_s});
    // fresh.md is not known, so a listing that lacks it does not remove it.
    f.pass(*d);
    EXPECT_TRUE(QFileInfo::exists(d->path(u"fresh.md"_s)));
    EXPECT_TRUE(f.log.contains(u"[Sync] Kept local (not synced): fresh.md"_s));

    // This time the listing goes up, and the file joins the record.
    synctest::run(d->adapter->uploadFile(QUrl::fromLocalFile(d->path(u"fresh.md"_s))));
    EXPECT_TRUE(LocalSyncFolder::knownFiles(*d->defaults, d->folder()).contains(u"fresh.md"_s));
}

TEST(SyncAdapter, aFileOnlyOneDeviceHasSurvivesTheOthersUpload)
{
    Fixture f;
    auto [a, b] = f.twoDevices();
    // Listed by B with its save, its content never uploaded.
    b->write(u"only-b.md"_s, "B alone\n");
    ASSERT_TRUE(f.saveAndShare(*b, *a, u"b.md"_s, u"b\n"_s));
    // A never had only-b.md. Its upload must keep B's entry in the listing and must not ask B to
    // remove the file.
    ASSERT_TRUE(f.saveAndShare(*a, *b, u"a.md"_s, u"a\n"_s));
    EXPECT_EQ(b->read(u"only-b.md"_s), "B alone\n");
    QStringList listed = f.listed();
    listed.sort();
    EXPECT_EQ(listed, (QStringList {u"a.md"_s, u"b.md"_s, u"only-b.md"_s}));
    EXPECT_FALSE(f.log.contains(u"[Sync] Remote change handling failed"_s));
}

TEST(SyncAdapter, aRenameArrivesAsARename)
{
    Fixture f;
    auto [a, b] = f.twoDevices();
    ASSERT_TRUE(f.saveAndShare(*a, *b, u"notes.md"_s, u"# Notes\n"_s));
    ASSERT_TRUE(b->open(u"notes.md"_s));

    // Renamed in the file manager, then something else saved.
    ASSERT_TRUE(QDir().mkpath(a->path(u"renamed"_s)));
    // Renamed on disk behind the workspace. The save of other.md that follows makes A upload a
    // listing that holds the new path.
    ASSERT_TRUE(QFile::rename(a->path(u"notes.md"_s), a->path(u"renamed/notes.md"_s)));
    ASSERT_TRUE(f.saveAndShare(*a, *b, u"other.md"_s, u"other\n"_s));
    // A logs the rename once its round is through, which may be after B took it.
    ASSERT_TRUE(waitUntil([&] {
        // The file must arrive at the new path, the old path must be gone, and A must have logged
        // the rename. The test polls all three together because their order varies.
        return b->read(u"renamed/notes.md"_s) == "# Notes\n"
            && !QFileInfo::exists(b->path(u"notes.md"_s))
            && f.log.contains(u"[Sync] Renamed: notes.md → renamed/notes.md"_s);
    }));
    EXPECT_TRUE(f.log.contains(u"[Sync] Renamed local: notes.md → renamed/notes.md"_s));
    // The old file moved on B; it was not removed and downloaded again.
    EXPECT_FALSE(f.log.contains(u"[Sync] Removed local: notes.md"_s));
    // B's open document moved with its file; nothing came back on A.
    EXPECT_EQ(b->ws->selectedFileURL(), QUrl::fromLocalFile(b->path(u"renamed/notes.md"_s)));
    EXPECT_FALSE(QFileInfo::exists(a->path(u"notes.md"_s)));
    // The listing lists the renamed file first, then other.md.
    EXPECT_EQ(f.listed(), (QStringList {u"renamed/notes.md"_s, u"other.md"_s}));
}

TEST(SyncAdapter, aSaveDuringAnOutageGoesUpSoonAfterTheBackendIsBack)
{
    Fixture f;
    auto [a, b] = f.twoDevices();
    ASSERT_TRUE(f.saveAndShare(*a, *b, u"a.md"_s, u"before\n"_s));
    ASSERT_TRUE(f.saveWhileAway(*a, u"during the outage\n"_s));
    // The failed upload stays queued, both in the adapter state and in the adapter's list of
    // pending paths.
    EXPECT_EQ(a->adapter->state().pendingUploadCount(), 1);
    EXPECT_EQ(a->adapter->pendingUploads(), QStringList {u"a.md"_s});
    // Tried again while the backend stays away, each time a little later.
    for (const auto wait : {1s, 2s}) {
        // Each retry waits twice as long as the one before: 1 s, then 2 s.
        ASSERT_TRUE(waitUntil([&] { return a->syncClock->nextTimeout() == wait; }));
        const int failures = f.log.count(u"[Sync] File upload failed: "_s);
        a->syncClock->advance(wait);
        ASSERT_TRUE(waitUntil(
            [&] { return f.log.count(u"[Sync] File upload failed: "_s) == failures + 1; }));
    }
    EXPECT_EQ(b->read(u"a.md"_s), "before\n");

    f.backend.setReachable(true);
    ASSERT_TRUE(waitUntil([&] { return f.backend.openStreamCount() == 2; }));
    // The next wait is 4 s even after the backend is back; the doubling is not reset by the
    // reconnect.
    ASSERT_TRUE(waitUntil([&] { return a->syncClock->nextTimeout() == 4s; }));
    a->syncClock->advance(4s);
    ASSERT_TRUE(waitUntil([&] { return b->read(u"a.md"_s) == "during the outage\n"; }));
    // Off the list once A's round is through, which may be after B took the file.
    EXPECT_TRUE(waitUntil([&] { return a->adapter->state().pendingUploadCount() == 0; }));
}

TEST(SyncAdapter, anotherDevicesLaterUploadDoesNotReplaceAPendingChange)
{
    Fixture f;
    auto [a, b] = f.twoDevices();
    ASSERT_TRUE(f.saveAndShare(*a, *b, u"a.md"_s, u"base\n"_s));
    ASSERT_TRUE(f.saveWhileAway(*a, u"A's change\n"_s));
    f.backend.setReachable(true);
    ASSERT_TRUE(waitUntil([&] { return f.backend.openStreamCount() == 2; }));
    // B saves the same file before A's change is up; A hears of it at once.
    ASSERT_TRUE(b->open(u"a.md"_s));
    b->ws->setText(u"B's change\n"_s);
    ASSERT_TRUE(b->ws->saveWithoutAsking());

    // The name under which the other version is kept.
    const QString copy = u"a (Konflikt).md"_s;
    // A's pending change wins the file, and B's later save is kept beside it under the conflict
    // name. Both devices end with the same two files.
    ASSERT_TRUE(waitUntil(
        [&] { return b->read(u"a.md"_s) == "A's change\n" && b->read(copy) == "B's change\n"; }));
    EXPECT_TRUE(f.log.contains(u"[Sync] Conflict, other version kept as: "_s + copy));
    EXPECT_EQ(a->read(u"a.md"_s), "A's change\n");
    EXPECT_EQ(a->read(copy), "B's change\n");
    // A's open document still shows its own change.
    EXPECT_EQ(a->ws->text(), u"A's change\n"_s);
    // Off the list once A's round is through, which may be after B took the file.
    EXPECT_TRUE(waitUntil([&] { return a->adapter->state().pendingUploadCount() == 0; }));
}

TEST(SyncAdapter, aListingAnotherDeviceReplacedMeanwhileIsMergedAgain)
{
    Fixture f;
    f.backend.setAutoEvents(false);
    auto d = f.device(u"devA"_s);
    f.structure({u"theirs.md"_s});
    // Read before, just before writing, and back: another device's that went up in between,
    // without ours.
    const QJsonObject theirs {{u"files"_s, QJsonArray {entry(u"theirs.md"_s)}},
                              {u"structure_hash"_s, u"h"_s},
                              {u"file_count"_s, 1}};
    // The next three structure reads return only theirs.md: the read before writing, the one just
    // before writing, and the read-back. The first read-back misses mine.md, so the adapter merges
    // and writes a second time. After the canned replies run out, reads see the stored listing
    // again.
    f.backend.respondNext("GET", u"/structure$"_s, 200, theirs, 3);
    ASSERT_TRUE(d->open(u"mine.md"_s, "mine"));
    synctest::run(d->adapter->uploadFile(QUrl::fromLocalFile(d->path(u"mine.md"_s))));
    EXPECT_EQ(f.backend.requestCount("PUT", u"/structure$"_s), 2);
    // The stored listing keeps the other device's file and adds this device's.
    EXPECT_EQ(f.listed(), (QStringList {u"theirs.md"_s, u"mine.md"_s}));
}
