/*
 * Builds the listing a device sends up by laying this device's additions, removals and renames
 * over the backend's listing. plan() first sorts local paths against `known` into added and
 * removed, then pairs each removed file that has a non-empty synced digest with the first unpaired
 * addition of the same current digest as a rename. It then walks the remote listing and after it
 * the local one, listing each path at most once. holds() tells whether a later listing already
 * reflects a plan.
 */
#include "core/sync/StructureMerge.h"

#include <algorithm>

StructureFileEntry StructureMerge::listed(const StructureFileEntry &entry)
{
    return StructureFileEntry(entry.relative_path, entry.size_bytes, entry.content_type,
                              std::nullopt, std::nullopt, std::nullopt, entry.modified_at);
}

StructureMerge::Plan StructureMerge::plan(const QList<StructureFileEntry> &remote,
                                          const QList<StructureFileEntry> &local,
                                          const QHash<QString, QString> &known,
                                          const QHash<QString, QString> &digests,
                                          const QSet<QString> &fresh)
{
    Plan plan;
    // Points into `local`; the pointers are read further down, so `local` must outlive this call.
    QHash<QString, const StructureFileEntry *> here;
    for (const StructureFileEntry &entry : local) {
        here.insert(entry.relative_path, &entry);
        if (!known.contains(entry.relative_path))
            plan.added.append(entry.relative_path);
    }
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (!here.contains(it.key()))
            plan.removed.append(it.key());
    }
    // Sorted so renames are paired the same way on every run: when two removed files share a
    // digest, the one that sorts first gets the first matching addition, not whichever the hash
    // order gives.
    std::sort(plan.removed.begin(), plan.removed.end());

    // A file that went and one that came with the same content: moved, not copied and removed.
    QHash<QString, QString> renamedTo;
    QSet<QString> taken;
    for (const QString &gone : std::as_const(plan.removed)) {
        const QString &digest = known.value(gone);
        if (digest.isEmpty())
            continue;
        // Additions are tried in local listing order; `taken` keeps one addition from becoming the
        // new name of two removed files.
        for (const QString &added : std::as_const(plan.added)) {
            if (!taken.contains(added) && digests.value(added) == digest) {
                taken.insert(added);
                renamedTo.insert(gone, added);
                plan.renamed.append({gone, added});
                break;
            }
        }
    }

    QSet<QString> listedPaths;
    const auto list = [&](const StructureFileEntry &entry) {
        if (!listedPaths.contains(entry.relative_path)) {
            listedPaths.insert(entry.relative_path);
            plan.entries.append(listed(entry));
        }
    };
    const QSet<QString> removed(plan.removed.cbegin(), plan.removed.cend());
    for (const StructureFileEntry &entry : remote) {
        const QString &path = entry.relative_path;
        // A removed path is dropped from the backend's order; a renamed one is replaced in place
        // by its new name, e.g. remote [a, b] with a renamed to c gives [c, b].
        if (removed.contains(path)) {
            // The new name takes the old one's place.
            if (const auto to = renamedTo.constFind(path); to != renamedTo.cend())
                list(*here.value(*to));
            continue;
        }
        const StructureFileEntry *mine = here.value(path);
        // A path kept on both sides keeps the backend's entry unless this device uploads it now.
        list(mine && fresh.contains(path) ? *mine : entry);
    }
    const QSet<QString> added(plan.added.cbegin(), plan.added.cend());
    for (const StructureFileEntry &entry : local) {
        const QString &path = entry.relative_path;
        // Appends additions not already placed by a rename and fresh files the backend lacks; an
        // empty backend listing takes every local entry.
        if (remote.isEmpty() || added.contains(path) || fresh.contains(path))
            list(entry);
    }
    return plan;
}

bool StructureMerge::holds(const QList<StructureFileEntry> &listing, const Plan &plan)
{
    QSet<QString> paths;
    for (const StructureFileEntry &entry : listing)
        paths.insert(entry.relative_path);
    return std::all_of(plan.added.cbegin(), plan.added.cend(),
                       [&](const QString &path) { return paths.contains(path); })
        && std::none_of(plan.removed.cbegin(), plan.removed.cend(),
                        [&](const QString &path) { return paths.contains(path); });
}
