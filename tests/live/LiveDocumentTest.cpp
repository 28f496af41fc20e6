// The shared history of a document, without a network: changes delivered late, twice, out of
// order or not at all (made good by whole states).
#include "LiveTestSupport.h"
#include "TokenEdits.h"

#include "core/live/LiveDocument.h"
#include "core/live/TextMerge.h"

#include <QCryptographicHash>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QJsonObject only(const std::vector<LiveDocument::Change> &changes)
{
    EXPECT_EQ(changes.size(), 1u);
    return changes.empty() ? QJsonObject() : changes.front().change;
}

// Two devices edit `base` at once, each exactly as given; both orders of delivery end alike.
QString concurrently(const QString &base, const TextEdit &first, const TextEdit &second)
{
    LiveDocument a(u"a"_s, base);
    LiveDocument b(u"b"_s, base);
    const QJsonObject fromA = only(a.change(TextEdits {first}));
    const QJsonObject fromB = only(b.change(TextEdits {second}));
    TextEdits applied;
    EXPECT_EQ(a.receive(fromB, &applied), LiveDocument::Outcome::Applied);
    EXPECT_EQ(b.receive(fromA), LiveDocument::Outcome::Applied);
    EXPECT_EQ(a.text(), b.text());
    EXPECT_EQ(a.digest(), b.digest());
    // What the receiver was told matches what its text did.
    QString replayed = first.appliedTo(base);
    for (const TextEdit &edit : applied)
        replayed = edit.appliedTo(replayed);
    EXPECT_EQ(replayed, a.text());
    return a.text();
}

} // namespace

TEST(LiveDocument, concurrentEditsStayWhereTheyWereMade)
{
    // A replacement takes exactly the units it replaced; what the other side typed in or next
    // to them stays at its place.
    EXPECT_EQ(concurrently(u"abcdef"_s, {3, 0, u"Q"_s}, {2, 1, u"X"_s}), u"abXQdef"_s);
    EXPECT_EQ(concurrently(u"abcdefghijklmnopqr"_s, {12, 1, {}}, {4, 4, u"WXYZ"_s}),
              u"abcdWXYZijklnopqr"_s);
    EXPECT_EQ(concurrently(u"Hello world."_s, {11, 1, u"!!"_s}, {6, 5, u"earth"_s}),
              u"Hello earth!!"_s);
    // A token typed between two others, one of which the other side deletes.
    EXPECT_EQ(concurrently(u"x\n[A25][A5]line\n"_s, {7, 4, {}}, {7, 0, u"[B9]"_s}),
              u"x\n[A25][B9]line\n"_s);
    // Typed inside a word the other side deletes: it stays where its author put it.
    EXPECT_EQ(concurrently(u"one two three"_s, {4, 4, {}}, {6, 0, u"X"_s}), u"one Xthree"_s);
    // Both overwrite the same selection: both new texts, nothing of the old one.
    EXPECT_EQ(concurrently(u"keep old keep"_s, {5, 3, u"A"_s}, {5, 3, u"B"_s}).count(u"old"_s), 0);
}

TEST(LiveDocument, concurrentChangesMergeAlikeInAnyOrder)
{
    const QString base = u"one\ntwo\nthree\n"_s;
    LiveDocument a(u"a"_s, base);
    LiveDocument b(u"b"_s, base);
    ASSERT_EQ(a.epoch(), b.epoch());
    const auto fromA = a.change(u"AAA one\ntwo\nthree\n"_s);
    const auto fromB = b.change(u"one\ntwo\nBBB three\n"_s);
    ASSERT_TRUE(fromA && fromB);
    EXPECT_EQ(b.receive(*fromA), LiveDocument::Outcome::Applied);
    EXPECT_EQ(a.receive(*fromB), LiveDocument::Outcome::Applied);
    EXPECT_EQ(a.text(), u"AAA one\ntwo\nBBB three\n"_s);
    EXPECT_EQ(b.text(), a.text());
    EXPECT_EQ(a.digest(), b.digest());
    // Twice is once.
    EXPECT_EQ(b.receive(*fromA), LiveDocument::Outcome::Applied);
    EXPECT_EQ(b.text(), a.text());

    // Several edits at once: typing that builds on its own letters goes out in changes that
    // never name units they bring themselves.
    // The text they lead to is taken as it is, unless some edit does not fit.
    const QString after = u"xAAA one\ntwo\nBBB three\n"_s;
    const auto typed = a.change(TextEdits {{0, 0, u"x"_s}, {1, 0, u"y"_s}, {1, 1, {}}}, &after);
    EXPECT_EQ(typed.size(), 3u);
    EXPECT_EQ(a.text().constData(), after.constData());
    for (const auto &c : typed)
        EXPECT_EQ(b.receive(c.change), LiveDocument::Outcome::Applied);
    EXPECT_EQ(b.text(), after);
    const QString wrong = u"never this"_s;
    EXPECT_EQ(a.change(TextEdits {{0, 1, u"X"_s}, {999, 0, u"!"_s}}, &wrong).size(), 1u);
    EXPECT_EQ(a.text(), u"XAAA one\ntwo\nBBB three\n"_s);

    // A change that builds on one not received yet waits for it.
    LiveDocument c(u"c"_s, base);
    const auto c1 = c.change(u"one\ntwo\nthree\nfour"_s);
    const auto c2 = c.change(u"one\ntwo\nthree\nfour five"_s);
    LiveDocument d(u"d"_s, base);
    EXPECT_EQ(d.receive(*c2), LiveDocument::Outcome::Waiting);
    EXPECT_TRUE(d.hasWaiting());
    EXPECT_EQ(d.receive(*c1), LiveDocument::Outcome::Applied);
    EXPECT_FALSE(d.hasWaiting());
    EXPECT_EQ(d.text(), c.text());

    // Another start text is another epoch.
    LiveDocument other(u"e"_s, u"other"_s);
    EXPECT_EQ(other.receive(*c1), LiveDocument::Outcome::Foreign);
}

TEST(LiveDocument, wholeStatesMakeUpForLostChanges)
{
    const QString base = u"# Notes\n"_s;
    LiveDocument a(u"a"_s, base);
    LiveDocument b(u"b"_s, base);
    a.change(u"# Notes\nfrom a \U0001F600\n"_s); // lost
    b.change(u"# Notes, b\n"_s); // lost
    const auto result = b.merge(a.state(), a.text());
    EXPECT_EQ(result.outcome, LiveDocument::Outcome::Applied);
    EXPECT_TRUE(result.theyLack);
    const auto back = a.merge(b.state(), b.text());
    EXPECT_FALSE(back.theyLack);
    EXPECT_EQ(a.text(), b.text());
    EXPECT_EQ(a.text(), u"# Notes, b\nfrom a \U0001F600\n"_s);
    EXPECT_EQ(a.digest(), b.digest());
    // The digest is that of the state as the peers' JSON writer spells it.
    const auto hashed
        = QCryptographicHash::hash(QJsonDocument(a.state()).toJson(QJsonDocument::Compact),
                                   QCryptographicHash::Sha256)
              .toHex()
              .left(32);
    EXPECT_EQ(a.digest(), QString::fromLatin1(hashed));

    // A late device takes over the whole history and can take part at once.
    auto late = LiveDocument::fromState(u"c \"\u00e9\""_s, a.state(), a.text());
    ASSERT_TRUE(late);
    const auto change = late->change(late->text() + u"late"_s);
    EXPECT_EQ(b.receive(*change), LiveDocument::Outcome::Applied);
    EXPECT_EQ(b.text(), late->text());
    EXPECT_EQ(b.digest(), late->digest());
    // A state that does not fit its text is refused.
    EXPECT_EQ(b.merge(a.state(), u"short"_s).outcome, LiveDocument::Outcome::Invalid);
}

TEST(LiveDocument, textsWithoutTheirEditsMergeCharacterByCharacter)
{
    const QString base = u"one\ntwo\nthree\n"_s;
    EXPECT_EQ(TextMerge::merge(base, u"AAA one\ntwo\nthree\n"_s, u"one\ntwo\nBBB three\n"_s),
              u"AAA one\ntwo\nBBB three\n"_s);
    // Changes inside one word, at different letters: both.
    EXPECT_EQ(TextMerge::merge(u"abcdef"_s, u"abXdef"_s, u"abcdeY"_s), u"abXdeY"_s);
    // The same stretch: both deletions, both insertions.
    EXPECT_EQ(TextMerge::merge(base, u"one\nX\n"_s, u"one\ntwY\nthree\n"_s), u"one\nXY\n"_s);
    EXPECT_EQ(TextMerge::merge(base, u"same"_s, u"same"_s), u"same"_s);
    EXPECT_EQ(TextMerge::merge(base, base, u"theirs"_s), u"theirs"_s);

    // Edits name whole Characters: a combining mark takes its letter along.
    const TextEdits accent = TextMerge::edits(u"cafe!"_s, u"cafe\u0301!"_s);
    ASSERT_EQ(accent.size(), 1);
    EXPECT_EQ(accent[0], (TextEdit {3, 1, u"e\u0301"_s}));
    // An edit made to the base, carried onto a text that changed it meanwhile: its insertion
    // follows what the text put in place of the letter before it; its deletion spares what the
    // text inserted inside it.
    EXPECT_EQ(TextMerge::rebase(u"abcdef"_s, u"abXdef"_s, TextEdit {3, 0, u"Q"_s}),
              (TextEdits {{3, 0, u"Q"_s}}));
    EXPECT_EQ(TextMerge::rebase(u"one two three"_s, u"one tw[a1]o three"_s, TextEdit {4, 3, {}}),
              (TextEdits {{10, 1, {}}, {4, 2, {}}}));
    // Two changes far apart stay two edits, the last first.
    const TextEdits apart = TextMerge::edits(u"a long line of text"_s, u"A long line of text!"_s);
    ASSERT_EQ(apart.size(), 2);
    EXPECT_EQ(apart[0], (TextEdit {19, 0, u"!"_s}));
    EXPECT_EQ(apart[1], (TextEdit {0, 1, u"A"_s}));
}

// A peer that sends positions only edits what it shows (the text it was last sent, with its own
// edits): its positions name the units it saw, whatever happened here since.
TEST(LiveDocument, aPeerSendingPositionsEditsTheUnitsItShows)
{
    LiveDocument doc(u"a"_s, u"one two three"_s);
    LiveDocument::View view = doc.view();
    doc.change(TextEdits {{4, 0, u"[a1] "_s}}); // not shown to the peer
    TextEdits applied;
    const QString before = doc.text();
    // It replaces "two" by "2", then types "!" at its end.
    ASSERT_TRUE(doc.changeSeen(view, {4, 3, u"2"_s}, &applied));
    ASSERT_TRUE(doc.changeSeen(view, {11, 0, u"!"_s}, &applied));
    EXPECT_EQ(doc.text(), u"one 2[a1]  three!"_s);
    QString replayed = before;
    for (const TextEdit &edit : applied)
        replayed = edit.appliedTo(replayed);
    EXPECT_EQ(replayed, doc.text());
    // An edit beyond what it shows does not fit.
    EXPECT_FALSE(doc.changeSeen(view, {40, 0, u"?"_s}, &applied));
}

// Random edits on three devices (tokens typed, pasted and deleted, letters replaced inside
// words, selections overwritten, words joined); each change reaches each peer late, out of
// order, twice, or never; whole states exchanged now and then and at the end make every device
// hold the same text with every token that was not deleted, once and whole, and none that was.
TEST(LiveDocument, randomHistoriesConverge)
{
    const int seeds = std::max(10, qEnvironmentVariableIntValue("VELTO_LIVE_SEEDS"));
    livetest::TokenCounts total;
    for (quint32 seed = 1; seed <= quint32(seeds); ++seed) {
        livetest::TokenEditor editor(seed);
        livetest::TokenLedger ledger;
        std::vector<LiveDocument> docs;
        for (const QString &site : {u"a"_s, u"b"_s, u"c"_s})
            docs.emplace_back(site, livetest::tokenFiller());
        struct InFlight
        {
            std::size_t to;
            QJsonObject change;
        };
        std::vector<InFlight> inFlight;
        for (int step = 0; step < 60; ++step) {
            const std::size_t who = editor.bounded(3);
            LiveDocument &doc = docs[who];
            const auto edit = editor.next(doc.text(), QChar(char16_t(u'a' + who)), ledger);
            if (!edit)
                continue;
            const QString expected = edit->appliedTo(doc.text());
            const auto changes = doc.change(TextEdits {*edit});
            ASSERT_EQ(changes.size(), 1u);
            ASSERT_EQ(doc.text(), expected);
            for (std::size_t to = 0; to < 3; ++to) {
                const quint32 copies = editor.bounded(100) < 10 ? 0 : 1 + editor.bounded(2);
                for (quint32 n = 0; to != who && n < copies; ++n)
                    inFlight.push_back({to, changes.front().change});
            }
            // Now and then a device sends its whole state (a reconnect, a repair).
            if (editor.bounded(100) < 10) {
                const std::size_t from = editor.bounded(3);
                for (std::size_t to = 0; to < 3; ++to) {
                    if (to != from) {
                        ASSERT_EQ(docs[to].merge(docs[from].state(), docs[from].text()).outcome,
                                  LiveDocument::Outcome::Applied);
                    }
                }
            }
            // Deliver some of what is in flight, in any order.
            while (!inFlight.empty() && editor.bounded(100) < 60) {
                const std::size_t i = editor.bounded(quint32(inFlight.size()));
                const InFlight f = inFlight[i];
                inFlight.erase(inFlight.begin() + qsizetype(i));
                TextEdits applied;
                const QString before = docs[f.to].text();
                ASSERT_NE(docs[f.to].receive(f.change, &applied), LiveDocument::Outcome::Invalid);
                QString replayed = before;
                for (const TextEdit &e : applied)
                    replayed = e.appliedTo(replayed);
                ASSERT_EQ(replayed, docs[f.to].text()) << "seed " << seed;
            }
        }
        for (int round = 0; round < 2; ++round) {
            for (std::size_t from = 0; from < 3; ++from) {
                for (std::size_t to = 0; to < 3; ++to) {
                    if (from != to)
                        docs[to].merge(docs[from].state(), docs[from].text());
                }
            }
        }
        const QString final = docs[0].text();
        for (const LiveDocument &doc : docs) {
            ASSERT_EQ(doc.text(), final) << "seed " << seed;
            EXPECT_EQ(doc.digest(), docs[0].digest());
            EXPECT_FALSE(doc.hasWaiting());
        }
        const livetest::TokenCounts counts = livetest::TokenEditor::count(final, ledger);
        EXPECT_EQ(counts.faults(), 0) << "seed " << seed << ": " << final.toStdString();
        total += counts;
    }
    EXPECT_GT(total.inserted, 100);
}
