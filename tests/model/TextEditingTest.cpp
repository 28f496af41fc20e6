#include "core/model/TextEditing.h"
#include "platform/Graphemes.h"

#include <gtest/gtest.h>

using namespace textediting;

// Edits found on one text and the same edits applied in order are the same change; edits that go
// back and forth are applied one after another and are no list of ranges.
TEST(TextEditing, editsOnOneTextAndInOrderAreTheSameChange)
{
    const TextEdits ranges {{1, 1, "XY"}, {3, 0, "-"}, {3, 2, ""}, {6, 0, "!"}};
    const TextEdits edits = inOrder(ranges);
    EXPECT_EQ(edits, TextEdits({{1, 1, "XY"}, {4, 0, "-"}, {5, 2, ""}, {6, 0, "!"}}));
    EXPECT_EQ(applied("abcdef", edits), "aXYc-f!");
    EXPECT_EQ(onOneText(edits), ranges);
    const SharedEnds ends = sharedEnds(6, edits);
    EXPECT_EQ(ends.prefix, 1);
    EXPECT_EQ(ends.suffix, 0);

    const TextEdits backwards {{4, 1, "X"}, {1, 0, "Y"}};
    EXPECT_EQ(applied("abcdef", backwards), "aYbcdXf");
    EXPECT_FALSE(onOneText(backwards));
    EXPECT_FALSE(applied("abc", {{2, 2, ""}}));

    // Whether edits lead from one text to another, whatever their order; a unit changed outside
    // them, one too many, or an edit off the text, and they do not.
    EXPECT_TRUE(leadsTo("abcdef", edits, "aXYc-f!"));
    EXPECT_TRUE(leadsTo("abcdef", backwards, "aYbcdXf"));
    for (const char *other : {"aXYd-f!", "aXYc-f", "aXYc-f!?", "aXZc-f!", "bXYc-f!"})
        EXPECT_FALSE(leadsTo("abcdef", edits, other)) << other;
    EXPECT_FALSE(leadsTo("abcdef", backwards, "aYbcdXg"));
    EXPECT_FALSE(leadsTo("abc", {{2, 2, ""}}, "ab"));
    EXPECT_TRUE(leadsTo("", {}, ""));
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
