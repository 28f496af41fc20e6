#pragma once

#include <QList>
#include <QString>

// One change of a text as it was made: `removed` UTF-16 code units at `position` replaced by
// `inserted`. Positions count in the text before the change.
struct TextEdit
{
    qsizetype position = 0;
    qsizetype removed = 0;
    QString inserted;

    bool operator==(const TextEdit &) const = default;

    // Whether the edit lies inside a text of `size` units.
    bool fits(qsizetype size) const
    {
        return position >= 0 && removed >= 0 && position <= size && removed <= size - position;
    }
    // The text after the edit; the edit must fit.
    QString appliedTo(const QString &text) const
    {
        QString result;
        result.reserve(text.size() - removed + inserted.size());
        result.append(QStringView(text).first(position));
        result.append(inserted);
        result.append(QStringView(text).sliced(position + removed));
        return result;
    }
};

using TextEdits = QList<TextEdit>;
