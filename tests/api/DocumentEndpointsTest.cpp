/*
 * Exercises the editor's local HTTP API for documents, folders, search, outline and front matter
 * against a live WorkspaceState. Requests go through the fixture's get, post and request helpers,
 * and each test checks both the JSON reply and the workspace afterwards. DocumentRoutes adds
 * shortcuts for insert, replace and writing files under the fixture's directory. NoWorkspace drops
 * the workspace, so routes must answer without one. Lengths in replies count Characters, while
 * offsets in the workspace's reported edits count \r and \n separately; save panels are answered
 * through the fixture's panels object, and asynchronous effects are awaited with waitUntil.
 */
#include "ApiTestSupport.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace apitest;

namespace {

// Fixture for routes that act on an open workspace; its helpers return the parsed JSON reply so
// tests can check fields directly.
class DocumentRoutes : public ApiFixture
{
protected:
    // Posts to the insert route; "text" is set after copying extra, so it wins over any "text" key
    // a caller puts in the position object.
    QJsonObject insert(const QString &text, const QJsonObject &extra = {})
    {
        QJsonObject body = extra;
        body.insert("text", text);
        return post("/api/document/insert", body).json();
    }
    // Posts a replace with the regex flag always present, false by default, so plain and regex
    // runs send the same body shape.
    QJsonObject replace(const QString &pattern, const QString &replacement, bool regex = false)
    {
        return post("/api/document/replace",
                    {{"pattern", pattern}, {"replacement", replacement}, {"regex", regex}})
            .json();
    }
    // Writes bytes to a path under the fixture's directory and returns that path; EXPECT_TRUE is
    // used because gtest's ASSERT macros cannot appear in a function that returns a value.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString p = path(name);
        EXPECT_TRUE(testsupport::writeFile(p, bytes));
        return p;
    }
};

// Fixture whose workspace is gone before any request, so each route takes its no-workspace branch.
class NoWorkspace : public ApiFixture
{
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        workspace.reset(); // the server's weak reference now reads as none
    }
};

} // namespace

TEST_F(DocumentRoutes, statusAndWorkspaceDescribeTheOpenDocument)
{
    // Theme and wide mode are set before the request so status can echo them back.
    settings->setThemeID("night");
    settings->setIsWideMode(true);
    const QString file = writeFile("notes/a.md", "# Title\n\nsome words here");
    ASSERT_EQ(post("/api/document/open", {{"path", file}}).json().value("ok"), true);
    // The file's text is 24 Characters; appending a space and a flag, which counts as one
    // Character, gives the 26 expected below, and the edit leaves the document modified against
    // what was read from disk.
    workspace->setText(workspace->text() + QString::fromUtf8(" 🇩🇪"));

    const QJsonObject status = get("/api/status").json();
    EXPECT_EQ(status.value("running"), true);
    EXPECT_EQ(status.value("editorTextLength").toInt(), 26);
    EXPECT_EQ(status.value("wordCount").toInt(), 6);
    EXPECT_EQ(status.value("isModified"), true);
    EXPECT_EQ(status.value("selectedFile").toString(), file);
    // Only a file was opened, no folder, so folderURL is null and the tree holds nothing.
    EXPECT_TRUE(status.value("folderURL").isNull());
    EXPECT_EQ(status.value("fileTreeCount").toInt(), 0);
    EXPECT_EQ(status.value("theme").toString(), "night");
    EXPECT_EQ(status.value("wideMode"), true);
    EXPECT_EQ(status.value("focusMode"), false);

    const QJsonObject info = get("/api/workspace").json();
    EXPECT_EQ(info.value("textLength").toInt(), 26);
    EXPECT_EQ(info.value("charCount").toInt(), 26);
    EXPECT_EQ(info.value("wordCount").toInt(), 6);
    EXPECT_EQ(info.value("readingTime").toString(), "1 min");
    // The one outline entry is the "# Title" heading.
    EXPECT_EQ(info.value("outlineCount").toInt(), 1);
    EXPECT_EQ(info.value("windowTitle").toString(), workspace->windowTitle());
    EXPECT_EQ(info.value("selectedFile").toString(), file);

    // Reading time stays "1 min" even for empty text, so it never drops below one minute, while
    // the text length does reach zero.
    workspace->setText(QString());
    EXPECT_EQ(get("/api/workspace").json().value("readingTime").toString(), "1 min");
    EXPECT_EQ(get("/api/status").json().value("editorTextLength").toInt(), 0);
}

TEST_F(NoWorkspace, everyRouteAnswersItsNoWorkspaceForm)
{
    const QJsonObject status = get("/api/status").json();
    EXPECT_EQ(status.value("running"), true);
    EXPECT_EQ(status.value("editorTextLength").toInt(-1), 0);
    EXPECT_TRUE(status.value("selectedFile").isNull());
    EXPECT_TRUE(status.value("folderURL").isNull());
    EXPECT_EQ(status.value("isModified"), false);
    EXPECT_EQ(status.value("fileTreeCount").toInt(-1), 0);

    const QJsonObject info = get("/api/workspace").json();
    EXPECT_EQ(info.value("readingTime").toString("x"), "");
    EXPECT_EQ(info.value("windowTitle").toString("x"), "");
    EXPECT_EQ(info.value("outlineCount").toInt(-1), 0);

    // Reading content still succeeds, with an empty body rather than an error.
    const Reply content = get("/api/document/content");
    EXPECT_EQ(content.status, 200);
    EXPECT_TRUE(content.body.isEmpty());

    const QList<QPair<QByteArray, QByteArray>> errors {
        {"/api/document/content", R"({"error":"missing content"})"},
        {"/api/document/insert", R"({"error":"missing text"})"},
        {"/api/document/replace", R"({"error":"missing pattern/replacement"})"},
        {"/api/document/open", R"({"error":"missing path"})"},
        {"/api/folder/open", R"({"error":"missing path"})"},
        {"/api/document/create", R"({"error":"no workspace"})"},
        {"/api/document/save", R"({"error":"no workspace"})"}};
    // full carries every field any of these routes reads, so each 400 below comes from the missing
    // workspace rather than from the body.
    const QJsonObject full {
        {"content", "c"}, {"text", "t"}, {"pattern", "p"}, {"replacement", "r"}, {"path", "/tmp"}};
    // Each failure must be exactly the listed JSON body with a JSON content type; the target is
    // streamed into the message so a failing route is named.
    for (const auto &[target, body] : errors) {
        const Reply r = post(target, full);
        EXPECT_EQ(r.status, 400) << target.constData();
        EXPECT_EQ(r.body, body);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    // Read routes answer empty results instead of errors: no outline, a search without a count
    // field, no files, and null front matter.
    EXPECT_EQ(get("/api/document/outline").json().value("outline").toArray().size(), 0);
    EXPECT_EQ(get("/api/document/search?query=a").json(),
              (QJsonObject {{"results", QJsonArray()}}));
    EXPECT_EQ(get("/api/folder/files").json(), (QJsonObject {{"files", QJsonArray()}}));
    EXPECT_EQ(get("/api/frontmatter").json(), (QJsonObject {{"frontmatter", QJsonValue::Null}}));
}

// Each request lacks a field or gives it the wrong JSON type (a number, a bool or an array where a
// string belongs), and one sends an array as the whole body; none may touch the text, as the final
// check shows.
TEST_F(DocumentRoutes, missingOrMistypedFieldsAreRejected)
{
    workspace->setText("unchanged");
    EXPECT_EQ(post("/api/document/content", {{"content", 5}}).status, 400);
    EXPECT_EQ(post("/api/document/insert", {{"line", 0}}).status, 400);
    EXPECT_EQ(post("/api/document/replace", {{"pattern", "a"}}).status, 400);
    EXPECT_EQ(post("/api/document/replace", {{"pattern", "a"}, {"replacement", true}}).status, 400);
    EXPECT_EQ(post("/api/document/open", {{"path", QJsonArray {"x"}}}).status, 400);
    EXPECT_EQ(post("/api/folder/open", {}).status, 400);
    EXPECT_EQ(request("POST", "/api/document/content", "[\"content\"]").status, 400);
    EXPECT_EQ(workspace->text(), "unchanged");
}

TEST_F(DocumentRoutes, setContentReplacesTheTextAndLeavesItModified)
{
    // The content holds e plus a combining accent, a space, a family emoji joined by zero-width
    // joiners, and a CRLF; each counts as one Character, so length is 4. Setting it emits
    // textChanged once, marks the document modified, and reading content returns the same UTF-8
    // bytes.
    QSignalSpy changed(workspace.get(), &WorkspaceState::textChanged);
    const QJsonObject r
        = post("/api/document/content", {{"content", "e\u0301 👨‍👩‍👧\r\n"}}).json();
    EXPECT_EQ(r.value("ok"), true);
    EXPECT_EQ(r.value("length").toInt(), 4);
    EXPECT_EQ(workspace->text(), "e\u0301 👨‍👩‍👧\r\n");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(workspace->isModified());
    EXPECT_EQ(get("/api/document/content").body,
              QString("e\u0301 👨‍👩‍👧\r\n").toUtf8());
}

TEST_F(DocumentRoutes, insertCountsLinesAndCharacters)
{
    // One insert: the starting text, the position fields sent with it, and the text expected after
    // inserting "X".
    struct Case
    {
        QString text;
        QJsonObject position;
        QString expected;
    };
    const QList<Case> cases {
        {"ab\ncd", {{"line", 1}, {"column", 1}}, "ab\ncXd"},
        {"ab\ncd", {{"line", 1}, {"column", 9}}, "ab\ncdX"},
        {"ab\ncd", {{"line", 5}, {"column", 0}}, "ab\ncdX"},
        {"ab\ncd", {}, "Xab\ncd"},
        {"ab\n", {{"line", 1}}, "ab\nX"},
        {"ab\n", {{"line", 2}}, "ab\nX"},
        {"e\u0301x", {{"column", 1}}, "e\u0301Xx"},
        {"🇩🇪x", {{"column", 1}}, "🇩🇪Xx"},
        {"😀🇩🇪x", {{"column", 2}}, "😀🇩🇪Xx"},
        {"क\r\nनमस्ते", {{"line", 1}, {"column", 3}}, "क\r\nनमस्तेX"},
        {"ab\ncd", {{"line", -3}, {"column", -1}}, "Xab\ncd"},
        {"ab\ncd", {{"line", 1e12}, {"column", 1e12}}, "ab\ncdX"},
        {"ab\ncd", {{"line", QJsonValue::Null}}, "Xab\ncd"},
        // CRLF: "end of line" is before the "\r\n"; later lines are not shifted.
        {"ab\r\ncd", {{"line", 1}, {"column", 0}}, "ab\r\nXcd"},
        {"ab\r\ncd", {{"line", 0}, {"column", 9}}, "abX\r\ncd"},
        {"ab\r\ncd\r\nef", {{"line", 2}, {"column", 1}}, "ab\r\ncd\r\neXf"},
    };
    for (const Case &c : cases) {
        workspace->setText(c.text);
        const QJsonObject r = insert("X", c.position);
        EXPECT_EQ(workspace->text(), c.expected)
            << qPrintable(c.text) << ' ' << QJsonDocument(c.position).toJson().constData();
        EXPECT_EQ(r.value("ok"), true);
    }
    // The reply's length is the whole text after inserting, in Characters: "ab" plus the emoji is
    // 3.
    workspace->setText("ab");
    EXPECT_EQ(insert("😀").value("length").toInt(), 3);
    workspace->setText("");
    EXPECT_EQ(insert("नमस्ते 🙏").value("length").toInt(), 5);
}

TEST_F(DocumentRoutes, insertRefusesPositionsThatAreNoWholeNumbers)
{
    // Positions must be JSON integers. A fraction, a string or a bool is refused with a message
    // quoting the value as sent. A number too big to read, or NaN, fails as unreadable JSON before
    // any field is checked. Only the start of each message is compared.
    workspace->setText("ab\ncd");
    const QList<QPair<QByteArray, QString>> bodies {
        {R"({"text":"X","line":1.5})", "line must be a whole number, not 1.5"},
        {R"({"text":"X","column":"1"})", R"(column must be a whole number, not "1")"},
        {R"({"text":"X","line":true})", "line must be a whole number, not true"},
        {R"({"text":"X","line":1e999})", "the body is not valid JSON: a number out of range"},
        {R"({"text":"X","line":NaN})", "the body is not valid JSON: a number out of range"},
        {R"(["text"])", "the body is not a JSON object"},
    };
    for (const auto &[body, error] : bodies) {
        const Reply r = request("POST", "/api/document/insert", body);
        EXPECT_EQ(r.status, 400) << body.constData();
        EXPECT_TRUE(r.json().value("error").toString().startsWith(error)) << r.body.constData();
    }
    // The text is unchanged after every refused insert, and an unreadable body is reported as such
    // rather than as a missing field.
    EXPECT_EQ(workspace->text(), "ab\ncd");
    // The same for every route whose field is only missing because the body is unreadable.
    for (const char *route : {"/api/document/content", "/api/document/open", "/api/folder/open",
                              "/api/document/create"})
        EXPECT_TRUE(request("POST", route, R"({"x":-})")
                        .json()
                        .value("error")
                        .toString()
                        .startsWith("the body is not valid JSON"))
            << route;
}

TEST_F(DocumentRoutes, replaceCountsMatchesReplacedEvenWhenTheTextComesOutTheSame)
{
    // Replacing b with itself, directly or through $1, still reports a replacement though the text
    // ends as it began; only a pattern that finds nothing reports 0.
    workspace->setText("abc abc");
    EXPECT_EQ(replace("(b)", "$1", true).value("replacements").toInt(), 1);
    EXPECT_EQ(replace("b", "b").value("replacements").toInt(), 1);
    EXPECT_EQ(replace("x(b)", "$1", true).value("replacements").toInt(), 0);
    EXPECT_EQ(workspace->text(), "abc abc");
}

TEST_F(DocumentRoutes, replacePlainAndRegex)
{
    workspace->setText("aaa");
    // All three a's become b while replacements reads 1, so the counts checked here separate a run
    // with matches (1) from one without (0).
    QJsonObject r = replace("a", "b");
    EXPECT_EQ(r.value("replacements").toInt(), 1);
    EXPECT_EQ(r.value("length").toInt(), 3);
    EXPECT_EQ(workspace->text(), "bbb");
    EXPECT_EQ(replace("z", "y").value("replacements").toInt(), 1 - 1);
    // An empty pattern replaces nothing and reports 0.
    EXPECT_EQ(replace("", "x").value("replacements").toInt(), 0);
    EXPECT_EQ(workspace->text(), "bbb");

    workspace->setText("cat");
    EXPECT_EQ(replace("(a)", "[$1]", true).value("replacements").toInt(), 1);
    EXPECT_EQ(workspace->text(), "c[a]t");
    // An invalid regex, here an unclosed group, changes nothing and reports 0, unlike search,
    // which falls back to plain text.
    EXPECT_EQ(replace("(a", "x", true).value("replacements").toInt(), 0);
    EXPECT_EQ(workspace->text(), "c[a]t");

    workspace->setText("abc");
    // x* matches the empty string at every position, the end included, so a dash lands between and
    // around each letter.
    replace("x*", "-", true);
    EXPECT_EQ(workspace->text(), "-a-b-c-");
    workspace->setText("price 5");
    // Traced: "\$" yields a literal dollar, $1 yields "5", ${digit} stays as written, and $10,
    // with only one group, reads as $1 followed by "0", so the 5 becomes "$5${digit}50".
    replace("(?<digit>\\d)", "\\$$1${digit}$10", true);
    EXPECT_EQ(workspace->text(), "price $5${digit}50");
    // A template naming a group that does not exist changes nothing.
    EXPECT_EQ(replace("(\\d)", "$2", true).value("replacements").toInt(), 0);
    EXPECT_EQ(workspace->text(), "price $5${digit}50");
    // Only "$" + digits names a group: any other "$" is a dollar sign.
    for (const auto &[replacement, expected] :
         {std::pair {"$x", "a$xc"}, {"US$ 5", "aUS$ 5c"}, {"cost: $", "acost: $c"}}) {
        workspace->setText("abc");
        EXPECT_EQ(replace("(b)", replacement, true).value("replacements").toInt(), 1);
        EXPECT_EQ(workspace->text(), expected);
    }
    workspace->setText("ab");
    // Group 2 took no part in the match, so $2 inserts nothing and "a" becomes "[]".
    replace("(a)|(z)", "[$2]", true);
    EXPECT_EQ(workspace->text(), "[]b");
    workspace->setText("grüße");
    replace("\\w+", "w", true); // Unicode-aware \w
    EXPECT_EQ(workspace->text(), "w");
    // ICU's syntax: set operations and character names.
    workspace->setText("hello");
    // The class is lowercase letters minus the vowels, so only h, l and l change.
    replace("[[a-z]--[aeiou]]", "_", true);
    EXPECT_EQ(workspace->text(), "_e__o");
    replace("\\N{LATIN SMALL LETTER E}", "E", true);
    EXPECT_EQ(workspace->text(), "_E__o");
}

// A write through the API reaches the workspace as the edits it made, so the editor keeps its
// caret and the live session sends the change: one edit per replaced match, the inserted text
// where it goes, and for new content only the part that differs, never cutting a Character.
TEST_F(DocumentRoutes, writesReachTheWorkspaceAsTheirEdits)
{
    // Each textChanged records the edits since the last change, or an empty list when none are
    // given, so expectEdits can require exactly one change per request.
    std::vector<TextEdits> changes;
    QObject::connect(workspace.get(), &WorkspaceState::textChanged, [&] {
        changes.push_back(workspace->editsSinceLastChange().value_or(TextEdits {}));
    });
    auto expectEdits = [&](const TextEdits &edits) {
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes.front(), edits);
        changes.clear();
    };
    workspace->setText("one a\r\ntwo a");
    changes.clear();
    insert("X", {{"line", 1}, {"column", 3}});
    expectEdits({{10, 0, "X"}});
    // The second a stood at 12 before this replace, but its edit says 13: the first edit, a to bb,
    // already made the text one longer. Each edit's offset is therefore into the text the earlier
    // edits left, as with the o edits at 0 and 12.
    replace("a", "bb");
    expectEdits({{4, 1, "bb"}, {13, 1, "bb"}});
    replace("(o)", "[$1]", true);
    expectEdits({{0, 1, "[o]"}, {12, 1, "[o]"}});
    // The new content only appends "!", so the edit is a zero-length insert at 19, the old text's
    // length.
    post("/api/document/content", {{"content", "[o]ne bb\r\ntw[o]X bb!"}});
    expectEdits({{19, 0, "!"}});
    // A combining accent added to a letter replaces the letter with it.
    post("/api/document/content", {{"content", "[o\u0301]ne bb\r\ntw[o]X bb!"}});
    expectEdits({{1, 1, "o\u0301"}});
    // Replacing everywhere is one edit of what differs, not an edit per match.
    workspace->setText("<" + QString(20000, u'a') + ">");
    changes.clear();
    replace("a", "b");
    expectEdits({{1, 20000, QString(20000, u'b')}});
    replace("b", "c", true);
    expectEdits({{1, 20000, QString(20000, u'c')}});
}

TEST_F(DocumentRoutes, regexReplaceNeverSplitsACrLfLineEnd)
{
    const QString crlf = "a.\r\nb\r\n";
    // Each pattern can match at or next to a line end, and none may leave "|" between \r and \n.
    for (const char *pattern : {"$", "(?m)$", "\\B", "x*", "(?m)^"}) {
        workspace->setText(crlf);
        replace(pattern, "|", true);
        EXPECT_FALSE(workspace->text().contains("\r|"))
            << pattern << ' ' << qPrintable(workspace->text());
    }
    workspace->setText(crlf);
    replace("(?m)$", "!", true);
    // In multiline mode $ matches before each CRLF and at the very end, giving three marks.
    EXPECT_EQ(workspace->text(), "a.!\r\nb!\r\n!");
    workspace->setText(crlf);
    replace(".", "x", true); // CR and LF are no characters of a line
    EXPECT_EQ(workspace->text(), "xx\r\nx\r\n");
}

TEST_F(DocumentRoutes, unpairedSurrogateEscapesAreRefused)
{
    workspace->setText("ab");
    workspace->setSavedText("ab");
    // Escapes for a lone high or low surrogate are refused anywhere in the body, even in a field
    // the route ignores, and the text stays "ab".
    const QByteArray bodies[] = {R"({"content":"a\ud800b"})", R"({"content":"a\udc00"})",
                                 R"({"content":"ok","x":["\ud83d"]})"};
    for (const QByteArray &body : bodies) {
        const Reply r = request("POST", "/api/document/content", body);
        EXPECT_EQ(r.status, 400) << body.constData();
        EXPECT_TRUE(r.json().value("error").toString().contains("unpaired surrogate"));
    }
    EXPECT_EQ(workspace->text(), "ab");
    // A proper pair in escapes is fine.
    EXPECT_EQ(request("POST", "/api/document/content", R"({"content":"\ud83d\ude00"})").status,
              200);
    EXPECT_EQ(workspace->text(), "😀");
}

TEST_F(DocumentRoutes, searchPlainRegexAndLimits)
{
    workspace->setText("a\nba\n");
    // Plain results give the zero-based line and the match; regex results also give the column.
    QJsonObject r = get("/api/document/search?query=a").json();
    EXPECT_EQ(r.value("count").toInt(), 2);
    EXPECT_EQ(r.value("results").toArray(),
              (QJsonArray {QJsonObject {{"line", 0}, {"match", "a"}},
                           QJsonObject {{"line", 1}, {"match", "a"}}}));
    r = get("/api/document/search?query=b.&regex=true").json();
    EXPECT_EQ(r.value("results").toArray(),
              (QJsonArray {QJsonObject {{"column", 0}, {"line", 1}, {"match", "ba"}}}));
    // Invalid pattern: searched plainly.
    workspace->setText("x(a y");
    EXPECT_EQ(get("/api/document/search?query=(a&regex=true").json().value("count").toInt(), 1);
    // With regex=yes, the pattern "(a" also finds its one match.
    EXPECT_EQ(get("/api/document/search?query=(a&regex=yes").json().value("count").toInt(), 1);

    // The text holds 150 matches, but both count and results stop at 100, for plain and regex
    // searches alike.
    workspace->setText(QString("aa ").repeated(150));
    r = get("/api/document/search?query=aa").json();
    EXPECT_EQ(r.value("count").toInt(), 100);
    EXPECT_EQ(r.value("results").toArray().size(), 100);
    EXPECT_EQ(get("/api/document/search?query=a&regex=true").json().value("count").toInt(), 100);

    workspace->setText("x+y a b");
    // A "+" in the query stays a plus, not a space, while %20 decodes to a space.
    EXPECT_EQ(get("/api/document/search?query=x+y").json().value("count").toInt(), 1);
    EXPECT_EQ(get("/api/document/search?query=a%20b").json().value("count").toInt(), 1);
    // A malformed percent escape, like a missing query, gives empty results with no count field.
    EXPECT_EQ(get("/api/document/search?query=%zz").json(),
              (QJsonObject {{"results", QJsonArray()}}));
    EXPECT_EQ(get("/api/document/search").json(), (QJsonObject {{"results", QJsonArray()}}));
}

TEST_F(DocumentRoutes, folderFilesFollowTheTreeAndTheGlob)
{
    const QString root = path("tree");
    // Builds a FileNode under root; a folder gets a child list, empty when none is given, and a
    // file gets none.
    const auto node = [&](const QString &rel, bool folder = false,
                          std::optional<QList<FileNode>> children = std::nullopt) {
        return FileNode(QUrl::fromLocalFile(root + '/' + rel), QFileInfo(rel).fileName(), folder,
                        folder ? std::optional(children.value_or(QList<FileNode>()))
                               : std::nullopt);
    };
    workspace->setFileTree({node("a.md"), node("b.txt"),
                            node("d", true, QList<FileNode> {node("d/c.md"), node("d/my-notes")}),
                            node("empty", true)});
    // The glob matches file names, in subfolders too. Folders themselves are not listed, so
    // without a glob the tree yields four files: a.md, b.txt, d/c.md and d/my-notes.
    QJsonObject r = get("/api/folder/files?glob=*.md").json();
    EXPECT_EQ(r.value("files").toArray(),
              (QJsonArray {QJsonObject {{"name", "a.md"}, {"path", root + "/a.md"}},
                           QJsonObject {{"name", "c.md"}, {"path", root + "/d/c.md"}}}));
    EXPECT_EQ(r.value("count").toInt(), 2);
    EXPECT_EQ(get("/api/folder/files?glob=*notes*").json().value("count").toInt(), 1);
    EXPECT_EQ(get("/api/folder/files").json().value("count").toInt(), 4);
    EXPECT_EQ(get("/api/folder/files?glob=").json().value("count").toInt(), 4);
    // Matching is case sensitive: *.MD finds nothing.
    EXPECT_EQ(get("/api/folder/files?glob=*.MD").json().value("count").toInt(), 0);
}

TEST_F(DocumentRoutes, folderOpenAnswersThePreviousCountAndRescans)
{
    writeFile("folder/one.md", "1");
    writeFile("folder/two.md", "2");
    workspace->setFileTree({FileNode(QUrl::fromLocalFile("/old/x.md"), "x.md", false)});
    QSignalSpy reloaded(workspace.get(), &WorkspaceState::fileTreeReloaded);
    // fileCount is the size of the tree before the open, one file. The rescan finishes later,
    // signalled by fileTreeReloaded, after which status shows the two files on disk.
    const QJsonObject r = post("/api/folder/open", {{"path", path("folder")}}).json();
    EXPECT_EQ(r.value("ok"), true);
    EXPECT_EQ(r.value("fileCount").toInt(), 1);
    EXPECT_EQ(workspace->folderURL(), QUrl::fromLocalFile(path("folder")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reloaded.count() > 0; }));
    EXPECT_EQ(get("/api/status").json().value("fileTreeCount").toInt(), 2);

    // An empty path closes the folder instead of naming the working directory.
    EXPECT_EQ(post("/api/folder/open", {{"path", ""}}).json().value("fileCount").toInt(), 2);
    // Here too fileCount was the count before closing; afterwards the folder URL is null and the
    // tree is empty.
    const QJsonObject status = get("/api/status").json();
    EXPECT_TRUE(status.value("folderURL").isNull());
    EXPECT_EQ(status.value("fileTreeCount").toInt(), 0);
}

TEST_F(DocumentRoutes, frontMatterIsTheRawBlock)
{
    // Front matter must open with "---\n" at the very start and close with a "---" line ended by
    // "\n". CRLF lines, an empty block or a closing line without its newline give null; blank
    // lines inside are kept, and the first closing line ends the block. A found block also sets
    // raw to true.
    const QList<QPair<QString, QJsonValue>> cases {
        {"---\ntitle: x\n---\n# H", "title: x"},  {"# H", QJsonValue::Null},
        {"---\n---\n", QJsonValue::Null},         {"---\r\ntitle: x\r\n---\r\n", QJsonValue::Null},
        {"---\ntitle: x\n---", QJsonValue::Null}, {"---\na\n\nb\n---\nbody\n---\n", "a\n\nb"},
    };
    for (const auto &[text, expected] : cases) {
        workspace->setText(text);
        const QJsonObject r = get("/api/frontmatter").json();
        EXPECT_EQ(r.value("frontmatter"), expected) << qPrintable(text);
        EXPECT_EQ(r.contains("raw"), expected.isString());
        if (expected.isString()) {
            EXPECT_EQ(r.value("raw"), true);
        }
    }
}

TEST_F(DocumentRoutes, outlineListsHeadingsWithOneBasedLines)
{
    // Heading lines are one-based here, unlike search, and inline emphasis markers are dropped
    // from titles.
    workspace->setText("# One\n\ntext\n\n## Two *em*\n");
    EXPECT_EQ(get("/api/document/outline").json().value("outline").toArray(),
              (QJsonArray {QJsonObject {{"level", 1}, {"line", 1}, {"title", "One"}},
                           QJsonObject {{"level", 2}, {"line", 5}, {"title", "Two em"}}}));
}

TEST_F(DocumentRoutes, openReadsRegularFilesOnlyAndReportsFailure)
{
    const QString file = writeFile("doc.md", "hello\r\nworld");
    QJsonObject r = post("/api/document/open", {{"path", file}}).json();
    EXPECT_EQ(r.value("ok"), true);
    EXPECT_EQ(r.value("path").toString(), file);
    // Length 11 counts the CRLF as one Character: 5 + 1 + 5.
    EXPECT_EQ(r.value("length").toInt(), 11);
    EXPECT_EQ(workspace->text(), "hello\r\nworld");

    const QString fifo = path("pipe.md");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO, a missing file, the directory itself (an empty name) and a device are all refused;
    // the reply keeps naming the previously opened file, and its text stays.
    for (const QString &bad : {fifo, path("missing.md"), path(""), QStringLiteral("/dev/zero")}) {
        r = post("/api/document/open", {{"path", bad}}).json();
        EXPECT_EQ(r.value("ok"), false) << qPrintable(bad);
        EXPECT_EQ(r.value("path").toString(), file);
        EXPECT_EQ(workspace->text(), "hello\r\nworld");
    }
    // Bytes that are not valid UTF-8 are refused too.
    writeFile("bad.md", "\xFF\xFE not utf-8");
    EXPECT_EQ(post("/api/document/open", {{"path", path("bad.md")}}).json().value("ok"), false);

    // A relative path is refused, whatever the working directory holds; an absolute one is
    // reported in its canonical form.
    const QString previous = QDir::currentPath();
    // The working directory is switched to the one holding doc.md, so a relative lookup would find
    // it; the route must still refuse. The previous directory is restored right after.
    QDir::setCurrent(dir.path());
    const Reply relative = post("/api/document/open", {{"path", "doc.md"}});
    QDir::setCurrent(previous);
    EXPECT_EQ(relative.status, 400);
    EXPECT_EQ(relative.json().value("error"), "the path must be absolute: doc.md");
    writeFile("other.md", "other");
    ASSERT_TRUE(QDir().mkpath(path("sub")));
    // "sub/../other.md" is reported as the canonical path of other.md.
    r = post("/api/document/open", {{"path", path("sub/../other.md")}}).json();
    EXPECT_EQ(r.value("path").toString(), QFileInfo(path("other.md")).canonicalFilePath());
}

TEST_F(DocumentRoutes, openSavesAModifiedDocumentFirstAndStopsWhenThatFails)
{
    const QString first = writeFile("first.md", "one");
    const QString second = writeFile("second.md", "two");
    post("/api/document/open", {{"path", first}});
    // The edit makes the document modified, so opening second first writes "one edited" to first.
    workspace->setText("one edited");
    EXPECT_EQ(post("/api/document/open", {{"path", second}}).json().value("ok"), true);
    EXPECT_EQ(testsupport::readFile(first), "one edited");

    // The open file's place is taken by a folder, so saving fails: the edits stay, nothing
    // else opens.
    workspace->setText("two edited");
    // Replacing the second file with a folder of the same name makes the save before opening fail.
    ASSERT_TRUE(QFile::remove(second));
    ASSERT_TRUE(QDir().mkpath(second));
    const QJsonObject r = post("/api/document/open", {{"path", first}}).json();
    EXPECT_EQ(r.value("ok"), false);
    EXPECT_TRUE(r.value("error").toString().contains("could not be saved first"));
    EXPECT_EQ(workspace->text(), "two edited");
    EXPECT_EQ(r.value("path").toString(), second);
}

TEST_F(DocumentRoutes, saveWritesTheFileOrStartsThePanelForUntitled)
{
    workspace->setText("untitled text");
    QJsonObject r = post("/api/document/save", {}).json();
    // Nothing is written yet: no success is claimed.
    EXPECT_EQ(r.value("ok"), false);
    EXPECT_TRUE(r.value("error").toString().contains("no file"));
    EXPECT_TRUE(r.value("path").isNull());
    EXPECT_EQ(panels.proposedNames.size(), 1); // the panel is up, the answer did not wait for it

    const QString file = writeFile("saved.md", "old");
    // Answering the panel with a file makes it the document's file; this happens later, so the
    // test waits for selectedFileURL.
    panels.answerSave(QUrl::fromLocalFile(file));
    ASSERT_TRUE(testsupport::waitUntil([&] { return workspace->selectedFileURL().has_value(); }));
    workspace->setText("new text");
    r = post("/api/document/save", {}).json();
    EXPECT_EQ(r.value("ok"), true);
    EXPECT_EQ(r.value("path").toString(), file);
    EXPECT_EQ(testsupport::readFile(file), "new text");
    // A successful save leaves the document unmodified.
    EXPECT_FALSE(workspace->isModified());

    // The file's folder disappears: the write fails and says so.
    workspace->setSelectedFileURL(QUrl::fromLocalFile(path("gone/saved.md")));
    r = post("/api/document/save", {}).json();
    EXPECT_EQ(r.value("ok"), false);
    EXPECT_TRUE(r.value("error").isString());
}

TEST_F(DocumentRoutes, relativePathsAreRefusedByEveryRouteThatTakesAPath)
{
    const QString file = writeFile("work/open.md", "open");
    ASSERT_TRUE(QDir().mkpath(path("work/sub")));
    post("/api/document/open", {{"path", file}});
    workspace->setFolderURL(QUrl::fromLocalFile(path("work")));
    const QString previous = QDir::currentPath();
    // The working directory is set to work/sub inside the open folder, where each relative name
    // would resolve to something real. Every route must refuse it with the path quoted back, and
    // afterwards no file was created and folder, file and text are as before.
    QDir::setCurrent(path("work/sub"));
    for (const QString &relative : QStringList {"sub", "..", "../created-by-api.md", "x.md"}) {
        for (const char *route :
             {"/api/folder/open", "/api/document/open", "/api/document/create"}) {
            const Reply r = post(route, {{"path", relative}, {"content", "written"}});
            EXPECT_EQ(r.status, 400) << route << ' ' << qPrintable(relative);
            EXPECT_EQ(r.json().value("error").toString(), "the path must be absolute: " + relative);
        }
    }
    QDir::setCurrent(previous);
    EXPECT_FALSE(QFile::exists(path("work/created-by-api.md")));
    EXPECT_FALSE(QFile::exists(path("work/sub/x.md")));
    EXPECT_EQ(workspace->folderURL(), QUrl::fromLocalFile(path("work")));
    EXPECT_EQ(workspace->selectedFileURL(), QUrl::fromLocalFile(file));
    EXPECT_EQ(workspace->text(), "open");
}

TEST_F(DocumentRoutes, createStartsANewDocumentAndWritesItWhenGivenAPath)
{
    QJsonObject r = post("/api/document/create", {{"content", "fresh 😀"}}).json();
    EXPECT_EQ(r.value("ok"), true);
    // Length 7: six ASCII characters plus the emoji as one.
    EXPECT_EQ(r.value("length").toInt(), 7);
    EXPECT_EQ(workspace->text(), "fresh 😀");
    EXPECT_FALSE(workspace->selectedFileURL().has_value());

    // The unsaved untitled document must be saved first: the panel is asked and cancelled.
    std::future<RawResult> waiting
        = startRaw(port, {"POST /api/document/create HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"});
    ASSERT_TRUE(testsupport::waitUntil([&] { return panels.savePending(); }));
    panels.answerSave(std::nullopt);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    r = parseReply(waiting.get()).json();
    EXPECT_EQ(r.value("ok"), false);
    EXPECT_TRUE(r.value("error").toString().contains("could not be saved first"));
    EXPECT_EQ(workspace->text(), "fresh 😀");

    // Clearing both text and saved text leaves the untitled document unmodified, so the next
    // create has nothing to save first.
    workspace->setText(QString());
    workspace->setSavedText(QString());
    const QString target = writeFile("existing.md", "to be replaced");
    // With a path, create writes the content to that file, replacing an existing one, and opens it
    // unmodified.
    r = post("/api/document/create", {{"path", target}, {"content", "created"}}).json();
    EXPECT_EQ(r.value("ok"), true);
    EXPECT_EQ(testsupport::readFile(target), "created");
    EXPECT_EQ(workspace->selectedFileURL(), QUrl::fromLocalFile(target));
    EXPECT_FALSE(workspace->isModified());

    r = post("/api/document/create", {{"path", path("no/such/dir/x.md")}, {"content", "c"}}).json();
    EXPECT_EQ(r.value("ok"), false);
    EXPECT_TRUE(r.value("error").toString().startsWith("could not write"));
}

TEST_F(DocumentRoutes, aFailedCreateLeavesTheOpenDocumentAsItWas)
{
    const QString file = writeFile("open.md", "on disk");
    post("/api/document/open", {{"path", file}});
    workspace->setText("edited, not saved");
    // Both targets lie in directories that cannot be written. Each failed create must leave file,
    // text and modified state alone, and must not have saved the open document either.
    for (const QString &bad : {QStringLiteral("/proc/nope/x.md"), path("no/such/dir/x.md")}) {
        const QJsonObject r
            = post("/api/document/create", {{"path", bad}, {"content", "x"}}).json();
        EXPECT_EQ(r.value("ok"), false) << bad.toStdString();
        EXPECT_EQ(workspace->selectedFileURL(), QUrl::fromLocalFile(file));
        EXPECT_EQ(workspace->text(), "edited, not saved");
        EXPECT_TRUE(workspace->isModified());
        EXPECT_EQ(testsupport::readFile(file), "on disk") << "not even saved first";
    }
    // Nothing is stuck: the document still saves and another file still opens.
    EXPECT_EQ(post("/api/document/save", {}).json().value("ok"), true);
    EXPECT_EQ(testsupport::readFile(file), "edited, not saved");
    const QJsonObject r
        = post("/api/document/create", {{"path", path("made.md")}, {"content", "made"}}).json();
    EXPECT_EQ(r.value("ok"), true);
    EXPECT_EQ(workspace->selectedFileURL(), QUrl::fromLocalFile(path("made.md")));
}

TEST_F(DocumentRoutes, saveAnswersAConflictInsteadOfWritingOverAnotherProgramsChange)
{
    const QString file = writeFile("shared.md", "version one");
    post("/api/document/open", {{"path", file}});
    workspace->setText("ours");
    // The file changes on disk after opening, so the save reports a conflict, leaves the other
    // program's text in place and raises no outside-change panel.
    writeFile("shared.md", "theirs, written meanwhile");
    QJsonObject r = post("/api/document/save", {}).json();
    EXPECT_EQ(r.value("ok"), false);
    EXPECT_TRUE(r.value("error").toString().startsWith("conflict:"));
    EXPECT_EQ(testsupport::readFile(file), "theirs, written meanwhile");
    EXPECT_FALSE(panels.outsideChangePending()) << "a program's save asks nobody";

    // Opening another file saves first: refused the same way, the edits stay.
    r = post("/api/document/open", {{"path", writeFile("other.md", "other")}}).json();
    EXPECT_EQ(r.value("ok"), false);
    EXPECT_TRUE(r.value("error").toString().contains("conflict:"));
    EXPECT_EQ(workspace->text(), "ours");
}
