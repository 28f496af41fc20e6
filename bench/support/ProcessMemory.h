#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// This process's memory as the kernel counts it.
namespace benchsupport {

// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in MiB; -1 when it cannot be read.
inline double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts the peak resident size (VmHWM) afresh from the current one.
inline void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace benchsupport
