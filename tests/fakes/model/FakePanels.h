/*
 * Declares a FilePanels double that holds each of its four kinds of request as a single pending
 * callback. Tests read the request logs, check the matching pending query, then resolve the
 * request through the matching answer method. Only one callback per kind is kept, so a second
 * request of a kind before its answer replaces the first.
 */
#pragma once

#include "Velto/model/FilePanels.h"

#include <QStringList>

// File panels and save questions that remember their completion until the test answers.
class FakePanels : public FilePanels
{
public:
    void chooseOpenItem(const QString &message, Completion completion) override;
    void chooseSaveLocation(const QString &proposedName, Completion completion) override;
    void askAboutOutsideChange(const QString &fileName,
                               std::function<void(OutsideChange)> answer) override;
    void reportSaveFailure(const QString &fileName, const QString &cause,
                           std::function<void(bool saveElsewhere)> answer) override;

    // True while a callback of that kind waits for an answer; the answer method empties it again.
    bool openPending() const { return bool(m_open); }
    bool savePending() const { return bool(m_save); }
    bool outsideChangePending() const { return bool(m_outsideChange); }
    bool failurePending() const { return bool(m_failure); }
    void answerOpen(std::optional<QUrl> url);
    void answerSave(std::optional<QUrl> url);
    void answerOutsideChange(OutsideChange choice);
    void answerFailure(bool saveElsewhere);

    // What the panels were asked, in order.
    QStringList messages;
    QStringList proposedNames;
    QStringList outsideChanges; // file names
    QStringList failures; // "file name: cause"

private:
    // Empty when no open request is outstanding; chooseOpenItem fills it and answerOpen empties it
    // before calling it.
    Completion m_open;
    Completion m_save;
    std::function<void(OutsideChange)> m_outsideChange;
    std::function<void(bool)> m_failure;
};
