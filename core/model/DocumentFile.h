#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// What identifies one version of a file on disk: a change of content shows in the size or the
// modification time, a replacement (another program's atomic save) in the inode.
struct DiskStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modified = 0; // nanoseconds since the epoch

    friend bool operator==(const DiskStamp &, const DiskStamp &) = default;
};

// Why a file could not be written.
struct FileProblem
{
    enum class Kind {
        none,
        notAFile, // a folder, a pipe or a device where the file should be
        readOnlyFile,
        noPermission, // the folder may not be written
        folderMissing,
        noSpace,
        tooLarge,
        quota,
        readOnlyFileSystem,
        system, // any other error of the system, see error
    };
    Kind kind = Kind::none;
    int error = 0; // errno
    QString folder; // the folder the file was to be written into

    static FileProblem fromErrno(int error, const QString &folder);
    explicit operator bool() const { return kind != Kind::none; }
    // The cause in the user's words (German).
    QString description() const;
    // The cause for the process log and programs (the system's English message).
    QString systemText() const;
};

// Reading and writing the document of a workspace.
class DocumentFile
{
public:
    struct Contents
    {
        QString text;
        DiskStamp stamp; // of the file as it was read
    };
    struct Bytes
    {
        QByteArray bytes;
        DiskStamp stamp;
    };

    // The whole file as strict UTF-8. Only regular files: a FIFO or a device would block or never
    // end. An initial byte order mark stays in the text, so saving writes the same bytes back.
    static std::optional<QString> read(const QUrl &url);
    static std::optional<Contents> readWithStamp(const QUrl &url);
    // The bytes of a regular file (through links), nothing for anything else.
    static std::optional<Bytes> readBytes(const QUrl &url);
    // Strict UTF-8 as read() takes it.
    static std::optional<QString> decode(const QByteArray &bytes);
    // The stamp of the file now, through links; nothing when nothing is there.
    static std::optional<DiskStamp> stamp(const QUrl &url);
    // The stamp of an open file.
    static std::optional<DiskStamp> stampOfOpenFile(int fd);

    struct Written
    {
        FileProblem problem;
        DiskStamp stamp; // of the new file
        explicit operator bool() const { return !problem; }
    };
    // Replaces the file in one step (see DocumentWrite): afterwards the path holds either the old
    // bytes or the new ones, also after a failure, a full disk or a crash.
    static Written write(const QUrl &url, const QString &text);
};
