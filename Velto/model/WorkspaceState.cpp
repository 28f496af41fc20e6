#include "Velto/model/WorkspaceState.h"

#include "Velto/model/DocumentAnalysis.h"
#include "Velto/model/DocumentWatch.h"
#include "Velto/model/FilePanels.h"
#include "Velto/model/HistoryStore.h"
#include "core/model/DocumentFile.h"
#include "core/model/DocumentWrite.h"
#include "core/model/TextEditing.h"
#include "core/model/TextMetrics.h"
#include "platform/AsyncQueue.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Detached.h"
#include "platform/FreeMemory.h"
#include "platform/L10n.h"
#include "platform/LatestWorker.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

using namespace Qt::Literals::StringLiterals;

const QString productName = QStringLiteral("Velto");
const QString untitledName = QStringLiteral("Untitled.md");

QString fileNameOf(const QUrl &url)
{
    return QFileInfo(pathOf(url)).fileName();
}

const QString notSavedFirstError
    = u"the open document has unsaved changes that could not be saved first; nothing was "
      u"replaced"_s;

void logFile(const QString &line)
{
    qCInfo(logFiles).noquote() << u"[File] "_s + line;
}

// The answer of a question asked through a completion, once it comes (none if it never will).
template<typename T, typename Ask> QCoro::Task<std::optional<T>> answerOf(Ask ask)
{
    AsyncQueue<T> answer;
    ask(answer.pusher());
    co_return co_await answer.next(AsyncResume::immediately);
}

} // namespace

WorkspaceState::WorkspaceState(QObject *parent)
    : WorkspaceState(Services {}, parent)
{
}

WorkspaceState::WorkspaceState(const Services &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_scans(std::make_unique<LatestWorker>(this))
{
    // Each revision of a long text is a copy of it; what the old ones leave behind goes back,
    // beyond what the next few revisions and their analyses take again.
    connect(this, &WorkspaceState::textChanged, this, [this] {
        freememory::afterChange(64 * 1024 * 1024 + 16 * m_text.size() * qint64(sizeof(QChar)));
    });
}

WorkspaceState::~WorkspaceState()
{
    // Before the clock it may have come from.
    delete m_watch;
}

HistoryStore &WorkspaceState::history() const
{
    Q_ASSERT_X(m_services.history, "WorkspaceState", "a workspace that records needs a history");
    return *m_services.history;
}

SessionRestore WorkspaceState::session() const
{
    Q_ASSERT_X(m_services.defaults, "WorkspaceState", "a workspace that restores needs a store");
    return SessionRestore(*m_services.defaults);
}

FilePanels &WorkspaceState::panels() const
{
    Q_ASSERT_X(m_services.panels, "WorkspaceState", "a workspace that asks needs file panels");
    return *m_services.panels;
}

// ---- stored fields

void WorkspaceState::setFolderURL(const std::optional<QUrl> &url)
{
    if (m_folderURL == url)
        return;
    m_folderURL = url;
    emit folderURLChanged();
}

void WorkspaceState::setFileTree(const QList<FileNode> &tree)
{
    const bool changed = m_fileTree != tree;
    m_fileTree = tree;
    if (changed)
        emit fileTreeChanged();
}

void WorkspaceState::setSelectedFileURL(const std::optional<QUrl> &url)
{
    if (m_selectedFileURL == url)
        return;
    m_selectedFileURL = url;
    ++m_documentGeneration;
    // Nothing is known yet about the version of another file; the operations that read or
    // write it record it.
    m_diskStamp.reset();
    watchFile();
    setFileChangedOnDisk(false);
    emit selectedFileURLChanged();
}

void WorkspaceState::setFileChangedOnDisk(bool changed)
{
    if (m_fileChangedOnDisk == changed)
        return;
    m_fileChangedOnDisk = changed;
    emit fileChangedOnDiskChanged();
}

DocumentWatch &WorkspaceState::watch()
{
    if (!m_watch) {
        Clock *clock = m_services.clock;
        if (!clock) {
            m_ownClock = std::make_unique<Clock>();
            clock = m_ownClock.get();
        }
        m_watch = new DocumentWatch(*clock, this);
        connect(m_watch, &DocumentWatch::changed, this, &WorkspaceState::checkFileOnDisk);
    }
    return *m_watch;
}

void WorkspaceState::watchFile()
{
    const QString path = m_selectedFileURL ? pathOf(*m_selectedFileURL) : QString();
    if (!path.isEmpty() || m_watch)
        watch().watch(path);
}

namespace {
// Stores `text` in `field` and raises `revision` unless the code units are the same; true when the
// text changed under canonical equivalence (a canonically equal text is stored without notice).
// One pass over a long text while it is being typed into: the code units are compared on their
// own only when the texts are canonically equal.
bool storeText(QString &field, quint64 &revision, const QString &text, qsizetype prefix = 0,
               qsizetype suffix = 0)
{
    const bool changed = !canonicallyEqual(field, text, prefix, suffix);
    if (!changed && field == text)
        return false;
    ++revision;
    field = text;
    return changed;
}
} // namespace

void WorkspaceState::setText(const QString &text)
{
    m_saved = {};
    m_ends = {};
    if (!storeText(m_text, m_textRevision, text))
        return;
    m_edits.reset();
    m_textWasEdited = false;
    announceText();
}

void WorkspaceState::announceText()
{
    emit textChanged();
    // The next change is compared with this text.
    m_endsRevision = m_textRevision;
    m_ends = {m_text.size(), m_text.size()};
    m_edits = TextEdits {};
}

void WorkspaceState::setText(const QString &text, qsizetype position, qsizetype removed,
                             qsizetype inserted)
{
    const qsizetype after = m_text.size() - position - removed; // units after the edit
    if (position < 0 || removed < 0 || inserted < 0 || after < 0
        || text.size() != position + inserted + after) {
        setText(text);
        return;
    }
    // The new text shares with the saved one at least what the old one did outside the edit.
    m_saved = m_saved.then({position, after});
    // Also a canonically equal change, stored without notice, counts for the next notice.
    const SharedEnds ends = m_ends.then({position, after});
    const quint64 revision = m_textRevision;
    const bool changed = storeText(m_text, m_textRevision, text, position, after);
    if (m_textRevision != revision) {
        m_ends = ends;
        if (m_edits)
            m_edits->append({position, removed, text.mid(position, inserted)});
    }
    if (!changed)
        return;
    m_textWasEdited = false;
    announceText();
}

void WorkspaceState::editText(const QString &text)
{
    editText(textediting::changedRange(m_text, text));
}

void WorkspaceState::editText(const TextEdit &edit)
{
    editText(TextEdits {edit});
}

void WorkspaceState::editText(const TextEdits &edits)
{
    const std::optional<QString> text = textediting::applied(m_text, edits);
    if (!text)
        return;
    const SharedEnds kept = textediting::sharedEnds(m_text.size(), edits);
    m_saved = m_saved.then(kept);
    const SharedEnds ends = m_ends.then(kept);
    const quint64 revision = m_textRevision;
    const bool changed = storeText(m_text, m_textRevision, *text, kept.prefix, kept.suffix);
    if (m_textRevision != revision) {
        m_ends = ends;
        if (m_edits)
            m_edits->append(edits);
    }
    if (!changed)
        return;
    m_textWasEdited = true;
    announceText();
}

void WorkspaceState::setSavedText(const QString &text)
{
    m_saved = {};
    if (storeText(m_savedText, m_savedTextRevision, text))
        emit savedTextChanged();
}

void WorkspaceState::setCursorPosition(qint64 position)
{
    if (m_cursorPosition == position)
        return;
    m_cursorPosition = position;
    emit cursorPositionChanged();
}

void WorkspaceState::setRestoreCursorPosition(std::optional<qint64> position)
{
    if (m_restoreCursorPosition == position)
        return;
    m_restoreCursorPosition = position;
    emit restoreCursorPositionChanged();
}

void WorkspaceState::setExpandedFolderID(std::optional<QUuid> id)
{
    if (m_expandedFolderID == id)
        return;
    m_expandedFolderID = id;
    emit expandedFolderIDChanged();
}

void WorkspaceState::setRemoteEditGeneration(qint64 generation)
{
    if (m_remoteEditGeneration == generation)
        return;
    m_remoteEditGeneration = generation;
    emit remoteEditGenerationChanged();
}

// ---- derived values

bool WorkspaceState::isModified() const
{
    return m_fileChangedOnDisk || textDiffersFromSaved();
}

bool WorkspaceState::textDiffersFromSaved() const
{
    if (m_derived.textRevision != m_textRevision
        || m_derived.savedTextRevision != m_savedTextRevision) {
        m_derived.modified = !canonicallyEqual(m_text, m_savedText, m_saved.prefix, m_saved.suffix);
        m_derived.textRevision = m_textRevision;
        m_derived.savedTextRevision = m_savedTextRevision;
    }
    return m_derived.modified;
}

QString WorkspaceState::windowTitle() const
{
    if (!m_selectedFileURL)
        return productName;
    QString title = fileNameOf(*m_selectedFileURL);
    if (isModified())
        title += QStringLiteral(" \u2014 ") + L10n::text(QStringLiteral("content.edited"));
    return title;
}

WorkspaceState::TextCounts WorkspaceState::countsOf(const TextAnalysis &analysis)
{
    const QString &text = analysis.text();
    // No word or character runs across a line feed, so the lines parsed again since the base
    // (whose offsets start after a line feed) change the base's counts by their own. The base
    // must have its layout already: making one would parse the whole text here.
    const std::shared_ptr<const TextAnalysis> base = analysis.base();
    if (base && base->hasLayout()) {
        if (const auto earlier = base->made(&countsOf)) {
            if (const LocalReparse *local = analysis.localReparse()) {
                const QString before
                    = base->text().sliced(local->offset, local->oldEnd - local->offset);
                const QString after = text.sliced(
                    local->offset, local->oldEnd + local->offsetDelta - local->offset);
                return {earlier->words - TextMetrics::wordCount(before)
                            + TextMetrics::wordCount(after),
                        earlier->characters - TextMetrics::characterCount(before)
                            + TextMetrics::characterCount(after)};
            }
        }
    }
    return {TextMetrics::wordCount(text), TextMetrics::characterCount(text)};
}

WorkspaceState::TextCounts WorkspaceState::counts() const
{
    // The analysis belongs to the workspace but is made on first use, also by a reader.
    auto &analysis = DocumentAnalysis::of(const_cast<WorkspaceState &>(*this));
    return analysis.current()->derived(&countsOf);
}

qsizetype WorkspaceState::wordCount() const
{
    return counts().words;
}

qsizetype WorkspaceState::charCount() const
{
    return counts().characters;
}

QString WorkspaceState::readingTime() const
{
    return TextMetrics::readingTime(wordCount());
}

// ---- document operations

void WorkspaceState::showOpenPanel()
{
    QPointer<WorkspaceState> self(this);
    panels().chooseOpenItem(L10n::text(QStringLiteral("workspace.chooseFileOrFolder")),
                            [self](std::optional<QUrl> url) {
                                if (self && url)
                                    self->openChosenItem(*url);
                            });
}

void WorkspaceState::openChosenItem(const QUrl &url)
{
    const QString path = pathOf(url);
    const bool isDirectory = QFileInfo(path).isDir();
    if (!isDirectory) {
        runDetached(openPanelFile(url), QStringLiteral("Opening the chosen file"));
        return;
    }
    history().add(url, isDirectory);
    setFolderURL(url);
    reloadFileTree();
    session().setLastFolderPath(path);
    // Without a history entry (its bookmark could not be made) no row belongs to this folder;
    // keeping the previous id would show the new tree under another folder's row.
    std::optional<QUuid> id;
    for (const HistoryEntry &entry : history().entries()) {
        if (entry.path == path) {
            id = entry.id;
            break;
        }
    }
    setExpandedFolderID(id);
}

QCoro::Task<bool> WorkspaceState::openPanelFile(QUrl url)
{
    // Only a file that opened is remembered: a history entry that never opens helps nobody.
    QPointer<WorkspaceState> self(this);
    auto opening = openChosenFile(url);
    const bool opened = co_await opening;
    if (self && opened)
        history().add(url, false);
    co_return self &&opened;
}

QCoro::Task<bool> WorkspaceState::openChosenFile(QUrl url)
{
    QPointer<WorkspaceState> self(this);
    auto opening = openFile(url);
    const bool opened = co_await opening;
    if (!self || opened)
        co_return self &&opened;
    // A cancelled save of the previous document needs no word; a file that is no text does.
    if (!DocumentFile::read(url))
        emit chosenFileUnreadable(url);
    co_return false;
}

bool WorkspaceState::openFolder(const QUuid &entryID)
{
    const auto url = history().startAccess(entryID);
    if (!url)
        return false;
    setFolderURL(*url);
    setExpandedFolderID(entryID);
    reloadFileTree();
    session().setLastFolderPath(pathOf(*url));
    return true;
}

void WorkspaceState::reloadFileTree()
{
    const quint64 generation = ++m_scanGeneration;
    if (!m_folderURL) {
        setFileTree({});
        emit fileTreeReloaded();
        return;
    }
    const QUrl folder = *m_folderURL;
    // The worker belongs to this workspace: its result always arrives through the event loop
    // on the main thread, and never once the workspace is gone.
    m_scans->submit([self = this, folder, generation]() -> LatestWorker::Finish {
        auto tree = std::make_shared<const QList<FileNode>>(FolderScan::scan(folder));
        return [self, generation, folder, tree] { self->applyScan(generation, folder, *tree); };
    });
}

void WorkspaceState::applyScan(quint64 generation, const QUrl &folder, const QList<FileNode> &tree)
{
    // A superseded scan, or one whose folder was closed or replaced meanwhile, must not fill the
    // tree of what is open now.
    if (generation != m_scanGeneration || m_folderURL != folder)
        return;
    setFileTree(tree);
    emit fileTreeReloaded();
}

QCoro::Task<bool> WorkspaceState::openFile(QUrl url)
{
    QPointer<WorkspaceState> self(this);
    if (isModified()) {
        auto saving = saveBeforeReplacing();
        const bool saved = co_await saving;
        if (!self || !saved)
            co_return false;
    }
    saveCursorPosition();
    auto contents = DocumentFile::readWithStamp(url);
    if (!contents)
        co_return false;
    const QString path = pathOf(url);
    ++m_documentGeneration;
    setText(contents->text);
    setSavedText(contents->text);
    setSelectedFileURL(url);
    // Read again (the same file): what is on disk now is what the document holds.
    m_diskStamp = contents->stamp;
    setFileChangedOnDisk(false);
    watchFile();
    SessionRestore session = this->session();
    setRestoreCursorPosition(session.cursorPosition(path));
    session.setLastFilePath(path);
    co_return true;
}

QCoro::Task<bool> WorkspaceState::save()
{
    if (!m_selectedFileURL) {
        auto saving = saveAs();
        co_return co_await saving;
    }
    // One question at a time; the one that is up decides.
    if (m_saveQuestionOpen)
        co_return false;
    QPointer<WorkspaceState> self(this);
    const QUrl url = *m_selectedFileURL;
    const quint64 generation = m_documentGeneration;
    if (changedSinceReadOrWritten(url)) {
        if (!m_services.panels)
            co_return false;
        m_saveQuestionOpen = true;
        const auto choice = co_await answerOf<FilePanels::OutsideChange>(
            [&](auto answer) { panels().askAboutOutsideChange(fileNameOf(url), answer); });
        if (!self)
            co_return false;
        m_saveQuestionOpen = false;
        // Another document is open by now: the question was about one that is gone.
        if (generation != m_documentGeneration
            || choice.value_or(FilePanels::OutsideChange::cancel)
                == FilePanels::OutsideChange::cancel)
            co_return false;
        if (*choice == FilePanels::OutsideChange::saveAs) {
            auto saving = saveAs();
            co_return co_await saving;
        }
        logFile(u"Overwriting the version another program saved: "_s + pathOf(url));
    }
    const FileProblem problem = writeDocument(url);
    if (!problem)
        co_return true;
    auto offering = askToSaveElsewhere(url, problem);
    co_return co_await offering;
}

QCoro::Task<bool> WorkspaceState::askToSaveElsewhere(QUrl url, FileProblem problem)
{
    if (!m_services.panels || m_saveQuestionOpen)
        co_return false;
    QPointer<WorkspaceState> self(this);
    const quint64 generation = m_documentGeneration;
    m_saveQuestionOpen = true;
    const auto elsewhere = co_await answerOf<bool>([&](auto answer) {
        panels().reportSaveFailure(fileNameOf(url), problem.description(), answer);
    });
    if (!self)
        co_return false;
    m_saveQuestionOpen = false;
    if (!elsewhere.value_or(false) || generation != m_documentGeneration)
        co_return false;
    auto saving = saveAs();
    co_return co_await saving;
}

WorkspaceState::SaveOutcome WorkspaceState::saveWithoutAsking()
{
    using Result = SaveOutcome::Result;
    if (!m_selectedFileURL)
        return {Result::untitled, u"the document has no file yet"_s};
    const QUrl url = *m_selectedFileURL;
    if (changedSinceReadOrWritten(url))
        return {Result::changedOnDisk,
                u"conflict: another program changed "_s + pathOf(url)
                    + u" since it was opened or saved; nothing was written"_s};
    if (const FileProblem problem = writeDocument(url))
        return {Result::failed,
                u"could not write "_s + pathOf(url) + u": "_s + problem.systemText()};
    return {};
}

bool WorkspaceState::changedSinceReadOrWritten(const QUrl &url)
{
    const auto now = DocumentFile::stamp(url);
    // Removed: writing it again loses nothing. Something other than a file: the write says so.
    if (!now || (m_diskStamp && *now == *m_diskStamp) || !QFileInfo(pathOf(url)).isFile())
        return false;
    // Another stamp with the same bytes changed nothing that matters (the folder sync writes
    // the file and then takes its text as saved); nor would writing the very bytes on disk.
    const auto disk = DocumentFile::readBytes(url);
    if (disk && (disk->bytes == m_savedText.toUtf8() || disk->bytes == m_text.toUtf8()))
        return false;
    logFile(u"Changed on disk since it was read or written: "_s + pathOf(url));
    return true;
}

FileProblem WorkspaceState::writeDocument(const QUrl &url)
{
    const QString text = m_text;
    const DocumentFile::Written written = DocumentFile::write(url, text);
    if (!written) {
        logFile(u"Could not save "_s + pathOf(url) + u": "_s + written.problem.systemText());
        return written.problem;
    }
    // The new file took the old one's place: the watch follows the path, not the old file.
    m_diskStamp = written.stamp;
    watchFile();
    setSavedText(text);
    setFileChangedOnDisk(false);
    emit fileSaved(url);
    return {};
}

QCoro::Task<bool> WorkspaceState::saveAs()
{
    // One save panel per window: a second request while one is up is refused.
    if (m_savePanelOpen)
        co_return false;
    QPointer<WorkspaceState> self(this);
    const QString proposedName = m_selectedFileURL ? fileNameOf(*m_selectedFileURL) : untitledName;
    const QString snapshot = m_text;
    const quint64 generation = m_documentGeneration;
    FilePanels *filePanels = &panels();
    m_savePanelOpen = true;
    // The panel may answer at once or later; a later answer resumes this inside its call, so
    // the caller of the completion finds the save done. A second answer is ignored.
    AsyncQueue<std::optional<QUrl>> answer;
    filePanels->chooseSaveLocation(proposedName, answer.pusher());
    const std::optional<QUrl> chosen
        = (co_await answer.next(AsyncResume::immediately)).value_or(std::nullopt);
    if (!self)
        co_return false;
    m_savePanelOpen = false;
    if (!chosen)
        co_return false;
    // The document may have been replaced while the panel was up (another file opened, the
    // document closed or renamed): then the text the user asked to save goes to the chosen file
    // and the document that is open now stays as it is.
    const bool sameDocument = generation == m_documentGeneration;
    const QString content = sameDocument ? m_text : snapshot;
    const DocumentFile::Written written = DocumentFile::write(*chosen, content);
    if (!written) {
        logFile(u"Could not save "_s + pathOf(*chosen) + u": "_s + written.problem.systemText());
        // Only the open document can go elsewhere again; a replaced one had its snapshot.
        if (!sameDocument)
            co_return false;
        auto offering = askToSaveElsewhere(*chosen, written.problem);
        co_return co_await offering;
    }
    if (sameDocument) {
        setSelectedFileURL(*chosen);
        setSavedText(content);
        m_diskStamp = written.stamp;
    }
    if (m_folderURL && isInside(pathOf(*chosen), pathOf(*m_folderURL)))
        reloadFileTree();
    co_return sameDocument;
}

QCoro::Task<bool> WorkspaceState::saveBeforeReplacing()
{
    auto saving = save();
    co_return co_await saving;
}

QCoro::Task<WorkspaceState::SaveOutcome> WorkspaceState::createFile(QUrl url, QString text)
{
    using Result = SaveOutcome::Result;
    // Written in full before anything else happens: a file that cannot be made changes nothing.
    DocumentWrite write(pathOf(url), text.toUtf8());
    if (const FileProblem &problem = write.problem()) {
        logFile(u"Could not create "_s + pathOf(url) + u": "_s + problem.systemText());
        co_return SaveOutcome {
            Result::failed, u"could not write "_s + pathOf(url) + u": "_s + problem.systemText()};
    }
    if (isModified()) {
        if (m_selectedFileURL) {
            const SaveOutcome saved = saveWithoutAsking();
            if (!saved)
                co_return SaveOutcome {Result::notSavedFirst,
                                       notSavedFirstError + u" ("_s + saved.error + u")"_s};
        } else {
            QPointer<WorkspaceState> self(this);
            auto saving = saveAs();
            const bool saved = co_await saving;
            if (!self)
                co_return SaveOutcome {Result::failed, u"the window was closed"_s};
            if (!saved || isModified())
                co_return SaveOutcome {Result::notSavedFirst, notSavedFirstError};
        }
    }
    if (const FileProblem problem = write.commit()) {
        logFile(u"Could not create "_s + pathOf(url) + u": "_s + problem.systemText());
        co_return SaveOutcome {
            Result::failed, u"could not write "_s + pathOf(url) + u": "_s + problem.systemText()};
    }
    saveCursorPosition();
    ++m_documentGeneration;
    setText(text);
    setSavedText(text);
    setSelectedFileURL(url);
    m_diskStamp = write.stamp();
    setFileChangedOnDisk(false);
    watchFile();
    session().setLastFilePath(std::nullopt);
    if (m_folderURL && isInside(pathOf(url), pathOf(*m_folderURL)))
        reloadFileTree();
    co_return SaveOutcome {};
}

void WorkspaceState::checkFileOnDisk()
{
    if (!m_selectedFileURL)
        return;
    const QUrl url = *m_selectedFileURL;
    const auto now = DocumentFile::stamp(url);
    if (!now) {
        if (!m_fileChangedOnDisk)
            logFile(u"Removed from disk while open: "_s + pathOf(url));
        setFileChangedOnDisk(true);
        return;
    }
    if (m_diskStamp && *now == *m_diskStamp) {
        setFileChangedOnDisk(false);
        return;
    }
    const auto disk = DocumentFile::readBytes(url);
    if (disk && disk->bytes == m_savedText.toUtf8()) {
        m_diskStamp = disk->stamp;
        setFileChangedOnDisk(false);
        return;
    }
    if (disk && disk->bytes == m_text.toUtf8()) {
        // What is being edited is what another program wrote: nothing is unsaved.
        m_diskStamp = disk->stamp;
        setSavedText(m_text);
        setFileChangedOnDisk(false);
        return;
    }
    // Another version. Without edits it is the document now; with edits they stay, and the
    // next save asks before it writes over it.
    const auto text = disk ? DocumentFile::decode(disk->bytes) : std::nullopt;
    if (text && !textDiffersFromSaved()) {
        const qint64 caret = m_cursorPosition;
        setText(*text);
        setSavedText(*text);
        m_diskStamp = disk->stamp;
        setFileChangedOnDisk(false);
        setRestoreCursorPosition(std::min(caret, qint64(text->size())));
        logFile(u"Reloaded after another program changed it: "_s + pathOf(url));
        return;
    }
    if (!m_fileChangedOnDisk)
        logFile(u"Changed on disk while open, edits kept: "_s + pathOf(url));
    setFileChangedOnDisk(true);
}

QCoro::Task<bool> WorkspaceState::closeFile()
{
    QPointer<WorkspaceState> self(this);
    if (isModified()) {
        auto saving = saveBeforeReplacing();
        const bool saved = co_await saving;
        if (!self || !saved)
            co_return false;
    }
    saveCursorPosition();
    ++m_documentGeneration;
    setText(QString());
    setSavedText(QString());
    setSelectedFileURL(std::nullopt);
    session().setLastFilePath(std::nullopt);
    co_return true;
}

void WorkspaceState::restoreSession()
{
    SessionRestore session = this->session();
    HistoryStore &history = this->history();
    if (const auto folderPath = session.lastFolderPath()) {
        for (const HistoryEntry &entry : history.entries()) {
            if (entry.path == *folderPath && entry.isDirectory) {
                if (history.existsStatus().value(entry.id, false))
                    openFolder(entry.id);
                break;
            }
        }
    }
    const auto filePath = session.lastFilePath();
    if (!filePath)
        return;
    for (const HistoryEntry &entry : history.entries()) {
        if (entry.path == *filePath && !entry.isDirectory) {
            if (history.existsStatus().value(entry.id, false)) {
                if (const auto url = history.startAccess(entry.id))
                    runDetached(openFile(*url), QStringLiteral("Reopening the last file"));
                return;
            }
            break;
        }
    }
    if (QFileInfo::exists(*filePath))
        runDetached(openFile(QUrl::fromLocalFile(*filePath)),
                    QStringLiteral("Reopening the last file"));
}

void WorkspaceState::saveCursorPosition()
{
    if (m_selectedFileURL)
        session().setCursorPosition(m_cursorPosition, pathOf(*m_selectedFileURL));
}
