// The sync tab against the fake backend, offscreen.
#include "AdapterTestSupport.h"
#include "SyncTestSupport.h"

#include "Velto/sync/SyncSettingsView.h"
#include "platform/L10n.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using adaptertest::Device;
using testsupport::waitUntil;

namespace {

// The fixture's fake backend and folder come from the base. The backend URL is set before the view
// is built, so everything the view does goes to the fake backend.
struct View : synctest::Fixture
{
    Device device {u"desk"_s};
    std::unique_ptr<SyncSettingsView> view;

    View()
    {
        device.adapter->state().setBackendURL(backend.baseURLString());
        view = std::make_unique<SyncSettingsView>(*device.adapter);
        view->show();
    }

    void pairWithTheFolder() { device.pair(backend.baseURLString(), folderId, folder.token); }

    // Each widget whose object name starts with "device-" becomes one row, made by joining its
    // labels with " | ". A label without text contributes its object name instead, e.g. "ipad |
    // Tablet | 2024-05-01".
    QStringList deviceRows() const
    {
        QStringList rows;
        for (const QWidget *row :
             view->deviceSection()->findChildren<QWidget *>(QRegularExpression(u"^device-"_s))) {
            QStringList parts;
            for (const QLabel *l : row->findChildren<QLabel *>())
                parts << (l->text().isEmpty() ? l->objectName() : l->text());
            const QString text = parts.join(u" | "_s);
            rows << text;
        }
        return rows;
    }
};

} // namespace

TEST(SyncSettingsView, creatingAFolderSwitchesToThePairedLayout)
{
    View v;
    EXPECT_FALSE(v.view->showsPairedLayout());
    // The first create gets a 500. A status message appears, but the view stays in the unpaired
    // layout.
    v.backend.failNext("POST", u"^/sync/folders$"_s, 500);
    v.view->createButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !v.view->statusMessage().isEmpty(); }));
    EXPECT_FALSE(v.view->showsPairedLayout());

    // The second create goes through. With the name field empty, the default name is sent (checked
    // at 168), and the folder id the fake backend hands out is stored in the adapter's state.
    v.view->createButton()->click(); // an empty name field: the default name
    ASSERT_TRUE(waitUntil([&] { return v.view->showsPairedLayout(); }));
    ASSERT_TRUE(
        waitUntil([&] { return v.view->statusMessage() == L10n::text(u"sync.folderCreated"_s); }));
    const auto creates = v.backend.requests("POST", u"^/sync/folders$"_s);
    EXPECT_EQ(creates.back().json().value("name"_L1), u"Velto Dokumente"_s);
    EXPECT_EQ(v.device.adapter->state().folderId(), u"43"_s);
}

TEST(SyncSettingsView, theConfirmButtonWantsNineDigitsAndSendsOnlyThem)
{
    View v;
    v.pairWithTheFolder();
    ASSERT_TRUE(v.view->showsPairedLayout());
    QLineEdit *code = v.view->codeField();
    // Eight digits keep the button disabled. Nine digits with spaces enable it, because separators
    // are not counted.
    code->setText(u"12345678"_s);
    EXPECT_FALSE(v.view->confirmButton()->isEnabled());
    code->setText(u"123 456 789"_s);
    EXPECT_TRUE(v.view->confirmButton()->isEnabled());

    // The next two confirm requests are answered as confirmed.
    v.backend.respondNext("POST", u"/sync/pair/confirm$"_s, 200, {{u"status"_s, u"confirmed"_s}},
                          2);
    v.view->confirmButton()->click();
    // A successful confirm clears the field, which is the signal the request has finished.
    ASSERT_TRUE(waitUntil([&] { return code->text().isEmpty(); }));
    EXPECT_EQ(v.view->statusMessage(), L10n::text(u"sync.devicePaired"_s));
    // Twelve digits with hyphens are accepted too; only the digits are sent, as checked at 194.
    code->setText(u"1234-5678-9012"_s);
    v.view->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return code->text().isEmpty(); }));
    const auto confirms = v.backend.requests("POST", u"/sync/pair/confirm$"_s);
    ASSERT_EQ(confirms.size(), 2);
    EXPECT_EQ(confirms[0].json().value("code"_L1), u"123456789"_s);
    EXPECT_EQ(confirms[1].json().value("code"_L1), u"123456789012"_s);

    // A refused code stays in the field with the reason below it.
    code->setText(u"999999999"_s);
    v.view->confirmButton()->click();
    // This third confirm is not covered by respondNext. Per the comment above, it is refused, so
    // the code stays in the field.
    ASSERT_TRUE(waitUntil([&] { return v.backend.requestCount("POST", u"confirm$"_s) == 3; }));
    ASSERT_TRUE(
        waitUntil([&] { return v.view->statusMessage() != L10n::text(u"sync.devicePaired"_s); }));
    EXPECT_EQ(code->text(), u"999999999"_s);

    // Typing a new code clears that reason; Return confirms, but only a code long enough.
    QTest::keyClick(code, Qt::Key_Backspace);
    EXPECT_TRUE(v.view->statusMessage().isEmpty());
    QTest::keyClick(code, Qt::Key_Return);
    QTest::keyClicks(code, u"8"_s);
    QTest::keyClick(code, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !v.view->statusMessage().isEmpty(); }));
    const auto last = v.backend.requests("POST", u"/sync/pair/confirm$"_s);
    ASSERT_EQ(last.size(), 4);
    EXPECT_EQ(last[3].json().value("code"_L1), u"999999998"_s);
}

TEST(SyncSettingsView, listsTheFolderDevices)
{
    View v;
    // The view is hidden first so that showing it after respondNext is queued triggers the
    // device-list load.
    v.view->hide();
    v.pairWithTheFolder();
    v.backend.respondNext("GET", u"/devices$"_s, 200,
                          {{u"devices"_s,
                            QJsonArray {QJsonObject {{u"id"_s, 1},
                                                     {u"folder_id"_s, 42},
                                                     {u"device_name"_s, u"Tablet"_s},
                                                     {u"device_type"_s, u"ipad"_s},
                                                     {u"paired_at"_s, u"2024-05-01"_s}},
                                        QJsonObject {{u"id"_s, 2},
                                                     {u"folder_id"_s, 42},
                                                     {u"device_name"_s, u"Big one"_s},
                                                     {u"device_type"_s, u"iPad"_s}}}}});
    v.view->show(); // the list loads each time the paired layout comes on screen
    ASSERT_TRUE(waitUntil([&] { return v.view->devices().size() == 2; }));
    EXPECT_TRUE(v.view->deviceSection()->isVisibleTo(v.view.get()));
    // The second device's type "iPad" does not match the "ipad" entry and falls back to
    // desktopcomputer. It has no paired_at, so its row has no date part.
    EXPECT_EQ(v.deviceRows(),
              (QStringList {u"ipad | Tablet | 2024-05-01"_s, u"desktopcomputer | Big one"_s}));

    // A list that fails to load shows no devices and no heading.
    v.backend.failNext("GET", u"/devices$"_s, 500);
    v.view->hide();
    v.view->show();
    ASSERT_TRUE(waitUntil([&] { return v.view->devices().isEmpty(); }));
    EXPECT_FALSE(v.view->deviceSection()->isVisibleTo(v.view.get()));
    EXPECT_TRUE(v.view->statusMessage().isEmpty());
}

TEST(SyncSettingsView, disconnectingForgetsThePairingAtOnce)
{
    View v;
    v.pairWithTheFolder();
    v.device.adapter->attach(*v.device.ws);
    ASSERT_TRUE(v.device.adapter->engine());
    // The create is held back 200 ms so it is still in flight when disconnect is clicked.
    v.backend.delayNext("POST", u"^/sync/folders$"_s, 200);
    v.view->createButton()->click(); // still under way at the disconnect
    v.view->disconnectButton()->click();
    // All of these hold right after the click, without waiting. A fresh SyncState read from the
    // defaults shows the pairing is forgotten in stored settings, not just in memory.
    EXPECT_FALSE(v.view->showsPairedLayout());
    EXPECT_TRUE(v.view->statusMessage().isEmpty());
    EXPECT_FALSE(v.device.adapter->engine());
    EXPECT_FALSE(v.device.adapter->liveEngine());
    EXPECT_FALSE(SyncState(*v.device.defaults).isPaired());
    // What finishes later may set the status line again.
    ASSERT_TRUE(waitUntil([&] { return !v.view->statusMessage().isEmpty(); }));

    // A view closed while its action runs is left alone.
    v.backend.delayNext("POST", u"^/sync/folders$"_s, 100);
    v.view->createButton()->click();
    // Destroying the view mid-request must not stop the request: the backend still creates the
    // next folder.
    v.view.reset();
    ASSERT_TRUE(waitUntil([&] { return v.backend.folder(44).has_value(); }));
}
