// The listing a device sends: the backend's with this device's own changes.
#include "core/sync/StructureMerge.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

StructureFileEntry entry(const QString &path, qint64 size = 1)
{
    return StructureFileEntry(path, size, u"text/markdown"_s, 7, true, u"abc"_s,
                              u"2024-01-01T00:00:00Z"_s);
}

QStringList paths(const QList<StructureFileEntry> &entries)
{
    QStringList out;
    for (const StructureFileEntry &e : entries)
        out << e.relative_path;
    return out;
}

} // namespace

TEST(StructureMerge, onlyThisDevicesOwnChangesChangeTheBackendsListing)
{
    // The backend lists a file this device never had, one it synced and still has, one it
    // synced and removed, and one it synced and renamed.
    const QList<StructureFileEntry> remote {entry(u"theirs.md"_s), entry(u"kept.md"_s),
                                            entry(u"removed.md"_s), entry(u"old.md"_s)};
    const QList<StructureFileEntry> local {entry(u"kept.md"_s, 9), entry(u"new.md"_s),
                                           entry(u"renamed.md"_s)};
    const QHash<QString, QString> known {
        {u"kept.md"_s, u"k"_s}, {u"removed.md"_s, u"r"_s}, {u"old.md"_s, u"o"_s}};
    const QHash<QString, QString> digests {{u"new.md"_s, u"n"_s}, {u"renamed.md"_s, u"o"_s}};

    StructureMerge::Plan plan = StructureMerge::plan(remote, local, known, digests, {});
    EXPECT_EQ(paths(plan.entries),
              (QStringList {u"theirs.md"_s, u"kept.md"_s, u"renamed.md"_s, u"new.md"_s}));
    EXPECT_EQ(plan.added, (QStringList {u"new.md"_s, u"renamed.md"_s}));
    EXPECT_EQ(plan.removed, (QStringList {u"old.md"_s, u"removed.md"_s}));
    ASSERT_EQ(plan.renamed.size(), 1);
    EXPECT_EQ(plan.renamed[0], std::pair(u"old.md"_s, u"renamed.md"_s));
    // A device lists four keys; the backend's own are not echoed. Unchanged files keep the
    // backend's entry, files going up now take this device's.
    EXPECT_EQ(plan.entries[0], StructureMerge::listed(remote[0]));
    EXPECT_FALSE(plan.entries[0].file_id || plan.entries[0].sha256 || plan.entries[0].has_content);
    EXPECT_EQ(plan.entries[1].size_bytes, 1);
    plan = StructureMerge::plan(remote, local, known, digests, {u"kept.md"_s});
    EXPECT_EQ(plan.entries[1].size_bytes, 9);
    // Read back: a listing that another device's replaced misses the changes.
    EXPECT_TRUE(StructureMerge::holds(plan.entries, plan));
    EXPECT_FALSE(StructureMerge::holds(remote, plan));

    // Without a digest of what was synced, a removal and an addition stay what they are.
    const QHash<QString, QString> unknownContent {{u"old.md"_s, QString()}};
    plan = StructureMerge::plan({entry(u"old.md"_s)}, {entry(u"renamed.md"_s)}, unknownContent,
                                digests, {});
    EXPECT_TRUE(plan.renamed.isEmpty());
    EXPECT_EQ(paths(plan.entries), QStringList {u"renamed.md"_s});

    // A backend without a listing gets the whole local one.
    plan = StructureMerge::plan({}, local, known, digests, {});
    EXPECT_EQ(paths(plan.entries), paths(local));
}
