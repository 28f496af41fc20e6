#include "QStringPrinter.h"
#include "WebTestSupport.h"
#include "support/TestSupport.h"

#include "Velto/preview/Export.h"
#include "Velto/preview/PreviewPage.h"
#include "Velto/preview/PreviewView.h"
#include "core/markdown/MarkdownPageBuilder.h"
#include "fakes/http/LoopbackHttpServer.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// A document whose raw HTML tries every way of running code or reaching a server: each payload
// marks the page and asks a loopback server for a picture (which the pages may load) and a fetch.
// Mathematics, code, a diagram and harmless raw HTML come with it.
struct DocumentPolicyWebTest : ::testing::Test
{
    LoopbackHttpServer server;
    QList<QByteArray> requests;
    QStringList console;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server,
                         [this](const LoopbackHttpRequest &request, QTcpSocket *socket) {
                             requests << request.target;
                             socket->write(LoopbackHttpServer::head(204, {}));
                             server.close(socket);
                         });
    }

    QString document() const
    {
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
        auto code = [&](const char *name) {
            return QStringLiteral("window.top.__ran=(window.top.__ran||'')+'%2 ';"
                                  "new Image().src='%1/%2';fetch('%1/%2-fetch')")
                .arg(base, QLatin1String(name));
        };
        QString text = QStringLiteral("# Payloads\n\nInline $E=mc^2$.\n\n```cpp\nint x = 1;\n```"
                                      "\n\n```mermaid\ngraph TD\n  A-->B\n```\n\n");
        text += QStringLiteral("<img src=\"x\" onerror=\"%1\">\n\n").arg(code("img"));
        text += QStringLiteral("<details open ontoggle=\"%1\"><summary>Mehr</summary>Inhalt"
                               "</details>\n\n")
                    .arg(code("details"));
        text += QStringLiteral("<iframe srcdoc=\"<script>%1</script>\"></iframe>\n\n")
                    .arg(code("srcdoc"));
        text += QStringLiteral("<svg onload=\"%1\"></svg>\n\n").arg(code("svg"));
        text += QStringLiteral("<script>%1</script>\n\n").arg(code("script"));
        text
            += QStringLiteral("<a id=\"js\" href=\"javascript:%1\">Link</a>\n\n").arg(code("href"));
        text += QStringLiteral("<form id=\"form\" action=\"%1/form\" method=\"post\"><input "
                               "name=\"q\" value=\"x\"><button>Senden</button></form>\n\n")
                    .arg(base);
        text += QStringLiteral("<meta http-equiv=\"refresh\" content=\"0; url=%1/refresh\">\n\n")
                    .arg(base);
        text += QStringLiteral("<object data=\"%1/object\"></object>\n\n").arg(base);
        text += QStringLiteral("<div style=\"color: rgb(1, 2, 3)\">Text <kbd>Strg</kbd> "
                               "x<sup>2</sup></div>\n");
        return text;
    }

    // The refusals the page printed: each is a payload's attempt that ran nothing.
    int refusals(const QString &what) const
    {
        return int(console.filter(QStringLiteral("Refused to ") + what).size());
    }
    void listenTo(QWebEnginePage *page)
    {
        QObject::connect(static_cast<PreviewPage *>(page), &PreviewPage::consoleError, &server,
                         [this](const QString &message) { console << message; });
    }

    // Everything of the document renders; none of its code ran and nothing left the page.
    void expectRenderedAndInert(QWebEnginePage *page)
    {
        auto js = [&](const QString &script) { return webtest::evaluate(page, script); };
        EXPECT_TRUE(webtest::waitForTrue(
            page, QStringLiteral("document.querySelectorAll('.mermaid svg').length > 0")));
        EXPECT_GT(js(QStringLiteral("document.querySelectorAll('.katex').length")).toInt(), 0);
        EXPECT_GT(js(QStringLiteral("document.querySelectorAll('code.hljs').length")).toInt(), 0);
        EXPECT_EQ(js(QStringLiteral("document.querySelector('details').open")), QVariant(true));
        EXPECT_EQ(js(QStringLiteral("getComputedStyle(document.querySelector('kbd').parentNode)"
                                    ".color"))
                      .toString(),
                  QStringLiteral("rgb(1, 2, 3)"));
        EXPECT_EQ(
            js(QStringLiteral("document.querySelectorAll('sup, iframe, form').length")).toInt(), 3);
        EXPECT_FALSE(js(QStringLiteral("window.__ran")).isValid());
        EXPECT_TRUE(js(QStringLiteral("location.protocol")).toString().startsWith(u"velto-page"));
        EXPECT_TRUE(requests.isEmpty()) << requests.join(' ').toStdString();
    }
};

TEST_F(DocumentPolicyWebTest, thePreviewRendersTheRawHTMLButRunsAndSendsNothingOfIt)
{
    PreviewView view(document(), webtest::sources(), webtest::pageHandler());
    listenTo(view.page());
    QSignalSpy loads(view.page(), &QWebEnginePage::loadFinished);
    view.show();
    auto settled = [&] {
        return testsupport::waitUntil(
            [&] { return view.controller().jsReady() && !view.controller().swapInFlight(); }, 60s);
    };
    ASSERT_TRUE(settled());
    // The first page and the first update each tried the picture's, the details' and the
    // drawing's handlers, and the refresh, which was refused as a navigation.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return refusals(QStringLiteral("execute inline event handler")) >= 6 && loads.size() >= 2;
    }));
    EXPECT_TRUE(refusals(QStringLiteral("load plugin data")) >= 1);
    EXPECT_EQ(loads.first().first(), QVariant(true));
    for (int i = 1; i < loads.size(); ++i)
        EXPECT_EQ(loads.at(i).first(), QVariant(false));

    // The reader clicks the link and sends the form.
    webtest::evaluate(view.page(),
                      QStringLiteral("document.getElementById('js').click();"
                                     "document.getElementById('form').requestSubmit();"));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return refusals(QStringLiteral("run the JavaScript URL")) == 1
            && refusals(QStringLiteral("send form data")) == 1;
    }));
    expectRenderedAndInert(view.page());

    // The payloads put in by a later update, block by block, are as inert.
    view.setMarkdown(QStringLiteral("x"));
    ASSERT_TRUE(settled());
    const int before = refusals(QStringLiteral("execute inline event handler"));
    view.setMarkdown(document());
    ASSERT_TRUE(settled());
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return refusals(QStringLiteral("execute inline event handler")) >= before + 3; }));
    expectRenderedAndInert(view.page());

    // A refresh to the page itself would load the first text again, without the libraries.
    webtest::evaluate(view.page(), QStringLiteral("window.__kept = 1"));
    const qsizetype refused = loads.size();
    view.setMarkdown(QStringLiteral("<meta http-equiv=\"refresh\" content=\"0\">\n\nStill $x$\n"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.size() > refused; }));
    EXPECT_EQ(loads.last().first(), QVariant(false));
    EXPECT_EQ(webtest::evaluate(view.page(), QStringLiteral("window.__kept")).toInt(), 1);
    EXPECT_EQ(webtest::evaluate(view.page(),
                                QStringLiteral("document.querySelectorAll('.katex')"
                                               ".length"))
                  .toInt(),
              1);
}

TEST_F(DocumentPolicyWebTest, thePDFPageRunsOnlyItsOwnScripts)
{
    QList<std::function<void()>> settles;
    ExportEnvironment env;
    env.chooseFile = [](const ExportEnvironment::FileRequest &,
                        std::function<void(const QString &)> done) { done(QString()); };
    env.delay = [&settles](int, QObject *, std::function<void()> fn) { settles << fn; };
    env.renderPDFPage = [](const QString &md) { return Export::pdfPage(webtest::pages(), md); };
    env.previewScripts = [] { return webtest::libraries(); };
    env.pdfPostRender = [] { return webtest::pages().pdfPostRender(); };
    env.pageHandler = &webtest::pageHandler();

    QPointer<PDFDelegate> delegate = Export::exportPDF(document(), env);
    QWebEnginePage *page = delegate->retainedWebView->page();
    listenTo(page);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !settles.isEmpty() || !delegate; }, 60s));
    ASSERT_TRUE(delegate);
    // The page's own scripts ran as it loaded (the libraries and its post-render script are
    // hashed in its policy); of the inline scripts only the document's two were refused.
    EXPECT_EQ(refusals(QStringLiteral("execute inline script")), 2);
    EXPECT_GE(refusals(QStringLiteral("execute inline event handler")), 3);
    expectRenderedAndInert(page);
    settles.takeFirst()();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !delegate; }, 60s));
    EXPECT_TRUE(requests.isEmpty());
}

} // namespace
