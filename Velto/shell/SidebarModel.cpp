/*
 * Turns the file history and the workspace's open folder into one flat list of rows for a list
 * view. Each history group gets a disabled header followed by its entries. Under the expanded
 * folder entry come all nodes of the workspace file tree, indented by depth. The whole list is
 * rebuilt from scratch whenever the history or the workspace's folder, tree or selected file
 * changes, and rebuilt() is emitted afterwards. activate() acts on a clicked row, while the view
 * reads the look of each row straight from the row fields.
 */
#include "Velto/shell/SidebarModel.h"

#include "Velto/model/HistoryStore.h"
#include "Velto/model/WorkspaceState.h"
#include "core/model/SessionRestore.h"
#include "platform/Detached.h"
#include "platform/Paths.h"

#include <QFileInfo>

SidebarModel::SidebarModel(WorkspaceState &workspace, HistoryStore &history, Defaults &defaults,
                           QObject *parent)
    : QAbstractListModel(parent)
    , m_workspace(workspace)
    , m_history(history)
    , m_defaults(defaults)
{
    for (auto signal : {&HistoryStore::entriesChanged, &HistoryStore::existsStatusChanged})
        connect(&history, signal, this, &SidebarModel::rebuild);
    for (auto signal : {&WorkspaceState::expandedFolderIDChanged, &WorkspaceState::fileTreeChanged,
                        &WorkspaceState::selectedFileURLChanged})
        connect(&workspace, signal, this, &SidebarModel::rebuild);
    rebuild();
}

// Depends only on the history: with no entries there are no rows at all.
bool SidebarModel::showsEmptyState() const
{
    return m_history.entries().isEmpty();
}

// Compares the lowercased text after the last dot, so Notes.MD gives doc.richtext. Unknown
// extensions, or none, give doc.
QString SidebarModel::iconName(const QString &fileName)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == u"md" || extension == u"markdown" || extension == u"mdown")
        return QStringLiteral("doc.richtext");
    if (extension == u"txt")
        return QStringLiteral("doc.text");
    if (extension == u"swift")
        return QStringLiteral("swift");
    if (extension == u"json" || extension == u"yml" || extension == u"yaml")
        return QStringLiteral("doc.badge.gearshape");
    return QStringLiteral("doc");
}

std::vector<FlatNode> SidebarModel::flatten(const QList<FileNode> &nodes, int depth)
{
    // Iterative pre-order walk: a deep tree must not exhaust the stack.
    std::vector<FlatNode> result;
    // Each frame holds a child list and the index of the next node to visit in it. The stack size
    // minus one gives the nesting level.
    std::vector<std::pair<const QList<FileNode> *, qsizetype>> stack {{&nodes, 0}};
    while (!stack.empty()) {
        auto &[list, index] = stack.back();
        if (index >= list->size()) {
            stack.pop_back();
            continue;
        }
        const FileNode &node = list->at(index++);
        // With depth 0, a top-level node is visited with one frame on the stack and gets level 0;
        // its children are visited with two frames and get level 1.
        const int level = depth + int(stack.size()) - 1;
        result.push_back({node, level});
        if (node.children)
            stack.emplace_back(&*node.children, 0);
    }
    return result;
}

void SidebarModel::rebuild()
{
    // A full reset instead of single inserts or removals, since every row is built anew.
    beginResetModel();
    m_rows.clear();
    const auto selected = m_workspace.selectedFileURL();
    const QString selectedPath = selected ? pathOf(*selected) : QString();
    const auto expandedID = m_workspace.expandedFolderID();
    const auto &exists = m_history.existsStatus();

    for (const auto &[group, entries] : m_history.groupedEntries()) {
        Row header;
        header.kind = Kind::sectionHeader;
        header.title = group.title();
        header.enabled = false;
        m_rows.push_back(header);
        for (const HistoryEntry &entry : entries) {
            Row row;
            row.kind = entry.isDirectory ? Kind::historyFolder : Kind::historyFile;
            row.title = entry.name();
            row.entryID = entry.id;
            row.isDirectory = entry.isDirectory;
            // An entry with no known status counts as missing.
            row.exists = exists.value(entry.id, false);
            // A folder entry is highlighted when it is the expanded one. A file entry is
            // highlighted when its path equals the selected file's path.
            const bool highlighted = entry.isDirectory ? expandedID == entry.id
                                                       : selected && selectedPath == entry.path;
            row.expanded = entry.isDirectory && highlighted;
            // Missing entries get a warning icon, the faintest color and reduced opacity.
            if (!row.exists) {
                row.iconName = QStringLiteral("exclamationmark.triangle.fill");
                row.warningIcon = true;
                row.foreground = Foreground::tertiary;
                row.opacity = 0.6;
            } else {
                row.iconName = entry.isDirectory
                    ? (highlighted ? QStringLiteral("folder.fill") : QStringLiteral("folder"))
                    : iconName(row.title);
                row.foreground = highlighted ? Foreground::primary : Foreground::secondary;
            }
            row.medium = highlighted;
            m_rows.push_back(row);

            if (!row.expanded)
                continue;
            // The file tree rows are inserted right below the expanded folder entry.
            for (const FlatNode &flat : flatten(m_workspace.fileTree())) {
                Row tree;
                tree.kind = Kind::treeRow;
                tree.title = flat.node.name;
                tree.url = flat.node.url;
                tree.isDirectory = flat.node.isDirectory;
                tree.iconName = flat.node.isDirectory ? QStringLiteral("folder.fill")
                                                      : iconName(flat.node.name);
                const bool isSelected = selected && *selected == flat.node.url;
                tree.foreground = isSelected ? Foreground::primary : Foreground::secondary;
                tree.medium = isSelected;
                // Folders inside the tree are disabled. flags() gives them no enabled flag, and
                // activate() ignores them.
                tree.enabled = !flat.node.isDirectory;
                // A node at depth 2 gets 2 × 16 + 8 = 40 pixels of indent.
                tree.indent = flat.depth * 16 + 8;
                m_rows.push_back(tree);
            }
        }
    }
    endResetModel();
    // Lets the view choose between the empty state and the list after every rebuild.
    emit rebuilt();
}

void SidebarModel::activate(int index)
{
    // Out-of-range indices are ignored.
    if (index < 0 || index >= int(m_rows.size()))
        return;
    // A copy, not a reference: the actions below change the workspace or the history, and their
    // signals can rebuild m_rows.
    const Row row = m_rows.at(size_t(index));
    switch (row.kind) {
    case Kind::sectionHeader:
        return;
    case Kind::historyFile:
        if (!row.exists)
            return;
        // Opens only when startAccess yields a URL for the entry.
        if (const auto url = m_history.startAccess(*row.entryID))
            runDetached(m_workspace.openChosenFile(*url), QStringLiteral("Opening a history file"));
        return;
    case Kind::historyFolder:
        if (!row.exists)
            return;
        // A click on the expanded folder collapses it; a click on any other folder entry opens
        // that folder.
        if (row.expanded)
            closeFolder();
        else
            m_workspace.openFolder(*row.entryID);
        return;
    case Kind::treeRow:
        if (!row.isDirectory)
            runDetached(m_workspace.openChosenFile(row.url),
                        QStringLiteral("Opening a folder file"));
        return;
    }
}

// Collapses the folder in the sidebar, clears the workspace's folder URL and tree, and forgets the
// folder in the saved session.
void SidebarModel::closeFolder()
{
    // The document stays open and the folder's access is not ended.
    m_workspace.setExpandedFolderID(std::nullopt);
    m_workspace.setFolderURL(std::nullopt);
    m_workspace.setFileTree({});
    SessionRestore(m_defaults).setLastFolderPath(std::nullopt);
}

bool SidebarModel::hasContextMenu(const Row &row)
{
    return row.kind == Kind::historyFile || row.kind == Kind::historyFolder;
}

void SidebarModel::removeEntry(const QUuid &entryID)
{
    // The workspace keeps what it has open, even the folder of a removed entry.
    m_history.remove(entryID);
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows.at(size_t(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.title;
    // Gives a view the row's position so it can read the row's fields from rows().
    case rowRole:
        return index.row();
    default:
        return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return Qt::NoItemFlags;
    // Rows are never selectable; they are either enabled or have no flags at all.
    return m_rows.at(size_t(index.row())).enabled ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
