/*
 * Keeps one process-wide schedule that turns a stream of change notifications into occasional heap
 * trims. Each change restarts a single-shot quiet timer whose timeout releases, and a change that
 * arrives longestMs or more after the last release releases at once. A release runs on the
 * background pool and trims only when glibc reports more free heap than the reserve; elsewhere it
 * only counts.
 */
#include "platform/FreeMemory.h"

#include "platform/BackgroundPool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace freememory {
namespace {

struct Schedule
{
    int quietMs = 1000;
    int longestMs = 5000;
    QTimer *quiet = nullptr; // runs while changes are waiting for a release
    QElapsedTimer sinceRelease;
    std::atomic<qint64> releases = 0;
    std::atomic<qint64> reserve = 0;
};

Schedule &schedule()
{
    // Made on first use and kept until exit; the timer it points to belongs to the application
    // object and clears this pointer when it is destroyed.
    static Schedule s;
    return s;
}

void release()
{
    Schedule &s = schedule();
    if (s.quiet)
        s.quiet->stop();
    s.sinceRelease.restart();
    ++s.releases;
    // The reserve is copied into the task, so a later afterChange cannot change a trim that is
    // already queued.
    background::start([reserve = qint64(s.reserve)] {
#if defined(__GLIBC__)
        // fordblks is the total of free chunks in the heap; trimming at or below the reserve would
        // hand back pages the next edits fault in again.
        if (qint64(mallinfo2().fordblks) > reserve)
            malloc_trim(0);
#else
        Q_UNUSED(reserve);
#endif
    });
}

} // namespace

void afterChange(qint64 reserve)
{
    Schedule &s = schedule();
    s.reserve = reserve;
    if (!s.quiet) {
        // Owned by the application, so it goes with it.
        s.quiet = new QTimer(QCoreApplication::instance());
        s.quiet->setSingleShot(true);
        QObject::connect(s.quiet, &QObject::destroyed, [] { schedule().quiet = nullptr; });
        QObject::connect(s.quiet, &QTimer::timeout, [] { release(); });
        s.sinceRelease.start();
    }
    // With quietMs 1000, longestMs 5000 and an edit every 500 ms, the timer never fires, so the
    // first change 5000 ms after the last release releases at once.
    if (s.quiet->isActive() && s.sinceRelease.elapsed() >= s.longestMs) {
        release();
        return;
    }
    // Without this, the old release time would make the next change of this burst release at once.
    if (!s.quiet->isActive() && s.sinceRelease.elapsed() >= s.longestMs)
        s.sinceRelease.restart(); // the first change after a quiet time
    s.quiet->start(s.quietMs);
}

void setIntervals(int quietMs, int longestMs)
{
    schedule().quietMs = quietMs;
    schedule().longestMs = longestMs;
}

qint64 releases()
{
    return schedule().releases;
}

} // namespace freememory
