/*
 * Lists a sync folder's regular files as structure entries, hashes chosen files, and keeps two
 * records in `Defaults`. `entries` walks the folder through `collect`, and `digests` hashes only
 * the paths it is given. The known-files record is stored as an object tagged with the cleaned
 * folder path; `knownFiles` still reads the older plain array of paths, which carries no digests.
 * Both setters normalise first and write only when the stored value differs. `conflictCopyPath`
 * tries numbered names until one is free on disk.
 */
#include "Velto/sync/LocalSyncFolder.h"

#include "core/sync/Sha256.h"
#include "platform/Defaults.h"
#include "platform/L10n.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString knownFilesKey = u"sync.knownFiles"_s;
const QString pendingUploadsKey = u"sync.pendingUploads"_s;

bool isExcludedFolder(const QString &name)
{
    // Matched against the bare folder name at any depth, so a `node_modules` nested deep inside
    // the folder is skipped as well.
    static const QSet<QString> names {u"node_modules"_s, u".git"_s, u".build"_s, u"DerivedData"_s,
                                      u"__pycache__"_s};
    return names.contains(name);
}

void collect(const QString &root, const QString &folder, QList<StructureFileEntry> &out)
{
    // Without `QDir::Hidden`, hidden entries are not listed, so dot-files and dot-folders never
    // reach the listing; `QDir::Name` gives the name order of the result.
    const QFileInfoList items = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo &item : items) {
        if (item.isDir()) {
            // A linked folder is neither entered nor listed: the `continue` below skips it either
            // way.
            if (!item.isSymLink() && !isExcludedFolder(item.fileName()))
                collect(root, item.filePath(), out);
            continue;
        }
        // A link is not a file of the folder; it may lead anywhere.
        if (!item.isFile() || item.isSymLink())
            continue;
        // Cuts the root and its slash: with root "/u/notes" and file "/u/notes/a/b.md" the entry
        // gets "a/b.md". This relies on `root` being the cleaned path from `entries`, which has no
        // trailing slash.
        const QString relative = item.filePath().mid(root.size() + 1);
        const QDateTime modified = item.lastModified();
        StructureFileEntry entry(relative, item.size(), LocalSyncFolder::contentType(relative));
        // A file without a readable modification time is stamped with the current time, so every
        // entry carries an ISO 8601 UTC time.
        entry.modified_at = (modified.isValid() ? modified : QDateTime::currentDateTime())
                                .toUTC()
                                .toString(Qt::ISODate);
        out.append(entry);
    }
}

} // namespace

QList<StructureFileEntry> LocalSyncFolder::entries(const QString &folderPath)
{
    QList<StructureFileEntry> out;
    const QString root = QDir::cleanPath(folderPath);
    if (QFileInfo(root).isDir())
        collect(root, root, out);
    return out;
}

QHash<QString, QString> LocalSyncFolder::digests(const QString &folderPath,
                                                 const QStringList &relativePaths)
{
    QHash<QString, QString> out;
    for (const QString &path : relativePaths) {
        // A path listed twice is hashed once.
        if (out.contains(path))
            continue;
        // A file that cannot be read gets no key, so callers reading `value(path)` see an empty
        // string for it.
        if (const std::optional<QString> digest = sha256HexOfFile(folderPath + u'/' + path))
            out.insert(path, *digest);
    }
    return out;
}

QString LocalSyncFolder::contentType(const QString &relativePath)
{
    // `suffix` is the text after the last dot and is lowered, so "Notes.MD" and "a.tar.md" both
    // count as markdown.
    const QString extension = QFileInfo(relativePath).suffix().toLower();
    if (extension == "md"_L1 || extension == "markdown"_L1 || extension == "mdown"_L1)
        return u"text/markdown"_s;
    if (extension == "txt"_L1)
        return u"text/plain"_s;
    if (extension == "json"_L1)
        return u"application/json"_s;
    return u"application/octet-stream"_s;
}

bool LocalSyncFolder::moveToTrash(const QString &path)
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // False when no data location exists or it cannot be created; nothing is moved then.
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome))
        return false;
    return QFile::moveToTrash(path);
}

QHash<QString, QString> LocalSyncFolder::knownFiles(const Defaults &defaults,
                                                    const QString &folderPath)
{
    QHash<QString, QString> files;
    if (const auto record = defaults.dictionary(knownFilesKey)) {
        // Another folder's record says nothing about this one: nothing here counts as synced.
        if (record->value("folder"_L1).toString() != QDir::cleanPath(folderPath))
            return files;
        const QJsonObject known = record->value("files"_L1).toObject();
        for (auto it = known.begin(); it != known.end(); ++it)
            files.insert(it.key(), it.value().toString());
        return files;
    }
    // The array form holds paths only: each gets an empty digest, and it is taken for whatever
    // folder is asked about. Non-string items are skipped.
    for (const QJsonValue &v : defaults.array(knownFilesKey).value_or(QJsonArray())) {
        if (v.isString())
            files.insert(v.toString(), QString());
    }
    return files;
}

void LocalSyncFolder::setKnownFiles(Defaults &defaults, const QString &folderPath,
                                    const QHash<QString, QString> &files)
{
    QJsonObject known;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        known.insert(it.key(), it.value());
    const QJsonObject record {{u"folder"_s, QDir::cleanPath(folderPath)}, {u"files"_s, known}};
    // Writing always uses the object form, so the first write replaces an array record.
    if (defaults.dictionary(knownFilesKey) != record)
        defaults.set(knownFilesKey, record);
}

QStringList LocalSyncFolder::pendingUploads(const Defaults &defaults)
{
    QStringList paths;
    for (const QJsonValue &v : defaults.array(pendingUploadsKey).value_or(QJsonArray())) {
        // Duplicates are dropped and the list sorted, so two lists with the same paths compare
        // equal whatever order they were stored in.
        if (v.isString() && !paths.contains(v.toString()))
            paths.append(v.toString());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void LocalSyncFolder::setPendingUploads(Defaults &defaults, QStringList paths)
{
    paths.removeDuplicates();
    std::sort(paths.begin(), paths.end());
    // An empty list removes the key instead of storing an empty array; otherwise the write happens
    // only when the sorted, duplicate-free list differs from what is stored.
    if (paths.isEmpty())
        defaults.remove(pendingUploadsKey);
    else if (pendingUploads(defaults) != paths)
        defaults.set(pendingUploadsKey, QJsonArray::fromStringList(paths));
}

QString LocalSyncFolder::conflictCopyPath(const QString &folderPath, const QString &relativePath)
{
    const QFileInfo file(relativePath);
    // `path()` is "." for a name without a folder part, which then gets no prefix.
    const QString folder = file.path() == "."_L1 ? QString() : file.path() + u'/';
    // Only the last extension is kept apart: for "a.b.md" the base name is "a.b" and the suffix
    // ".md", so the copy keeps ".md".
    const QString suffix = file.suffix().isEmpty() ? QString() : u'.' + file.suffix();
    // Names are tried from n = 1 upward and the first one not on disk inside `folderPath` is
    // returned; the loop ends only by finding a free name.
    for (qint64 n = 1;; ++n) {
        const QString name = n == 1
            ? L10n::format(u"sync.conflictCopy"_s, {file.completeBaseName()})
            : L10n::format(u"sync.conflictCopyNumbered"_s, {file.completeBaseName(), n});
        const QString candidate = folder + name + suffix;
        if (!QFileInfo::exists(folderPath + u'/' + candidate))
            return candidate;
    }
}
