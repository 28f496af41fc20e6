// Frames of the live channel and the shared document they carry. A frame that decodes must
// encode and decode to the same, a received edit must apply exactly like the list of Characters
// it describes, checked or not, and a change or state it names must leave a document whose text
// fits its state. Inputs that start with a 0 byte drive devices instead: two or three edit one
// document at once (tokens typed, pasted, deleted, letters replaced, selections overwritten,
// words joined) and get each other's changes late, twice, out of order or never, made good by
// whole states; in the end all hold the same text, with every token not deleted once and whole,
// and none that was.
#include "FuzzInput.h"

#include "core/live/LiveDocument.h"
#include "core/live/LiveSyncMessage.h"
#include "core/live/TextDiff.h"
#include "live/NaiveTextDiff.h"
#include "live/TokenEdits.h"

#include <QtGlobal>

#include <vector>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Refused edits are logged; the log is not what is being tested.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

namespace {

// A state that describes its own text: a device can always be built from it.
void checkFits(const LiveDocument &document)
{
    const auto again = LiveDocument::fromState(u"check"_s, document.state(), document.text());
    fuzz::check(again && again->text() == document.text(), "a document's state fits its text");
    fuzz::check(again->digest() == document.digest(), "the same state has the same digest");
}

void receiveNamed(const QJsonObject &named, const std::optional<QString> &text)
{
    LiveDocument document(u"x"_s, livetest::tokenFiller());
    document.change(TextEdits {{6, 5, u"dolor [b1] "_s}});
    TextEdits edits;
    const QString before = document.text();
    if (document.receive(named, &edits) == LiveDocument::Outcome::Applied) {
        QString replayed = before;
        for (const TextEdit &edit : edits) {
            fuzz::check(edit.fits(replayed.size()), "a received change reports edits that fit");
            replayed = edit.appliedTo(replayed);
        }
        fuzz::check(replayed == document.text(), "a received change reports what it did");
    }
    if (text)
        document.merge(named, *text);
    checkFits(document);
}

void devices(fuzz::Reader &input)
{
    const std::size_t count = 2 + input.byte() % 2;
    std::vector<LiveDocument> docs;
    for (std::size_t i = 0; i < count; ++i)
        docs.emplace_back(QString(QChar(char16_t(u'a' + i))), livetest::tokenFiller());
    livetest::TokenLedger ledger;
    struct InFlight
    {
        std::size_t to;
        QJsonObject change;
    };
    std::vector<InFlight> inFlight;
    for (int step = 0; step < 64 && !input.atEnd(); ++step) {
        const uint8_t action = input.byte();
        const std::size_t who = action % count;
        if (action >> 6 == 3) {
            // A whole state (a reconnect, a repair) reaches one device.
            const std::size_t to = input.byte() % count;
            if (to != who)
                docs[to].merge(docs[who].state(), docs[who].text());
            continue;
        }
        if (action >> 6 == 2 && !inFlight.empty()) {
            const std::size_t i = input.byte() % inFlight.size();
            const InFlight f = inFlight[i];
            if (input.byte() % 4 != 0) // now and then it arrives again later
                inFlight.erase(inFlight.begin() + qsizetype(i));
            LiveDocument &doc = docs[f.to];
            const QString before = doc.text();
            TextEdits edits;
            fuzz::check(doc.receive(f.change, &edits) != LiveDocument::Outcome::Invalid,
                        "a change of a peer is valid");
            QString replayed = before;
            for (const TextEdit &edit : edits)
                replayed = edit.appliedTo(replayed);
            fuzz::check(replayed == doc.text(), "a received change reports what it did");
            continue;
        }
        quint32 seed = 0;
        for (int k = 0; k < 4; ++k)
            seed = seed << 8 | input.byte();
        livetest::TokenEditor editor(seed);
        const auto edit = editor.next(docs[who].text(), QChar(char16_t(u'a' + who)), ledger);
        if (!edit)
            continue;
        const QString expected = edit->appliedTo(docs[who].text());
        for (const LiveDocument::Change &c : docs[who].change(TextEdits {*edit})) {
            for (std::size_t to = 0; to < count; ++to) {
                if (to != who && (action & 0x20) == 0)
                    inFlight.push_back({to, c.change});
            }
        }
        fuzz::check(docs[who].text() == expected, "a local edit changes the text as made");
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t from = 0; from < count; ++from) {
            for (std::size_t to = 0; to < count; ++to) {
                if (from != to)
                    docs[to].merge(docs[from].state(), docs[from].text());
            }
        }
    }
    for (const LiveDocument &doc : docs) {
        fuzz::check(doc.text() == docs[0].text(), "every device holds the same text");
        fuzz::check(doc.digest() == docs[0].digest(), "every device holds the same units");
    }
    checkFits(docs[0]);
    const livetest::TokenCounts counts = livetest::TokenEditor::count(docs[0].text(), ledger);
    fuzz::check(counts.lost == 0 && counts.split == 0, "every token not deleted is kept whole");
    fuzz::check(counts.duplicated == 0, "no token is there twice");
    fuzz::check(counts.resurrected == 0, "no deleted token comes back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0 && data[0] == 0) {
        fuzz::Reader input(data + 1, size - 1);
        devices(input);
        return 0;
    }
    const auto message = LiveSyncMessage::decode(fuzz::bytes(data, size));
    if (!message)
        return 0;
    const auto encoded = message->encode();
    fuzz::check(encoded.has_value(), "a decoded message encodes");
    const auto again = LiveSyncMessage::decode(*encoded);
    fuzz::check(again && again->encode() == encoded, "encoding round-trips");
    if (message->merge)
        receiveNamed(*message->merge, message->text);

    if (!message->ops)
        return 0;
    static const QString document
        = u"Gr\u00fc\u00dfe \U0001F44D\U0001F3FD e\u0301\r\n\U0001F1E9\U0001F1EA \u0915\u094D\u0937 x"_s;
    const QString &text = message->text ? *message->text : document;
    bool fits = false;
    const QString expected = naive::apply(*message->ops, text, &fits);
    fuzz::check(TextDiff::apply(*message->ops, text) == expected, "apply follows the Characters");
    const auto checked = TextDiff::applyChecked(*message->ops, text);
    fuzz::check(checked.has_value() == fits, "checked apply refuses exactly what does not fit");
    fuzz::check(!checked || *checked == expected, "checked apply gives the same text");
    return 0;
}
