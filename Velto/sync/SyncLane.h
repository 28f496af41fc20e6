#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

// The folder work of the sync adapter, one run at a time: remote-change passes and upload rounds
// both read and write the folder and the records of what was synced, so they never overlap. Each
// kind of work coalesces: a caller that asks while a run of its kind is under way waits for a
// run that starts after it, and one run serves everyone who asked before it started.
class SyncLane : public QObject
{
    Q_OBJECT
public:
    // One kind of work.
    struct Work
    {
        quint64 requested = 0;
        quint64 covered = 0;
    };

    using Body = std::function<QCoro::Task<>()>;

    explicit SyncLane(QObject *parent = nullptr);

    // Ends once a run of `work` that started after this call has ended (or the lane is gone).
    QCoro::Task<> run(Work &work, Body body);
    bool isBusy() const { return m_busy; }

Q_SIGNALS:
    void runFinished();

private:
    bool m_busy = false;
};
