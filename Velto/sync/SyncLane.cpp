#include "Velto/sync/SyncLane.h"

#include "platform/SignalWait.h"

#include <QPointer>

SyncLane::SyncLane(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> SyncLane::run(Work &work, Body body)
{
    const QPointer<SyncLane> self(this);
    const quint64 request = ++work.requested;
    while (self && work.covered < request) {
        if (m_busy) {
            co_await SignalWait(this, &SyncLane::runFinished);
            continue;
        }
        // This run serves every request made before it starts.
        m_busy = true;
        const quint64 covers = work.requested;
        try {
            co_await body();
        } catch (...) {
            // A run that ends by throwing has ended all the same: the lane must not stay taken.
        }
        if (!self)
            co_return;
        m_busy = false;
        work.covered = covers;
        Q_EMIT runFinished();
    }
}
