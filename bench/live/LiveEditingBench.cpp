// Live editing between two real velto processes, as users run it: each with a configuration of
// its own, paired to one sync folder whose live channel is a relay on loopback here, both with
// the same 1 MiB document open (editor, preview and all). The local API of the first inserts
// text, one character at a time and a few milliseconds apart; the second receives every edit.
// The figures: how long an API insert takes with live editing on, how much each process grows
// per edit, and whether both end with the same text.
//
//     bench_live_editing [--edits N] [--size bytes] [--interval ms] [--velto path]
//                        [--live off] [--wrap-sender "cmd"] [--wrap-receiver "cmd"] [--hold s]
//
// --live off runs both without a sync folder (the same inserts, nothing travels); the wrappers
// run a process under a profiler (for example "heaptrack" or "perf record -g -o file"); --hold
// keeps both running that long after the figures, for edits through their APIs by hand.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QByteArray token = "bench-token-0123456789abcdefghijkl";

// Passes every frame a connection sends to the other connections.
class Relay : public QObject
{
public:
    Relay()
        : m_server(QStringLiteral("relay"), QWebSocketServer::NonSecureMode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.push_back(socket);
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this, socket](const QString &frame) {
                            ++frames;
                            for (QWebSocket *other : m_sockets) {
                                if (other != socket)
                                    other->sendTextMessage(frame);
                            }
                        });
                connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                    std::erase(m_sockets, socket);
                    socket->deleteLater();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int connections() const { return int(m_sockets.size()); }
    qint64 frames = 0;

private:
    QWebSocketServer m_server;
    std::vector<QWebSocket *> m_sockets;
};

// Runs the event loop until `done` holds or `ms` passed.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One request to a velto API on loopback, served while the event loop runs; the answer's body.
std::optional<QByteArray> request(quint16 port, const QByteArray &method, const QByteArray &path,
                                  const QByteArray &body = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return std::nullopt;
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                 + token + "\r\nContent-Type: application/json\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(20000))
        answer += socket.readAll();
    answer += socket.readAll();
    const qsizetype split = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200") || split < 0)
        return std::nullopt;
    return answer.mid(split + 4);
}

QJsonObject jsonOf(const std::optional<QByteArray> &body)
{
    return body ? QJsonDocument::fromJson(*body).object() : QJsonObject();
}

// The velto process of a device: the one started, or the one its wrapper started.
qint64 veltoProcess(qint64 started)
{
    QList<qint64> family {started};
    for (qsizetype i = 0; i < family.size(); ++i) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(family[i]));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "velto")
            return family[i];
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(family[i]));
        if (children.open(QIODevice::ReadOnly)) {
            for (const QByteArray &child : children.readAll().split(' ')) {
                if (!child.trimmed().isEmpty())
                    family.append(child.trimmed().toLongLong());
            }
        }
    }
    return started;
}

double residentMiB(qint64 started)
{
    const qint64 pid = veltoProcess(started);
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Device
{
    explicit Device(const QString &deviceName)
        : name(deviceName)
        , port(freePort())
    {
    }

    QString name;
    quint16 port;
    QTemporaryDir home;
    QProcess process;

    QString folder() const { return home.filePath(QStringLiteral("docs")); }

    // `wrapper`: a command to run velto under (a profiler), or nothing.
    bool start(const QString &velto, const QString &relay, const QByteArray &document,
               const QStringList &wrapper)
    {
        QDir(home.path()).mkpath(QStringLiteral("docs"));
        QDir(home.path()).mkpath(QStringLiteral("config/velto"));
        QFile doc(folder() + QStringLiteral("/doc.md"));
        QFile defaults(home.filePath(QStringLiteral("config/velto/defaults.json")));
        QJsonObject values {
            {QStringLiteral("hasAcceptedLegal"), true},
            {QStringLiteral("apiEnabled"), true},
            {QStringLiteral("apiPort"), port},
            {QStringLiteral("apiToken"), QString::fromLatin1(token)},
        };
        if (!relay.isEmpty()) {
            values.insert(QStringLiteral("sync.folderId"), QStringLiteral("7"));
            values.insert(QStringLiteral("sync.folderToken"), QStringLiteral("token-") + name);
            values.insert(QStringLiteral("sync.backendURL"), relay);
        }
        if (!doc.open(QIODevice::WriteOnly) || doc.write(document) != document.size()
            || !defaults.open(QIODevice::WriteOnly)
            || defaults.write(QJsonDocument(values).toJson()) < 0)
            return false;
        doc.close();
        defaults.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        if (!env.contains(QStringLiteral("DISPLAY")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        if (wrapper.isEmpty())
            process.start(velto, {});
        else
            process.start(wrapper.first(), wrapper.mid(1) + QStringList {velto});
        return process.waitForStarted(10000)
            && waitFor([&] { return request(port, "GET", "/api/status").has_value(); }, 60000);
    }

    bool open()
    {
        const auto body = [](const QString &path) {
            return QJsonDocument(QJsonObject {{QStringLiteral("path"), path}}).toJson();
        };
        return request(port, "POST", "/api/folder/open", body(folder()))
            && request(port, "POST", "/api/document/open",
                       body(folder() + QStringLiteral("/doc.md")));
    }

    QByteArray content() const
    {
        return jsonOf(request(port, "GET", "/api/document/content"))
            .value(QStringLiteral("content"))
            .toString()
            .toUtf8();
    }

    ~Device()
    {
        // Ended as a user's session ends, so a profiler around it gets to write its figures.
        ::kill(pid_t(veltoProcess(process.processId())), SIGTERM);
        if (!process.waitForFinished(120000))
            process.kill();
        process.waitForFinished(5000);
    }
};

QByteArray buildDocument(qsizetype size)
{
    const QList<QByteArray> lines {
        "# Heading about the project\n",
        "Some plain prose with *emphasis*, `code` and a [link](https://example.com).\n",
        "- a list item that goes on for a while, with caf\xc3\xa9 in it\n",
        "\n",
    };
    QByteArray text;
    for (qsizetype i = 0; text.size() < size; ++i)
        text += lines[i % lines.size()];
    text.truncate(size);
    return text;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int edits = 500;
    qsizetype size = 1024 * 1024;
    int intervalMs = 20;
    QString velto = QStringLiteral(VELTO_EXECUTABLE);
    QStringList wrapSender;
    QStringList wrapReceiver;
    bool live = true;
    int holdS = 0;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--edits")
            edits = args[i + 1].toInt();
        else if (args[i] == u"--size")
            size = args[i + 1].toLongLong();
        else if (args[i] == u"--interval")
            intervalMs = args[i + 1].toInt();
        else if (args[i] == u"--velto")
            velto = args[i + 1];
        else if (args[i] == u"--wrap-sender")
            wrapSender = args[i + 1].split(u' ', Qt::SkipEmptyParts);
        else if (args[i] == u"--wrap-receiver")
            wrapReceiver = args[i + 1].split(u' ', Qt::SkipEmptyParts);
        else if (args[i] == u"--live")
            live = args[i + 1] != u"off";
        else if (args[i] == u"--hold")
            holdS = args[i + 1].toInt();
    }

    Relay relay;
    Device a(QStringLiteral("A"));
    Device b(QStringLiteral("B"));
    const QByteArray document = buildDocument(size);
    const QString backend = live ? relay.url() : QString();
    if (!a.start(velto, backend, document, wrapSender)
        || !b.start(velto, backend, document, wrapReceiver)) {
        std::fprintf(stderr, "velto did not start\n");
        return 1;
    }
    if ((live && !waitFor([&] { return relay.connections() == 2; }, 30000)) || !b.open()
        || !a.open()) {
        std::fprintf(stderr, "the devices did not open the document live\n");
        return 1;
    }
    // Both have settled on the document (the opened file announced and answered).
    waitFor([] { return false; }, 3000);

    auto insert = [&](int i) {
        const QByteArray body
            = QJsonDocument(QJsonObject {{QStringLiteral("line"), 1 + i % 40},
                                         {QStringLiteral("column"), 3},
                                         {QStringLiteral("text"), QStringLiteral("x")}})
                  .toJson(QJsonDocument::Compact);
        QElapsedTimer timer;
        timer.start();
        const bool ok = request(a.port, "POST", "/api/document/insert", body).has_value();
        return ok ? double(timer.nsecsElapsed()) / 1e6 : -1.0;
    };
    for (int i = 0; i < 20; ++i) // warm-up
        insert(i);
    waitFor([] { return false; }, 2000);
    const double rssA0 = residentMiB(a.process.processId());
    const double rssB0 = residentMiB(b.process.processId());
    std::vector<double> latencies;
    int failed = 0;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < edits; ++i) {
        const double ms = insert(i);
        if (ms < 0)
            ++failed;
        else
            latencies.push_back(ms);
        waitFor([] { return false; }, intervalMs);
    }
    const bool same = !live || waitFor([&] { return a.content() == b.content(); }, 30000);
    waitFor([] { return false; }, 2000);
    const double rssA1 = residentMiB(a.process.processId());
    const double rssB1 = residentMiB(b.process.processId());
    std::printf("live editing, %lld-byte document, %d API inserts %d ms apart (%.1f s):\n",
                qint64(size), edits, intervalMs, double(wall.elapsed()) / 1000.0);
    std::printf("  API insert on the sender: p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms, "
                "over 20 ms %lld, failed %d\n",
                percentile(latencies, 0.5), percentile(latencies, 0.95),
                percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()),
                qint64(std::count_if(latencies.begin(), latencies.end(),
                                     [](double ms) { return ms > 20; })),
                failed);
    std::printf("  receiver RSS %.1f -> %.1f MiB: %.4f MiB per received edit\n", rssB0, rssB1,
                (rssB1 - rssB0) / std::max(1, edits));
    std::printf("  sender RSS %.1f -> %.1f MiB: %.4f MiB per edit\n", rssA0, rssA1,
                (rssA1 - rssA0) / std::max(1, edits));
    std::printf("  relayed frames %lld; both hold the same text: %s\n", relay.frames,
                same ? "yes" : "NO");
    if (holdS > 0) {
        // For a look at the windows, or edits of one's own through the two APIs.
        std::printf("holding %d s: API ports %d and %d, token %s\n", holdS, a.port, b.port,
                    token.constData());
        std::fflush(stdout);
        waitFor([] { return false; }, holdS * 1000);
    }
    return same && failed == 0 ? 0 : 1;
}
