/*
 * These tests drive the file sync client's uploads and downloads against the fake backend. They
 * check the exact multipart body, MIME types by extension, local size limits, and which download
 * failures are retried and how often. They also check the install step, where DownloadInstaller
 * moves a .part file from its private folder over the destination. Every failing download must
 * leave both the old destination and an empty set of .part files behind. The fixture's clock
 * records the delays between retries, so those can be compared without real timing.
 */
#include "SyncTestSupport.h"

#include "core/sync/DownloadInstaller.h"
#include "core/sync/MultipartUpload.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace std::chrono_literals;

using namespace synctest;

namespace {

// A failed write is reported but the path is still returned, so the calling test goes on.
QString writeTemp(QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return path;
}

// A Content-Type without the expected prefix is reported, and mid() then returns whatever follows
// that many bytes.
QByteArray boundaryOf(const FakeSyncRequest &r)
{
    const QByteArray type = r.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    EXPECT_TRUE(type.startsWith(prefix)) << type.constData();
    return type.mid(prefix.size());
}

// Lists the .part files in the private download folder. An empty result after a download shows its
// temporary file was removed, whether it succeeded or not.
QStringList leftoverDownloads()
{
    return QDir(DownloadInstaller::privateFolder())
        .entryList({QStringLiteral("*.part")}, QDir::Files);
}

} // namespace

TEST(FileTransfer, multipartBodyIsExact)
{
    Fixture f;
    QTemporaryDir dir;
    const FileSyncClient c = f.client();
    run(c.uploadFile(f.folderId, f.folder.token,
                     writeTemp(dir, QStringLiteral("My Notes.MD"), "# Hi\n")));
    const FakeSyncRequest first = f.backend.requests().last();
    const QByteArray b = boundaryOf(first);
    EXPECT_EQ(b.size(), 36);
    EXPECT_EQ(b, b.toUpper());
    // The file part is framed by "--boundary" and CRLF, has a filename and content type, a blank
    // line, the raw bytes, then CRLF and the closing "--boundary--".
    EXPECT_EQ(
        first.body,
        "--" + b
            + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"My Notes.MD\"\r\n"
              "Content-Type: text/markdown\r\n\r\n# Hi\n\r\n--"
            + b + "--\r\n");

    // Empty file: the blank line is followed directly by the closing boundary.
    run(c.uploadFile(f.folderId, f.folder.token,
                     writeTemp(dir, QStringLiteral("empty"), QByteArray())));
    const FakeSyncRequest second = f.backend.requests().last();
    const QByteArray b2 = boundaryOf(second);
    EXPECT_NE(b, b2);
    // A name without an extension gets application/octet-stream.
    EXPECT_TRUE(second.body.endsWith("Content-Type: application/octet-stream\r\n\r\n\r\n--" + b2
                                     + "--\r\n"));

    // Quotes and line breaks in a file name cannot break out of the header.
    run(c.uploadFile(f.folderId, f.folder.token,
                     writeTemp(dir, QStringLiteral("a\"b\r\nX-Evil: 1.txt"), "x")));
    const QByteArray body = f.backend.requests().last().body;
    // The quote becomes %22 and CR LF becomes %0D%0A, so the whole name stays inside one header
    // line.
    EXPECT_TRUE(
        body.contains("filename=\"a%22b%0D%0AX-Evil: 1.txt\"\r\nContent-Type: text/plain\r\n"))
        << body.constData();

    // Non-ASCII names go as UTF-8.
    run(c.uploadContent(f.folderId, f.folder.token,
                        f.backend.addFile(f.folder.id, QStringLiteral("ü.png"), "", false),
                        writeTemp(dir, QStringLiteral("Bild ü.PNG"), "png")));
    EXPECT_TRUE(f.backend.requests().last().body.contains(
        QStringLiteral("filename=\"Bild ü.PNG\"").toUtf8()));
    EXPECT_TRUE(f.backend.requests().last().body.contains("Content-Type: image/png\r\n"));
}

TEST(FileTransfer, mimeTypesByExtension)
{
    // Extensions match regardless of case. Both an empty extension and an unknown one ("gz") fall
    // back to application/octet-stream.
    const QList<QPair<QString, QString>> table {
        {"md", "text/markdown"},
        {"Markdown", "text/markdown"},
        {"MDOWN", "text/markdown"},
        {"txt", "text/plain"},
        {"pdf", "application/pdf"},
        {"JPG", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"heic", "image/heic"},
        {"json", "application/json"},
        {"htm", "text/html"},
        {"HTML", "text/html"},
        {"css", "text/css"},
        {"", "application/octet-stream"},
        {"gz", "application/octet-stream"},
    };
    for (const auto &row : table)
        EXPECT_EQ(MultipartUpload::mimeType(row.first), row.second) << row.first.toStdString();
}

TEST(FileTransfer, uploadsRefusedLocallySendNothing)
{
    Fixture f;
    QTemporaryDir dir;
    SyncLimits limits;
    // The limit is inclusive: 101 bytes are refused locally with LocalLimit before any request,
    // and exactly 100 bytes are sent. That leaves a single request at 393.
    limits.maxUploadBytes = 100;
    const FileSyncClient c = f.client(limits);
    EXPECT_EQ(synctest::failure(
                  c.uploadFile(f.folderId, f.folder.token,
                               writeTemp(dir, QStringLiteral("big.md"), QByteArray(101, 'x'))))
                  .kind(),
              SyncFailure::Kind::LocalLimit);
    run(c.uploadFile(f.folderId, f.folder.token,
                     writeTemp(dir, QStringLiteral("ok.md"), QByteArray(100, 'x'))));
    EXPECT_EQ(f.backend.requests().size(), 1);

    // A missing source file fails as a File read failure, and still nothing is sent.
    const SyncFailure missing = synctest::failure(
        c.uploadFile(f.folderId, f.folder.token, dir.filePath(QStringLiteral("missing.md"))));
    EXPECT_EQ(missing.kind(), SyncFailure::Kind::File);
    EXPECT_EQ(missing.fileOperation(), SyncFailure::FileOperation::read);
    EXPECT_EQ(f.backend.requests().size(), 1);
}

TEST(FileTransfer, downloadRetriesOnlyHttpFailures)
{
    Fixture f;
    QTemporaryDir dir;
    const FileSyncClient c = f.client();
    const qint64 id = f.backend.addFile(f.folder.id, QStringLiteral("a.md"), "content");
    const QUrl url(f.backend.blobURL(f.backend.file(id)->s3Key));
    const QString dst = dir.filePath(QStringLiteral("new/deeper/a.md"));

    // Two 503s, then success. With 2 retries this takes 3 requests, with one 3 s wait before each
    // retry.
    f.backend.failNext("GET", "^/blob/", 503, "busy", 2);
    run(c.downloadFile(url, dst, 2, 3s));
    EXPECT_EQ(f.backend.requestCount("GET", "^/blob/"), 3);
    EXPECT_EQ(f.clock->waits(), (QList<std::chrono::milliseconds> {3s, 3s}));
    EXPECT_EQ(testsupport::readFile(dst), QByteArray("content"));

    f.backend.clearRequests();
    f.clock->clearWaits();
    // Three 503s use up 2 retries, so the call fails with the last status and the file written by
    // the earlier download is untouched.
    f.backend.failNext("GET", "^/blob/", 503, "busy", 3);
    EXPECT_TRUE(isFileSync(synctest::failure(c.downloadFile(url, dst, 2, 3s)),
                           FileSyncError::downloadFailed(503)));
    EXPECT_EQ(f.backend.requestCount("GET", "^/blob/"), 3);
    EXPECT_EQ(testsupport::readFile(dst), QByteArray("content")); // untouched

    f.backend.clearRequests();
    f.clock->clearWaits();
    // With 0 retries, a 404 fails after one request and no wait.
    f.backend.failNext("GET", "^/blob/", 404);
    EXPECT_TRUE(isFileSync(synctest::failure(c.downloadFile(url, dst, 0, 3s)),
                           FileSyncError::downloadFailed(404)));
    EXPECT_EQ(f.backend.requestCount("GET", "^/blob/"), 1);
    EXPECT_TRUE(f.clock->waits().isEmpty());

    // 404 is retried like any status; negative retries and delays count as 0.
    f.backend.clearRequests();
    f.backend.failNext("GET", "^/blob/", 404);
    // One retry turns a single 404 into 2 requests. The -5 s delay counts as zero.
    run(c.downloadFile(url, dst, 1, -5s));
    EXPECT_EQ(f.backend.requestCount("GET", "^/blob/"), 2);
    f.backend.clearRequests();
    f.backend.failNext("GET", "^/blob/", 500);
    // -3 retries counts as 0, so one 500 is final after a single request.
    EXPECT_TRUE(isFileSync(synctest::failure(c.downloadFile(url, dst, -3, 1s)),
                           FileSyncError::downloadFailed(500)));
    EXPECT_EQ(f.backend.requestCount("GET", "^/blob/"), 1);

    // A dropped connection is not retried.
    f.backend.clearRequests();
    // A closed connection fails as Transport after one attempt despite 2 retries. clearFaults
    // removes whatever of this fault is left.
    f.backend.closeNext("GET", "^/blob/", -1);
    EXPECT_EQ(synctest::failure(c.downloadFile(url, dst, 2, 0s)).kind(),
              SyncFailure::Kind::Transport);
    f.backend.clearFaults();
    EXPECT_TRUE(leftoverDownloads().isEmpty());

    // The download carries no token and no headers of ours.
    const FakeSyncRequest last = f.backend.requests("GET", "^/blob/").last();
    EXPECT_FALSE(last.hasHeader("X-Folder-Token"));
}

TEST(FileTransfer, downloadsReplaceAtomicallyAndRefuseHazards)
{
    Fixture f;
    QTemporaryDir dir;
    const FileSyncClient c = f.client();
    const qint64 id = f.backend.addFile(f.folder.id, QStringLiteral("a.md"), QByteArray(2000, 'n'));
    const QUrl url(f.backend.blobURL(f.backend.file(id)->s3Key));
    const QString dst = dir.filePath(QStringLiteral("a.md"));
    ASSERT_TRUE(testsupport::writeFile(dst, "old"));

    // Too large: the old file stays, the temporary file is gone.
    SyncLimits limits;
    // The blob is 2000 bytes against a 1000-byte limit.
    limits.maxDownloadBytes = 1000;
    EXPECT_EQ(synctest::failure(f.client(limits).downloadFile(url, dst, 2, 0s)).kind(),
              SyncFailure::Kind::LocalLimit);
    EXPECT_EQ(testsupport::readFile(dst), QByteArray("old"));
    EXPECT_TRUE(leftoverDownloads().isEmpty());
    EXPECT_EQ(f.backend.requestCount("GET", "^/blob/"), 1); // a local limit is not retried

    // With no limit set, the same blob replaces "old" completely.
    run(c.downloadFile(url, dst, 0, 0s));
    EXPECT_EQ(testsupport::readFile(dst), QByteArray(2000, 'n'));
    EXPECT_TRUE(leftoverDownloads().isEmpty());

    // A destination that cannot be replaced (a folder) fails and leaves no temporary file.
    const QString folderDst = dir.filePath(QStringLiteral("sub"));
    QDir().mkpath(folderDst + QStringLiteral("/inner"));
    EXPECT_EQ(synctest::failure(c.downloadFile(url, folderDst, 0, 0s)).kind(),
              SyncFailure::Kind::File);
    EXPECT_TRUE(leftoverDownloads().isEmpty());

    // Only http(s) URLs with a host; nothing is requested otherwise.
    f.backend.clearRequests();
    // A non-http(s) scheme, an unparseable string or an http URL without a host each fail with
    // invalidURL before any request is made.
    for (const QString &bad :
         {QStringLiteral("file:///etc/hostname"), QStringLiteral("data:text/plain,hello"),
          QStringLiteral("qrc:/i18n/de/sync.json"), QStringLiteral("not a url"),
          QStringLiteral("http:///nohost")}) {
        const SyncFailure failure = synctest::failure(c.downloadFile(QUrl(bad), dst, 2, 0s));
        ASSERT_TRUE(failure.syncError().has_value()) << bad.toStdString();
        EXPECT_EQ(*failure.syncError(), SyncError::invalidURL());
    }
    EXPECT_TRUE(f.backend.requests().isEmpty());
    EXPECT_EQ(testsupport::readFile(dst), QByteArray(2000, 'n'));

    // The private folder is the user's alone.
    const QFileInfo privateDir(DownloadInstaller::privateFolder());
    // Group read and other read/write bits must all be clear.
    EXPECT_EQ(privateDir.permissions()
                  & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              0);
}

TEST(FileTransfer, installAcrossFileSystemsStillReplacesInOneStep)
{
    // /dev/shm is often a separate tmpfs. The test is skipped when it is missing or shares a root
    // with the private folder, since then no cross-file-system move would happen.
    QTemporaryDir other(QStringLiteral("/dev/shm/velto-sync-test-XXXXXX"));
    const QString privateDir = DownloadInstaller::privateFolder();
    if (!other.isValid()
        || QStorageInfo(other.path()).rootPath() == QStorageInfo(privateDir).rootPath())
        GTEST_SKIP() << "needs a second file system";
    const QString temporary = privateDir + QStringLiteral("/install-test.part");
    const QString destination = other.filePath(QStringLiteral("sub/a.md"));
    ASSERT_TRUE(testsupport::writeFile(temporary, "new"));
    ASSERT_TRUE(testsupport::writeFile(destination, "old"));
    // Afterwards the destination holds the new bytes, the temporary file is gone, and listing sub
    // with hidden files shows no staging copy left next to a.md.
    DownloadInstaller::install(temporary, destination);
    EXPECT_EQ(testsupport::readFile(destination), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_EQ(QDir(other.filePath(QStringLiteral("sub"))).entryList(QDir::Files | QDir::Hidden),
              QStringList {QStringLiteral("a.md")});
}

TEST(FileTransfer, anInstalledFileHasTheModeOfTheFileItReplacesOrOfANewFile)
{
    // Umask 027 is set for this test and restored at the end. A new destination then gets 0666 &
    // ~027 = 0640, even though the temporary file was 0600.
    const mode_t previous = ::umask(027);
    QTemporaryDir dir;
    const auto modeOf = [](const QString &path) {
        struct stat s
        {
        };
        ::stat(QFile::encodeName(path).constData(), &s);
        return s.st_mode & 07777;
    };
    const auto download = [&](const QString &destination) {
        const QString temporary = DownloadInstaller::newTemporaryPath();
        testsupport::writeFile(temporary, "new");
        // As a download leaves it: for the user alone.
        ::chmod(QFile::encodeName(temporary).constData(), 0600);
        DownloadInstaller::install(temporary, destination);
    };
    EXPECT_EQ(DownloadInstaller::currentUmask(), 027u);
    download(dir.filePath(QStringLiteral("new.md")));
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("new.md"))), 0640u);

    const QString shared = writeTemp(dir, QStringLiteral("shared.md"), "old");
    ::chmod(QFile::encodeName(shared).constData(), 0664);
    download(shared);
    EXPECT_EQ(testsupport::readFile(shared), QByteArray("new"));
    EXPECT_EQ(modeOf(shared), 0664u);
    ::umask(previous);
}

// (A body longer than announced never reaches the client: Qt stops reading at the announced
// length. The remote structure's size and hash catch that one; see the adapter tests.)
TEST(FileTransfer, aBodyShorterThanAnnouncedKeepsTheOldFile)
{
    // The fault answers 200 with the 3-byte body "NEW" but announces 50 bytes. The short body
    // fails as FileSync, the old content stays, and no .part file is left.
    Fixture f;
    QTemporaryDir dir;
    const QString dst = dir.filePath(QStringLiteral("keep.md"));
    ASSERT_TRUE(testsupport::writeFile(dst, "old content"));
    FakeSyncFault fault;
    fault.method = "GET";
    fault.path = QRegularExpression(QStringLiteral("^/blob/"));
    fault.status = 200;
    fault.body = "NEW";
    fault.headers = {{"Content-Type", "application/octet-stream"}};
    fault.contentLength = 50;
    f.backend.addFault(fault);
    const QUrl url(f.backend.blobURL(QStringLiteral("any")));
    EXPECT_EQ(synctest::failure(f.client().downloadFile(url, dst, 0, 0s)).kind(),
              SyncFailure::Kind::FileSync);
    EXPECT_EQ(testsupport::readFile(dst), QByteArray("old content"));
    EXPECT_TRUE(leftoverDownloads().isEmpty());
}
