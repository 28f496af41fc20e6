#pragma once

#include "core/markdown/MarkdownDocument.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

// Builds the preview and export pages around the rendered body, with the style sheets and
// scripts read from one folder of web assets: the libraries, and the program's own page scripts in
// its "page" folder (resources/web/page). The theme style sheet (KaTeX fonts inlined as data
// addresses) and the script texts are built on first use and then kept: the first use fixes them
// for the builder's life, even if files appear later.
//
// The application's root owns one over the installed assets and hands it to the previews and
// exports; tests build their own over a folder of their choosing.
class MarkdownPageBuilder
{
public:
    explicit MarkdownPageBuilder(QString resourceDir);
    MarkdownPageBuilder(const MarkdownPageBuilder &) = delete;
    MarkdownPageBuilder &operator=(const MarkdownPageBuilder &) = delete;

    static const QStringList &katexFontNames();
    static const QStringList &previewScriptNames();
    // Fixed pieces of the pages.
    static QString pageHead(); // doctype to the opening of the theme style element
    static QString baseStyleBlock(); // closes the theme style, the base style, opens the body
    static QString pageTail(); // closes the body and the document

    QString resourceDir() const { return m_resourceDir; }

    // A resource's text by file name with extension ("katex.min.js"); none when it is missing or
    // is not valid UTF-8. Only plain names inside the folder are looked up.
    std::optional<QString> loadResource(const QString &fileName) const;
    std::optional<QByteArray> loadResourceData(const QString &fileName) const;

    const QString &themeCSS() const;
    const QStringList &previewScripts() const;

    // The program's own page scripts, each made of the shared steps and the page's own file; empty
    // where those are missing. What the preview evaluates after the libraries (its drawing runtime,
    // window.__velto):
    const QString &previewRuntime() const;
    // The export page's script element run after the libraries ("<script>\n" … "</script>"):
    const QString &exportPostRender() const;
    // What the PDF's page evaluates once its libraries have run again:
    const QString &pdfPostRender() const;
    // The local API's probes of the preview page (window.veltoProbes):
    const QString &previewProbes() const;

    QString renderPage(const QString &markdown) const;
    QString renderPage(const MarkdownDocument &document) const;
    QString renderExportPage(const QString &markdown) const;
    QString renderExportPage(const MarkdownDocument &document) const;
    // A Content-Security-Policy source list that lets exactly the export page's own scripts run
    // (the libraries and the post-render script), by their hashes: a script element of the
    // document, or one its raw HTML makes of a "</body>" that gets the scripts, matches none.
    const QString &exportScriptSources() const;

private:
    QString pageAround(const QString &body) const;
    QString exportPageFrom(const QString &page) const;
    QString buildThemeCSS() const;
    QStringList readPreviewScripts() const;
    struct PageScripts
    {
        QString previewRuntime;
        QString exportPostRender;
        QString pdfPostRender;
        QString previewProbes;
    };
    const PageScripts &pageScripts() const;
    QString readPageScript(const QString &fileName) const;

    QString m_resourceDir;
    mutable std::once_flag m_themeOnce;
    mutable QString m_themeCSS;
    mutable std::once_flag m_scriptsOnce;
    mutable QStringList m_previewScripts;
    mutable std::once_flag m_pageScriptsOnce;
    mutable PageScripts m_pageScripts;
    mutable std::once_flag m_hashesOnce;
    mutable QString m_exportScriptSources;
};
