/*
 * Registers two local API routes on the sync adapter. The status route answers with a JSON
 * snapshot of the sync state. The trigger route runs a pass over remote changes and answers only
 * once that pass ends. Both handlers hold the adapter through a QPointer, so once the adapter is
 * destroyed the status route sends nothing and the trigger route answers ok without running a
 * pass.
 */
#include "Velto/root/SyncApiRoutes.h"

#include "Velto/api/DebugServer.h"
#include "Velto/sync/MacSyncAdapter.h"
#include "core/sync/SyncState.h"
#include "platform/Detached.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace syncapi {

namespace {

// The connection stays open while the pass runs; other requests are served meanwhile.
QCoro::Task<> trigger(QPointer<MacSyncAdapter> adapter, QPointer<ApiConnection> connection)
{
    if (adapter)
        co_await adapter->handleRemoteChanges();
    DebugServer::sendJSON(connection, {{u"ok"_s, true}});
}

} // namespace

QJsonObject status(const SyncState &state)
{
    // An unset folder id is sent as JSON null instead of being left out of the object.
    const auto folderId = state.folderId();
    return {{u"isPaired"_s, state.isPaired()},
            {u"isActive"_s, state.isPaired()},
            {u"folderId"_s, folderId ? QJsonValue(*folderId) : QJsonValue(QJsonValue::Null)},
            {u"connectionStatus"_s, state.connectionStatus().toString()},
            {u"lastServerID"_s, QJsonValue(state.lastServerID())},
            // Saved files still to go up (kept while the backend cannot be reached).
            {u"pendingUploadCount"_s, QJsonValue(state.pendingUploadCount())},
            {u"structureHash"_s, state.structureHash()},
            {u"backendURL"_s, state.backendURL()}};
}

void install(DebugServer &server, MacSyncAdapter &adapter)
{
    const QPointer<MacSyncAdapter> sync(&adapter);
    server.setRouteHandler(
        ApiRoute::SyncStatus,
        [sync](const DebugServer::Request &, QPointer<ApiConnection> connection) {
            // With the adapter gone no reply is sent, and the connection gets no answer.
            if (sync)
                DebugServer::sendJSON(connection, status(sync->state()));
        });
    server.setRouteHandler(
        ApiRoute::SyncTrigger,
        [sync](const DebugServer::Request &, QPointer<ApiConnection> connection) {
            // The handler is not a coroutine, so the task goes to runDetached instead of being
            // awaited. The QPointers let the task notice if the adapter or connection disappears
            // while it runs.
            runDetached(trigger(sync, connection), u"Remote changes started through the API"_s);
        });
}

} // namespace syncapi
