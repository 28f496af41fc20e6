// Evaluated in the PDF's page once it has loaded and the libraries have run again, before the
// page is printed: the export page's drawing once more, in this order, on a light page. The
// diagram sources become containers whether Mermaid is there or not.
(function () {
  'use strict';

  const steps = window.veltoSteps;
  steps.initDiagrams('default');
  steps.highlight(document);
  steps.typesetMath(document.body, steps.delimiters.export);
  steps.makeDiagramContainers(document);
  steps.drawDiagrams();
})();
