/*
 * Checks that jsonStringLiteral turns any QString into a double-quoted literal a script can embed.
 * Quotes, backslashes, control characters and U+2028/U+2029 become escapes, while valid surrogate
 * pairs and markup pass through unchanged.
 */
#include "Velto/preview/PreviewScripts.h"
#include "QStringPrinter.h"

#include <gtest/gtest.h>

using namespace PreviewScripts;

TEST(PreviewScripts, jsonStringLiteralEscapesWhatAScriptCannotHoldLiterally)
{
    EXPECT_EQ(jsonStringLiteral(QString()), QStringLiteral("\"\""));
    EXPECT_EQ(jsonStringLiteral(QStringLiteral("a\"b\\c\nd\te\r")),
              QStringLiteral("\"a\\\"b\\\\c\\nd\\te\\r\""));
    EXPECT_EQ(jsonStringLiteral(QString(QChar(0x01)) + QChar(0x2028) + QChar(0x2029)),
              QStringLiteral("\"\\u0001\\u2028\\u2029\""));
    // A surrogate pair passes unchanged; lone halves become escapes instead of U+FFFD.
    const QString emoji = QString::fromUtf8("😀");
    EXPECT_EQ(jsonStringLiteral(emoji), u'"' + emoji + u'"');
    EXPECT_EQ(jsonStringLiteral(QString(QChar(0xD83D)) + u'x' + QChar(0xDE00)),
              QStringLiteral("\"\\ud83dx\\ude00\""));
    // Only JSON escaping applies: a closing script tag and an apostrophe stay exactly as written.
    EXPECT_EQ(jsonStringLiteral(QStringLiteral("</script>'")), QStringLiteral("\"</script>'\""));
}
