#pragma once

#include <QString>
#include <QStringView>

// Lines as the parser reads them: a line ends at LF, at CR LF and at a lone CR. A text written on
// Windows ends its lines with CR LF, one written on old Macs with CR, and an editor that mixes
// them leaves both; the views count lines the same way, so a CR line end is a line end everywhere.
namespace lineends {

// Whether the unit at `at` ends a line: an LF, or a CR that no LF follows (the CR of a CR LF is
// part of the line end the LF makes). A CR at the very end of `text` counts.
inline bool endsLine(QStringView text, qsizetype at)
{
    const QChar c = text[at];
    return c == u'\n' || (c == u'\r' && (at + 1 == text.size() || text[at + 1] != u'\n'));
}

// The line ends in `text`.
inline qsizetype count(QStringView text)
{
    qsizetype n = text.count(u'\n');
    for (qsizetype at = text.indexOf(u'\r'); at >= 0; at = text.indexOf(u'\r', at + 1))
        n += endsLine(text, at) ? 1 : 0;
    return n;
}

// Where the line after the one holding `from` starts (past its line end); -1 when that line is the
// last.
inline qsizetype nextLineStart(QStringView text, qsizetype from)
{
    const qsizetype feed = text.indexOf(u'\n', from);
    const qsizetype cr = text.sliced(from, (feed < 0 ? text.size() : feed) - from).indexOf(u'\r');
    if (cr >= 0) {
        const qsizetype at = from + cr;
        return at + (at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1);
    }
    return feed < 0 ? -1 : feed + 1;
}

// Where the line holding `at` starts.
inline qsizetype lineStart(QStringView text, qsizetype at)
{
    const qsizetype feed = at > 0 ? text.lastIndexOf(u'\n', at - 1) : -1;
    const QStringView within = text.sliced(feed + 1, at - feed - 1);
    for (qsizetype cr = within.lastIndexOf(u'\r'); cr >= 0;
         cr = cr > 0 ? within.lastIndexOf(u'\r', cr - 1) : -1) {
        if (endsLine(text, feed + 1 + cr))
            return feed + 2 + cr;
    }
    return feed + 1;
}

// Ends the last line of `text`, when one is open, and adds a blank line, so that what is written
// after it starts a block of its own. An LF after a CR at the end would only join it into one
// line end.
inline void appendBlankLine(QString &text)
{
    text += text.isEmpty() || text.back() == u'\n' ? u"\n" : u"\n\n";
}

} // namespace lineends
