#pragma once

#include <QString>
#include <QStringView>

#include <map>

// The link reference definitions of a text: for each label it defines, the destination and title
// of the label's first definition. They apply to links anywhere in the text, so a part of it that
// is parsed on its own (LocalReparse) is given those its links may name, written after it.
//
// The parser keeps the definitions to itself; they are found by asking it. Every label written
// where a definition could be ("[label]:") is looked up by a reference link put before the text,
// and the parse of both tells which labels are defined, and as what.
class LinkDefinitions
{
public:
    // The definitions of `text` parsed on its own (a whole text, or lines of it that start where
    // nothing before them is open).
    static LinkDefinitions of(QStringView text);

    bool empty() const { return m_definitions.empty(); }
    // The same labels, as the parser matches them, defined as the same.
    bool operator==(const LinkDefinitions &other) const
    {
        return m_definitions == other.m_definitions;
    }
    // Whether each label defined here is defined the same in `other`.
    bool agreesWith(const LinkDefinitions &other) const;

    // The definitions whose labels `text` could use (every label in brackets there), as lines of
    // Markdown: parsed after `text` and a blank line, they give its links what they have here.
    // They hold a ">" only where a label or an empty destination has one: without it they cannot
    // end raw HTML that `text` leaves open.
    QString sourceFor(QStringView text) const;

private:
    struct Definition
    {
        QString label; // as written, every run of blanks and line ends one space
        QString destination;
        QString title;
        // Beyond ASCII: matched by the parser's Unicode case folding, which the key only comes
        // close to, so given to every text that has a label.
        bool unusual = false;

        bool operator==(const Definition &other) const
        {
            return destination == other.destination && title == other.title;
        }
    };

    std::map<QString, Definition> m_definitions; // by matchingKey()
    bool m_unusual = false; // one is unusual
};
