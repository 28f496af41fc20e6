#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class Clock;
class ClockTimer;
class QFileSystemWatcher;

// Notices when anyone changes, replaces or removes one file: the system's notices for the file
// and for its folder (which also tells when a removed file is made again). A burst of notices (a
// program writing in many steps) gives one changed() once it has been quiet for settleTime.
class DocumentWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds settleTime {250};

    explicit DocumentWatch(Clock &clock, QObject *parent = nullptr);
    ~DocumentWatch() override;

    // Watches the file at the path (an empty path: nothing). Call it again after the file was
    // replaced by a rename, which the system's notice for the old file does not follow.
    void watch(const QString &path);
    QString path() const { return m_path; }

signals:
    void changed();

private:
    void noticed();
    void settled();

    Clock &m_clock;
    QString m_path;
    QFileSystemWatcher *m_watcher = nullptr; // made for the first file
    std::unique_ptr<ClockTimer> m_settle;
};
