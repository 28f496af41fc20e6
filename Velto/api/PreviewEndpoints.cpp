/*
 * Registers the preview routes (check, dom, eval and a live-update test) on the debug server. Each
 * route runs its page script through runScriptIn, which merges the runJavaScript callback, a Clock
 * timeout, the view's destruction and renderer termination into a single answer delivered from the
 * event loop. The probes text is prepended to every check and eval script, so veltoProbes exists
 * when it is called. The check and live-update routes forward JSON text, while the dom and eval
 * routes read a {k, v} outcome map. After a timeout, recoverIfHung pings the renderer and asks the
 * view to restart it when the ping is lost as well.
 */
#include "Velto/api/PreviewEndpoints.h"

#include "Velto/api/DebugServer.h"
#include "Velto/model/WorkspaceState.h"
#include "platform/Graphemes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

namespace previewendpoints {

namespace {

using namespace Qt::Literals::StringLiterals;

// Yields a JSON string, which sendProbeResult forwards verbatim. The text is cut to its first 200
// UTF-16 units by substring.
const QString liveUpdateProbe
    = u"JSON.stringify({hasContent:document.body.innerText.trim().length>0,"
      u"text:document.body.innerText.trim().substring(0,200)})"_s;

// Counted in grapheme clusters by truncatedDom, not UTF-16 units.
constexpr qsizetype domLimit = 5000;

// Probe scripts return JSON text; anything else (no result, an error, a page that went away)
// answers an empty object.
void sendProbeResult(QPointer<ApiConnection> connection, const std::optional<QVariant> &result)
{
    // A non-string result, such as a number or a map, answers "{}" just like a missing one.
    if (result && result->typeId() == QMetaType::QString)
        DebugServer::sendResponse(connection, 200, result->toString().toUtf8(), apihttp::jsonType);
    else
        DebugServer::sendResponse(connection, 200, "{}", apihttp::jsonType);
}

// Serializes a one-element JSON array and strips the brackets, leaving a quoted and escaped
// literal. Example: a"b becomes ["a\"b"], then "a\"b".
QString jsStringLiteral(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// What the page shows, for the whole document (veltoProbes.check).
QString checkScript(const QString &probes)
{
    return probes + u"\nveltoProbes.check()"_s;
}

void sendText(QPointer<ApiConnection> connection, const QString &text)
{
    DebugServer::send(connection, ApiAnswer::text(text));
}

// Declared ahead because runScriptIn and recoverIfHung call each other.
void runScriptIn(Clock &clock, QPointer<QWebEngineView> view, const QString &script,
                 std::chrono::milliseconds timeout,
                 std::function<void(std::optional<QVariant>)> done, bool recoverWhenHung);

// A script that timed out leaves the renderer either slow or stuck for good (`while(true){}`),
// and every later script, check and update would queue behind it. A trivial script tells the
// two apart; when that does not come back either, the preview replaces the renderer and loads
// its page again.
void recoverIfHung(Clock &clock, QPointer<QWebEngineView> view, qint64 pid,
                   std::chrono::milliseconds timeout)
{
    // Acts only while the renderer that timed out is still the page's renderer. A changed pid
    // means it was already replaced.
    if (!view || !view->page() || pid <= 0 || view->page()->renderProcessPid() != pid)
        return;
    // The probe runs with recovery off, so a lost probe cannot start another probe. The clamp
    // turns a 15000 ms script timeout into 2000 ms and a 500 ms one into 1000 ms.
    runScriptIn(
        clock, view, u"0"_s,
        std::clamp(timeout, std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)),
        [view, pid](std::optional<QVariant> answer) {
            // The invoke is resolved by name at run time. It only takes effect when the view's
            // class declares restartRenderer(qint64) as a slot or invokable method.
            if (!answer && view)
                QMetaObject::invokeMethod(view.data(), "restartRenderer", Q_ARG(qint64, pid));
        },
        false);
}

void runScriptIn(Clock &clock, QPointer<QWebEngineView> view, const QString &script,
                 std::chrono::milliseconds timeout,
                 std::function<void(std::optional<QVariant>)> done, bool recoverWhenHung)
{
    // Whichever comes first answers: the completion, the timeout, or the view going away. The
    // answer always comes from the event loop, never from inside this call.
    auto *call = new QObject(QCoreApplication::instance());
    // Shared by every path that can answer. The first to run empties it, so later paths return
    // early.
    auto pending = std::make_shared<std::function<void(std::optional<QVariant>)>>(std::move(done));
    auto finish = [pending, call](std::optional<QVariant> result) {
        if (!*pending)
            return;
        const auto answer = std::exchange(*pending, {});
        call->deleteLater();
        answer(std::move(result));
    };
    if (!view || !view->page()) {
        // Queued even on immediate failure, so `done` is never called from inside runScript.
        QMetaObject::invokeMethod(
            call, [finish] { finish(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    // Captured before the script starts, so recovery compares against the renderer that was given
    // this script.
    const qint64 pid = view->page()->renderProcessPid();
    // Holds `clock` by reference. The route handlers keep it alive through the shared_ptr in their
    // Timings copies.
    clock.singleShot(timeout, call, [&clock, finish, view, pid, timeout, recoverWhenHung] {
        finish(std::nullopt);
        if (recoverWhenHung)
            recoverIfHung(clock, view, pid, timeout);
    });
    QObject::connect(view, &QObject::destroyed, call, [finish] { finish(std::nullopt); });
    // A renderer that ends never completes the scripts it was given.
    QObject::connect(view->page(), &QWebEnginePage::renderProcessTerminated, call,
                     [finish] { finish(std::nullopt); });
    // The completion is re-posted through `call`. If `call` is deleted before the post runs, the
    // late result is dropped.
    view->page()->runJavaScript(script, QWebEngineScript::MainWorld,
                                [finish, call = QPointer<QObject>(call)](const QVariant &result) {
                                    if (!call)
                                        return;
                                    QMetaObject::invokeMethod(
                                        call, [finish, result] { finish(result); },
                                        Qt::QueuedConnection);
                                });
}

} // namespace

void runScript(Clock &clock, QPointer<QWebEngineView> view, const QString &script,
               std::chrono::milliseconds timeout, std::function<void(std::optional<QVariant>)> done)
{
    runScriptIn(clock, std::move(view), script, timeout, std::move(done), true);
}

QString evalWrapper(const QString &probes, const QString &code)
{
    // Example: code 1+1 gives the probes, a newline, and veltoProbes.evaluate("1+1").
    return probes + u"\nveltoProbes.evaluate("_s + jsStringLiteral(code) + u')';
}

QString evalAnswer(const std::optional<QVariant> &result)
{
    if (!result)
        return u"Error: the preview gave no result (it did not answer in time, or it closed)"_s;
    const QVariantMap outcome = result->toMap();
    const QString kind = outcome.value(u"k"_s).toString();
    const QString value = outcome.value(u"v"_s).toString();
    // {k:"e", v:"x"} gives "Error: x", and {k:"s", v:"hi"} gives "hi". Any other or missing kind
    // answers "undefined".
    if (kind == u"e"_s)
        return u"Error: "_s + value;
    if (kind == u"s"_s || kind == u"p"_s || kind == u"o"_s)
        return value;
    return u"undefined"_s;
}

std::optional<QString> evalCode(const QString &target)
{
    // Example: "/eval?js=1%2B1" splits into "/eval" and "js=1%2B1"; "1%2B1" then decodes to "1+1",
    // or stays raw when strict decoding fails. A target without a query part answers nothing.
    const QList<QStringView> pieces = QStringView(target).split(u'?', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    const QStringList parts = apihttp::splitFirst(pieces.last(), u'=');
    if (parts.isEmpty())
        return std::nullopt;
    return apihttp::percentDecodeStrict(parts.last()).value_or(parts.last());
}

QString truncatedDom(const QString &html)
{
    // Example: a 12000-character ASCII page keeps its first 5000 characters and appends
    // "\n...(12000 bytes)". The byte count is the UTF-8 size of the whole page.
    const qsizetype cut = graphemes::advance(html, 0, html.size(), domLimit);
    if (cut >= html.size())
        return html;
    return html.left(cut) + u"\n...("_s + QString::number(html.toUtf8().size()) + u" bytes)"_s;
}

void registerWith(DebugServer &server, const QString &probes, Timings timings)
{
    server.setRouteHandler(
        ApiRoute::PreviewCheck,
        [&server, timings, check = checkScript(probes)](const ApiRequest &, auto connection) {
            // A missing view still answers status 200, with the error in the body.
            if (!server.webView())
                return DebugServer::sendResponse(connection, 200, R"({"error":"no webview"})",
                                                 apihttp::jsonType);
            runScript(*timings.clock, server.webView(), check, timings.scriptTimeout,
                      [connection](std::optional<QVariant> result) {
                          sendProbeResult(connection, result);
                      });
        });

    server.setRouteHandler(
        ApiRoute::PreviewDom, [&server, timings, probes](const ApiRequest &, auto connection) {
            if (!server.webView())
                return sendText(connection, u"no webview"_s);
            runScript(*timings.clock, server.webView(),
                      evalWrapper(probes, u"document.documentElement.outerHTML"_s),
                      timings.scriptTimeout, [connection](std::optional<QVariant> result) {
                          // A timeout or lost view leaves an empty map, which ends in "error:
                          // unknown".
                          const QVariantMap outcome = result ? result->toMap() : QVariantMap();
                          const QString kind = outcome.value(u"k"_s).toString();
                          const QString value = outcome.value(u"v"_s).toString();
                          if (kind == u"s"_s)
                              sendText(connection, truncatedDom(value));
                          else if (kind == u"e"_s)
                              sendText(connection, u"error: "_s + value);
                          else
                              sendText(connection, u"error: unknown"_s);
                      });
        });

    // Holds `server` by reference, like the other handlers, so the server must outlive its routes.
    auto evaluate = [&server, timings, probes](const ApiRequest &request, auto connection) {
        if (!server.webView())
            return sendText(connection, u"no webview"_s);
        const std::optional<QString> code = evalCode(request.path);
        if (!code)
            return sendText(connection, u"Usage: ?js=<code>"_s);
        runScript(*timings.clock, server.webView(), evalWrapper(probes, *code),
                  timings.scriptTimeout, [connection](std::optional<QVariant> result) {
                      sendText(connection, evalAnswer(result));
                  });
    };
    server.setRouteHandler(ApiRoute::PreviewEval, evaluate);

    server.setRouteHandler(
        ApiRoute::LiveUpdateTest, [&server, timings](const ApiRequest &, auto connection) {
            WorkspaceState *workspace = server.workspace();
            if (!workspace || !server.webView())
                return DebugServer::sendResponse(
                    connection, 200, R"({"error":"no workspace/webview"})", apihttp::jsonType);
            // The UTC timestamp makes each run's document differ, so the probe can tell the new
            // text from an earlier run's.
            workspace->setText(u"# Live Update Test\n\nGenerated "_s
                               + QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-dd HH:mm:ss"_s)
                               + u" +0000\n\n**Bold** `code` $E=mc^2$"_s);
            // The view is looked up again when the delay is over: it may have gone meanwhile.
            timings.clock->singleShot(
                timings.liveUpdateDelay, connection.data(), [&server, timings, connection] {
                    // Runs only after liveUpdateDelay, giving the preview time to render the
                    // replaced text.
                    runScript(*timings.clock, server.webView(), liveUpdateProbe,
                              timings.scriptTimeout, [connection](std::optional<QVariant> result) {
                                  sendProbeResult(connection, result);
                              });
                });
        });
}

} // namespace previewendpoints
