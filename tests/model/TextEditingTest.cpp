#include "core/model/TextEditing.h"
#include "platform/Graphemes.h"

#include <gtest/gtest.h>

#include <random>

using namespace textediting;

// Edits found on one text and the same edits applied in order describe the same change, and
// both ways of applying them agree.
TEST(TextEditing, editsOnOneTextAndInOrderAreTheSameChange)
{
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        const QString text = QString(int(random() % 40), u'a') + QStringLiteral("xyz");
        TextEdits ranges;
        QString expected;
        qsizetype at = 0;
        while (true) {
            const qsizetype start = at + qsizetype(random() % 5);
            if (start > text.size())
                break;
            const qsizetype removed = std::min<qsizetype>(random() % 3, text.size() - start);
            const QString inserted = QString(int(random() % 3), u'N');
            expected += text.sliced(at, start - at) + inserted;
            ranges.append({start, removed, inserted});
            at = start + removed;
        }
        expected += text.sliced(at);
        const TextEdits edits = inOrder(ranges);
        EXPECT_EQ(applied(text, edits), expected);
        EXPECT_EQ(onOneText(edits), ranges);
        QString oneByOne = text;
        for (const TextEdit &edit : edits)
            oneByOne = edit.appliedTo(oneByOne);
        EXPECT_EQ(oneByOne, expected);
        const SharedEnds ends = sharedEnds(text.size(), edits);
        EXPECT_EQ(expected.first(ends.prefix), text.first(ends.prefix));
        EXPECT_EQ(expected.last(ends.suffix), text.last(ends.suffix));
    }
    // Back and forth: applied one after another, and not a list of ranges.
    const TextEdits backwards {{4, 1, "X"}, {1, 0, "Y"}};
    EXPECT_EQ(applied("abcdef", backwards), "aYbcdXf");
    EXPECT_FALSE(onOneText(backwards));
    EXPECT_FALSE(applied("abc", {{2, 2, ""}}));
}

TEST(TextEditing, theChangedRangeNeverCutsACharacter)
{
    struct Case
    {
        QString before;
        QString after;
        TextEdit edit;
    };
    const QList<Case> cases {
        {"abcdef", "abXdef", {2, 1, "X"}},
        {"same", "same", {4, 0, ""}},
        {"aaa", "aaaa", {3, 0, "a"}},
        // A combining accent added to the e replaces the e whole.
        {"cafe!", "cafe\u0301!", {3, 1, "e\u0301"}},
        {"cafe\u0301!", "cafe\u0300!", {3, 2, "e\u0300"}},
        // Regional indicators pair up from the start: a flag is replaced whole.
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
         "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1EA",
         {4, 4, "\U0001F1EB\U0001F1EA"}},
        // CR LF is one Character: a line feed added after a CR takes the CR along.
        {"a\rb", "a\r\nb", {1, 1, "\r\n"}},
        {"x\U0001F600y", "x\U0001F601y", {1, 2, "\U0001F601"}},
    };
    for (const Case &c : cases) {
        const TextEdit edit = changedRange(c.before, c.after);
        EXPECT_EQ(edit, c.edit) << qPrintable(c.after);
        EXPECT_EQ(edit.appliedTo(c.before), c.after);
        for (const qsizetype cut : {edit.position, edit.position + edit.removed})
            EXPECT_EQ(graphemes::clusterStart(c.before, cut), cut) << qPrintable(c.after);
    }
}
