#include "core/markdown/LinkDefinitions.h"

#include "core/markdown/MarkdownDocument.h"

#include <cctype>
#include <set>
#include <vector>

namespace {

// A label has at most 999 characters between its brackets.
constexpr qsizetype longestLabel = 999;

// Blanks as the parser collapses them in labels: a vertical tab is none.
bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Whether the unit at `at` is taken literally because an odd run of backslashes precedes it.
bool escaped(QStringView text, qsizetype at)
{
    qsizetype backslashes = 0;
    while (at - backslashes > 0 && text[at - backslashes - 1] == u'\\')
        ++backslashes;
    return backslashes % 2 == 1;
}

// The label in brackets that ends with the "]" at `close`: from the unescaped "[" before it, with
// no unescaped bracket in between, not blank. Empty when there is none.
QStringView labelClosedAt(QStringView text, qsizetype close)
{
    for (qsizetype at = close - 1; at >= 0 && close - at <= longestLabel + 1; --at) {
        const QChar c = text[at];
        if ((c != u'[' && c != u']') || escaped(text, at))
            continue;
        if (c == u']')
            return {};
        const QStringView label = text.sliced(at + 1, close - at - 1);
        for (const QChar unit : label) {
            if (!isSpace(unit))
                return label;
        }
        return {};
    }
    return {};
}

// The label with every run of blanks and line ends as one space.
QString collapsed(QStringView label)
{
    QString out;
    out.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (!isSpace(label[i])) {
            out += label[i];
            continue;
        }
        out += u' ';
        while (i + 1 < label.size() && isSpace(label[i + 1]))
            ++i;
    }
    return out;
}

bool beyondAscii(QStringView label)
{
    for (const QChar c : label) {
        if (c.unicode() > 0x7F)
            return true;
    }
    return false;
}

// What the parser matches labels by: blanks and line ends collapsed and trimmed, letters folded.
QString matchingKey(QStringView label)
{
    return collapsed(label).trimmed().toCaseFolded();
}

// Written so that the parser reads back exactly `value`: every ASCII punctuation character
// escaped, and as character references the line ends, blanks and controls (which would end a
// destination written without angle brackets) and ">" (see sourceFor()).
void appendLiteral(QString &out, const QString &value)
{
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F || u == u'>') {
            out += QStringLiteral("&#%1;").arg(u);
            continue;
        }
        if (u < 0x80 && std::ispunct(u))
            out += u'\\';
        out += c;
    }
}

} // namespace

LinkDefinitions LinkDefinitions::of(QStringView text)
{
    LinkDefinitions out;
    std::vector<QString> labels;
    std::set<QString> seen;
    for (qsizetype at = text.indexOf(u"]:"); at >= 0; at = text.indexOf(u"]:", at + 2)) {
        if (escaped(text, at))
            continue;
        const QStringView label = labelClosedAt(text, at);
        if (!label.isEmpty() && seen.insert(collapsed(label)).second)
            labels.push_back(collapsed(label));
    }
    if (labels.empty())
        return out;

    // One paragraph per label before the text: "[][label]" is a link exactly when the label is
    // defined, and then has its destination and title. The text's own first line starts after a
    // blank line, as it would on its own; a byte order mark it starts with is dropped, as the
    // parser drops one at the start of a text.
    QString probe;
    for (const QString &label : labels)
        probe += QStringLiteral("[][") + label + QStringLiteral("]\n\n");
    probe += text.sliced(text.startsWith(QChar(0xFEFF)) ? 1 : 0);
    const MarkdownDocument document(probe);
    MarkdownNode paragraph = document.root().firstChild();
    for (const QString &label : labels) {
        if (!paragraph)
            break;
        const MarkdownNode link = paragraph.firstChild();
        if (link && link.kind() == MarkdownNodeKind::Link) {
            const bool unusual = beyondAscii(label);
            out.m_definitions.try_emplace(
                matchingKey(label),
                Definition {label, link.url(), QString::fromUtf8(link.titleUtf8()), unusual});
            out.m_unusual = out.m_unusual || unusual;
        }
        paragraph = paragraph.next();
    }
    return out;
}

bool LinkDefinitions::agreesWith(const LinkDefinitions &other) const
{
    for (const auto &[key, definition] : m_definitions) {
        const auto found = other.m_definitions.find(key);
        if (found == other.m_definitions.end() || !(found->second == definition))
            return false;
    }
    return true;
}

QString LinkDefinitions::sourceFor(QStringView text) const
{
    QString source;
    if (m_definitions.empty() || !text.contains(u'['))
        return source;
    // The labels the text has in brackets (of links, or of brackets that only look like them).
    std::set<QString> wanted;
    bool all = false;
    for (qsizetype at = text.indexOf(u']'); at >= 0 && !all; at = text.indexOf(u']', at + 1)) {
        if (escaped(text, at))
            continue;
        const QStringView label = labelClosedAt(text, at);
        if (label.isEmpty())
            continue;
        all = beyondAscii(label);
        wanted.insert(matchingKey(label));
    }
    auto write = [&source](const Definition &definition) {
        source += u'[' + definition.label + QStringLiteral("]: ");
        if (definition.destination.isEmpty())
            source += QStringLiteral("<>");
        appendLiteral(source, definition.destination);
        if (!definition.title.isEmpty()) {
            source += QStringLiteral(" \"");
            appendLiteral(source, definition.title);
            source += u'"';
        }
        source += u'\n';
    };
    if (all || m_unusual) {
        for (const auto &[key, definition] : m_definitions) {
            if (all || definition.unusual || wanted.contains(key))
                write(definition);
        }
        return source;
    }
    for (const QString &key : wanted) {
        if (const auto found = m_definitions.find(key); found != m_definitions.end())
            write(found->second);
    }
    return source;
}
