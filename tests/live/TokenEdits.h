#pragma once

#include "core/model/TextEdit.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Random edits of the kinds two people make at once in one document, on a text of filler words
// and tokens ("[b17] ", each typed once by one device): tokens typed alone or pasted several at
// once, tokens deleted, letters inside words replaced, a selection overwritten by a token, two
// words joined. No edit starts or ends inside a token, so whatever happens to a token is the
// merge's doing; the ledger tells which tokens must be there once, and which must be gone.
namespace livetest {

struct TokenLedger
{
    QStringList inserted;
    QSet<QString> deleted;
};

struct TokenCounts
{
    int inserted = 0;
    int lost = 0;
    int split = 0; // its characters there, with others between them
    int duplicated = 0;
    int resurrected = 0;

    int faults() const { return lost + split + duplicated + resurrected; }
    TokenCounts &operator+=(const TokenCounts &o)
    {
        inserted += o.inserted;
        lost += o.lost;
        split += o.split;
        duplicated += o.duplicated;
        resurrected += o.resurrected;
        return *this;
    }
};

inline QString tokenFiller()
{
    return QStringLiteral("lorem ipsum dolor sit amet\nconsectetur adipiscing elit\nsed do\n");
}

class TokenEditor
{
public:
    explicit TokenEditor(quint32 seed)
        : m_random(seed)
    {
    }

    quint32 bounded(quint32 n) { return m_random.bounded(n); }

    // One edit of `text` by device `who` (a letter); nothing when none of the kind drawn fits.
    std::optional<TextEdit> next(const QString &text, QChar who, TokenLedger &ledger)
    {
        const std::vector<std::pair<qsizetype, qsizetype>> tokens = tokensIn(text);
        auto insideToken = [&](qsizetype at) {
            if (at > 0 && at < text.size() && text[at].isLowSurrogate())
                return true;
            for (const auto &[from, to] : tokens) {
                if (at > from && at < to)
                    return true;
            }
            return false;
        };
        auto anyPlace = [&]() -> qsizetype {
            for (int tries = 0; tries < 50; ++tries) {
                const auto at = qsizetype(m_random.bounded(quint32(text.size() + 1)));
                if (!insideToken(at))
                    return at;
            }
            return 0;
        };
        const int kind = int(m_random.bounded(100));
        if (kind < 35) // typed
            return TextEdit {anyPlace(), 0, token(who, ledger) + u' '};
        if (kind < 45) { // pasted
            QString pasted;
            for (quint32 n = 2 + m_random.bounded(2); n > 0; --n)
                pasted += token(who, ledger) + u' ';
            return TextEdit {anyPlace(), 0, pasted};
        }
        if (kind < 62) { // deleted
            if (tokens.empty())
                return std::nullopt;
            const auto &[from, to] = tokens[m_random.bounded(quint32(tokens.size()))];
            ledger.deleted.insert(text.sliced(from, to - from));
            const bool withSpace = to < text.size() && text[to] == u' ';
            return TextEdit {from, to - from + (withSpace ? 1 : 0), QString()};
        }
        if (kind < 80) { // letters of a word replaced
            std::vector<std::pair<qsizetype, qsizetype>> words;
            for (const QRegularExpressionMatch &m : wordPattern().globalMatch(text)) {
                if (!insideToken(m.capturedStart()))
                    words.emplace_back(m.capturedStart(), m.capturedEnd());
            }
            if (words.empty())
                return std::nullopt;
            const auto &[from, to] = words[m_random.bounded(quint32(words.size()))];
            const qsizetype start = from + qsizetype(m_random.bounded(quint32(to - from)));
            const qsizetype length
                = 1 + qsizetype(m_random.bounded(quint32(std::min<qsizetype>(3, to - start))));
            QString letters;
            for (quint32 n = 1 + m_random.bounded(3); n > 0; --n)
                letters += QChar(u'A' + char16_t(m_random.bounded(26)));
            return TextEdit {start, length, letters};
        }
        if (kind < 90) { // a selection overwritten
            qsizetype from = anyPlace();
            qsizetype to = anyPlace();
            if (from > to)
                std::swap(from, to);
            to = std::min(to, from + 24);
            while (insideToken(to))
                ++to;
            for (const auto &[tokenFrom, tokenTo] : tokens) {
                if (tokenFrom >= from && tokenTo <= to)
                    ledger.deleted.insert(text.sliced(tokenFrom, tokenTo - tokenFrom));
            }
            return TextEdit {from, to - from, token(who, ledger)};
        }
        // two words joined
        QList<qsizetype> spaces;
        for (qsizetype i = 1; i + 1 < text.size(); ++i) {
            if (text[i] == u' ' && !text[i - 1].isSpace() && !text[i + 1].isSpace())
                spaces.append(i);
        }
        if (spaces.isEmpty())
            return std::nullopt;
        return TextEdit {spaces.at(m_random.bounded(quint32(spaces.size()))), 1, QString()};
    }

    static TokenCounts count(const QString &text, const TokenLedger &ledger)
    {
        TokenCounts counts;
        counts.inserted = int(ledger.inserted.size());
        for (const QString &token : ledger.inserted) {
            const qsizetype n = text.count(token);
            if (ledger.deleted.contains(token)) {
                counts.resurrected += n > 0;
                continue;
            }
            if (n > 1)
                ++counts.duplicated;
            if (n == 1)
                continue;
            // Its opening without the rest of it, or the rest without its opening: split by
            // something that came between.
            const QString id = token.sliced(1, token.size() - 2);
            qsizetype digits = 1;
            while (digits < id.size() && id[digits].isDigit())
                ++digits;
            const QRegularExpression part(QStringLiteral("\\[%1(?!\\d)|[^\\[]%2")
                                              .arg(QRegularExpression::escape(id.first(digits)),
                                                   QRegularExpression::escape(token.sliced(1))));
            if (n == 0 && part.match(text).hasMatch())
                ++counts.split;
            else if (n == 0)
                ++counts.lost;
        }
        return counts;
    }

private:
    static const QRegularExpression &tokenPattern()
    {
        static const QRegularExpression pattern(QStringLiteral("\\[[a-z]\\d+[^\\]\\[]*\\]"));
        return pattern;
    }
    static const QRegularExpression &wordPattern()
    {
        static const QRegularExpression pattern(QStringLiteral("[a-zA-Z]{2,}"));
        return pattern;
    }

    static std::vector<std::pair<qsizetype, qsizetype>> tokensIn(const QString &text)
    {
        std::vector<std::pair<qsizetype, qsizetype>> tokens;
        for (const QRegularExpressionMatch &m : tokenPattern().globalMatch(text))
            tokens.emplace_back(m.capturedStart(), m.capturedEnd());
        return tokens;
    }

    QString token(QChar who, TokenLedger &ledger)
    {
        static const QStringList decorations {QString(), QString(), QStringLiteral("\u00fc"),
                                              QStringLiteral("\U0001F600")};
        const QString token = u'[' + QString(who) + QString::number(ledger.inserted.size())
            + decorations.at(m_random.bounded(quint32(decorations.size()))) + u']';
        ledger.inserted.append(token);
        return token;
    }

    QRandomGenerator m_random;
};

} // namespace livetest
