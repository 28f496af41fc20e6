#include "Velto/model/DocumentWatch.h"

#include "platform/Clock.h"

#include <QFileInfo>
#include <QFileSystemWatcher>

DocumentWatch::DocumentWatch(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
{
}

DocumentWatch::~DocumentWatch() = default;

void DocumentWatch::watch(const QString &path)
{
    m_path = path;
    if (m_settle)
        m_settle->stop();
    if (!m_watcher) {
        if (path.isEmpty())
            return;
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &DocumentWatch::noticed);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &DocumentWatch::noticed);
    }
    const QStringList watched = m_watcher->files() + m_watcher->directories();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    if (path.isEmpty())
        return;
    // Watching a missing file fails; its folder still tells when it comes back.
    if (QFileInfo::exists(path))
        m_watcher->addPath(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
}

void DocumentWatch::noticed()
{
    if (!m_settle)
        m_settle = m_clock.createTimer([this] { settled(); });
    m_settle->start(settleTime);
}

void DocumentWatch::settled()
{
    // A replaced or removed file took its watch along; watch what is at the path now.
    if (!m_path.isEmpty() && !m_watcher->files().contains(m_path))
        watch(m_path);
    emit changed();
}
