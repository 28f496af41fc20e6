/*
 * Runs one folder's live session: open() builds a LiveSyncClient and starts a detached forward()
 * task that reads the client's message stream, filters each message through accept() and awaits
 * the handler before taking the next. The outgoing send methods stamp messages through
 * nextVersion() or the stored version, and adopt() raises a file's version once a received change
 * is applied. The per-file version table is shared by senders, accept() and adopt(), and close()
 * clears it along with cancelling the session token the forwarding task checks.
 */
#include "core/live/LiveSyncEngine.h"

#include "core/live/LiveLog.h"

#include "platform/Detached.h"
#include "platform/Paths.h"

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// With a file at version 10, a message at 1048587 is refused while one at 1048586 passes, since
// the difference of exactly 2^20 is not greater than farAhead.
constexpr qint64 farAhead = qint64(1) << 20;
// Edits a peer may have sent before it took a catch-up text: they stay below its version.
constexpr qint64 catchUpRoom = 64;

} // namespace

LiveSyncEngine::LiveSyncEngine(const QString &folderId, const QString &folderToken,
                               const QString &backendURL, const QString &deviceName,
                               LiveSyncTimings timings, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_folderId(folderId)
    , m_folderToken(folderToken)
    , m_backendURL(backendURL)
    , m_deviceName(deviceName)
    , m_timings(timings)
    , m_clock(clock)
{
}

LiveSyncEngine::~LiveSyncEngine()
{
    // Closing here cancels the forwarding task's token and hands the client to deleteLater before
    // the engine goes.
    close();
}

void LiveSyncEngine::open(MessageHandler onMessage)
{
    if (m_folderId.isEmpty() || m_folderToken.isEmpty()) {
        qCWarning(lcLiveSync) << "LiveSync: no folder credentials";
        return;
    }
    if (m_client)
        close();
    qCInfo(lcLiveSync).noquote() << u"LiveSync: connecting folder=%1"_s.arg(m_folderId);
    m_client
        = new LiveSyncClient(m_backendURL, m_folderId, m_folderToken, m_timings, m_clock, this);
    connect(m_client, &LiveSyncClient::connected, this, &LiveSyncEngine::connected);
    // The token being replaced is the one the previous forwarding task holds, so cancelling it
    // stops that task at its next step; the new token belongs only to the task started below.
    m_session.cancel();
    m_session = CancelToken();
    // Emitted as soon as a client exists, before any handshake; connected() is the separate signal
    // for that.
    Q_EMIT isConnectedChanged(true);
    // The task gets a QPointer rather than this, so it can notice the engine being destroyed while
    // a handler is awaited.
    runDetached(forward(this, m_session, m_client->messages(), std::move(onMessage)),
                u"Live message handling"_s);
}

void LiveSyncEngine::close()
{
    m_session.cancel();
    if (LiveSyncClient *client = std::exchange(m_client, nullptr)) {
        client->close();
        // Never delete the client under a call that may still be running inside it.
        client->deleteLater();
        Q_EMIT isConnectedChanged(false);
    }
    // After a reopen a file's versions start again from 1, and accept() compares incoming versions
    // against 0.
    m_fileVersions.clear();
}

std::optional<qint64> LiveSyncEngine::sendEdit(const QString &file, const QList<EditOp> &ops,
                                               const std::optional<QJsonObject> &merge)
{
    // The version is taken even without a client; when nextVersion() returns nothing the edit goes
    // out unversioned and that is what is returned.
    auto message = LiveSyncMessage::edit(file, ops, nextVersion(file), m_deviceName);
    message.merge = merge;
    if (m_client)
        m_client->sendEditDebounced(message);
    return message.v;
}

void LiveSyncEngine::sendSync(const QString &file, const QString &text)
{
    const auto message = LiveSyncMessage::sync(file, text, nextVersion(file), m_deviceName);
    if (m_client)
        m_client->send(message);
}

void LiveSyncEngine::sendCurrentText(const QString &file, const QString &text,
                                     const std::optional<QJsonObject> &merge)
{
    // Uses the stored version without raising it, so this text never claims to be newer than what
    // was already sent.
    auto message = LiveSyncMessage::sync(file, text, fileVersion(file).value_or(0), m_deviceName);
    message.merge = merge;
    if (m_client)
        m_client->send(message);
}

std::optional<qint64> LiveSyncEngine::sendCatchUp(const QString &file, const QString &text,
                                                  const std::optional<QJsonObject> &merge)
{
    FileVersion &entry = m_fileVersions[file];
    // A file at version 5 is raised to 69 here and nextVersion() then hands out 70; the min keeps
    // the addition from overflowing, and at the largest value nextVersion() returns nothing.
    entry.version += std::min(catchUpRoom, std::numeric_limits<qint64>::max() - entry.version);
    auto message = LiveSyncMessage::sync(file, text, nextVersion(file), m_deviceName);
    message.merge = merge;
    if (m_client)
        m_client->send(message);
    return message.v;
}

void LiveSyncEngine::sendCursor(const QString &file, qint64 pos,
                                const std::optional<QJsonObject> &merge)
{
    auto message = LiveSyncMessage::cursor(file, pos, m_deviceName);
    message.merge = merge;
    if (m_client)
        m_client->send(message);
}

void LiveSyncEngine::sendSelect(const QString &file)
{
    if (m_client)
        m_client->send(LiveSyncMessage::select(file, m_deviceName));
}

void LiveSyncEngine::sendScroll(const QString &file, double offset)
{
    if (m_client)
        m_client->send(LiveSyncMessage::scroll(file, offset, m_deviceName));
}

std::optional<qint64> LiveSyncEngine::nextVersion(const QString &file)
{
    FileVersion &entry = m_fileVersions[file];
    // Marked as taken here even when no version can be handed out.
    entry.own = true;
    if (entry.version == std::numeric_limits<qint64>::max())
        return std::nullopt;
    return ++entry.version;
}

std::optional<qint64> LiveSyncEngine::fileVersion(const QString &file) const
{
    const auto it = m_fileVersions.constFind(file);
    if (it == m_fileVersions.cend())
        return std::nullopt;
    return it->version;
}

bool LiveSyncEngine::isOwnVersion(const QString &file) const
{
    const auto it = m_fileVersions.constFind(file);
    return it != m_fileVersions.cend() && it->own;
}

bool LiveSyncEngine::isFarAhead(const QString &file, qint64 version) const
{
    const qint64 known = fileVersion(file).value_or(0);
    // The first test keeps the difference positive; versions at or below the known one are never
    // far ahead.
    return version > known && version - known > farAhead;
}

void LiveSyncEngine::adopt(const QString &file, qint64 version)
{
    if (version <= 0 || isFarAhead(file, version))
        return;
    const auto it = m_fileVersions.find(file);
    // An adopted version clears the own flag; a lower or equal version leaves the entry, flag
    // included, untouched.
    if (it == m_fileVersions.end())
        m_fileVersions.insert(file, {version, false});
    else if (version > it->version)
        *it = {version, false};
}

std::optional<LiveOrder> LiveSyncEngine::accept(const LiveSyncMessage &message) const
{
    // The path comes from another device; whatever acts on it later must be able to rely on it
    // naming a file inside the sync folder.
    if (message.file && !isSafeRelativePath(*message.file)) {
        qCWarning(lcLiveSync) << "LiveSync: dropped a message with an unsafe file path";
        return std::nullopt;
    }
    // Messages without a file or version skip the far-ahead and echo checks.
    if (!message.file || !message.v)
        return LiveOrder::Unversioned;
    const qint64 v = *message.v;
    // A change that names its units applies whatever its version says.
    if (!message.merge && isFarAhead(*message.file, v)) {
        qCWarning(lcLiveSync) << "LiveSync: dropped a message whose version is far ahead";
        return std::nullopt;
    }
    const qint64 known = fileVersion(*message.file).value_or(0);
    // A server that hands frames back to their sender: our own change, already in our text.
    // Changes that name their characters are told apart by their editing session instead (two
    // devices may share a name, and taking one's own change twice changes nothing).
    if (v <= known && message.device == m_deviceName && !message.merge
        && (message.type == LiveMessageType::Edit || message.type == LiveMessageType::Sync))
        return std::nullopt;
    if (v == known)
        return LiveOrder::Same;
    if (v < known)
        return LiveOrder::Behind;
    // With the file at version 4, v = 5 is Next and v = 7 is Ahead.
    return v - known == 1 ? LiveOrder::Next : LiveOrder::Ahead;
}

QCoro::Task<> LiveSyncEngine::forward(QPointer<LiveSyncEngine> engine, CancelToken session,
                                      QCoro::AsyncGenerator<LiveSyncMessage> stream,
                                      MessageHandler onMessage)
{
    // The engine and token are checked before each message and again after the handler, because a
    // handler may close or destroy the engine while it is awaited.
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        if (!engine || session.isCancelled())
            co_return;
        // Copied out of the stream before the handler is awaited.
        const LiveSyncMessage message = *it;
        if (const std::optional<LiveOrder> order = engine->accept(message)) {
            co_await onMessage(message, *order);
            if (!engine || session.isCancelled())
                co_return;
        }
        co_await ++it;
    }
}
