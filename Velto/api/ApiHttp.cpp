/*
 * Turns raw request bytes into an ApiRequest, and ApiAnswer values back into HTTP/1.1 response
 * bytes, without touching sockets. parseRequest splits the head from the body, lower-cases header
 * names and parses the body as a JSON object; when it cannot, it leaves a reason in bodyProblem.
 * The field helpers read typed values from that object and build 400 answers for values that are
 * present but unusable. Query values go through parseQuery and percentDecodeStrict, which reject
 * bad escapes and non-UTF-8 bytes. responseBytes frames an answer's status, content type and body
 * with a fixed set of headers.
 */
#include "Velto/api/ApiHttp.h"

#include "platform/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <climits>

// An empty serialisation counts as failure and becomes a plain-text 500, so a client never gets a
// 200 with no body.
ApiAnswer ApiAnswer::json(const QJsonObject &object)
{
    QByteArray body = apihttp::prettyJson(object);
    if (body.isEmpty())
        return {500, apihttp::textType.toByteArray(), QByteArrayLiteral("json error")};
    return {200, apihttp::jsonType.toByteArray(), std::move(body)};
}

ApiAnswer ApiAnswer::literal(int status, QByteArrayView jsonText)
{
    return {status, apihttp::jsonType.toByteArray(), jsonText.toByteArray()};
}

ApiAnswer ApiAnswer::text(const QString &text)
{
    return {200, apihttp::textType.toByteArray(), text.toUtf8()};
}

ApiAnswer ApiAnswer::error(const QString &message)
{
    ApiAnswer answer = json({{QStringLiteral("error"), message}});
    // The status is forced after json(), so even a failed serialisation (500 with "json error")
    // ends up as 400.
    answer.status = 400;
    return answer;
}

ApiAnswer ApiAnswer::missingField(const ApiRequest &request, QByteArrayView jsonText)
{
    // A body that failed to parse leaves every field absent, so its parse reason is reported
    // instead of the route's fixed text. An empty bodyProblem means the field really was missing
    // or of the wrong type.
    return request.bodyProblem.isEmpty() ? literal(400, jsonText) : error(request.bodyProblem);
}

namespace apihttp {

namespace {

// Only spaces and tabs are stripped, the whitespace HTTP allows around header values: " \tBearer x
// " gives "Bearer x".
QStringView trimSpacesAndTabs(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && (s[begin] == u' ' || s[begin] == u'\t'))
        ++begin;
    while (end > begin && (s[end - 1] == u' ' || s[end - 1] == u'\t'))
        --end;
    return s.mid(begin, end - begin);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Qt's own texts follow the program's language; the API answers in English.
QString jsonErrorText(QJsonParseError::ParseError error)
{
    switch (error) {
    case QJsonParseError::IllegalNumber:
        // Also what a number beyond a double's range (1e999), NaN or Infinity gives.
        return QStringLiteral("a number out of range or no number");
    case QJsonParseError::UnterminatedObject:
    case QJsonParseError::UnterminatedArray:
    case QJsonParseError::UnterminatedString:
        return QStringLiteral("it ends too early");
    case QJsonParseError::IllegalEscapeSequence:
        return QStringLiteral("an invalid escape sequence");
    case QJsonParseError::IllegalUTF8String:
        return QStringLiteral("a string that is not UTF-8");
    case QJsonParseError::GarbageAtEnd:
        return QStringLiteral("more after the value");
    case QJsonParseError::DeepNesting:
        return QStringLiteral("nesting too deep");
    default:
        return QStringLiteral("an unexpected character");
    }
}

} // namespace

QStringList splitFirst(QStringView text, QChar separator)
{
    qsizetype start = 0;
    while (start < text.size() && text[start] == separator)
        ++start;
    if (start == text.size())
        return {};
    const qsizetype at = text.indexOf(separator, start);
    if (at < 0)
        return {text.mid(start).toString()};
    QStringList pieces {text.mid(start, at - start).toString()};
    // Everything after the first separator is kept verbatim, further separators included, so a
    // header value such as "localhost:8080" stays whole.
    const QStringView rest = text.mid(at + 1);
    if (!rest.isEmpty())
        pieces << rest.toString();
    return pieces;
}

ApiRequest parseRequest(const QByteArray &text)
{
    ApiRequest request;
    // Without a blank line the whole text is head and the body stays empty.
    const qsizetype blank = text.indexOf("\r\n\r\n");
    const QString head = QString::fromUtf8(blank < 0 ? text : text.left(blank));
    const QList<QStringView> lines = QStringView(head).split(u"\r\n", Qt::SkipEmptyParts);
    if (!lines.isEmpty()) {
        // A request line with one token keeps the default path "/", and an empty one also keeps
        // the default method GET. Tokens after the second are ignored.
        const QList<QStringView> tokens = lines.first().split(u' ', Qt::SkipEmptyParts);
        if (!tokens.isEmpty())
            request.method = tokens[0].toString();
        if (tokens.size() > 1)
            request.path = tokens[1].toString();
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList parts = splitFirst(lines[i], u':');
        // A line without a colon, or with nothing after it ("Name:"), is dropped. A repeated
        // header name overwrites the earlier one, so the last one wins.
        if (parts.size() != 2)
            continue;
        request.headers.insert(trimSpacesAndTabs(parts[0]).toString().toLower(),
                               trimSpacesAndTabs(parts[1]).toString());
    }
    const QByteArray body = blank >= 0 ? text.mid(blank + 4) : QByteArray();
    // A body of only whitespace counts as no body: body and bodyProblem both stay empty, so routes
    // see plain missing fields.
    if (!body.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        // error.offset counts bytes from the start of the body, not from the start of the whole
        // request.
        if (error.error != QJsonParseError::NoError)
            request.bodyProblem = QStringLiteral("the body is not valid JSON: %1 at byte %2")
                                      .arg(jsonErrorText(error.error))
                                      .arg(error.offset);
        else if (!doc.isObject())
            request.bodyProblem = QStringLiteral("the body is not a JSON object");
        else
            request.body = doc.object();
    }
    return request;
}

std::optional<QString> percentDecodeStrict(QStringView text)
{
    // Decoding works on the UTF-8 bytes of the input, so unescaped non-ASCII characters pass
    // through, and escapes may build multi-byte sequences.
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // An escape needs two more bytes, so "%4" or a trailing "%" fails instead of being copied
        // literally.
        if (i + 2 >= in.size())
            return std::nullopt;
        const int hi = hexValue(in[i + 1]);
        const int lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    // The decoded bytes are checked as a whole, so "%FF" fails even though its escape is well
    // formed.
    if (!isValidUtf8(out))
        return std::nullopt;
    return QString::fromUtf8(out);
}

std::optional<QString> parseQuery(const QString &target, const QString &name)
{
    // The last '?' starts the query, so an unencoded '?' inside a value cuts it; clients encode.
    const QList<QStringView> pieces = QStringView(target).split(u'?', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    // Empty pieces are skipped, so "a=1&&b=2" still finds b.
    const QList<QStringView> pairs = pieces.last().split(u'&', Qt::SkipEmptyParts);
    for (const QStringView pair : pairs) {
        const QStringList parts = splitFirst(pair, u'=');
        // The name is compared before decoding, and the first matching pair decides: "q=1&q=2"
        // gives 1, and a bad escape there gives nothing without trying later pairs. A pair with an
        // empty value ("q=") splits into one piece and never matches.
        if (parts.size() == 2 && parts[0] == name)
            return percentDecodeStrict(parts[1]);
    }
    return std::nullopt;
}

bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t cp;
        // Lead bytes 0x80–0xC1 and 0xF5 and above are refused. The 0xC2 lower bound already rules
        // out overlong two-byte forms.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and all of its continuation bytes must lie before end, so a sequence cut
        // off at the end fails.
        if (end - p <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Three-byte forms must reach U+0800 and may not encode a surrogate: E2 82 AC (U+20AC)
        // passes, ED A0 80 (U+D800) fails.
        if (extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            return false;
        // Four-byte forms must lie in U+10000–U+10FFFF, so F4 90 80 80 (U+110000) fails.
        if (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

QByteArray responseBytes(int status, QByteArrayView contentType, QByteArrayView body)
{
    QByteArray out;
    out.reserve(140 + contentType.size() + body.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += " OK\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: ";
    // Content-Length is the byte count of the body as given. Connection: close means one request
    // per connection.
    out += QByteArray::number(body.size());
    out += "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

QByteArray preflightResponseBytes()
{
    // Access-Control-Max-Age lets the browser reuse this answer for 600 seconds before asking
    // again.
    return QByteArrayLiteral("HTTP/1.1 204 OK\r\nContent-Length: 0\r\n"
                             "Access-Control-Allow-Origin: *\r\n"
                             "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
                             "Access-Control-Allow-Headers: Authorization, X-Api-Token, "
                             "Content-Type\r\n"
                             "Access-Control-Max-Age: 600\r\nConnection: close\r\n\r\n");
}

QByteArray prettyJson(const QJsonObject &object)
{
    // Qt indents by four spaces and sorts keys; strings never hold raw newlines, so every run of
    // spaces at a line start is indentation and can be halved.
    const QByteArray raw = QJsonDocument(object).toJson(QJsonDocument::Indented);
    QByteArray out;
    out.reserve(raw.size());
    bool atLineStart = true;
    qsizetype spaces = 0;
    for (const char c : raw) {
        if (atLineStart) {
            if (c == ' ') {
                ++spaces;
                continue;
            }
            // At the first non-space character the indentation is written back at half width, so
            // eight spaces from Qt become four.
            out.append(spaces / 2, ' ');
            atLineStart = false;
        }
        out += c;
        // Only a newline starts a new line, so spaces after content, such as after a colon, are
        // copied unchanged.
        if (c == '\n') {
            atLineStart = true;
            spaces = 0;
        }
    }
    return out;
}

std::optional<QString> textField(const QJsonObject &body, const QString &key)
{
    return jsonfields::string(body, key).value;
}

std::optional<bool> flagField(const QJsonObject &body, const QString &key)
{
    return jsonfields::boolean(body, key).value;
}

std::optional<int> integerField(const QJsonObject &body, const QString &key)
{
    const std::optional<double> d = jsonfields::wholeNumber(body.value(key));
    if (!d)
        return std::nullopt;
    // Out-of-range values are clamped, not refused: -3 gives 0 and 3e10 gives INT_MAX. Rejecting
    // non-integers is left to refuseNonInteger.
    if (*d <= 0)
        return 0;
    if (*d >= double(INT_MAX))
        return INT_MAX;
    return int(*d);
}

std::optional<ApiAnswer> refuseNonInteger(const QJsonObject &body, const QString &key)
{
    const QJsonValue value = body.value(key);
    // Anything that is neither absent nor accepted by wholeNumber is refused, whether it is a
    // string, an object or a number wholeNumber rejects.
    if (jsonfields::isAbsent(value) || jsonfields::wholeNumber(value))
        return std::nullopt;
    // Falling back to the default would put the text somewhere the caller did not ask for.
    const QString given
        = QString::fromUtf8(QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact))
              .sliced(1)
              .chopped(1);
    // The value is wrapped in an array because QJsonDocument serialises only arrays and objects.
    // Cutting off the brackets leaves its JSON text, so a string stays quoted: line must be a
    // whole number, not "ten".
    return ApiAnswer::error(QStringLiteral("%1 must be a whole number, not %2").arg(key, given));
}

std::optional<ApiAnswer> refuseRelativePath(const QString &path)
{
    // Only '/' starts one: QDir would also take ":/…" (the program's own resources).
    if (path.startsWith(u'/'))
        return std::nullopt;
    // An empty path is refused here too, and so is "~/notes.md", since only the first character is
    // checked.
    return ApiAnswer::error(QStringLiteral("the path must be absolute: ") + path);
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b)
{
    // Lengths are compared up front, so only the token's length can show in the timing.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // Differences are OR-ed together with no early exit, so every byte is visited wherever the
    // first mismatch lies.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace apihttp
