/*
 * Reads and stamps the workspace document on disk and turns system errors into user-facing causes.
 * Every read goes through readRegularFile, which opens the path without blocking, checks through
 * fstat that it is a regular file, reads it to the end, and pairs the bytes with the stamp taken
 * before reading. readWithStamp and read then decode the bytes as strict UTF-8, while readBytes
 * hands them on raw. Writing is left to DocumentWrite: write encodes the text, commits it, and
 * returns the problem together with the new file's stamp.
 */
#include "core/model/DocumentFile.h"

#include "core/model/DocumentWrite.h"
#include "platform/L10n.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Qt::Literals::StringLiterals;

// The modification time becomes one nanosecond count, so two writes within the same second still
// differ; 2 s and 5 ns give 2000000005.
DiskStamp stampOf(const struct stat &st)
{
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// An empty result stands for a URL that is not a local file, and every caller treats it as
// failure.
QByteArray localPath(const QUrl &url)
{
    return url.isLocalFile() ? QFile::encodeName(url.toLocalFile()) : QByteArray();
}

// Opened without blocking, so a FIFO is refused instead of waiting for a writer; the stamp is
// taken before reading, so a change made while reading still differs from it afterwards.
std::optional<DocumentFile::Bytes> readRegularFile(const QUrl &url)
{
    const QByteArray path = localPath(url);
    if (path.isEmpty())
        return std::nullopt;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<DocumentFile::Bytes> result;
    struct stat st
    {
    };
    // fstat on the descriptor that is read checks the type and takes the stamp of that same file,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        QByteArray bytes;
        // The reserve is only a hint: the loop reads until read returns 0, so a file that grew
        // after fstat is still read whole.
        bytes.reserve(qsizetype(st.st_size));
        char buffer[1 << 16];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                // An interrupted read is retried; any other error discards the bytes, so no
                // partial text is ever returned.
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            bytes.append(buffer, n);
        }
        if (ok)
            result = DocumentFile::Bytes {std::move(bytes), stampOf(st)};
    }
    ::close(fd);
    return result;
}

} // namespace

// Any errno not listed, such as the ELOOP that DocumentWrite passes for a link chain too deep,
// becomes Kind::system and keeps the number for systemText.
FileProblem FileProblem::fromErrno(int error, const QString &folder)
{
    Kind kind = Kind::system;
    switch (error) {
    case EACCES:
    case EPERM:
        kind = Kind::noPermission;
        break;
    case ENOENT:
    case ENOTDIR:
        kind = Kind::folderMissing;
        break;
    case ENOSPC:
        kind = Kind::noSpace;
        break;
    case EFBIG:
        kind = Kind::tooLarge;
        break;
    case EDQUOT:
        kind = Kind::quota;
        break;
    case EROFS:
        kind = Kind::readOnlyFileSystem;
        break;
    case EISDIR:
        kind = Kind::notAFile;
        break;
    default:
        break;
    }
    return {kind, error, folder};
}

// Kinds that name a folder format it into their message; Kind::system falls out of the switch to
// the system's own message.
QString FileProblem::description() const
{
    switch (kind) {
    case Kind::none:
        return {};
    case Kind::notAFile:
        return L10n::text(u"save.cause.notAFile"_s);
    case Kind::readOnlyFile:
        return L10n::text(u"save.cause.readOnlyFile"_s);
    case Kind::noPermission:
        return L10n::format(u"save.cause.noPermission"_s, {folder});
    case Kind::folderMissing:
        return L10n::format(u"save.cause.folderMissing"_s, {folder});
    case Kind::noSpace:
        return L10n::text(u"save.cause.noSpace"_s);
    case Kind::tooLarge:
        return L10n::text(u"save.cause.tooLarge"_s);
    case Kind::quota:
        return L10n::text(u"save.cause.quota"_s);
    case Kind::readOnlyFileSystem:
        return L10n::text(u"save.cause.readOnlyFileSystem"_s);
    case Kind::system:
        break;
    }
    return L10n::format(u"save.cause.system"_s, {systemText()});
}

QString FileProblem::systemText() const
{
    switch (kind) {
    case Kind::none:
        return {};
    case Kind::notAFile:
        return u"not a regular file"_s;
    case Kind::readOnlyFile:
        return u"the file is read-only"_s;
    default:
        break;
    }
    // Untranslated, whatever the process's locale.
    const char *text = ::strerrordesc_np(error);
    // strerrordesc_np may return null for an unknown number, and then the text reads like "error
    // 5".
    return text ? QString::fromUtf8(text) : u"error %1"_s.arg(error);
}

std::optional<QString> DocumentFile::read(const QUrl &url)
{
    auto contents = readWithStamp(url);
    if (!contents)
        return std::nullopt;
    return std::move(contents->text);
}

std::optional<DocumentFile::Contents> DocumentFile::readWithStamp(const QUrl &url)
{
    const auto file = readRegularFile(url);
    if (!file)
        return std::nullopt;
    auto text = decode(file->bytes);
    if (!text)
        return std::nullopt;
    return Contents {std::move(*text), file->stamp};
}

std::optional<DocumentFile::Bytes> DocumentFile::readBytes(const QUrl &url)
{
    return readRegularFile(url);
}

std::optional<QString> DocumentFile::decode(const QByteArray &bytes)
{
    // ConvertInitialBom keeps a leading byte order mark as U+FEFF in the text; any invalid
    // sequence sets hasError, and the whole read fails.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless
                               | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<DiskStamp> DocumentFile::stamp(const QUrl &url)
{
    const QByteArray path = localPath(url);
    struct stat st
    {
    };
    // stat follows links, so the stamp is the target's.
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

std::optional<DiskStamp> DocumentFile::stampOfOpenFile(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

DocumentFile::Written DocumentFile::write(const QUrl &url, const QString &text)
{
    // A non-local URL is reported as notAFile, with no errno and no folder.
    if (!url.isLocalFile())
        return {{FileProblem::Kind::notAFile, 0, {}}, {}};
    DocumentWrite write(url.toLocalFile(), text.toUtf8());
    const FileProblem problem = write.commit();
    return {problem, write.stamp()};
}
