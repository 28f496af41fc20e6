#include "platform/FreeMemory.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

// A run of changes releases memory once it pauses, and now and then while it goes on; a single
// change is released after the pause too.
TEST(FreeMemory, releasesOncePausedAndNowAndThenWhileChangesGoOn)
{
    freememory::setIntervals(100, 400);
    const qint64 before = freememory::releases();
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < 1000) {
        freememory::afterChange(0);
        QTest::qWait(5);
    }
    const qint64 during = freememory::releases() - before;
    EXPECT_GE(during, 2);
    EXPECT_LE(during, 4); // more only where a wait overran the quiet time
    QTest::qWait(300);
    EXPECT_EQ(freememory::releases() - before, during + 1);
    QTest::qWait(300);
    EXPECT_EQ(freememory::releases() - before, during + 1);

    freememory::afterChange(0);
    QTest::qWait(300);
    EXPECT_EQ(freememory::releases() - before, during + 2);
    freememory::setIntervals(1000, 5000);
}
