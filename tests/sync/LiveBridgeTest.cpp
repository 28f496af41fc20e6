// Two devices, each a workspace with its sync adapter, editing one document through the live
// relay. Time is the relay clients' manual clock; the network runs for real on loopback.
#include "AdapterTestSupport.h"
#include "live/LiveTestSupport.h"
#include "live/TokenEdits.h"

#include "core/live/LiveDocument.h"
#include "core/live/TextDiff.h"
#include "fakes/live/FakeLiveRelay.h"
#include "fakes/platform/FakeClock.h"
#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <iostream>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using adaptertest::Device;
using testsupport::waitUntil;

namespace {

const QString file = u"notes/a.md"_s;

// A peer that speaks only the documented format: it applies an edit at the positions it names
// when its version is above every version it took, takes every full text, and sends its own
// edits as positions against the text it last knew.
struct PlainPeer
{
    std::unique_ptr<LiveSyncEngine> engine;
    QString text;
    QString lastKnown;

    PlainPeer(const QString &backendURL, Clock &clock, const QString &initial)
        : engine(std::make_unique<LiveSyncEngine>(u"7"_s, u"token-plain"_s, backendURL, u"plain"_s,
                                                  LiveSyncTimings {}, &clock))
        , text(initial)
        , lastKnown(initial)
    {
        engine->open([this](LiveSyncMessage m, LiveOrder order) -> QCoro::Task<> {
            const bool above = order != LiveOrder::Same && order != LiveOrder::Behind;
            if (m.file != file || (m.type == LiveMessageType::Edit && !above))
                co_return;
            if (m.type == LiveMessageType::Edit)
                text = lastKnown = TextDiff::apply(m.ops.value_or(QList<EditOp>()), text);
            else if (m.type == LiveMessageType::Sync && m.text)
                text = lastKnown = *m.text;
            if (m.v && (m.type == LiveMessageType::Edit || m.type == LiveMessageType::Sync))
                engine->adopt(file, *m.v);
        });
    }

    // The operations of the edit as made (a diff of the texts could name other characters).
    void edit(const TextEdit &edit)
    {
        const QString before = text;
        text = edit.appliedTo(text);
        QList<EditOp> ops;
        const qint64 at = TextDiff::characterCount(before.first(edit.position));
        if (edit.removed > 0)
            ops.append(EditOp::deletion(
                at, TextDiff::characterCount(before.sliced(edit.position, edit.removed))));
        if (!edit.inserted.isEmpty())
            ops.append(EditOp::insert(at, edit.inserted));
        lastKnown = text;
        if (!ops.isEmpty())
            engine->sendEdit(file, ops);
    }
};

struct Pair
{
    FakeLiveRelay relay;
    FakeClock clock;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
    std::unique_ptr<Device> c; // only with three devices
    std::vector<Device *> all;
    std::unique_ptr<PlainPeer> plain;

    explicit Pair(const QByteArray &initial = "# Notes\n", int devices = 2)
    {
        EXPECT_TRUE(relay.listen());
        a = device(u"devA"_s, initial);
        b = device(u"devB"_s, initial);
        all = {a.get(), b.get()};
        if (devices == 3) {
            c = device(u"devC"_s, initial);
            all.push_back(c.get());
        }
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(all.cbegin(), all.cend(),
                               [](Device *d) { return handshakeDone(*d); });
        }));
        settle();
    }

    bool agree() const
    {
        return std::all_of(all.cbegin(), all.cend(),
                           [&](Device *d) { return d->ws->text() == a->ws->text(); })
            && (!plain || plain->text == a->ws->text());
    }

    // A plain peer opens the document: like every peer, it announces it with its text.
    void addPlainPeer(const QString &initial)
    {
        plain = std::make_unique<PlainPeer>(relay.baseUrl(), clock, initial);
        EXPECT_TRUE(waitUntil([&] { return plain->engine->client()->isHandshakeDone(); }));
        plain->engine->sendSelect(file);
        plain->engine->sendSync(file, initial);
        settle();
    }

    std::unique_ptr<Device> device(const QString &name, const QByteArray &initial)
    {
        auto d = std::make_unique<Device>(name, &clock);
        // Each device its own token, so the relay's connections can be told apart.
        d->pair(relay.baseUrl(), u"7"_s, u"token-"_s + name);
        EXPECT_TRUE(d->open(file, initial));
        d->adapter->attach(*d->ws);
        return d;
    }

    static bool handshakeDone(const Device &d)
    {
        const LiveSyncEngine *live = d.adapter->liveEngine();
        return live && live->client() && live->client()->isHandshakeDone();
    }

    // The relay's open connection of a device, -1 when it has none.
    int connectionOf(const Device &d) const
    {
        return connectionOf(d.adapter->state().folderToken().value_or(QString()));
    }
    int connectionOf(const QString &token) const
    {
        for (int id = relay.connectionCount() - 1; id >= 0; --id) {
            const auto &connection = relay.connection(id);
            if (connection.open && connection.token == token)
                return id;
        }
        return -1;
    }

    // Every frame a device wrote has reached the relay and every frame the relay passed on has
    // been read.
    bool quiet() const
    {
        for (const Device *d : all) {
            if (handshakeDone(*d) && !quiet(connectionOf(*d), *d->adapter->liveEngine()->client()))
                return false;
        }
        const LiveSyncClient *plainClient = plain ? plain->engine->client() : nullptr;
        return !plainClient || !plainClient->isHandshakeDone()
            || quiet(connectionOf(u"token-plain"_s), *plainClient);
    }
    bool quiet(int connection, const LiveSyncClient &client) const
    {
        return connection >= 0
            && relay.connection(connection).received.size() == client.framesSent()
            && relay.connection(connection).delivered.size() == client.framesReceived();
    }

    // Lets the network and the message handlers finish what is under way.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(waitUntil([&] { return quiet(); }));
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
        }
    }

    void advance(std::chrono::milliseconds by)
    {
        for (auto done = 0ms; done < by; done += 10ms) {
            clock.advance(10ms);
            settle();
        }
    }

    // Waits out the debounce and whatever follows, then the time given.
    bool convergesWithin(std::chrono::milliseconds limit)
    {
        advance(limit);
        return agree();
    }

    int editFrames(const Device &d) const
    {
        int count = 0;
        const QString token = d.adapter->state().folderToken().value_or(QString());
        for (int id = 0; id < relay.connectionCount(); ++id) {
            if (relay.connection(id).token == token)
                count += int(relay.framesOfType(id, u"edit"_s).size());
        }
        return count;
    }
};

void type(Device &d, qsizetype position, const QString &text)
{
    d.ws->editText(TextEdit {std::clamp<qsizetype>(position, 0, d.ws->text().size()), 0, text});
}

} // namespace

TEST(LiveBridge, typingReachesThePeerAndNothingComesBack)
{
    Pair p;
    const QString words = u"Tippen \u00fcber Zeilen\nhinweg."_s;
    for (const QChar c : words) {
        type(*p.a, p.a->ws->text().size(), QString(c));
        p.advance(10ms);
    }
    ASSERT_TRUE(p.convergesWithin(100ms));
    EXPECT_EQ(p.b->ws->text(), u"# Notes\n"_s + words);
    EXPECT_GE(p.editFrames(*p.a), 1);
    EXPECT_EQ(p.editFrames(*p.b), 0); // received text is not sent back
    EXPECT_NE(p.b->ws->remoteEditGeneration(), 0);
    EXPECT_EQ(p.b->adapter->lastKnownText(), p.b->ws->text());

    // And the other way round; a text set by another writer (the API) goes out like typing.
    p.b->ws->setText(u"replaced by B"_s);
    ASSERT_TRUE(p.convergesWithin(100ms));
    EXPECT_EQ(p.a->ws->text(), u"replaced by B"_s);
    type(*p.b, 8, u"!"_s);
    ASSERT_TRUE(p.convergesWithin(100ms));
    EXPECT_EQ(p.a->ws->text(), u"replaced! by B"_s);
    const auto last = p.relay.framesOfType(p.connectionOf(*p.b), u"edit"_s).back();
    EXPECT_TRUE(last.text.contains(u"[{\"op\":\"insert\",\"pos\":8,\"text\":\"!\"}]"_s));
}

TEST(LiveBridge, editsCrossingOnTheWireSettleOnOneText)
{
    Pair p;
    for (int round = 0; round < 5; ++round) {
        type(*p.a, 0, u"A"_s);
        type(*p.b, 999, u"B"_s);
        p.advance(50ms); // both leave at the same moment
    }
    ASSERT_TRUE(p.convergesWithin(2s))
        << p.a->ws->text().toStdString() << " | " << p.b->ws->text().toStdString();
    // Both keep typing on the settled text.
    type(*p.a, 0, u"x"_s);
    ASSERT_TRUE(p.convergesWithin(200ms));
}

TEST(LiveBridge, aMissedEditIsMadeGoodByTheNextFullText)
{
    Pair p;
    type(*p.a, 8, u"one"_s);
    p.relay.dropNextFrames(1);
    p.advance(60ms);
    type(*p.a, 11, u" two"_s);
    p.advance(60ms);
    // The second edit does not build on what B holds; B is brought up to A's text.
    ASSERT_TRUE(p.convergesWithin(1s));
    EXPECT_EQ(p.b->ws->text(), u"# Notes\none two"_s);

    // A lost last edit: nothing follows it, yet the peer catches up once the document is quiet.
    type(*p.a, 0, u"!"_s);
    p.relay.dropNextFrames(1);
    ASSERT_TRUE(p.convergesWithin(1s));
    EXPECT_EQ(p.b->ws->text(), u"!# Notes\none two"_s);
}

TEST(LiveBridge, afterAReconnectTheDocumentsAreBroughtInLine)
{
    Pair p;
    p.relay.abortAll();
    ASSERT_TRUE(
        waitUntil([&] { return !Pair::handshakeDone(*p.a) && !Pair::handshakeDone(*p.b); }));
    // Typed while the connection is down: the edit finds no connection.
    type(*p.b, 8, u"offline"_s);
    p.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return Pair::handshakeDone(*p.a) && Pair::handshakeDone(*p.b); }));
    ASSERT_TRUE(p.convergesWithin(1s));
    EXPECT_EQ(p.a->ws->text(), u"# Notes\noffline"_s);
    // Each side announced its document after the reconnect.
    EXPECT_GE(p.relay.framesOfType(p.connectionOf(*p.a), u"sync"_s).size(), 1);
}

TEST(LiveBridge, concurrentInsertsOnDifferentLinesAreBothKept)
{
    Pair p("one\ntwo\nthree\n");
    type(*p.a, 0, u"AAA "_s);
    p.advance(10ms);
    type(*p.b, 8, u"BBB "_s);
    ASSERT_TRUE(p.convergesWithin(1s));
    EXPECT_EQ(p.a->ws->text(), u"AAA one\ntwo\nBBB three\n"_s);
}

// Each pair of edits made on two devices at the same moment: both stay exactly as made.
TEST(LiveBridge, concurrentEditsStayWhereTheyWereMade)
{
    struct Case
    {
        QByteArray base;
        TextEdit a;
        TextEdit b;
        QString expected;
    };
    const Case cases[] = {
        {"x\n[A25][A5]line\n", {7, 4, {}}, {7, 0, u"[B9]"_s}, u"x\n[A25][B9]line\n"_s},
        {"abcdef", {3, 0, u"Q"_s}, {2, 1, u"X"_s}, u"abXQdef"_s},
        {"abcdefghijklmnopqr", {12, 1, {}}, {4, 4, u"WXYZ"_s}, u"abcdWXYZijklnopqr"_s},
        {"Hello world.", {11, 1, u"!!"_s}, {6, 5, u"earth"_s}, u"Hello earth!!"_s},
        {"one two three", {4, 4, {}}, {6, 0, u"X"_s}, u"one Xthree"_s},
    };
    for (const Case &c : cases) {
        Pair p(c.base);
        p.a->ws->editText(c.a);
        p.b->ws->editText(c.b);
        ASSERT_TRUE(p.convergesWithin(1s)) << c.base.toStdString();
        EXPECT_EQ(p.a->ws->text(), c.expected);
    }
}

// Once a change has gone out and the devices hold the same, they start a new epoch from the text
// they agree on: what was typed and deleted leaves no marks, and editing goes on in it.
TEST(LiveBridge, devicesThatAgreeDropTheMarksOfDeletedText)
{
    Pair p;
    qsizetype typed = 0;
    for (int i = 0; i < 300; ++i) {
        const QString word = u"word%1 "_s.arg(i);
        type(*p.a, 8 + typed, word);
        typed += word.size();
    }
    p.advance(100ms);
    p.a->ws->editText({8, typed, {}});
    ASSERT_TRUE(p.convergesWithin(2s));
    EXPECT_EQ(p.a->ws->text(), u"# Notes\n"_s);

    type(*p.b, 0, u"#"_s);
    ASSERT_TRUE(p.convergesWithin(100ms));
    const auto edits = p.relay.framesOfType(p.connectionOf(*p.b), u"edit"_s);
    ASSERT_FALSE(edits.isEmpty());
    const QJsonObject merge
        = QJsonDocument::fromJson(edits.back().text.toUtf8()).object().value("merge"_L1).toObject();
    const LiveDocument started(u"x"_s, u"# Notes\n"_s);
    EXPECT_EQ(merge.value("epoch"_L1).toString(), started.nextEpoch());
    EXPECT_EQ(p.relay.framesOfType(p.connectionOf(*p.a), u"sync"_s).size(), 1); // nothing to mend
    // A whole state is as small as the text it describes.
    p.relay.abortAll();
    ASSERT_TRUE(
        waitUntil([&] { return !Pair::handshakeDone(*p.a) && !Pair::handshakeDone(*p.b); }));
    p.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return Pair::handshakeDone(*p.a) && Pair::handshakeDone(*p.b); }));
    ASSERT_TRUE(p.convergesWithin(500ms));
    const auto syncs = p.relay.framesOfType(p.connectionOf(*p.a), u"sync"_s);
    ASSERT_FALSE(syncs.isEmpty());
    EXPECT_LE(syncs.back().text.size(), 300);
}

// A peer that speaks only the documented format types at the same time as two devices that
// name their units: every device ends with the same text, holding every token once.
TEST(LiveBridge, aPlainPeerTypingAtOnceConvergesAndLosesNothing)
{
    livetest::TokenCounts total;
    const int seeds = std::max(4, qEnvironmentVariableIntValue("VELTO_LIVE_SEEDS"));
    for (quint32 seed = 1; seed <= quint32(seeds); ++seed) {
        Pair p(livetest::tokenFiller().toUtf8());
        p.addPlainPeer(livetest::tokenFiller());
        livetest::TokenEditor editor(seed);
        livetest::TokenLedger ledger;
        for (int step = 0; step < 40; ++step) {
            const quint32 who = editor.bounded(3);
            const QString &text = who < 2 ? p.all[who]->ws->text() : p.plain->text;
            if (const auto edit = editor.next(text, QChar(char16_t(u'a' + who)), ledger)) {
                if (who < 2)
                    p.all[who]->ws->editText(*edit);
                else
                    p.plain->edit(*edit);
            }
            p.advance(std::chrono::milliseconds(10 * editor.bounded(4)));
        }
        ASSERT_TRUE(p.convergesWithin(3s))
            << "seed " << seed << ": " << p.a->ws->text().toStdString() << " | "
            << p.plain->text.toStdString();
        const livetest::TokenCounts counts = livetest::TokenEditor::count(p.a->ws->text(), ledger);
        EXPECT_EQ(counts.faults(), 0) << "seed " << seed << ": " << p.a->ws->text().toStdString();
        total += counts;
    }
    std::cout << "a plain peer and two devices: runs " << seeds << ", tokens inserted "
              << total.inserted << ", lost " << total.lost << ", split " << total.split
              << ", duplicated " << total.duplicated << ", resurrected " << total.resurrected
              << "\n";
    EXPECT_GT(total.inserted, 40);
}

namespace {

struct SimulationCounts
{
    int runs = 0;
    livetest::TokenCounts tokens;
    std::vector<qint64> convergeMs;
};

// Devices type, paste and delete tokens ("[b17] "), replace letters inside words, overwrite
// selections and join words, all as the edits they are, through a relay that delays every frame
// by a random time, drops some and now and then cuts every connection.
void simulate(int devices, quint32 seed, SimulationCounts &counts)
{
    Pair p(livetest::tokenFiller().toUtf8(), devices);
    livetest::TokenEditor editor(seed);
    livetest::TokenLedger ledger;
    QRandomGenerator network(seed);
    bool faults = true;
    p.relay.setFrameDelay(&p.clock,
                          [&](int) { return std::chrono::milliseconds(network.bounded(80)); });
    p.relay.setDropFilter(
        [&](int, const FakeLiveRelay::Frame &) { return faults && network.bounded(100) < 5; });
    for (int step = 0; step < 60; ++step) {
        const quint32 who = editor.bounded(quint32(devices));
        Device &d = *p.all[who];
        if (editor.bounded(100) < 3)
            p.relay.abortAll();
        else if (const auto edit = editor.next(d.ws->text(), QChar(char16_t(u'a' + who)), ledger))
            d.ws->editText(*edit);
        p.advance(std::chrono::milliseconds(10 * editor.bounded(5)));
    }
    faults = false;
    qint64 waited = 0;
    while (!p.agree() && waited < 10000) {
        p.advance(10ms);
        waited += 10;
    }
    const QString final = p.a->ws->text();
    ASSERT_TRUE(p.agree()) << "seed " << seed << ": " << final.toStdString();
    ++counts.runs;
    counts.convergeMs.push_back(waited);
    const livetest::TokenCounts tokens = livetest::TokenEditor::count(final, ledger);
    counts.tokens += tokens;
    EXPECT_EQ(tokens.faults(), 0) << "seed " << seed << ": " << final.toStdString();
}

void runSimulations(int devices)
{
    // VELTO_LIVE_SEEDS=300 for the long run.
    const int seeds = qEnvironmentVariableIntValue("VELTO_LIVE_SEEDS");
    SimulationCounts counts;
    for (quint32 seed = 1; seed <= quint32(seeds > 0 ? seeds : 6); ++seed) {
        simulate(devices, seed, counts);
        if (::testing::Test::HasFailure())
            break;
    }
    std::sort(counts.convergeMs.begin(), counts.convergeMs.end());
    auto percentile = [&](double q) {
        return counts.convergeMs.empty()
            ? 0
            : counts.convergeMs[std::size_t(q * double(counts.convergeMs.size() - 1))];
    };
    const livetest::TokenCounts &t = counts.tokens;
    std::cout << devices << " devices: runs " << counts.runs << ", tokens inserted " << t.inserted
              << ", lost " << t.lost << ", split " << t.split << ", duplicated " << t.duplicated
              << ", resurrected " << t.resurrected << ", converged after the last edit in p50 "
              << percentile(0.5) << " ms, p99 " << percentile(0.99) << " ms\n";
}

} // namespace

// Every run converges; every token inserted is there once and whole unless some device deleted
// it, and no deleted token comes back.
TEST(LiveBridge, twoDevicesEditingAtOnceLoseNothing)
{
    runSimulations(2);
}

TEST(LiveBridge, threeDevicesEditingAtOnceLoseNothing)
{
    runSimulations(3);
}

TEST(LiveBridge, receivedChangesApplyOnlyToTheOpenDocument)
{
    Pair p;
    const int toB = p.connectionOf(*p.b);
    p.b->write(u"other.md"_s, "other\n");
    p.relay.sendText(toB,
                     u"{\"type\":\"edit\",\"file\":\"other.md\",\"device\":\"x\",\"v\":50,"
                     "\"ops\":[{\"op\":\"insert\",\"pos\":0,\"text\":\"Z\"}]}"_s);
    p.relay.sendText(toB,
                     u"{\"type\":\"sync\",\"file\":\"other.md\",\"device\":\"x\",\"v\":50,"
                     "\"text\":\"replaced\"}"_s);
    for (const QString &path :
         {u"../outside.md"_s, u"/etc/hostname"_s, u".git/config"_s, u"missing.md"_s})
        p.relay.sendText(toB, u"{\"type\":\"select\",\"file\":\"%1\"}"_s.arg(path));
    p.settle();
    EXPECT_EQ(p.b->ws->text(), u"# Notes\n"_s);
    EXPECT_EQ(p.b->ws->selectedFileURL(), QUrl::fromLocalFile(p.b->path(file)));
    EXPECT_EQ(p.b->read(u"other.md"_s), "other\n");

    // A select of a file that exists opens it, and the device announces it back.
    p.relay.sendText(toB, u"{\"type\":\"select\",\"file\":\"other.md\",\"device\":\"devA\"}"_s);
    ASSERT_TRUE(waitUntil([&] {
        return p.b->ws->selectedFileURL() == QUrl::fromLocalFile(p.b->path(u"other.md"_s));
    }));
    p.settle();
    EXPECT_EQ(p.b->ws->text(), u"other\n"_s);
    const auto selects = p.relay.framesOfType(toB, u"select"_s);
    ASSERT_FALSE(selects.isEmpty());
    EXPECT_TRUE(selects.back().text.contains(u"other.md"_s));
    EXPECT_EQ(p.editFrames(*p.b), 0);
}

TEST(LiveBridge, caretMovesAreReportedOnlyForASyncedDocument)
{
    Pair p;
    p.b->ws->setCursorPosition(5);
    p.settle();
    const auto cursors = p.relay.framesOfType(p.connectionOf(*p.b), u"cursor"_s);
    ASSERT_EQ(cursors.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(cursors[0].text.toUtf8()).object().value("pos"_L1), 5);
    // A document outside the folder: nothing goes out, and its text is no edit either.
    testsupport::writeFile(p.b->dir.filePath(u"outside.md"_s), "outside");
    ASSERT_TRUE(p.b->open(p.b->dir.filePath(u"outside.md"_s)));
    p.b->ws->setCursorPosition(2);
    type(*p.b, 0, u"x"_s);
    p.advance(100ms);
    EXPECT_EQ(p.relay.framesOfType(p.connectionOf(*p.b), u"cursor"_s).size(), 1);
    EXPECT_EQ(p.editFrames(*p.b), 0);
}

TEST(LiveBridge, aSecondWindowEndsTheFirstWindowsSession)
{
    Pair p;
    const int first = p.connectionOf(*p.a);
    WorkspaceState second;
    p.a->adapter->attach(second);
    ASSERT_TRUE(waitUntil([&] { return !p.relay.connection(first).open; }));
    EXPECT_EQ(p.relay.connection(first).closeCode, 1001);
    ASSERT_TRUE(waitUntil([&] { return Pair::handshakeDone(*p.a); }));
    // Typing in the first window reaches nobody now.
    type(*p.a, 0, u"stale window"_s);
    p.advance(100ms);
    EXPECT_EQ(p.b->ws->text(), u"# Notes\n"_s);
}

TEST(LiveBridge, openingAnotherFileAnnouncesItAndEditsNothingElse)
{
    Pair p;
    p.b->write(u"other.md"_s, "Other text\n");
    // The new file's text arrives before the new file name: it is no edit of the file before.
    ASSERT_TRUE(p.a->open(u"other.md"_s, "Other text\n"));
    p.advance(100ms);
    const int fromA = p.connectionOf(*p.a);
    EXPECT_EQ(p.editFrames(*p.a), 0);
    const auto syncs = p.relay.framesOfType(fromA, u"sync"_s);
    ASSERT_FALSE(syncs.isEmpty());
    EXPECT_TRUE(syncs.back().text.contains(u"\"file\":\"other.md\""_s));
    EXPECT_EQ(p.relay.framesOfType(fromA, u"select"_s).size(), 1);
    // B followed A into the file; its own copy of the first file is untouched.
    ASSERT_TRUE(waitUntil([&] { return p.b->ws->text() == u"Other text\n"_s; }));
    EXPECT_EQ(p.b->read(file), "# Notes\n");
}
