#include "Velto/model/FilePanels.h"

#include "platform/L10n.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

// Qt has no dialog mode for "a file or a folder": a non-native dialog in directory mode that
// still lists files, and that takes any existing item as the answer.
class FileOrFolderDialog : public QFileDialog
{
public:
    FileOrFolderDialog()
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly, false);
        // One click on a file is the choice; folders keep the usual select-then-choose, so a
        // double click can still enter them.
        for (auto *view : findChildren<QAbstractItemView *>()) {
            if (view->objectName() != u"listView" && view->objectName() != u"treeView")
                continue;
            connect(view, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
                const QString path = index.data(QFileSystemModel::FilePathRole).toString();
                if (path.isEmpty() || !QFileInfo(path).isFile())
                    return;
                selectFile(path);
                QDialog::accept();
            });
        }
    }

protected:
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && QFileInfo(files.first()).isFile()) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

bool hasMarkdownSuffix(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QStringLiteral("md") || suffix == QStringLiteral("markdown");
}

// Gives every chosen name the Markdown extension before the dialog's own overwrite check runs,
// so the file that is finally written is the one the user confirmed.
class MarkdownSaveDialog : public QFileDialog
{
public:
    MarkdownSaveDialog()
    {
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setNameFilter(QStringLiteral("Markdown (*.md *.markdown)"));
        setDefaultSuffix(QStringLiteral("md"));
    }

protected:
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && !files.first().isEmpty() && !QFileInfo(files.first()).isDir()
            && !hasMarkdownSuffix(files.first()))
            selectFile(files.first() + QStringLiteral(".md"));
        QFileDialog::accept();
    }
};

void run(QFileDialog *dialog, FilePanels::Completion completion)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, completion = std::move(completion)](int result) {
                         std::optional<QUrl> chosen;
                         const QStringList files = dialog->selectedFiles();
                         if (result == QDialog::Accepted && !files.isEmpty()
                             && !files.first().isEmpty())
                             chosen = QUrl::fromLocalFile(files.first());
                         completion(chosen);
                     });
    dialog->show();
}

constexpr int questionWidth = 480;

// A warning over the window, or over the whole application without one.
QMessageBox *question(QWidget *window, const QString &titleKey, const QString &text,
                      const QString &detail)
{
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(L10n::text(titleKey));
    box->setText(text);
    box->setInformativeText(detail);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Room for a folder's path in the cause, so it is not broken after every slash.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(questionWidth, 0, QSizePolicy::Minimum), grid->rowCount(), 0,
                      1, grid->columnCount());
    return box;
}

// Shows the box; `answered` gets the button that was clicked, or none when the box went without
// one (its window closed), so every question is answered.
void ask(QMessageBox *box, std::function<void(QAbstractButton *)> answered)
{
    QObject::connect(box, &QDialog::finished, box,
                     [box, answered = std::move(answered)] { answered(box->clickedButton()); });
    box->open();
}

} // namespace

FilePanels::~FilePanels() = default;

void FilePanels::askAboutOutsideChange(const QString &, std::function<void(OutsideChange)> answer)
{
    answer(OutsideChange::cancel);
}

void FilePanels::reportSaveFailure(const QString &, const QString &,
                                   std::function<void(bool)> answer)
{
    answer(false);
}

DialogFilePanels::DialogFilePanels(std::function<QString()> startFolder, QWidget *window)
    : m_startFolder(std::move(startFolder))
    , m_window(window)
{
}

QString DialogFilePanels::startFolder() const
{
    const QString folder = m_startFolder ? m_startFolder() : QString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void DialogFilePanels::chooseOpenItem(const QString &message, Completion completion)
{
    auto *dialog = new FileOrFolderDialog;
    dialog->setWindowTitle(message);
    dialog->setDirectory(startFolder());
    run(dialog, std::move(completion));
}

void DialogFilePanels::chooseSaveLocation(const QString &proposedName, Completion completion)
{
    auto *dialog = new MarkdownSaveDialog;
    dialog->setWindowTitle(L10n::text(QStringLiteral("panel.saveAs")));
    dialog->setDirectory(startFolder());
    dialog->selectFile(proposedName);
    run(dialog, std::move(completion));
}

void DialogFilePanels::askAboutOutsideChange(const QString &fileName,
                                             std::function<void(OutsideChange)> answer)
{
    QMessageBox *box = question(m_window, QStringLiteral("save.changedTitle"),
                                L10n::format(QStringLiteral("save.changed"), {fileName}),
                                L10n::text(QStringLiteral("save.changedDetail")));
    QPushButton *overwrite = box->addButton(L10n::text(QStringLiteral("save.overwrite")),
                                            QMessageBox::DestructiveRole);
    QPushButton *saveAs
        = box->addButton(L10n::text(QStringLiteral("menu.saveAs")), QMessageBox::AcceptRole);
    QPushButton *cancel
        = box->addButton(L10n::text(QStringLiteral("unsaved.cancel")), QMessageBox::RejectRole);
    // Nothing is lost by a key pressed out of habit.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    ask(box, [overwrite, saveAs, answer = std::move(answer)](QAbstractButton *clicked) {
        answer(clicked == overwrite    ? OutsideChange::overwrite
                   : clicked == saveAs ? OutsideChange::saveAs
                                       : OutsideChange::cancel);
    });
}

void DialogFilePanels::reportSaveFailure(const QString &fileName, const QString &cause,
                                         std::function<void(bool saveElsewhere)> answer)
{
    QMessageBox *box = question(m_window, QStringLiteral("save.failedTitle"),
                                L10n::format(QStringLiteral("save.failed"), {fileName}),
                                cause + QStringLiteral("\n\n")
                                    + L10n::text(QStringLiteral("save.failedDetail")));
    QPushButton *saveAs
        = box->addButton(L10n::text(QStringLiteral("menu.saveAs")), QMessageBox::AcceptRole);
    QPushButton *close = box->addButton(QMessageBox::Ok);
    box->setDefaultButton(saveAs);
    box->setEscapeButton(close);
    ask(box, [saveAs, answer = std::move(answer)](QAbstractButton *clicked) {
        answer(clicked == saveAs);
    });
}
