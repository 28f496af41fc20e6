#pragma once

#include "core/model/DocumentFile.h"

#include <QByteArray>
#include <QString>

// A new version of a file, written in full beside it before it takes the file's place:
//
//     DocumentWrite write(path, bytes);   // a hidden file in the same folder, flushed to disk
//     if (!write.problem())
//         write.commit();                 // one rename: the old version or the new, never a mix
//
// A link is written through: the file it leads to gets the new version and the link stays. The
// new version keeps the mode (and where allowed the group) of the file it replaces; a new file
// gets the mode any new file gets. A read-only file is not replaced. Until commit() nothing
// at the path changes; a write that is dropped uncommitted leaves nothing behind.
class DocumentWrite
{
public:
    DocumentWrite(const QString &path, const QByteArray &bytes);
    ~DocumentWrite();
    DocumentWrite(const DocumentWrite &) = delete;
    DocumentWrite &operator=(const DocumentWrite &) = delete;

    // Why the new version could not be written; none when it waits to be committed.
    const FileProblem &problem() const { return m_problem; }
    // Puts the new version in place. Its stamp is then the file's.
    FileProblem commit();
    const DiskStamp &stamp() const { return m_stamp; }

private:
    void stage(const QByteArray &bytes);
    void discard();

    QString m_target; // the file that is replaced (a link's target)
    QString m_folder;
    QByteArray m_stagedPath; // encoded; empty once committed or discarded
    FileProblem m_problem;
    DiskStamp m_stamp;
};
