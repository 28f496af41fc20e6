/*
 * Records each panel request in a public list and parks its completion in one slot per kind until
 * the test answers. Each answer method asserts that a completion is waiting, empties the slot and
 * then calls the stored completion with the test's choice.
 */
#include "fakes/model/FakePanels.h"

#include <gtest/gtest.h>

#include <utility>

void FakePanels::chooseOpenItem(const QString &message, Completion completion)
{
    messages.append(message);
    m_open = std::move(completion);
}

void FakePanels::chooseSaveLocation(const QString &proposedName, Completion completion)
{
    proposedNames.append(proposedName);
    m_save = std::move(completion);
}

void FakePanels::answerOpen(std::optional<QUrl> url)
{
    // On failure ASSERT_TRUE returns from this method, so nothing is called and the test is marked
    // failed.
    ASSERT_TRUE(m_open);
    // std::exchange empties the slot before the call. A completion that opens another panel can
    // then store its new callback without it being wiped afterwards, and a second answer to the
    // same request fails the assertion.
    std::exchange(m_open, {})(std::move(url));
}

void FakePanels::answerSave(std::optional<QUrl> url)
{
    ASSERT_TRUE(m_save);
    std::exchange(m_save, {})(std::move(url));
}

void FakePanels::askAboutOutsideChange(const QString &fileName,
                                       std::function<void(OutsideChange)> answer)
{
    outsideChanges.append(fileName);
    m_outsideChange = std::move(answer);
}

void FakePanels::reportSaveFailure(const QString &fileName, const QString &cause,
                                   std::function<void(bool saveElsewhere)> answer)
{
    failures.append(fileName + QStringLiteral(": ") + cause);
    m_failure = std::move(answer);
}

void FakePanels::answerOutsideChange(OutsideChange choice)
{
    ASSERT_TRUE(m_outsideChange);
    std::exchange(m_outsideChange, {})(choice);
}

void FakePanels::answerFailure(bool saveElsewhere)
{
    ASSERT_TRUE(m_failure);
    std::exchange(m_failure, {})(saveElsewhere);
}
