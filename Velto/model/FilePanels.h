#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

// The open and save panels the document operations ask, and their questions around a save. All
// return at once; the completion runs later on the main thread with the user's answer (for the
// panels the chosen location, or nothing when the user cancelled). Tests put a fake in their
// place that answers when the test says so.
class FilePanels
{
public:
    using Completion = std::function<void(std::optional<QUrl>)>;

    virtual ~FilePanels();

    // A file or a folder, one item.
    virtual void chooseOpenItem(const QString &message, Completion completion) = 0;
    // A location for a Markdown file; the chosen name carries the Markdown extension.
    virtual void chooseSaveLocation(const QString &proposedName, Completion completion) = 0;

    // Another program changed (or replaced) the document's file since it was read or written:
    // write over it, save the document under another name, or leave it (cancel). Without a
    // window to ask in (the default), nothing is written over.
    enum class OutsideChange { overwrite, saveAs, cancel };
    virtual void askAboutOutsideChange(const QString &fileName,
                                       std::function<void(OutsideChange)> answer);
    // The document could not be saved, for the cause given; answers true when the user wants
    // to save it under another name instead (the default: nobody to tell, so no).
    virtual void reportSaveFailure(const QString &fileName, const QString &cause,
                                   std::function<void(bool saveElsewhere)> answer);
};

// Window-independent, non-modal file dialogs. They open in the folder that startFolder names
// when they appear (the home folder without one). In the open dialog a single click on a file
// chooses it; a folder is chosen with the button, and a double click enters it. The questions
// are message boxes, modal over the given window (over the application without one).
class DialogFilePanels : public FilePanels
{
public:
    DialogFilePanels() = default;
    explicit DialogFilePanels(std::function<QString()> startFolder, QWidget *window = nullptr);

    void chooseOpenItem(const QString &message, Completion completion) override;
    void chooseSaveLocation(const QString &proposedName, Completion completion) override;
    void askAboutOutsideChange(const QString &fileName,
                               std::function<void(OutsideChange)> answer) override;
    void reportSaveFailure(const QString &fileName, const QString &cause,
                           std::function<void(bool saveElsewhere)> answer) override;

private:
    QString startFolder() const;

    std::function<QString()> m_startFolder;
    QPointer<QWidget> m_window;
};
