#pragma once

#include <QtGlobal>

#include <cstring>

// How long two texts agree at their start and at their end, compared a word at a time: a
// keystroke in a long document compares the whole of it once.
namespace commonends {

inline qsizetype prefix(const char16_t *a, const char16_t *b, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y)
            break;
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// From the ends backwards, at most n.
inline qsizetype suffix(const char16_t *aEnd, const char16_t *bEnd, qsizetype n)
{
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 x, y;
        std::memcpy(&x, aEnd - i - 4, sizeof x);
        std::memcpy(&y, bEnd - i - 4, sizeof y);
        if (x != y)
            break;
    }
    while (i < n && aEnd[-i - 1] == bEnd[-i - 1])
        ++i;
    return i;
}

} // namespace commonends
