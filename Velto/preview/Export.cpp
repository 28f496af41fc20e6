/*
 * Exports a document as HTML or as PDF. HTML is rendered at once and written when the save panel
 * names a file. A PDF is driven by PDFDelegate: exportPDF publishes the page through the page
 * handler and loads it in a hidden web view, and pageLoaded starts loadNextScript. That runs each
 * preview script in turn, then the post-render script, then waits pdfSettleMilliseconds before
 * onReady calls createPDF, whose printToPdf result goes to savePDF. Each asynchronous step holds
 * the delegate and view through QPointer and stops when they are gone.
 */
#include "Velto/preview/Export.h"

#include "Velto/preview/PageSchemeHandler.h"
#include "Velto/preview/PreviewPage.h"
#include "core/markdown/MarkdownPageBuilder.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QSaveFile>
#include <QWebEngineScript>
#include <QWebEngineView>

void Export::exportHTML(const QString &text, const ExportEnvironment &env)
{
    // Encoded before the panel opens, so the callback holds only the bytes, not the text or the
    // environment.
    const QByteArray page = env.renderExportPage(text).toUtf8();
    env.chooseFile(
        {QStringLiteral("HTML (*.html)"), QStringLiteral("export.html"), QStringLiteral("html")},
        [page](const QString &path) {
            if (!path.isEmpty())
                writeFile(path, page);
        });
}

PDFDelegate *Export::exportPDF(const QString &text, const ExportEnvironment &env)
{
    const QByteArray page = env.renderPDFPage(text).toUtf8();
    // Parented to the application rather than a window, so the export outlives the window it came
    // from; finish() deletes it.
    auto *delegate = new PDFDelegate(env, QCoreApplication::instance());

    // Never shown on screen, but laid out at this size: Mermaid measures its containers.
    auto *webView = new QWebEngineView;
    webView->setAttribute(Qt::WA_DontShowOnScreen);
    webView->setAttribute(Qt::WA_ShowWithoutActivating);
    auto *webPage = new PreviewPage(webView);
    webPage->openExternal = nullptr;
    webView->setPage(webPage);
    webView->resize(800, 600);
    webView->show();
    delegate->retainedWebView = webView;

    // Weak pointers, because the view or delegate may be gone when the settle delay ends;
    // createPDF finishes on a missing view.
    QPointer<QWebEngineView> view(webView);
    QPointer<PDFDelegate> guard(delegate);
    delegate->onReady = [view, guard] {
        if (guard)
            Export::createPDF(view, guard);
    };
    // With the delegate as context, the connection ends with it; pageLoaded acts on the first load
    // only.
    QObject::connect(webPage, &QWebEnginePage::loadFinished, delegate,
                     [delegate](bool ok) { delegate->pageLoaded(ok); });

    Q_ASSERT(env.pageHandler);
    const QUrl url = env.pageHandler->publish(page, env.documentFolder);
    delegate->setPublishedUrl(url);
    webPage->loadPublished(url);
    return delegate;
}

QString Export::pdfPage(const MarkdownPageBuilder &pages, const QString &markdown)
{
    return PreviewPage::withPolicy(pages.renderExportPage(markdown),
                                   PreviewPage::documentPolicy(pages.exportScriptSources()));
}

void Export::createPDF(QWebEngineView *webView, PDFDelegate *delegate)
{
    if (!webView) {
        qCInfo(logExport).noquote()
            << QStringLiteral("[Export] PDF error: the export view is gone");
        delegate->finish();
        return;
    }
    QPointer<PDFDelegate> guard(delegate);
    // A4 portrait with zero margins; the bytes arrive later, and the guard drops them if the
    // delegate was finished meanwhile.
    webView->page()->printToPdf(
        [guard](const QByteArray &pdf) {
            if (guard)
                Export::savePDF(pdf, guard);
        },
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
}

void Export::savePDF(const QByteArray &pdf, PDFDelegate *delegate)
{
    // Copied before finish(), which schedules the delegate, and the environment it holds, for
    // deletion.
    const ExportEnvironment env = delegate->environment();
    // Releases the off-screen view before the panel opens; the delegate goes with it.
    delegate->finish();
    if (pdf.isEmpty()) {
        // The web engine reports a failed print only as empty data.
        qCInfo(logExport).noquote()
            << QStringLiteral("[Export] PDF error: the page could not be printed to PDF");
        return;
    }
    env.chooseFile(
        {QStringLiteral("PDF (*.pdf)"), QStringLiteral("export.pdf"), QStringLiteral("pdf")},
        [pdf](const QString &path) {
            if (!path.isEmpty())
                writeFile(path, pdf);
        });
}

bool Export::writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // A short write also counts as failure; cancelWriting drops the temporary file, so the target
    // keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCInfo(logExport).noquote() << QStringLiteral("[Export] write failed: ") + path
                + QStringLiteral(": ") + file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

PDFDelegate::PDFDelegate(ExportEnvironment env, QObject *parent)
    : QObject(parent)
    , m_env(std::move(env))
{
}

PDFDelegate::~PDFDelegate()
{
    // finish() clears the URL, so this withdraws only what it has not; the view is deleted now, as
    // its owner is going.
    if (!m_publishedUrl.isEmpty() && m_env.pageHandler)
        m_env.pageHandler->withdraw(m_publishedUrl);
    delete retainedWebView.data();
}

void PDFDelegate::pageLoaded(bool ok)
{
    // Once the chain has started, later loadFinished signals, failed or not, are ignored, so the
    // scripts run only once.
    if (m_chainStarted)
        return;
    if (!ok) {
        qCInfo(logExport).noquote()
            << QStringLiteral("[Export] PDF error: the export page could not be loaded");
        finish();
        return;
    }
    m_chainStarted = true;
    loadNextScript();
}

void PDFDelegate::loadNextScript()
{
    if (!retainedWebView) {
        finish();
        return;
    }
    if (!m_scriptsRead) {
        m_scripts = m_env.previewScripts ? m_env.previewScripts() : QStringList();
        m_scriptsRead = true;
    }
    QPointer<PDFDelegate> guard(this);
    QWebEnginePage *page = retainedWebView->page();
    // One script at a time, each started from the previous one's callback: with three scripts
    // jsIndex runs 0, 1, 2, and the call at 3 runs the post-render script.
    if (jsIndex < m_scripts.size()) {
        const QString script = m_scripts.at(jsIndex);
        ++jsIndex;
        // Errors are ignored: the PDF shows what could be rendered.
        page->runJavaScript(script, QWebEngineScript::MainWorld, [guard](const QVariant &) {
            if (guard)
                guard->loadNextScript();
        });
        return;
    }
    const QString postRender = m_env.pdfPostRender ? m_env.pdfPostRender() : QString();
    page->runJavaScript(postRender, QWebEngineScript::MainWorld, [guard](const QVariant &) {
        if (!guard)
            return;
        // Bound to the delegate as context; onReady is checked because finish() clears it.
        guard->m_env.delay(Export::pdfSettleMilliseconds, guard, [guard] {
            if (guard && guard->onReady)
                guard->onReady();
        });
    });
}

void PDFDelegate::finish()
{
    // Cleared after withdrawing, so the destructor does not withdraw it a second time.
    if (!m_publishedUrl.isEmpty()) {
        if (m_env.pageHandler)
            m_env.pageHandler->withdraw(m_publishedUrl);
        m_publishedUrl.clear();
    }
    if (retainedWebView)
        retainedWebView->deleteLater();
    retainedWebView = nullptr;
    // A settle callback still pending then finds no onReady and prints nothing.
    onReady = nullptr;
    emit finished();
    deleteLater();
}
