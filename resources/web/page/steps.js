// The steps every page that shows a document takes to draw it: highlight code, turn diagram
// sources into containers, typeset mathematics, draw the diagrams. Each page puts them together in
// its own order (preview.js, export.js, pdf.js); what differs between the pages is a parameter.
//
// Every step calls a library only when its global is there, so a page without some of the
// libraries still shows the document. The export page carries this file inline, once for every
// place its scripts go in, and the PDF's page evaluates it once more: defining it again is
// harmless.
(function () {
  'use strict';

  window.veltoSteps = {
    // The delimiters KaTeX's auto-render looks for. The preview knows four; the export pages
    // only the first two, so "\(" stays text there. The values hold one backslash: in the source
    // that is '\\('; a single one would make every "(…)" of the text mathematics.
    delimiters: {
      preview: [
        { left: '$$', right: '$$', display: true },
        { left: '$', right: '$', display: false },
        { left: '\\(', right: '\\)', display: false },
        { left: '\\[', right: '\\]', display: true },
      ],
      export: [
        { left: '$$', right: '$$', display: true },
        { left: '$', right: '$', display: false },
      ],
    },

    // Mermaid draws for a dark page ('dark') or a light one ('default'); it reads the setting
    // when it draws, so this comes before the first diagram.
    initDiagrams: function (theme) {
      if (typeof mermaid !== 'undefined') {
        mermaid.initialize({ startOnLoad: false, theme: theme });
      }
    },

    // The code blocks in `root`. For the whole document the library does it itself, which waits
    // for the document to have loaded when a page calls it while it is still loading.
    highlight: function (root) {
      if (typeof hljs === 'undefined') return;
      if (root === document) {
        hljs.highlightAll();
        return;
      }
      root.querySelectorAll('pre code').forEach(function (code) {
        hljs.highlightElement(code);
      });
    },

    // Every code block of the diagram language in `root` becomes a container holding its source
    // as text, which Mermaid draws later; without Mermaid the source shows as it is.
    makeDiagramContainers: function (root) {
      root.querySelectorAll('code.language-mermaid').forEach(function (code) {
        const block = code.parentElement;
        const container = document.createElement('div');
        container.className = 'mermaid';
        container.textContent = code.textContent;
        block.parentNode.replaceChild(container, block);
      });
    },

    typesetMath: function (root, delimiters) {
      if (typeof renderMathInElement !== 'undefined') {
        renderMathInElement(root, { delimiters: delimiters, throwOnError: false });
      }
    },

    // The given containers, or every container of the page not drawn yet.
    drawDiagrams: function (containers) {
      if (typeof mermaid === 'undefined') return;
      if (containers) {
        mermaid.run({ nodes: containers });
      } else {
        mermaid.run();
      }
    },
  };
})();
