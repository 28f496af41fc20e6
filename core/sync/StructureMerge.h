#pragma once

#include "core/sync/SyncModels.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

// The listing a device sends up: the backend's listing with this device's own changes applied,
// never this device's listing alone, so a file that another device listed and this one never saw
// stays listed. This device's changes are told apart by what it last synced (`known`): a file
// listed here and not known is an addition, a known file gone here is a removal, and a removal
// and an addition with the content the removed file had are one rename.
class StructureMerge
{
public:
    struct Plan
    {
        // What goes up, in the backend's order, this device's additions after it. Entries hold
        // the four keys a device lists; the backend adds its own.
        QList<StructureFileEntry> entries;
        // Listed here and not synced before (the new names of renamed files among them).
        QStringList added;
        // Synced before and gone here (the old names of renamed files among them).
        QStringList removed;
        // Old name, new name.
        QList<std::pair<QString, QString>> renamed;
    };

    // remote: the backend's listing; local: this device's. known: the files this device synced,
    // each with the digest of the content it synced ("" when that is not known). digests: the
    // current digests of local files that are not known (an addition without one is never taken
    // for a rename). fresh: files whose content goes up now, so this device's entry describes
    // them. A backend without any entry gets the whole local listing.
    static Plan plan(const QList<StructureFileEntry> &remote,
                     const QList<StructureFileEntry> &local, const QHash<QString, QString> &known,
                     const QHash<QString, QString> &digests, const QSet<QString> &fresh);

    // Whether a listing holds the plan's changes: every addition listed, no removal.
    static bool holds(const QList<StructureFileEntry> &listing, const Plan &plan);

    // The entry as a device lists it: path, size, type and date, no keys of the backend's.
    static StructureFileEntry listed(const StructureFileEntry &entry);
};
