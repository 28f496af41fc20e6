/*
 * Answers the document routes of the local API against the open WorkspaceState. Each endpoint
 * reads query parameters or typed body fields, edits, saves or opens through the workspace, and
 * returns an ApiAnswer. A null workspace is expected input: read-only endpoints answer in their
 * usual shape with empty or null values, and editing ones answer with an error. open and create
 * are coroutines that hold the workspace by QPointer and check it again after every co_await,
 * since it may be gone by then. saveFirst keeps a modified document from being replaced unsaved,
 * and outlineCount caches one parse per text revision.
 */
#include "Velto/api/DocumentEndpoints.h"

#include "Velto/api/DocumentText.h"
#include "Velto/model/AppSettings.h"
#include "Velto/model/WorkspaceState.h"
#include "core/markdown/OutlineParser.h"
#include "platform/Detached.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QJsonArray>

namespace {

using namespace Qt::Literals::StringLiterals;

const QString notSavedFirst
    = u"the open document has unsaved changes that could not be saved first; nothing was "
      u"replaced"_s;
const QString untitledNotSaved
    = u"the document has no file yet and was not saved; a save panel asks the user for a name"_s;

QJsonValue pathOrNull(const std::optional<QUrl> &url)
{
    // A missing URL becomes JSON null, not an empty string.
    return url ? QJsonValue(pathOf(*url)) : QJsonValue(QJsonValue::Null);
}

// An absolute path from the request ("." and ".." segments resolved).
QUrl fileURL(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
}

QJsonArray outlineItems(const QString &text)
{
    QJsonArray items;
    // Each heading from OutlineParser becomes {level, title, line}, in parse order.
    for (const OutlineItem &item : OutlineParser::parse(text))
        items.append(QJsonObject {
            {u"level"_s, item.level}, {u"title"_s, item.title}, {u"line"_s, item.line}});
    return items;
}

void collectFiles(const QList<FileNode> &nodes, const QString &glob, const QString &suffix,
                  QJsonArray &files)
{
    for (const FileNode &node : nodes) {
        // Directories are never listed themselves. Their children are searched when loaded, and a
        // directory without children adds nothing.
        if (node.isDirectory) {
            if (node.children)
                collectFiles(*node.children, glob, suffix, files);
            continue;
        }
        // Matching is by suffix only: "*.md" becomes ".md". A glob of only stars leaves an empty
        // suffix, which every name ends with, and a star in the middle just disappears ("a*b"
        // gives "ab").
        if (glob == u"*"_s || node.name.endsWith(suffix))
            files.append(QJsonObject {{u"path"_s, pathOf(node.url)}, {u"name"_s, node.name}});
    }
}

// A modified document with a file is written before it is replaced, without asking anyone: an
// outside change or a failed write is the answer. An untitled one is left to the save panel.
WorkspaceState::SaveOutcome saveFirst(WorkspaceState &workspace)
{
    // Nothing is written for an unmodified or untitled document; a default-constructed outcome is
    // returned.
    if (!workspace.isModified() || !workspace.selectedFileURL())
        return {};
    WorkspaceState::SaveOutcome saved = workspace.saveWithoutAsking();
    if (!saved)
        saved.error = notSavedFirst + u" ("_s + saved.error + u")"_s;
    return saved;
}

} // namespace

DocumentEndpoints::DocumentEndpoints(AppSettings &settings)
    : m_settings(settings)
{
}

qsizetype DocumentEndpoints::outlineCount(const WorkspaceState &workspace)
{
    // The cache is keyed by workspace address and text revision, so the parse runs once per change
    // of text however often workspace info is requested.
    if (m_outlineWorkspace != &workspace || m_outlineRevision != workspace.textRevision()) {
        m_outlineWorkspace = &workspace;
        m_outlineRevision = workspace.textRevision();
        m_outlineCount = OutlineParser::parse(workspace.text()).size();
    }
    return m_outlineCount;
}

ApiAnswer DocumentEndpoints::status(const WorkspaceState *workspace)
{
    // The same keys come back with or without a workspace, with zeros, false and nulls in place of
    // values.
    QJsonObject answer {{u"running"_s, true},
                        {u"focusMode"_s, m_settings.isFocusMode()},
                        {u"wideMode"_s, m_settings.isWideMode()},
                        {u"theme"_s, m_settings.themeID()}};
    if (workspace) {
        answer.insert(u"editorTextLength"_s, workspace->charCount());
        answer.insert(u"selectedFile"_s, pathOrNull(workspace->selectedFileURL()));
        answer.insert(u"isModified"_s, workspace->isModified());
        answer.insert(u"wordCount"_s, workspace->wordCount());
        answer.insert(u"folderURL"_s, pathOrNull(workspace->folderURL()));
        answer.insert(u"fileTreeCount"_s, workspace->fileTree().size());
    } else {
        answer.insert(u"editorTextLength"_s, 0);
        answer.insert(u"selectedFile"_s, QJsonValue::Null);
        answer.insert(u"isModified"_s, false);
        answer.insert(u"wordCount"_s, 0);
        answer.insert(u"folderURL"_s, QJsonValue::Null);
        answer.insert(u"fileTreeCount"_s, 0);
    }
    return ApiAnswer::json(answer);
}

ApiAnswer DocumentEndpoints::workspaceInfo(const WorkspaceState *workspace)
{
    if (!workspace)
        return ApiAnswer::json({{u"folderURL"_s, QJsonValue::Null},
                                {u"selectedFile"_s, QJsonValue::Null},
                                {u"isModified"_s, false},
                                {u"textLength"_s, 0},
                                {u"wordCount"_s, 0},
                                {u"charCount"_s, 0},
                                {u"readingTime"_s, u""_s},
                                {u"outlineCount"_s, 0},
                                {u"windowTitle"_s, u""_s}});
    // textLength and charCount both report charCount.
    return ApiAnswer::json({{u"folderURL"_s, pathOrNull(workspace->folderURL())},
                            {u"selectedFile"_s, pathOrNull(workspace->selectedFileURL())},
                            {u"isModified"_s, workspace->isModified()},
                            {u"textLength"_s, workspace->charCount()},
                            {u"wordCount"_s, workspace->wordCount()},
                            {u"charCount"_s, workspace->charCount()},
                            {u"readingTime"_s, workspace->readingTime()},
                            {u"outlineCount"_s, outlineCount(*workspace)},
                            {u"windowTitle"_s, workspace->windowTitle()}});
}

ApiAnswer DocumentEndpoints::content(const WorkspaceState *workspace)
{
    // The answer is plain text, not JSON, and the body is empty when there is no workspace.
    return ApiAnswer::text(workspace ? workspace->text() : QString());
}

ApiAnswer DocumentEndpoints::setContent(WorkspaceState *workspace, const ApiRequest &request)
{
    const auto content = apihttp::textField(request.body, u"content"_s);
    // No workspace gives the same answer as a missing or non-string content field.
    if (!workspace || !content)
        return ApiAnswer::missingField(request, R"({"error":"missing content"})");
    // Only what differs is replaced, so the editor keeps its caret and undo, and the live
    // session sends the change rather than the text.
    workspace->editText(*content);
    return ApiAnswer::json({{u"ok"_s, true}, {u"length"_s, workspace->charCount()}});
}

ApiAnswer DocumentEndpoints::insert(WorkspaceState *workspace, const ApiRequest &request)
{
    const auto text = apihttp::textField(request.body, u"text"_s);
    if (!workspace || !text)
        return ApiAnswer::missingField(request, R"({"error":"missing text"})");
    // Each coordinate is refused before it is read, so "line":"ten" gets a 400 instead of falling
    // back to 0.
    for (const QString &key : {u"line"_s, u"column"_s})
        if (auto refused = apihttp::refuseNonInteger(request.body, key))
            return *refused;
    // Absent or null coordinates default to 0, and integerField clamps negatives to 0.
    // documenttext::insertionOffset turns line and column into an offset in the current text.
    const int line = apihttp::integerField(request.body, u"line"_s).value_or(0);
    const int column = apihttp::integerField(request.body, u"column"_s).value_or(0);
    workspace->editText(
        TextEdit {documenttext::insertionOffset(workspace->text(), line, column), 0, *text});
    return ApiAnswer::json({{u"ok"_s, true}, {u"length"_s, workspace->charCount()}});
}

ApiAnswer DocumentEndpoints::replace(WorkspaceState *workspace, const ApiRequest &request)
{
    const auto pattern = apihttp::textField(request.body, u"pattern"_s);
    const auto replacement = apihttp::textField(request.body, u"replacement"_s);
    if (!workspace || !pattern || !replacement)
        return ApiAnswer::missingField(request, R"({"error":"missing pattern/replacement"})");
    const QString before = workspace->text();
    // regex counts only when it is a JSON boolean; an absent value or one of another type means
    // plain matching.
    const bool regex = apihttp::flagField(request.body, u"regex"_s).value_or(false);
    // Counted by the matches replaced, not by comparing texts: a replacement may well give back
    // what was there.
    const TextEdits edits = regex
        ? documenttext::regexReplacements(before, *pattern, *replacement).value_or(TextEdits {})
        : documenttext::plainReplacements(before, *pattern, *replacement);
    // When regexReplacements gives nothing, the edit list is empty, the text is left alone and the
    // answer still says ok.
    workspace->editText(edits);
    return ApiAnswer::json({{u"ok"_s, true},
                            {u"replacements"_s, edits.isEmpty() ? 0 : 1},
                            {u"length"_s, workspace->charCount()}});
}

ApiAnswer DocumentEndpoints::save(WorkspaceState *workspace)
{
    if (!workspace)
        return ApiAnswer::literal(400, R"({"error":"no workspace"})");
    if (!workspace->selectedFileURL()) {
        // The save panel asks the user for a name; nothing is written before the answer.
        runDetached(workspace->save(), u"Saving under a new name"_s);
        return ApiAnswer::json(
            {{u"ok"_s, false}, {u"path"_s, QJsonValue::Null}, {u"error"_s, untitledNotSaved}});
    }
    // Nobody is asked: a file another program changed is not written over, and a failure is
    // the answer.
    const WorkspaceState::SaveOutcome saved = workspace->saveWithoutAsking();
    // The path is read after the save, and error is present only when the save failed.
    QJsonObject answer {{u"ok"_s, bool(saved)},
                        {u"path"_s, pathOrNull(workspace->selectedFileURL())}};
    if (!saved)
        answer.insert(u"error"_s, saved.error);
    return ApiAnswer::json(answer);
}

ApiAnswer DocumentEndpoints::outline(const WorkspaceState *workspace)
{
    return ApiAnswer::json(
        {{u"outline"_s, workspace ? outlineItems(workspace->text()) : QJsonArray()}});
}

ApiAnswer DocumentEndpoints::search(const WorkspaceState *workspace, const ApiRequest &request)
{
    // An absent query, an empty one, or one with a bad escape all give an empty result list with
    // no count.
    const QString query = apihttp::parseQuery(request.path, u"query"_s).value_or(QString());
    if (!workspace || query.isEmpty())
        return ApiAnswer::json({{u"results"_s, QJsonArray()}});
    // Only the exact value "true" turns on regex; "1", "True" or an absent parameter means a plain
    // search.
    const bool regex = apihttp::parseQuery(request.path, u"regex"_s) == u"true"_s;
    const QJsonArray results = documenttext::search(workspace->text(), query, regex);
    return ApiAnswer::json({{u"results"_s, results}, {u"count"_s, results.size()}});
}

ApiAnswer DocumentEndpoints::folderFiles(const WorkspaceState *workspace, const ApiRequest &request)
{
    if (!workspace)
        return ApiAnswer::json({{u"files"_s, QJsonArray()}});
    // Without a glob parameter every file is listed.
    const QString glob = apihttp::parseQuery(request.path, u"glob"_s).value_or(u"*"_s);
    QString suffix = glob;
    suffix.remove(u'*');
    QJsonArray files;
    collectFiles(workspace->fileTree(), glob, suffix, files);
    return ApiAnswer::json({{u"files"_s, files}, {u"count"_s, files.size()}});
}

ApiAnswer DocumentEndpoints::folderOpen(WorkspaceState *workspace, const ApiRequest &request)
{
    const auto path = apihttp::textField(request.body, u"path"_s);
    if (!workspace || !path)
        return ApiAnswer::missingField(request, R"({"error":"missing path"})");
    // An empty path skips the absolute-path check, because it means close the folder.
    if (!path->isEmpty())
        if (auto refused = apihttp::refuseRelativePath(*path))
            return *refused;
    // Counted before the rescan, which finishes later in the background.
    const qsizetype fileCount = workspace->fileTree().size();
    // An empty path closes the folder (made absolute it would name the working directory).
    workspace->setFolderURL(path->isEmpty() ? std::nullopt : std::optional(fileURL(*path)));
    // The folder is set before the rescan is requested, and the answer does not wait for the
    // rescan.
    workspace->reloadFileTree();
    return ApiAnswer::json({{u"ok"_s, true}, {u"fileCount"_s, fileCount}});
}

ApiAnswer DocumentEndpoints::frontMatter(const WorkspaceState *workspace)
{
    const auto block = workspace ? documenttext::frontMatter(workspace->text()) : std::nullopt;
    if (!block)
        return ApiAnswer::json({{u"frontmatter"_s, QJsonValue::Null}});
    // The block is returned as it stands in the text, flagged raw instead of being parsed into
    // fields.
    return ApiAnswer::json({{u"frontmatter"_s, *block}, {u"raw"_s, true}});
}

QCoro::Task<ApiAnswer> DocumentEndpoints::open(QPointer<WorkspaceState> workspace,
                                               ApiRequest request)
{
    const auto path = apihttp::textField(request.body, u"path"_s);
    if (!workspace || !path)
        co_return ApiAnswer::missingField(request, R"({"error":"missing path"})");
    // A relative path is refused before the file system is touched, so it never reaches QFileInfo.
    if (auto refused = apihttp::refuseRelativePath(*path))
        co_return *refused;
    const QFileInfo file(*path);
    // Only regular files: a FIFO would block the main thread, a device could read forever.
    bool ok = false;
    QString error;
    // isFile() follows symbolic links, so a link to a regular file is accepted and then opened by
    // its canonical path.
    if (!file.isFile()) {
        error = u"not a readable file: "_s + *path;
    } else if (const auto saved = saveFirst(*workspace); !saved) {
        error = saved.error;
    } else {
        const bool wasModified = workspace->isModified(); // untitled: the save panel asks
        // Opened under its canonical path ("..", "." and links resolved), which the answer and
        // the window then show.
        ok = co_await workspace->openFile(QUrl::fromLocalFile(file.canonicalFilePath()));
        // The workspace may have been destroyed while the file was opening; the answer then
        // carries the missing-path text.
        if (!workspace)
            co_return ApiAnswer::literal(400, R"({"error":"missing path"})");
        // If the document is still modified after a failed open, the unsaved one was kept (an
        // untitled one is left to the save panel); otherwise the read failed.
        if (!ok)
            error = wasModified && workspace->isModified() ? notSavedFirst
                                                           : u"could not read "_s + *path;
    }
    // path is the selected file after the attempt, so on failure it names the document that is
    // still open.
    QJsonObject answer {{u"ok"_s, ok},
                        {u"path"_s, pathOrNull(workspace->selectedFileURL())},
                        {u"length"_s, workspace->charCount()}};
    if (!ok)
        answer.insert(u"error"_s, error);
    co_return ApiAnswer::json(answer);
}

QCoro::Task<ApiAnswer> DocumentEndpoints::create(QPointer<WorkspaceState> workspace,
                                                 ApiRequest request)
{
    if (!workspace)
        co_return ApiAnswer::literal(400, R"({"error":"no workspace"})");
    // Both fields are optional: an unreadable body would make an empty untitled document.
    if (!request.bodyProblem.isEmpty())
        co_return ApiAnswer::error(request.bodyProblem);
    // Absent content gives an empty document. The path decides between writing a file and
    // replacing the open document in memory.
    const QString content = apihttp::textField(request.body, u"content"_s).value_or(QString());
    const auto path = apihttp::textField(request.body, u"path"_s);
    if (path)
        if (auto refused = apihttp::refuseRelativePath(*path))
            co_return *refused;
    bool ok = false;
    QString error;
    if (path) {
        // An existing file is replaced on purpose. A file that cannot be written leaves the
        // open document as it was.
        const WorkspaceState::SaveOutcome created
            = co_await workspace->createFile(fileURL(*path), content);
        // The workspace is checked again because it may be gone once the write finishes.
        if (!workspace)
            co_return ApiAnswer::literal(400, R"({"error":"no workspace"})");
        ok = bool(created);
        error = created.error;
    } else if (const auto saved = saveFirst(*workspace); !saved) {
        error = saved.error;
    } else {
        // Without a path the current file is closed first, and the content goes into a fresh
        // untitled document only if the close went through.
        ok = co_await workspace->closeFile();
        if (!workspace)
            co_return ApiAnswer::literal(400, R"({"error":"no workspace"})");
        if (ok)
            workspace->setText(content);
        else
            error = notSavedFirst;
    }
    // length is the character count after the operation, on failure as well.
    QJsonObject answer {{u"ok"_s, ok}, {u"length"_s, workspace->charCount()}};
    if (!ok)
        answer.insert(u"error"_s, error);
    co_return ApiAnswer::json(answer);
}
