// The HTML export's own script, run where the page's scripts go in, after the libraries: code
// highlighted (once the page has loaded), mathematics typeset with the export's delimiters, and,
// when Mermaid is there, the diagrams drawn. Without Mermaid the diagram sources stay code blocks.
(function () {
  'use strict';

  const steps = window.veltoSteps;
  steps.highlight(document);
  steps.typesetMath(document.body, steps.delimiters.export);
  if (typeof mermaid !== 'undefined') {
    steps.initDiagrams('default');
    steps.makeDiagramContainers(document);
    steps.drawDiagrams();
  }
})();
