/*
 * Runs the program-wide part of the shell. It owns one set of menu actions, installs them into
 * every main window's menu bar, and routes each command to the workspace of the active main
 * window. Main windows, legal acceptance dialogs, the settings window and the legal info dialog
 * are held through QPointers, so a window deleted on close simply drops out. Quitting runs
 * requestQuit, then confirmUnsavedChanges, then setClosesForReal on each window, then m_terminate;
 * quitRefused undoes this when a window still refuses. Session shutdown asks the same question
 * through commitData and endSession.
 */
#include "Velto/shell/VeltoApp.h"

#include "Velto/api/DebugServer.h"
#include "Velto/api/WindowEndpoints.h"
#include "Velto/editor/MarkdownTextView.h"
#include "Velto/model/AppSettings.h"
#include "Velto/model/WorkspaceState.h"
#include "Velto/preview/Export.h"
#include "Velto/preview/PreviewServices.h"
#include "Velto/preview/PreviewView.h"
#include "Velto/shell/AboutView.h"
#include "Velto/shell/ContentView.h"
#include "Velto/shell/EditorView.h"
#include "Velto/shell/LegalAcceptanceView.h"
#include "Velto/shell/LegalInfoView.h"
#include "Velto/shell/MainWindow.h"
#include "Velto/shell/SettingsView.h"
#include "Velto/shell/ShellDialogs.h"
#include "platform/Defaults.h"
#include "platform/Detached.h"
#include "platform/L10n.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSessionManager>
#include <QStyle>
#include <QTranslator>
#include <QWebEngineView>
#include <QWindow>

namespace {

// The boolean in the defaults that hasAcceptedLegal reads. While it is false, each new main window
// gets the acceptance question.
const QString hasAcceptedLegalKey = QStringLiteral("hasAcceptedLegal");

// The editor's own keys, shown beside the edit menu's entries; the editor handles them itself.
struct EditEntry
{
    const char *key;
    const char *shortcut;
};
// One table drives both createActions and the edit menu, so its order is the menu order. The null
// entries become separators in installMenus and are skipped in createActions.
constexpr EditEntry editEntries[] = {
    {"edit.undo", "Ctrl+Z"},
    {"edit.redo", "Ctrl+Shift+Z"},
    {nullptr, nullptr},
    {"edit.cut", "Ctrl+X"},
    {"edit.copy", "Ctrl+C"},
    {"edit.paste", "Ctrl+V"},
    {"edit.selectAll", "Ctrl+A"},
    {nullptr, nullptr},
    {"edit.find", "Ctrl+F"},
    {"edit.findNext", "Ctrl+G"},
    {"edit.findPrevious", "Ctrl+Shift+G"},
    {"edit.replace", "Ctrl+Alt+F"},
};

// Drops the QPointers that were cleared when their window was deleted, for example on close with
// WA_DeleteOnClose. The remaining windows keep their order.
template<typename Window> QList<Window *> stillOpen(const QList<QPointer<Window>> &windows)
{
    QList<Window *> open;
    for (const auto &w : windows) {
        if (w)
            open.append(w);
    }
    return open;
}

// Centres the window in the primary screen's available area, leaving out docks and panels. Without
// a primary screen the window keeps its geometry.
void centreOnScreen(QWidget *window)
{
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                screen->availableGeometry()));
}

} // namespace

VeltoApp::VeltoApp(const ShellServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services.resolved())
    , m_terminate([this] {
        QCoreApplication::quit();
        // Any window may still refuse its close event and so the whole quit.
        QMetaObject::invokeMethod(this, &VeltoApp::quitRefused, Qt::QueuedConnection);
    })
{
    // This is the default presenter; setLegalAcceptancePresenter can replace it. The QPointers
    // cover an app or window deleted before the queued call runs, and the acceptance is checked
    // again at that point.
    m_legalPresenter = [this](MainWindow &window) {
        // Once the window is up, so the question sits over it; unless another window's
        // acceptance came first.
        QMetaObject::invokeMethod(
            &window,
            [self = QPointer(this), w = QPointer(&window)] {
                if (self && w && !self->hasAcceptedLegal())
                    self->presentLegalAcceptance(*w);
            },
            Qt::QueuedConnection);
    };
    // qOverload selects the overload without a tab, because openSettings has two.
    connect(m_services.navigation, &SettingsNavigation::openRequested, this,
            qOverload<>(&VeltoApp::openSettings));
    createActions();
    // Save and Save As follow every change of focus window or application state. The call below
    // sets their state once at start.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &VeltoApp::updateActionStates);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &VeltoApp::updateActionStates);
    connect(qApp, &QGuiApplication::commitDataRequest, this, &VeltoApp::commitData);
    updateActionStates();
    // The local API opens the settings window the way the menu does.
    windowendpoints::Options options;
    options.clock = m_services.clock;
    // The endpoint triggers the same menu.settings action a menu click would. The QPointer turns
    // the call into a no-op once the app is gone.
    windowendpoints::registerAppSettings(
        *m_services.debugServer,
        [app = QPointer<VeltoApp>(this)] {
            if (app)
                app->action(QStringLiteral("menu.settings"))->trigger();
        },
        options);
}

VeltoApp::~VeltoApp()
{
    // The settings window is created without a parent, so nothing else deletes it. data() is null
    // when the window was never created, and deleting null does nothing.
    delete m_settingsWindow.data();
}

void VeltoApp::prepare(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Velto"));
    // No display name: the toolkit would append it to every window title ("… — Velto"), and the
    // main window's title already says what the window holds.
    QApplication::setOrganizationName(QStringLiteral("Velto"));
    QApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("velto"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/velto.svg")));
    // The toolkit's own texts (file dialogs, standard buttons) in German, like the rest.
    auto *translator = new QTranslator(&app);
    // The translator is parented to the application, which owns it. If the German qtbase catalogue
    // fails to load, it is simply not installed and the toolkit keeps its own texts.
    if (translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    PreviewView::useSoftwareSceneWithoutGpu();
}

// ---- windows

MainWindow *VeltoApp::openMainWindow()
{
    // With WA_DeleteOnClose a closed window deletes itself and its QPointer in m_windows becomes
    // null. Every window's menu bar shares the same QAction objects owned by the app.
    auto *window = new MainWindow(m_services);
    window->setAttribute(Qt::WA_DeleteOnClose);
    installMenus(window->menuBar(), window);
    connect(window, &MainWindow::activationChanged, this, &VeltoApp::updateActionStates);
    m_windows.append(window);
    window->show();
    window->start();
    // Shown after show() and start(), so the question has a window to sit over.
    if (!hasAcceptedLegal() && m_legalPresenter)
        m_legalPresenter(*window);
    updateActionStates();
    return window;
}

QList<MainWindow *> VeltoApp::mainWindows() const
{
    return stillOpen(m_windows);
}

MainWindow *VeltoApp::focusedWindow() const
{
    // Returns the first tracked main window that is the active window. It is null when the
    // settings, about or legal window, or another program, has focus.
    for (MainWindow *w : mainWindows()) {
        if (w->isActiveWindow())
            return w;
    }
    return nullptr;
}

WorkspaceState *VeltoApp::focusedWorkspace() const
{
    MainWindow *w = focusedWindow();
    return w ? &w->workspace() : nullptr;
}

// ---- menus

void VeltoApp::createActions()
{
    // The localisation key is both the action's text key and its key in m_actions. A null slot
    // leaves the wiring to the caller, for the overloaded openSettings and for requestQuit, which
    // returns a coroutine task rather than void.
    auto make = [this](const QString &key, const QKeySequence &shortcut, void (VeltoApp::*slot)()) {
        auto *action = new QAction(L10n::text(key), this);
        action->setShortcut(shortcut);
        if (slot)
            connect(action, &QAction::triggered, this, slot);
        m_actions.insert(key, action);
        return action;
    };
    make(QStringLiteral("menu.newFile"), QKeySequence(QStringLiteral("Ctrl+N")),
         &VeltoApp::newFile);
    make(QStringLiteral("menu.open"), QKeySequence(QStringLiteral("Ctrl+O")),
         &VeltoApp::openDocument);
    make(QStringLiteral("menu.save"), QKeySequence(QStringLiteral("Ctrl+S")), &VeltoApp::save);
    make(QStringLiteral("menu.saveAs"), QKeySequence(QStringLiteral("Ctrl+Shift+S")),
         &VeltoApp::saveAs);
    make(QStringLiteral("menu.exportHTML"), {}, &VeltoApp::exportHTML);
    make(QStringLiteral("menu.exportPDF"), QKeySequence(QStringLiteral("Ctrl+Shift+E")),
         &VeltoApp::exportPDF);
    QAction *settings
        = make(QStringLiteral("menu.settings"), QKeySequence(QStringLiteral("Ctrl+,")), nullptr);
    connect(settings, &QAction::triggered, this, [this] { openSettings(); });
    QAction *quit
        = make(QStringLiteral("menu.quit"), QKeySequence(QStringLiteral("Ctrl+Q")), nullptr);
    connect(quit, &QAction::triggered, this, [this] { requestQuit(); });

    AppSettings *appSettings = m_services.settings;
    QAction *focus
        = make(QStringLiteral("menu.focusMode"), QKeySequence(QStringLiteral("Ctrl+\\")), nullptr);
    QAction *wide = make(QStringLiteral("menu.wideMode"),
                         QKeySequence(QStringLiteral("Ctrl+Shift+W")), nullptr);
    // The two toggles write the setting when triggered. syncToggles mirrors the settings back into
    // the check marks with the actions' signals blocked, so the marks follow any change of the
    // setting.
    focus->setCheckable(true);
    wide->setCheckable(true);
    connect(focus, &QAction::triggered, appSettings, &AppSettings::setIsFocusMode);
    connect(wide, &QAction::triggered, appSettings, &AppSettings::setIsWideMode);
    auto syncToggles = [appSettings, focus, wide] {
        const QSignalBlocker focusBlock(focus);
        const QSignalBlocker wideBlock(wide);
        focus->setChecked(appSettings->isFocusMode());
        wide->setChecked(appSettings->isWideMode());
    };
    connect(appSettings, &AppSettings::isFocusModeChanged, this, syncToggles);
    connect(appSettings, &AppSettings::isWideModeChanged, this, syncToggles);
    syncToggles();

    make(QStringLiteral("menu.about"), {}, &VeltoApp::showAbout);
    // One action per legal info type, stored under its menuKey. installMenus adds them by those
    // key strings.
    for (LegalInfoType type : LegalInfoTypes::allCases()) {
        QAction *item = make(LegalInfoTypes::menuKey(type), {}, nullptr);
        connect(item, &QAction::triggered, this, [this, type] { showLegalInfo(type); });
    }

    // These actions get no QAction shortcut. The key sequence appears only in the text after a
    // tab, so the keys still reach the focused widget, and a menu click goes through editCommand
    // to the active window.
    for (const EditEntry &entry : editEntries) {
        if (!entry.key)
            continue;
        const QString key = QString::fromLatin1(entry.key);
        // The shortcut is only shown: the focused editor takes these keys itself.
        auto *action = new QAction(L10n::text(key) + u'\t'
                                       + QKeySequence(QString::fromLatin1(entry.shortcut))
                                             .toString(QKeySequence::NativeText),
                                   this);
        connect(action, &QAction::triggered, this,
                [this, key] { editCommand(focusedWindow(), key); });
        m_actions.insert(key, action);
    }
}

QAction *VeltoApp::action(const QString &key) const
{
    return m_actions.value(key);
}

void VeltoApp::installMenus(QMenuBar *bar, MainWindow *window)
{
    // Every window's menus are built from the shared actions, so the window itself is not needed.
    Q_UNUSED(window);
    auto add
        = [this](QMenu *menu, const char *key) { menu->addAction(action(QLatin1String(key))); };

    QMenu *file = bar->addMenu(L10n::text(QStringLiteral("menu.file")));
    add(file, "menu.newFile");
    file->addSeparator();
    add(file, "menu.open");
    add(file, "menu.save");
    add(file, "menu.saveAs");
    file->addSeparator();
    add(file, "menu.exportHTML");
    add(file, "menu.exportPDF");
    file->addSeparator();
    add(file, "menu.settings");
    file->addSeparator();
    add(file, "menu.quit");

    QMenu *edit = bar->addMenu(L10n::text(QStringLiteral("menu.edit")));
    // Walks the same table as createActions: each key adds its action and each null entry adds a
    // separator.
    for (const EditEntry &entry : editEntries) {
        if (entry.key)
            add(edit, entry.key);
        else
            edit->addSeparator();
    }

    QMenu *view = bar->addMenu(L10n::text(QStringLiteral("menu.view")));
    add(view, "menu.focusMode");
    add(view, "menu.wideMode");

    QMenu *help = bar->addMenu(L10n::text(QStringLiteral("menu.help")));
    add(help, "menu.about");
    QMenu *legal = help->addMenu(L10n::text(QStringLiteral("menu.legal")));
    add(legal, "menu.impressum");
    add(legal, "menu.terms");
    add(legal, "menu.privacy");
    legal->addSeparator();
    add(legal, "menu.accessibility");
}

void VeltoApp::updateActionStates()
{
    // Only Save and Save As show that they need a focused document; the others stay enabled
    // and do nothing without one.
    const bool focused = focusedWorkspace() != nullptr;
    action(QStringLiteral("menu.save"))->setEnabled(focused);
    action(QStringLiteral("menu.saveAs"))->setEnabled(focused);
}

// ---- commands

void VeltoApp::newFile()
{
    // The workspace is taken before any window is restored or raised, so the document cleared is
    // the one that had focus when the command was given. Without a focused window nothing is
    // cleared, though a window is still brought up.
    WorkspaceState *workspace = focusedWorkspace();
    bool restored = false;
    for (MainWindow *w : mainWindows()) {
        // Only the first minimised main window is restored. If none is minimised, the active
        // window, or else the first open one, is raised instead.
        if (w->isMinimized()) {
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->show();
            w->raise();
            w->activateWindow();
            restored = true;
            break;
        }
    }
    if (!restored) {
        MainWindow *w = focusedWindow();
        if (!w && !mainWindows().isEmpty())
            w = mainWindows().constFirst();
        if (w) {
            w->raise();
            w->activateWindow();
        }
    }
    if (workspace)
        runDetached(workspace->closeFile(), QStringLiteral("New document"));
}

void VeltoApp::openDocument()
{
    if (WorkspaceState *ws = focusedWorkspace())
        ws->showOpenPanel();
}

void VeltoApp::save()
{
    if (WorkspaceState *ws = focusedWorkspace())
        runDetached(ws->save(), QStringLiteral("Saving"));
}

void VeltoApp::saveAs()
{
    if (WorkspaceState *ws = focusedWorkspace())
        runDetached(ws->saveAs(), QStringLiteral("Saving under a new name"));
}

void VeltoApp::exportHTML()
{
    if (WorkspaceState *ws = focusedWorkspace())
        Export::exportHTML(ws->text(),
                           ShellDialogs::exportEnvironment(ShellDialogs::startFolder(*ws),
                                                           m_services.previewServices()));
}

void VeltoApp::exportPDF()
{
    WorkspaceState *ws = focusedWorkspace();
    if (!ws)
        return;
    ExportEnvironment env = ShellDialogs::exportEnvironment(ShellDialogs::startFolder(*ws),
                                                            m_services.previewServices());
    // Only a saved local file gives the export its folder; otherwise the environment keeps the
    // folder set by exportEnvironment.
    if (const auto file = ws->selectedFileURL(); file && file->isLocalFile())
        env.documentFolder = QFileInfo(file->toLocalFile()).absolutePath();
    Export::exportPDF(ws->text(), env);
}

void VeltoApp::editCommand(MainWindow *window, const QString &key)
{
    if (!window)
        return;
    // The text fields and the editor share the slot names; the preview has its page actions.
    struct Edit
    {
        const char *slot;
        QWebEnginePage::WebAction webAction;
    };
    static const QHash<QString, Edit> edits {
        {QStringLiteral("edit.undo"), {"undo", QWebEnginePage::Undo}},
        {QStringLiteral("edit.redo"), {"redo", QWebEnginePage::Redo}},
        {QStringLiteral("edit.cut"), {"cut", QWebEnginePage::Cut}},
        {QStringLiteral("edit.copy"), {"copy", QWebEnginePage::Copy}},
        {QStringLiteral("edit.paste"), {"paste", QWebEnginePage::Paste}},
        {QStringLiteral("edit.selectAll"), {"selectAll", QWebEnginePage::SelectAll}},
    };
    // Clipboard and undo keys go to the focus widget. Plain text and line edits, including
    // subclasses, get the slot invoked by name. Otherwise the parent chain is searched for a web
    // view. Example: focus inside the preview's page finds the QWebEngineView and triggers its
    // page action. Any other focus widget gets nothing.
    if (const auto edit = edits.constFind(key); edit != edits.constEnd()) {
        QWidget *target = window->focusWidget();
        if (qobject_cast<QPlainTextEdit *>(target) || qobject_cast<QLineEdit *>(target)) {
            QMetaObject::invokeMethod(target, edit->slot);
            return;
        }
        for (QWidget *w = target; w; w = w->parentWidget()) {
            if (auto *web = qobject_cast<QWebEngineView *>(w)) {
                web->triggerPageAction(edit->webAction);
                return;
            }
        }
        return;
    }
    using Finder = VeltoTextView::TextFinderAction;
    static const QHash<QString, Finder> finds {
        {QStringLiteral("edit.find"), Finder::showFindInterface},
        {QStringLiteral("edit.findNext"), Finder::nextMatch},
        {QStringLiteral("edit.findPrevious"), Finder::previousMatch},
        {QStringLiteral("edit.replace"), Finder::showReplaceInterface},
    };
    // The find keys always go to the main editor's text view, whichever widget has focus.
    if (const auto find = finds.constFind(key); find != finds.constEnd())
        window->content()->editorView()->editor()->textView()->performTextFinderAction(*find);
}

// ---- settings, about, legal

void VeltoApp::showAbout()
{
    const QVariantMap info = AboutView::applicationInfo();
    auto *about = new AboutView(AboutView::stringOrDash(info, QStringLiteral("version")),
                                AboutView::stringOrDash(info, QStringLiteral("build")));
    about->setAttribute(Qt::WA_DeleteOnClose);
    centreOnScreen(about);
    about->show();
    about->raise();
    about->activateWindow();
}

SettingsView *VeltoApp::settingsWindow()
{
    // Created once, on first use. The QPointer becomes null only when the window is deleted, which
    // makes the next call build it again.
    if (!m_settingsWindow) {
        SettingsView::Services services {m_services.settings, m_services.aiSettings,
                                         m_services.debugServer, m_services.syncAdapter,
                                         m_services.makeSyncSettings};
        services.clock = m_services.clock.get();
        m_settingsWindow
            = new SettingsView(SettingsView::defaultFonts(), *m_services.navigation, services);
        centreOnScreen(m_settingsWindow);
    }
    return m_settingsWindow;
}

void VeltoApp::openSettings()
{
    SettingsView *window = settingsWindow();
    window->show();
    // Clearing the minimised flag after show() brings back a window that was minimised. raise and
    // activate then put it in front.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void VeltoApp::openSettings(SettingsTab tab)
{
    m_services.navigation->setSelectedTab(tab);
    openSettings();
}

void VeltoApp::setActiveLegalInfo(std::optional<LegalInfoType> type)
{
    // The signal is emitted only on a real change, so equal values emit nothing.
    if (m_activeLegalInfo == type)
        return;
    m_activeLegalInfo = type;
    emit activeLegalInfoChanged();
}

void VeltoApp::showLegalInfo(LegalInfoType type)
{
    // One legal text at a time, over the window it was asked for.
    if (m_legalWindow) {
        // The old dialog is disconnected before it closes, so its finished signal does not reset
        // the active type after the new type is set below.
        m_legalWindow->disconnect(this);
        m_legalWindow->close();
    }
    setActiveLegalInfo(type);
    QWidget *parent = focusedWindow();
    if (!parent && !mainWindows().isEmpty())
        parent = mainWindows().constFirst();
    auto *dialog = new LegalInfoView(type, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to its main window when there is one; without any main window it blocks the whole
    // application.
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    connect(dialog, &QDialog::finished, this, [this] { setActiveLegalInfo(std::nullopt); });
    m_legalWindow = dialog;
    dialog->open();
}

void VeltoApp::presentLegalAcceptance(MainWindow &window)
{
    auto *dialog = new LegalAcceptanceView(
        *m_services.defaults,
        [this] {
            // Accepted in one window: the question goes away in every window.
            for (const auto &open : QList(m_acceptanceDialogs)) {
                if (open)
                    open->dismiss();
            }
            m_acceptanceDialogs.clear();
        },
        [this] { requestQuit(); }, &window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // Each main window gets its own dialog. The list lets one acceptance dismiss all of them and
    // lets a quit clear them away.
    m_acceptanceDialogs.append(dialog);
    dialog->open();
}

QList<LegalAcceptanceView *> VeltoApp::legalAcceptanceDialogs() const
{
    return stillOpen(m_acceptanceDialogs);
}

void VeltoApp::setLegalAcceptancePresenter(std::function<void(MainWindow &)> presenter)
{
    m_legalPresenter = std::move(presenter);
}

bool VeltoApp::hasAcceptedLegal() const
{
    // False until the key has been stored as true in the defaults.
    return m_services.defaults->boolValue(hasAcceptedLegalKey);
}

// ---- quitting

QCoro::Task<bool> VeltoApp::confirmUnsavedChanges()
{
    // A file removed (or changed) behind a window's back makes its document one to ask about.
    for (MainWindow *window : mainWindows())
        window->workspace().checkFileOnDisk();
    // Windows are asked in the order they were opened. The copy and the QPointer checks cover
    // windows closed while a dialog or save is awaited. Example: with three windows where only the
    // second is modified, Discard moves on and the result is true; Cancel stops at once with
    // false.
    for (const QPointer<MainWindow> &window : QList(m_windows)) {
        if (!window || !window->workspace().isModified())
            continue;
        // Bring the window up so the user sees which document is meant.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
        WorkspaceState &ws = window->workspace();
        const auto file = ws.selectedFileURL();
        const QString name
            = file ? file->fileName() : L10n::text(QStringLiteral("unsaved.untitled"));
        const auto choice = co_await ShellDialogs::askAboutUnsavedChanges(window, name);
        if (choice == ShellDialogs::UnsavedChoice::cancel || !window)
            co_return false;
        if (choice == ShellDialogs::UnsavedChoice::discard)
            continue;
        // Save: an untitled document waits for its panel; a failure has been shown (with the
        // offer to save elsewhere) and keeps the program running.
        auto saving = ws.save();
        const bool saved = co_await saving;
        // A failed save, a closed window, or a document still modified after saving, for example
        // an untitled one whose panel was dismissed, keeps the program running.
        if (!saved || !window || window->workspace().isModified())
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> VeltoApp::requestQuit()
{
    // One question round at a time: a second Ctrl+Q while asking does nothing.
    if (m_askingToQuit || m_quitting)
        co_return false;
    m_askingToQuit = true;
    QPointer<VeltoApp> self(this);
    const bool confirmed = co_await confirmUnsavedChanges();
    // The app may be destroyed during the question, so nothing of it is touched after that.
    if (!self)
        co_return false;
    m_askingToQuit = false;
    if (!confirmed)
        co_return false;
    m_quitting = true;
    // setClosesForReal(true) lets each main window accept its close event during the quit, where
    // otherwise it would minimise.
    for (MainWindow *w : mainWindows())
        w->setClosesForReal(true);
    // The acceptance question refuses to be closed; left open it would refuse the quit too.
    for (const auto &open : QList(m_acceptanceDialogs)) {
        if (open)
            open->dismiss();
    }
    m_acceptanceDialogs.clear();
    m_terminate();
    co_return true;
}

void VeltoApp::quitRefused()
{
    // Still running: a window refused its close event. The next quit must be able to try again,
    // and closing a main window minimises it again.
    m_quitting = false;
    for (MainWindow *w : mainWindows())
        w->setClosesForReal(false);
}

void VeltoApp::commitData(QSessionManager &manager)
{
    // The session manager's permission to interact is passed as a callback, so endSession asks for
    // it only when some document is modified.
    const SessionEnd end = endSession([&manager] { return manager.allowsInteraction(); });
    // Cancel before the interaction ends: the answer to the session manager goes with it.
    if (end == SessionEnd::cancel)
        manager.cancel();
    manager.release();
}

VeltoApp::SessionEnd VeltoApp::endSession(const std::function<bool()> &allowsInteraction)
{
    for (MainWindow *w : mainWindows())
        w->workspace().checkFileOnDisk();
    bool anyModified = false;
    for (MainWindow *w : mainWindows())
        anyModified = anyModified || w->workspace().isModified();
    // A quit question already up answers for the session too; without a word from the user
    // (no interaction allowed), unsaved text is kept: the windows stay, refusing to close.
    if (anyModified && (m_askingToQuit || !allowsInteraction()))
        return SessionEnd::cancel;
    if (anyModified) {
        // The session manager waits for the answer inside this call.
        m_askingToQuit = true;
        // QCoro::waitFor keeps the event loop running here until the question task ends. The
        // session manager needs its answer before commitData returns.
        const bool confirmed = QCoro::waitFor(confirmUnsavedChanges());
        m_askingToQuit = false;
        if (!confirmed)
            return SessionEnd::cancel;
    }
    // The windows close when the session manager ends the program. Should the session go on
    // instead (another program cancelled the shutdown), the next change of a text makes them
    // keep their text again.
    for (MainWindow *w : mainWindows()) {
        w->setClosesForReal(true);
        // The single-shot connection re-arms the refusal on the window's first text change after
        // this. It fires once per window and then disconnects.
        connect(
            &w->workspace(), &WorkspaceState::textChanged, w, [w] { w->setClosesForReal(false); },
            Qt::SingleShotConnection);
    }
    return SessionEnd::proceed;
}
