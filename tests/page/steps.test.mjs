// Each page draws the document with the shared steps, in its own order and with its own
// delimiters.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage, openPreview, pageScript } from './page.mjs';

const body =
  '<h1 data-line="1">T</h1><p data-line="3">$x$ and \\(y\\)</p>' +
  '<pre data-line="5"><code class="language-js">let a;</code></pre>' +
  '<pre data-line="7"><code class="language-mermaid">graph TD\nA--&gt;B</code></pre>';

function steps(calls) {
  return calls.map((call) => (call[0] === 'math' ? 'math ' + call[2].join(' ') : call.join(' ')));
}

test('the preview redraws highlighting, mathematics with four delimiters, then diagrams', () => {
  const page = openPreview(body);
  page.calls.length = 0;
  page.velto.redraw();
  assert.deepEqual(steps(page.calls), ['highlightAll', 'math $$ $ \\( \\[', 'run all']);
  assert.equal(page.document.querySelectorAll('.mermaid svg').length, 1);
  // Each left delimiter is one backslash and a bracket, not a bare bracket.
  const delimiters = page.window.veltoSteps.delimiters;
  assert.deepEqual(
    Array.from(delimiters.preview, (d) => d.left + d.right + d.display),
    ['$$$$true', '$$false', '\\(\\)false', '\\[\\]true'],
  );
  page.close();
});

test('the HTML export draws diagrams only with Mermaid there, the PDF makes containers always', () => {
  const exported = openPage(body, ['steps.js', 'export.js']);
  assert.deepEqual(steps(exported.calls), ['highlightAll', 'math $$ $', 'initialize default', 'run all']);
  assert.equal(exported.document.querySelectorAll('.mermaid svg').length, 1);
  exported.close();

  const withoutMermaid = openPage(body, ['steps.js'], {});
  delete withoutMermaid.window.mermaid;
  withoutMermaid.window.eval(pageScript('export.js'));
  assert.equal(withoutMermaid.document.querySelectorAll('code.language-mermaid').length, 1);
  withoutMermaid.close();

  const pdf = openPage(body, ['steps.js', 'pdf.js']);
  assert.deepEqual(steps(pdf.calls), ['initialize default', 'highlightAll', 'math $$ $', 'run all']);
  pdf.close();
  const bare = openPage(body, ['steps.js', 'pdf.js'], { libraries: false });
  assert.equal(bare.document.querySelector('div.mermaid').textContent, 'graph TD\nA-->B');
  bare.close();
});

test('the scripts the export page carries inline cannot end their element or the body', () => {
  for (const name of ['steps.js', 'export.js']) {
    assert.doesNotMatch(pageScript(name), /<\/script|<\/body|<!--|<script/i, name);
  }
});
