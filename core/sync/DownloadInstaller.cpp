#include "core/sync/DownloadInstaller.h"

#include "core/sync/SyncFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

QString DownloadInstaller::privateFolder()
{
    // Destroyed (and removed) at exit; QTemporaryDir creates it with mode 0700. Empty when it
    // could not be created.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/velto-sync-XXXXXX"));
    return dir.isValid() ? dir.path() : QString();
}

QString DownloadInstaller::newTemporaryPath()
{
    return privateFolder() + QStringLiteral("/download-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
}

unsigned DownloadInstaller::currentUmask()
{
    // umask() can only be read by setting it, which would race with files other threads create;
    // the kernel reports it here.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mask & 0777;
        }
    }
    return 022;
}

namespace {

// The mode the installed file is to have: that of the file it replaces, else a new file's.
mode_t modeFor(const QByteArray &destination)
{
    struct stat existing
    {
    };
    if (::stat(destination.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 07777;
    return 0666 & ~mode_t(DownloadInstaller::currentUmask());
}

} // namespace

// Across file systems the bytes go into a sibling temporary file of the destination first
// (QSaveFile: written, synced, renamed).
void DownloadInstaller::install(const QString &temporary, const QString &destination)
{
    const QFileInfo target(destination);
    const QString parent = target.absolutePath();
    if (!QFileInfo::exists(parent) && !QDir().mkpath(parent))
        throw SyncFailure::file(SyncFailure::FileOperation::createFolder, parent,
                                QString::fromLocal8Bit(strerror(errno)));
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target.absoluteFilePath());
    const mode_t mode = modeFor(to);
    // Before the move, so the file never shows under its name with another mode.
    if (::chmod(from.constData(), mode) != 0)
        throw SyncFailure::file(SyncFailure::FileOperation::move, destination,
                                QString::fromLocal8Bit(strerror(errno)));
    if (std::rename(from.constData(), to.constData()) == 0)
        return;
    const int error = errno;
    if (error != EXDEV)
        throw SyncFailure::file(SyncFailure::FileOperation::move, destination,
                                QString::fromLocal8Bit(strerror(error)));
    QFile in(temporary);
    QSaveFile out(target.absoluteFilePath());
    out.setDirectWriteFallback(false);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        throw SyncFailure::file(SyncFailure::FileOperation::move, destination, out.errorString());
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            throw SyncFailure::file(SyncFailure::FileOperation::write, destination,
                                    out.errorString());
    }
    if (!out.commit())
        throw SyncFailure::file(SyncFailure::FileOperation::write, destination, out.errorString());
    ::chmod(to.constData(), mode);
    QFile::remove(temporary);
}
