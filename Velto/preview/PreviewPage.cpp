#include "Velto/preview/PreviewPage.h"

#include "Velto/preview/PageSchemeHandler.h"

#include <QDesktopServices>
#include <QWebEngineSettings>

namespace {
// How long after a click or key press a link navigation still counts as the user's.
constexpr qint64 userInputWindowMs = 1000;
} // namespace

PreviewPage::PreviewPage(QObject *parent)
    : QWebEnginePage(PageSchemeHandler::profile(), parent)
    , openExternal([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    harden(this);
}

void PreviewPage::harden(QWebEnginePage *page)
{
    QWebEngineSettings *s = page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

QString PreviewPage::documentPolicy(const QString &scriptSources)
{
    // default-src covers connections (fetch, XHR, WebSocket, beacons, pings), frames, objects,
    // media, workers and manifests. Styles stay inline, as KaTeX, Mermaid and raw HTML write
    // them; the KaTeX fonts come inlined as data.
    return QStringLiteral("default-src 'none'; script-src ")
        + (scriptSources.isEmpty() ? QStringLiteral("'none'") : scriptSources)
        + QStringLiteral("; style-src 'unsafe-inline'; img-src ")
        + QString::fromLatin1(PageSchemeHandler::schemeName())
        + QStringLiteral(": data: blob: http: https:; font-src data:; form-action 'none'; "
                         "base-uri 'none'");
}

QString PreviewPage::withPolicy(const QString &page, const QString &policy)
{
    // The page's own head comes before anything of the document, which cannot add to it (a
    // policy in the body counts for nothing).
    static const QString head = QStringLiteral("<head>");
    const qsizetype at = page.indexOf(head);
    if (at < 0)
        return page;
    QString out = page;
    out.insert(at + head.size(),
               QStringLiteral("\n<meta http-equiv=\"Content-Security-Policy\" content=\"")
                   + policy.toHtmlEscaped() + QStringLiteral("\">"));
    return out;
}

void PreviewPage::noteUserInput()
{
    m_sinceUserInput.start();
}

void PreviewPage::loadPublished(const QUrl &url)
{
    m_pageUrl = url;
    m_loadPending = true;
    m_inlinePending = false;
    load(url);
}

void PreviewPage::loadInline(const QString &html)
{
    m_loadPending = false;
    m_inlinePending = true;
    setHtml(html);
}

bool PreviewPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Frames of the document's raw HTML, which the policy refuses too: only its inline ones.
    if (!isMainFrame)
        return url.scheme() == QLatin1String("about");
    if (type == NavigationTypeLinkClicked) {
        // A link to a place in the same page only scrolls.
        if (url.adjusted(QUrl::RemoveFragment) == m_pageUrl.adjusted(QUrl::RemoveFragment)
            && url.hasFragment())
            return true;
        const QString scheme = url.scheme().toLower();
        const bool byUser
            = m_sinceUserInput.isValid() && m_sinceUserInput.elapsed() < userInputWindowMs;
        m_sinceUserInput.invalidate(); // at most one page in the browser per click
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && byUser
            && openExternal)
            openExternal(url);
        return false;
    }
    // The page is loaded once. A reload (context menu, a refresh the document's raw HTML asks
    // for) would bring back the first text without the libraries, which are injected only once;
    // there is no history to go back in.
    if (m_loadPending && !m_pageUrl.isEmpty()
        && url.adjusted(QUrl::RemoveFragment) == m_pageUrl.adjusted(QUrl::RemoveFragment)) {
        m_loadPending = false;
        return true;
    }
    if (m_inlinePending && url.scheme() == QLatin1String("data")) {
        m_inlinePending = false;
        return true;
    }
    return false;
}

void PreviewPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                           const QString &message, int, const QString &)
{
    if (level == ErrorMessageLevel)
        emit consoleError(message);
}
