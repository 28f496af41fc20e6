#include "core/model/DocumentWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for any chain a user makes; a loop ends here.
constexpr int maxLinkDepth = 40;
// The staged file's name keeps the start of the file's name, so a leftover (the program was
// killed while saving) says whose it is; hidden, so the folder tree does not list it.
constexpr qsizetype stagedNameStart = 100;

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

DocumentWrite::DocumentWrite(const QString &path, const QByteArray &bytes)
{
    // A link stays a link: its target gets the new version.
    m_target = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; QFileInfo(m_target).isSymLink(); ++depth) {
        if (depth == maxLinkDepth) {
            m_problem = FileProblem::fromErrno(ELOOP, QFileInfo(path).absolutePath());
            return;
        }
        m_target = QFileInfo(m_target).symLinkTarget();
    }
    m_folder = QFileInfo(m_target).absolutePath();
    stage(bytes);
}

DocumentWrite::~DocumentWrite()
{
    discard();
}

void DocumentWrite::stage(const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(m_target);
    struct stat existing
    {
    };
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        m_problem = FileProblem::fromErrno(errno, m_folder);
        return;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        m_problem = {FileProblem::Kind::notAFile, 0, m_folder};
        return;
    }
    // Renaming over a file the user made read-only would bypass its mode.
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
        m_problem = errno == EACCES || errno == EPERM
            ? FileProblem {FileProblem::Kind::readOnlyFile, errno, m_folder}
            : FileProblem::fromErrno(errno, m_folder);
        return;
    }

    const QByteArray prefix = QFile::encodeName(m_folder) + "/."
        + QFile::encodeName(QFileInfo(m_target).fileName()).left(stagedNameStart) + ".velto-";
    int fd = -1;
    QByteArray staged;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        staged = prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // A new file gets the mode the umask gives any new file; a replacement stays private
        // until it has the old file's mode.
        fd = ::open(staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (fd < 0) {
        m_problem = FileProblem::fromErrno(errno, m_folder);
        return;
    }
    m_stagedPath = staged;

    bool ok = true;
    if (exists) {
        // The group only where the user may give it; the owner is the user's anyway.
        if (::fchown(fd, uid_t(-1), existing.st_gid) != 0) {
            // Kept the user's own group.
        }
        ok = ::fchmod(fd, existing.st_mode & 07777) == 0;
    }
    std::optional<DiskStamp> written;
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0
        && (written = DocumentFile::stampOfOpenFile(fd)).has_value();
    const int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        m_problem = FileProblem::fromErrno(errno, m_folder);
    } else if (!ok) {
        m_problem = FileProblem::fromErrno(error, m_folder);
    }
    if (!ok) {
        discard();
        return;
    }
    m_stamp = *written;
}

FileProblem DocumentWrite::commit()
{
    if (m_problem)
        return m_problem;
    if (m_stagedPath.isEmpty())
        return FileProblem::fromErrno(ENOENT, m_folder);
    if (::rename(m_stagedPath.constData(), QFile::encodeName(m_target).constData()) != 0) {
        m_problem = FileProblem::fromErrno(errno, m_folder);
        discard();
        return m_problem;
    }
    m_stagedPath.clear();
    // The rename itself reaches the disk with the folder.
    const int folder = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

void DocumentWrite::discard()
{
    if (m_stagedPath.isEmpty())
        return;
    ::unlink(m_stagedPath.constData());
    m_stagedPath.clear();
}
