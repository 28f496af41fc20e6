/*
 * Builds a window's main content. It fills in any shell services the caller left out, creates the
 * window's WorkspaceState, and lays out the sidebar and the editor side by side in a splitter.
 * Workspace signals (text, cursor, opened file, saved file) are forwarded to the sync adapter. The
 * cursor position is stored when the app quits or stops being active. start() must be called for
 * the window: the first call restores the session and starts the local API, and later calls only
 * hand the API and the sync adapter back to this workspace if another window took them.
 */
#include "Velto/shell/ContentView.h"

#include "Velto/api/DebugServer.h"
#include "Velto/editor/MarkdownTextView.h"
#include "Velto/model/AppSettings.h"
#include "Velto/model/FilePanels.h"
#include "Velto/model/HistoryStore.h"
#include "Velto/model/WorkspaceState.h"
#include "Velto/preview/PreviewServices.h"
#include "Velto/preview/PreviewView.h"
#include "Velto/shell/EditorView.h"
#include "Velto/shell/ShellDialogs.h"
#include "Velto/shell/SidebarView.h"
#include "Velto/sync/MacSyncAdapter.h"
#include "Velto/sync/SyncSettingsView.h"
#include "core/ai/AISettings.h"
#include "core/sync/SyncState.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Detached.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QSplitter>

// Returns a copy with defaults filled in: a new Clock, a SyncSettingsView factory and a preview
// factory. Every other listed service must already be set; only debug builds check this.
ShellServices ShellServices::resolved() const
{
    ShellServices s = *this;
    if (!s.clock)
        s.clock = std::make_shared<Clock>();
    Q_ASSERT(s.settings && s.history && s.debugServer && s.syncAdapter && s.defaults && s.aiSettings
             && s.navigation);
    if (!s.makeSyncSettings) {
        s.makeSyncSettings = [](MacSyncAdapter &adapter, QWidget *parent) {
            return new SyncSettingsView(adapter, parent);
        };
    }
    if (!s.makePreview) {
        // The one place where a window's preview meets the local API: the API inspects the
        // preview of the window created last.
        s.makePreview
            = [settings = s.settings, api = s.debugServer, clock = s.clock,
               preview = s.previewServices()](WorkspaceState &workspace, QWidget *parent) {
                  auto *view = new PreviewView(workspace, *settings, preview, parent);
                  api->setWebView(view);
                  // The callback lets the editor scroll the preview to a given source line.
                  return PreviewPane {view, [view](int line) { view->setVisibleSourceLine(line); }};
              };
    }
    return s;
}

// Needs a clock as well as the page services, so call it on a resolved copy, as resolved() does
// after setting the clock.
PreviewServices ShellServices::previewServices() const
{
    Q_ASSERT(clock && pages && pageHandler);
    return {*clock, *pages, *pageHandler};
}

ContentView::ContentView(const ShellServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services.resolved())
{
    // Without supplied panels the view owns a DialogFilePanels in m_ownPanels, so the panels live
    // exactly as long as the view.
    if (!m_services.panels) {
        // Asked when a dialog opens, while the window is there.
        m_ownPanels = std::make_unique<DialogFilePanels>(
            [this] { return ShellDialogs::startFolder(*m_workspace); }, this);
        m_services.panels = m_ownPanels.get();
    }
    // Created before the sidebar and the editor, which both take the workspace by reference.
    m_workspace = new WorkspaceState(
        {m_services.history, m_services.defaults, m_services.panels, m_services.clock.get()}, this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Neither pane can be dragged down to zero width.
    m_splitter->setChildrenCollapsible(false);
    m_sidebar
        = new SidebarView(*m_workspace, *m_services.history, *m_services.defaults, m_splitter);
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_sidebar->setMaximumWidth(sidebarMaximumWidth);
    m_editorView
        = new EditorView(*m_workspace,
                         {m_services.settings, m_services.defaults, m_services.syncAdapter,
                          m_services.makePreview, m_services.makeChatView, m_services.aiSettings},
                         m_splitter);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_editorView);
    // Only the editor grows with the window. The first split assumes a total width of 1100 pixels
    // and gives the editor whatever the sidebar's ideal width leaves.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({sidebarIdealWidth, 1100 - sidebarIdealWidth});
    layout->addWidget(m_splitter);

    connect(m_services.settings, &AppSettings::isFocusModeChanged, this,
            &ContentView::applyFocusMode);
    // Applied once here so the first layout matches the stored setting, not only later changes.
    applyFocusMode();
    connectSyncHooks();
    // Typing goes to the document: the editor takes the keyboard when the window starts and
    // whenever another file opens (after the open panel has handed focus back).
    connect(m_workspace, &WorkspaceState::selectedFileURLChanged, this, &ContentView::focusEditor,
            Qt::QueuedConnection);

    // The position is stored before quitting and again each time the app leaves the active state.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ContentView::saveCursorPosition);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive)
                    saveCursorPosition();
            });
}

ContentView::~ContentView() = default;

void ContentView::applyFocusMode()
{
    const bool focus = m_services.settings->isFocusMode();
    m_sidebar->setVisible(!focus);
    m_editorView->setFocusMode(focus);
}

void ContentView::connectSyncHooks()
{
    // The lambdas hold raw pointers. Their connections end with this view, so the adapter must
    // outlive the view.
    MacSyncAdapter *sync = m_services.syncAdapter;
    WorkspaceState *ws = m_workspace;
    connect(ws, &WorkspaceState::textChanged, this, [sync] { sync->workspaceTextChanged(); });
    connect(ws, &WorkspaceState::selectedFileURLChanged, this, [sync] {
        const auto path = sync->relativePathOfOpenFile();
        // Skipped when the open file has no relative path, or an empty one.
        if (path && !path->isEmpty())
            runDetached(sync->openFileChanged(*path), QStringLiteral("Sync of the opened file"));
    });
    connect(ws, &WorkspaceState::cursorPositionChanged, this,
            [sync] { sync->sendCursorPosition(); });
    connect(ws, &WorkspaceState::fileSaved, this, [sync](const QUrl &url) {
        // Saved files are uploaded only while the adapter is paired; otherwise the save is not
        // passed on.
        if (sync->state().isPaired())
            runDetached(sync->uploadFile(url), QStringLiteral("Upload of the saved file"));
    });
}

void ContentView::start()
{
    DebugServer *api = m_services.debugServer;
    MacSyncAdapter *sync = m_services.syncAdapter;
    if (m_started) {
        // Shown again (restored from the taskbar): serve this window again if another took
        // over meanwhile, without reopening anything.
        if (api->workspace() != m_workspace)
            api->setWorkspace(m_workspace);
        if (sync->workspace() != m_workspace)
            sync->attach(*m_workspace);
        return;
    }
    // First start only: focus the editor, resolve the history, restore the session, then give the
    // workspace to the API before starting it, and attach sync last.
    m_started = true;
    focusEditor();
    m_services.history->resolveAll();
    m_workspace->restoreSession();
    api->setWorkspace(m_workspace);
    api->start();
    sync->attach(*m_workspace);
}

void ContentView::focusEditor()
{
    // Used both at start and through the queued selectedFileURLChanged connection, so the focus
    // reason is the generic programmatic one.
    m_editorView->editor()->setFocus(Qt::OtherFocusReason);
}

void ContentView::saveCursorPosition()
{
    m_workspace->saveCursorPosition();
}
