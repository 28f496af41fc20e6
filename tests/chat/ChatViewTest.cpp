/*
 * Drives a chat panel end to end against a fake AI server, through the ChatTest fixture's shared
 * workspace (ws), server, settings, navigation and chat state. Each test first queues server
 * responses or sets a fallback, then builds a panel with makePanel, sends text or an action, and
 * waits for the reply. It then checks the bubbles, the request the server received, the apply bar
 * and how applying changed the workspace text. A send with nothing queued and no fallback would
 * get no scripted reply, so the enqueue always comes before typeAndSend.
 */
#include "ChatFixture.h"

#include "Velto/chat/GrowingTextEdit.h"
#include "Velto/chat/MessageBubble.h"
#include "Velto/editor/MarkdownTextView.h"
#include "Velto/model/AppSettings.h"
#include "platform/L10n.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

using namespace chattest;
using namespace std::chrono_literals;

namespace {

// Bubbles alternate between question and reply, so index 0 is the first question, 1 its reply and
// 3 the second reply; at() requires the index to exist.
QString bubbleText(ChatView &panel, int index)
{
    return panel.bubbles().at(index)->label()->text();
}

// The suffix a reply gets when its stream ends without the provider's end marker: a newline, then
// the localized connection-lost text inside the error brackets.
QString cutText()
{
    return QStringLiteral("\n[Fehler: ") + L10n::text(QStringLiteral("ai.error.connectionLost"))
        + u']';
}

TEST_F(ChatTest, aFullTurnWithEachProviderAndACutOne)
{
    ws->setText(QStringLiteral("# Notiz\r\nText"));
    struct Case
    {
        AIProviderType provider;
        QByteArray complete;
        QByteArray cut;
        QByteArray path;
    };
    // Each provider gets the full stream "Gu", "t." and a cut stream of "Gu" built with false;
    // veltoKI speaks the OpenAI format on the same path.
    const QList<Case> cases = {
        {AIProviderType::claude, FakeAIServer::anthropicEvents({"Gu", "t."}),
         FakeAIServer::anthropicEvents({"Gu"}, false), "/v1/messages"},
        {AIProviderType::openai, FakeAIServer::openAIEvents({"Gu", "t."}),
         FakeAIServer::openAIEvents({"Gu"}, false), "/v1/chat/completions"},
        {AIProviderType::ollama, FakeAIServer::ollamaLines({"Gu", "t."}),
         FakeAIServer::ollamaLines({"Gu"}, false), "/api/chat"},
        {AIProviderType::veltoKI, FakeAIServer::openAIEvents({"Gu", "t."}),
         FakeAIServer::openAIEvents({"Gu"}, false), "/v1/chat/completions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(AIProviderTypes::toString(c.provider).toStdString());
        use(c.provider);
        // Pieces with 1 ms gaps make the reply arrive over several reads, so the placeholder
        // bubble "..." can still be seen right after sending.
        server->enqueue(Response::ok().gap(1ms).writeInPieces(c.complete, 30));
        // Ended as a whole body, as Qt reports some dropped connections.
        server->enqueue(Response::ok().framing(Response::Framing::contentLength).write(c.cut));
        auto panel = makePanel();
        ASSERT_EQ(panel->currentWidget(), panel->conversation());

        typeAndSend(*panel, QStringLiteral("  Wie ist das?  "));
        EXPECT_TRUE(panel->inputField()->toPlainText().isEmpty());
        EXPECT_EQ(bubbleText(*panel, 1), QStringLiteral("...")) << "the reply has not begun";
        // While streaming, the send button stays enabled because it stops the reply.
        EXPECT_TRUE(panel->sendButton()->isEnabled()) << "it stops the reply";
        ASSERT_TRUE(waitForReply(*panel));
        EXPECT_EQ(bubbleText(*panel, 0), QStringLiteral("  Wie ist das?  "));
        EXPECT_EQ(bubbleText(*panel, 1), QStringLiteral("Gut."));
        EXPECT_EQ(panel->controller()->pendingResult(), QStringLiteral("Gut."));
        ASSERT_NE(panel->applyBar(), nullptr);

        const FakeAIServer::Request &request = server->requests().last();
        EXPECT_EQ(request.target, c.path);
        EXPECT_EQ(lastPrompt(),
                  QStringLiteral("  Wie ist das?  \n\n---\n")
                      + L10n::text(QStringLiteral("chat.currentDoc")) + u'\n' + ws->text());
        // Claude carries the system prompt in the top-level "system" field; the other providers
        // send it as the content of the first message.
        const QJsonValue system = c.provider == AIProviderType::claude
            ? request.json().value("system")
            : request.json().value("messages").toArray().first().toObject().value("content");
        EXPECT_EQ(system.toString(), L10n::text(QStringLiteral("action.systemPrompt")));

        // The same question again; this reply breaks off before its end marker.
        typeAndSend(*panel, QStringLiteral("Nochmal"));
        // Sending again withdraws the previous offer at once, before the new reply arrives.
        EXPECT_EQ(panel->applyBar(), nullptr);
        ASSERT_TRUE(waitForReply(*panel));
        EXPECT_EQ(bubbleText(*panel, 3), QStringLiteral("Gu") + cutText());
        EXPECT_FALSE(panel->controller()->pendingResult()) << "a broken reply is nothing to apply";
        EXPECT_EQ(panel->applyBar(), nullptr);
    }
}

TEST_F(ChatTest, theApplyBarChangesTheDocumentExactlyAsAsked)
{
    // "Eins\r\nZwei" is 10 UTF-16 units long, which is the offset the appended edit is expected
    // at.
    ws->setText(QStringLiteral("Eins\r\nZwei"));
    auto panel = makePanel();
    // EXPECT rather than ASSERT, because the lambda returns a bool and ASSERT can only return from
    // void functions.
    auto answer = [&](const QString &text) {
        server->enqueue(Response::ok().write(FakeAIServer::openAIEvents({text})));
        typeAndSend(*panel, QStringLiteral("Bitte"));
        EXPECT_TRUE(waitForReply(*panel));
        return panel->applyBar() != nullptr;
    };

    ASSERT_TRUE(answer(QStringLiteral("Drei")));
    QSignalSpy changes(ws.get(), &WorkspaceState::textChanged);
    std::optional<TextEdits> edits;
    QObject::connect(ws.get(), &WorkspaceState::textChanged,
                     [&] { edits = ws->editsSinceLastChange(); });
    panel->applyButton(QStringLiteral("chat.appendEnd"))->click();
    EXPECT_EQ(ws->text(), QStringLiteral("Eins\r\nZwei\n\nDrei"));
    EXPECT_EQ(changes.count(), 1) << "appending is one change";
    // Appending keeps the document's CR LF text untouched and adds "\n\nDrei" at offset 10,
    // removing nothing.
    EXPECT_EQ(edits, TextEdits({{10, 0, QStringLiteral("\n\nDrei")}})) << "made at the end";
    EXPECT_FALSE(panel->controller()->pendingResult());
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel->applyBar() == nullptr; }));

    ASSERT_TRUE(answer(QStringLiteral("Eins\r\nNeu\r\n")));
    panel->applyButton(QStringLiteral("chat.replaceDoc"))->click();
    EXPECT_EQ(ws->text(), QStringLiteral("Eins\r\nNeu\r\n"));
    // Only the differing part is replaced: "Eins\r\n" (6 units) is a shared prefix, the old rest
    // "Zwei\n\nDrei" (10 units) becomes "Neu\r\n", and there is no common suffix.
    EXPECT_EQ(edits, TextEdits({{6, 10, QStringLiteral("Neu\r\n")}})) << "what differs";
    ASSERT_TRUE(answer(QStringLiteral("Neu\r\n")));
    panel->applyButton(QStringLiteral("chat.replaceDoc"))->click();
    EXPECT_EQ(ws->text(), QStringLiteral("Neu\r\n"));

    // Discard leaves the document; retry asks again with the conversation so far.
    ASSERT_TRUE(answer(QStringLiteral("Weg")));
    panel->applyButton(QStringLiteral("chat.discard"))->click();
    EXPECT_EQ(ws->text(), QStringLiteral("Neu\r\n"));
    EXPECT_FALSE(panel->controller()->pendingResult());

    server->enqueue(Response::ok().write(FakeAIServer::openAIEvents({"Nochmal"})));
    // Retry answers from the conversation so far: the discarded "Weg" stays in the history, and
    // the question "Bitte" is sent again after it.
    panel->controller()->retry();
    ASSERT_TRUE(waitForReply(*panel));
    const QJsonArray sent = server->requests().last().json().value("messages").toArray();
    EXPECT_EQ(sent.first().toObject().value("content").toString(),
              L10n::text(QStringLiteral("chat.systemPrompt")));
    EXPECT_EQ(sent.last().toObject().value("content").toString(), QStringLiteral("Bitte"));
    EXPECT_EQ(sent.at(sent.size() - 2).toObject().value("content").toString(),
              QStringLiteral("Weg"));
    // Four answered turns of two messages each, plus the retried question and its reply, give 10.
    EXPECT_EQ(panel->controller()->messages().size(), 10);
    EXPECT_EQ(panel->controller()->pendingResult(), QStringLiteral("Nochmal"));
}

TEST_F(ChatTest, replacingAndAppendingAreEachOneStepTheEditorUndoes)
{
    // The editor is bound to the same workspace, so typing in it and applying from the panel
    // change one text and one undo history.
    AppSettings settings(*defaults);
    MarkdownTextView editor(*ws, settings);
    editor.show();
    QTest::keyClicks(editor.textView(), QStringLiteral("MEIN TEXT"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return ws->text() == QStringLiteral("MEIN TEXT"); }));
    auto panel = makePanel();
    // A fallback answers every request, so both passes of the loop get "Antwort" without enqueuing
    // anything.
    server->setFallback(Response::ok().write(FakeAIServer::openAIEvents({"Antwort"})));
    for (const char *button : {"chat.replaceDoc", "chat.appendEnd"}) {
        typeAndSend(*panel, QStringLiteral("Bitte"));
        ASSERT_TRUE(waitForReply(*panel) && panel->applyBar());
        panel->applyButton(QString::fromLatin1(button))->click();
        // The editor takes up the workspace change asynchronously; Ctrl+Z is pressed only once the
        // editor has an undo step and shows the new text.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return editor.textView()->document()->isUndoAvailable(); }));
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return editor.textView()->toPlainText() == ws->text();
        })) << button;
        QTest::keyClick(editor.textView(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(ws->text(), QStringLiteral("MEIN TEXT")) << button;
        // The caret is back where it was, not at the start.
        EXPECT_EQ(editor.textView()->textCursor().position(), 9) << button;
    }
}

TEST_F(ChatTest, aNewDocumentNeverCostsUnsavedText)
{
    auto panel = makePanel();
    server->setFallback(Response::ok().write(FakeAIServer::openAIEvents({"Antwort"})));
    auto offer = [&] {
        typeAndSend(*panel, QStringLiteral("Frage"));
        return waitForReply(*panel) && panel->applyBar();
    };

    // An untitled, modified document whose save panel is cancelled: nothing changes.
    ws->setText(QStringLiteral("Ungesichert"));
    ASSERT_TRUE(offer());
    panel->applyButton(QStringLiteral("chat.newDoc"))->click();
    // Choosing "new document" while untitled text is unsaved opens a save panel; answering it with
    // nullopt cancels.
    ASSERT_TRUE(testsupport::waitUntil([&] { return panels.savePending(); }));
    panels.answerSave(std::nullopt);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !ws->isSavePanelOpen(); }));
    EXPECT_EQ(ws->text(), QStringLiteral("Ungesichert"));
    EXPECT_EQ(panel->controller()->pendingResult(), QStringLiteral("Antwort"));

    // A modified file is saved first; the reply then stands as a new, unsaved document.
    ws->setSavedText(ws->text());
    ASSERT_TRUE(write(QStringLiteral("notiz.md"), "alt"));
    ASSERT_TRUE(QCoro::waitFor(ws->openFile(docURL(QStringLiteral("notiz.md")))));
    ws->setText(QStringLiteral("neu"));
    // The earlier "Antwort" is still pending, so its apply bar can be used again without a new
    // reply.
    panel->applyButton(QStringLiteral("chat.newDoc"))->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ws->text() == QStringLiteral("Antwort"); }));
    EXPECT_EQ(read(QStringLiteral("notiz.md")), QByteArray("neu"));
    EXPECT_FALSE(ws->selectedFileURL());
    EXPECT_TRUE(ws->isModified());
    EXPECT_FALSE(panel->controller()->pendingResult());

    // A file that cannot be written keeps its text and the offer.
    ws->setSavedText(ws->text());
    ASSERT_TRUE(write(QStringLiteral("weg.md"), "alt"));
    ASSERT_TRUE(QCoro::waitFor(ws->openFile(docURL(QStringLiteral("weg.md")))));
    ws->setText(QStringLiteral("wichtig"));
    // A directory at the file's path makes saving fail.
    ASSERT_TRUE(QFile::remove(docPath(QStringLiteral("weg.md"))));
    ASSERT_TRUE(QDir().mkpath(docPath(QStringLiteral("weg.md"))));
    ASSERT_TRUE(offer());
    panel->applyButton(QStringLiteral("chat.newDoc"))->click();
    // One round of events lets the failed save run its course before checking that nothing was
    // replaced.
    QCoreApplication::processEvents();
    EXPECT_EQ(ws->text(), QStringLiteral("wichtig"));
    EXPECT_EQ(ws->selectedFileURL(), docURL(QStringLiteral("weg.md")));
    EXPECT_EQ(panel->controller()->pendingResult(), QStringLiteral("Antwort"));
}

TEST_F(ChatTest, theMessageFieldGrowsToFiveLinesAndShiftReturnBreaksTheLine)
{
    auto panel = makePanel();
    panel->show();
    GrowingTextEdit *field = panel->inputField();
    const int oneLine = field->height();
    field->setFocus();
    // Seven lines typed with Shift+Return, each inserting a newline instead of sending.
    for (int i = 0; i < 7; ++i) {
        field->insertPlainText(QStringLiteral("Zeile"));
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    }
    EXPECT_EQ(panel->controller()->input(), QStringLiteral("Zeile\n").repeated(7));
    EXPECT_EQ(field->visibleLines(), GrowingTextEdit::maximumLines);
    // Growth stops at the maximum of five lines: four line spacings above the height of a single
    // line.
    EXPECT_EQ(field->height() - oneLine, 4 * field->fontMetrics().lineSpacing());
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(ChatTest, theNoticeLeadsToTheAISettingsAndTheConversationWaits)
{
    // An empty API key shows the notice instead of the conversation.
    use(AIProviderType::claude, QString());
    auto panel = makePanel();
    EXPECT_EQ(panel->currentWidget(), panel->notice());
    QSignalSpy opened(navigation.get(), &SettingsNavigation::openRequested);
    panel->openSettingsButton()->click();
    EXPECT_EQ(navigation->selectedTab(), SettingsTab::ai);
    EXPECT_EQ(opened.count(), 1);

    // The panel follows settings changes without being rebuilt: a key shows the conversation, and
    // switching to a provider with no key brings back the notice.
    aiSettings->setApiKey(QStringLiteral("k"));
    EXPECT_EQ(panel->currentWidget(), panel->conversation());
    aiSettings->setProvider(AIProviderType::openai);
    aiSettings->setApiKey(QString());
    EXPECT_EQ(panel->currentWidget(), panel->notice());
}

TEST_F(ChatTest, actionsSendTheWholeTextAMessageAnExcerpt)
{
    server->setFallback(Response::ok().write(FakeAIServer::openAIEvents({"ok"})));
    auto panel = makePanel();
    const QList<QToolButton *> &actions = panel->actionButtons();
    // Every action is disabled while the document is empty.
    ASSERT_EQ(actions.size(), 6);
    EXPECT_EQ(actions.last()->text(), QStringLiteral("TL;DR"));
    for (QToolButton *button : actions)
        EXPECT_FALSE(button->isEnabled()) << "the document is empty";

    // 4001 Characters, the last of them a flag of two surrogate pairs.
    const QString text = QString(4000, u'a') + QStringLiteral("\U0001F1E9\U0001F1EA");
    ws->setText(text);
    EXPECT_TRUE(actions.first()->isEnabled());
    actions.at(1)->click();
    EXPECT_FALSE(actions.first()->isEnabled()) << "while the reply streams";
    ASSERT_TRUE(waitForReply(*panel));
    EXPECT_EQ(lastPrompt(), AIActions::prompt(AIAction::shorten, text));
    EXPECT_EQ(bubbleText(*panel, 0), u'[' + AIActions::title(AIAction::shorten) + u']');

    typeAndSend(*panel, QStringLiteral("Und?"));
    ASSERT_TRUE(waitForReply(*panel));
    // The excerpt in a follow-up message ends after the 4000 a's, so no half of the flag's
    // surrogate pairs is sent.
    EXPECT_TRUE(lastPrompt().endsWith(u'\n' + QString(4000, u'a')));

    // Only spaces and tabs: nothing is sent and the field keeps them.
    const qsizetype sent = server->requests().size();
    typeAndSend(*panel, QStringLiteral(" \t "));
    EXPECT_EQ(panel->controller()->input(), QStringLiteral(" \t "));
    EXPECT_EQ(server->requests().size(), sent);

    // A custom instruction without a selection goes alone; its bubble shows 30 Characters.
    const QString instruction = QStringLiteral("Ein Gedicht über Käse, bitte!🧀🧀 danke");
    // The pending action is taken at once, which clears it, and with no selection the instruction
    // alone is the prompt.
    chatState->setPendingAction(PendingAIAction {QString(), AIAction::custom, instruction});
    EXPECT_FALSE(chatState->pendingAction());
    ASSERT_TRUE(waitForReply(*panel));
    EXPECT_EQ(lastPrompt(), instruction);
    // Index 4 comes after the action turn and the "Und?" turn; the blank message added nothing.
    // The title keeps 29 characters plus one cheese, counted as a single character, and cuts the
    // rest.
    EXPECT_EQ(panel->controller()->messages().at(4).content(),
              QStringLiteral("[Ein Gedicht über Käse, bitte!🧀]"));
    // With a selection but no instruction, the selection is the prompt and the bubble falls back
    // to the "[Custom]" title.
    chatState->setPendingAction(PendingAIAction {QStringLiteral("x"), AIAction::custom, {}});
    ASSERT_TRUE(waitForReply(*panel));
    EXPECT_EQ(lastPrompt(), QStringLiteral("x"));
    EXPECT_EQ(panel->controller()->messages().at(6).content(), QStringLiteral("[Custom]"));
}

} // namespace
