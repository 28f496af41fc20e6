#pragma once

#include "core/sync/SyncModels.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class Defaults;

// The local side of a sync folder: the listing that goes up to the backend; the record of the
// files this device synced ("sync.knownFiles": for the folder it was made for, each file the
// backend listed while it was here, with the digest of the content both had), the only files a
// remote change may remove here and the base this device's own changes are told by; and the
// files whose upload is still to be done ("sync.pendingUploads", full paths), kept across
// restarts.
class LocalSyncFolder
{
public:
    // Every regular file below the folder, recursively, in name order: hidden names and the
    // build and version-control folders are left out, folders behind symbolic links are not
    // entered. Empty when the folder cannot be read.
    static QList<StructureFileEntry> entries(const QString &folderPath);
    static QString contentType(const QString &relativePath);
    // The SHA-256 of each of these files of the folder that can be read.
    static QHash<QString, QString> digests(const QString &folderPath,
                                           const QStringList &relativePaths);

    // Moves a file to the user's trash, the data folder the trash lives in made first (without it
    // Qt would put the "trash" into the working directory). False when it could not be moved.
    static bool moveToTrash(const QString &path);

    // The known-files record of a folder: path below it → digest ("" where the content is not
    // known; a record written before digests were kept reads that way, for any folder). Empty
    // for a folder the record was not made for.
    static QHash<QString, QString> knownFiles(const Defaults &defaults, const QString &folderPath);
    static void setKnownFiles(Defaults &defaults, const QString &folderPath,
                              const QHash<QString, QString> &files);

    // The pending uploads: full paths, in order.
    static QStringList pendingUploads(const Defaults &defaults);
    static void setPendingUploads(Defaults &defaults, QStringList paths);

    // A free name beside `relativePath` for a copy of another device's version of it:
    // "notes/a (Konflikt).md", then "notes/a (Konflikt 2).md" and so on.
    static QString conflictCopyPath(const QString &folderPath, const QString &relativePath);
};
