// The shared history of a 1 MiB document: what a received change and a local one cost in the
// merge structure, and what a long session of typing and deleting leaves behind.
#include "core/live/LiveDocument.h"
#include "core/live/TextDiff.h"
#include "core/live/TextMerge.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QString>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype documentSize = 1024 * 1024;

const QString &document()
{
    static const QString doc = [] {
        const QStringList lines {
            u"# Heading about the project\n"_s,
            u"Some plain prose with *emphasis*, `code` and a [link](https://example.com).\n"_s,
            u"- a list item that goes on for a while, with caf\u00e9 and \U0001F44D in it\n"_s,
            u"\n"_s,
        };
        QString text;
        for (qsizetype i = 0; text.size() < documentSize; ++i)
            text += lines[i % lines.size()];
        text.truncate(documentSize);
        return text;
    }();
    return doc;
}

// An edit a user makes: a word typed, a letter deleted, a word replaced, somewhere in the text.
TextEdit someEdit(QRandomGenerator &random, const QString &text)
{
    qsizetype at = qsizetype(random.bounded(quint32(text.size() - 16)));
    if (text[at].isLowSurrogate())
        ++at;
    switch (random.bounded(3)) {
    case 0:
        return {at, 0, u"word "_s};
    case 1:
        return {at, text[at].isHighSurrogate() ? 2 : 1, QString()};
    default:
        return {at, text[at].isHighSurrogate() ? 2 : 1, u"XY"_s};
    }
}

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

// One change made on another device, received here: the named units found, the text spliced,
// the edits reported.
void BM_ReceivedChangeAt1MiB(benchmark::State &state)
{
    LiveDocument sender(u"sender"_s, document());
    LiveDocument receiver(u"receiver"_s, document());
    QRandomGenerator random(7);
    // A history of scattered edits first, as after a while of editing together.
    for (int i = 0; i < 2000; ++i) {
        for (const auto &c : sender.change(TextEdits {someEdit(random, sender.text())}))
            receiver.receive(c.change);
    }
    const qint64 heapBefore = heapInUse();
    qint64 received = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto changes = sender.change(TextEdits {someEdit(random, sender.text())});
        state.ResumeTiming();
        TextEdits edits;
        for (const auto &c : changes)
            receiver.receive(c.change, &edits);
        benchmark::DoNotOptimize(edits);
        ++received;
    }
    state.counters["heap_bytes_per_change"]
        = double(heapInUse() - heapBefore) / double(std::max<qint64>(1, received));
    state.counters["structure_MB"] = double(receiver.memoryUse()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReceivedChangeAt1MiB)->Unit(benchmark::kMicrosecond);

// One local edit named for the peers.
void BM_LocalChangeAt1MiB(benchmark::State &state)
{
    LiveDocument doc(u"local"_s, document());
    QRandomGenerator random(9);
    for (int i = 0; i < 2000; ++i)
        doc.change(TextEdits {someEdit(random, doc.text())});
    for (auto _ : state) {
        state.PauseTiming();
        const TextEdit edit = someEdit(random, doc.text());
        state.ResumeTiming();
        benchmark::DoNotOptimize(doc.change(TextEdits {edit}));
    }
}
BENCHMARK(BM_LocalChangeAt1MiB)->Unit(benchmark::kMicrosecond);

// What live editing adds to a local change of a 1 MiB document, as the bridge does it: the change
// named for the peers and its positions in Characters for peers that take positions only; once
// with the edit as made, once with a whole new text whose edit is found by comparing (a text set
// through the API today).
void BM_LocalChangeForThePeersAt1MiB(benchmark::State &state)
{
    const bool edited = state.range(0) == 1;
    LiveDocument doc(u"local"_s, document());
    QRandomGenerator random(11);
    QString text = document(); // the workspace's text, one revision after the other
    for (auto _ : state) {
        state.PauseTiming();
        const QString before = text;
        const TextEdit edit = someEdit(random, before);
        const QString after = edit.appliedTo(before);
        text = after;
        state.ResumeTiming();
        const TextEdits edits = edited ? TextEdits {edit} : TextMerge::edits(before, after);
        const auto changes = doc.change(edits);
        const TextEdit &e = edits.front();
        benchmark::DoNotOptimize(TextDiff::diffAt(before, after, e.position, e.removed));
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(BM_LocalChangeForThePeersAt1MiB)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// 200,000 characters typed one by one into a short note and deleted again one by one on one
// device, each change received by a second one; then the devices agree on the text and start a
// new epoch from it. The figures: the whole state (what a reconnect sends) and what the history
// holds, before and after.
void BM_TypedAndDeleted200k(benchmark::State &state)
{
    constexpr qsizetype typed = 200000;
    const QString note = u"# Notes\n"_s;
    for (auto _ : state) {
        LiveDocument a(u"a"_s, note);
        LiveDocument b(u"b"_s, note);
        auto send = [&](const TextEdit &edit) {
            for (const auto &c : a.change(TextEdits {edit}))
                b.receive(c.change);
        };
        const QString letters = u"the quick brown fox jumps over the lazy dog\n"_s;
        for (qsizetype i = 0; i < typed; ++i)
            send({note.size() + i, 0, QString(letters[i % letters.size()])});
        for (qsizetype i = typed; i > 0; --i)
            send({note.size() + i - 1, 1, QString()});
        if (a.text() != note || b.text() != note || a.digest() != b.digest())
            state.SkipWithError("the devices do not agree");
        state.counters["state_bytes"]
            = double(QJsonDocument(b.state()).toJson(QJsonDocument::Compact).size());
        state.counters["history_bytes"] = double(b.memoryUse());
        const LiveDocument afterA = a.next(u"a2"_s);
        const LiveDocument afterB = b.next(u"b2"_s);
        if (afterA.epoch() != afterB.epoch() || afterA.digest() != afterB.digest())
            state.SkipWithError("the new epochs differ");
        state.counters["state_bytes_new_epoch"]
            = double(QJsonDocument(afterB.state()).toJson(QJsonDocument::Compact).size());
        state.counters["history_bytes_new_epoch"] = double(afterB.memoryUse());
    }
}
BENCHMARK(BM_TypedAndDeleted200k)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
