// The preview's drawing runtime on a page without layout: which blocks it typesets, how a patch
// turns the blocks shown into the new ones, the line deltas groups owe, and the scroll lookup.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { blocks, openPreview } from './page.mjs';

const HIGHLIGHT = 1;
const MATH = 2;
const DIAGRAM = 4;
const IMAGES = 8;

function paragraphs(lineNumbers) {
  return lineNumbers.map((line) => '<p data-line="' + line + '">p' + line + '</p>');
}

function lines(document) {
  return blocks(document).map((block) => Number(block.getAttribute('data-line')));
}

test('the program marks what the preview typesets; unmarked blocks are looked at', () => {
  const page = openPreview();
  const { document, velto } = page;
  assert.deepEqual({ ...velto.work }, { highlight: 1, mathematics: 2, diagram: 4, images: 8 });

  document.body.innerHTML =
    '<p data-line="1">$x$</p><pre data-line="3"><code>cost: $5, $6</code></pre><p data-line="5">x</p>';
  velto.swapped(3, [MATH, HIGHLIGHT, 0]);
  const [math, code, plain] = blocks(document);
  assert.deepEqual([velto.todo.has(math), velto.todo.has(code), velto.todo.has(plain)], [true, true, false]);
  page.calls.length = 0;
  velto.typesetAll();
  // The dollars in the code are no mathematics: the code block is highlighted only.
  assert.deepEqual(
    page.calls.map((call) => call[0] + ' ' + call[1].closest('[data-line]').getAttribute('data-line')),
    ['math 1', 'highlight 3'],
  );

  // Raw HTML of the document can hold anything.
  document.body.innerHTML =
    '<DIV><PRE><code>x</code></PRE></DIV><div>text</div><div><img src="a.png"></div>' +
    '<div>cost \\(x\\)</div><div class="mermaid">graph TD</div>';
  velto.swapped(null, null);
  assert.deepEqual(
    blocks(document).map((block) => velto.todo.has(block) && block.__veltoWork),
    [HIGHLIGHT, false, IMAGES, MATH, DIAGRAM],
  );
  page.close();
});

// A body with everything the page draws, each block with the mark the renderer gives it.
const drawn = [
  ['<h1 data-line="1">Title</h1>', 0],
  ['<p data-line="3">Energy $E$ and <em>$m$</em></p>', MATH],
  ['<pre data-line="5"><code class="language-js">let a = 1;\n</code></pre>', HIGHLIGHT],
  ['<pre data-line="7"><code class="language-mermaid">graph TD\nA--&gt;B\n</code></pre>', DIAGRAM],
  ['<p data-line="10"><img src="pic.png" alt="a"> and $x$</p>', IMAGES | MATH],
  ['<ul data-line="12"><li data-line="12"><pre data-line="12"><code>x</code></pre></li></ul>', HIGHLIGHT],
  ['<p data-line="14">plain</p>', 0],
];

test('block by block, however the body came in, the page ends where the whole redraw does', () => {
  const html = drawn.map((block) => block[0]);
  const marks = drawn.map((block) => block[1]);
  const settled = (page) => blocks(page.document).map((block) => block.outerHTML);

  const whole = openPreview();
  whole.document.body.innerHTML = html.join('');
  whole.velto.redraw();
  const expected = settled(whole);
  assert.equal(whole.document.querySelectorAll('.hljs').length, 2);
  assert.equal(whole.document.querySelectorAll('.math').length, 3);
  assert.equal(whole.document.querySelectorAll('.mermaid svg').length, 1);

  const swapped = openPreview();
  swapped.document.body.innerHTML = html.join('');
  swapped.velto.swapped(html.length, marks);
  swapped.turns();
  swapped.velto.typesetAll();
  assert.deepEqual(settled(swapped), expected);

  const filled = openPreview();
  filled.velto.showHead(html.slice(0, 2), marks.slice(0, 2));
  filled.velto.startFill(html, [1, 3, 5, 7, 10, 12, 14], marks, 4, html.length);
  filled.velto.typesetAll();
  assert.deepEqual(settled(filled), expected);
  assert.equal(filled.window.__veltoBlocks.length, html.length);

  const patched = openPreview();
  patched.document.body.innerHTML = html[0];
  patched.velto.swapped(1, [0]);
  patched.velto.patch([[0, 1, 0]].concat(html.slice(1)), marks.slice(1));
  patched.velto.typesetAll();
  assert.deepEqual(settled(patched), expected);
  [whole, swapped, filled, patched].forEach((page) => page.close());
});

test('a patch keeps, moves and inserts blocks, and shifts the lines of the kept ones', () => {
  const page = openPreview();
  const { document, velto, window } = page;
  document.body.innerHTML = paragraphs([1, 3, 5, 7]).join('');
  velto.swapped(4, [0, 0, 0, 0]);
  const [a, b, c, d] = blocks(document);

  const inserted = ['<p data-line="3">new $x$</p>', '<pre data-line="5"><code>$y$</code></pre>'];
  assert.match(velto.patch([[0, 1, 0], ...inserted, [1, 3, 4]], [MATH, HIGHLIGHT]), /^ok:2/);
  velto.syncLines();
  assert.deepEqual(lines(document), [1, 3, 5, 7, 9, 11]);
  const [, added, code] = blocks(document);
  assert.deepEqual(blocks(document), [a, added, code, b, c, d]);
  assert.equal(added.__veltoWork, MATH);
  assert.equal(code.__veltoWork, HIGHLIGHT);
  velto.patch([[0, 2, 0], [3, 3, 0]], []);

  // Blocks that swap places are moved, not made again.
  assert.match(velto.patch([[3, 2, 0], [0, 3, 0]], []), /^ok:0/);
  assert.deepEqual(blocks(document), [c, d, a, added, b]);
  assert.equal(window.__veltoBlocks.length, 5);

  assert.equal(velto.patch([[0, 6, 0]], []), 'stale');
  window.__veltoBlocks = null;
  assert.equal(velto.patch([[0, 1, 0]], []), 'stale');
  page.close();
});

test('whole groups after a change owe it; a lookup sees the lines of today', () => {
  const page = openPreview();
  const { document, velto, window } = page;
  velto.group = 2;
  document.body.innerHTML = paragraphs([1, 2, 3, 4, 5, 6, 7, 8]).join('');
  velto.swapped(8, new Array(8).fill(0));
  const groups = () => Array.from(document.body.children);
  assert.equal(groups().length, 4);

  // A line added at the top.
  velto.patch(['<p data-line="1">top</p>', [0, 8, 1]], [0]);
  assert.equal(velto.lagging.size, 3);
  const third = blocks(document)[3];
  const last = blocks(document)[8];
  assert.equal(last.getAttribute('data-line'), '8');
  assert.equal(velto.line(last), 9);
  window._scrollToSourceLine(4);
  assert.equal(window.scrolledTo, third);
  window._scrollToSourceLine(9);
  assert.equal(window.scrolledTo, last);
  assert.equal(last.getAttribute('data-line'), '9');
  velto.syncLines();
  assert.equal(velto.lagging.size, 0);
  assert.deepEqual(lines(document), [1, 2, 3, 4, 5, 6, 7, 8, 9]);

  // A group that grew past twice its size is split; one left empty goes.
  const grown = Array.from({ length: 5 }, (_, i) => '<p data-line="1">n' + i + '</p>');
  velto.patch(grown.concat([[0, 9, 5]]), [0, 0, 0, 0, 0]);
  assert.ok(groups().every((group) => group.childElementCount > 0 && group.childElementCount <= 4));
  velto.patch([[0, 2, 0]], []);
  assert.ok(groups().every((group) => group.childElementCount > 0));
  assert.equal(blocks(document).length, 2);
  page.close();
});

test('the scroll lookup finds the same element with the blocks known as without', () => {
  const page = openPreview();
  const { document, velto, window } = page;
  document.body.innerHTML =
    '<p data-line="2">a</p><ul data-line="4"><li data-line="4"><p data-line="4">b</p></li>' +
    '<li data-line="6"><p data-line="6">c</p></li></ul><hr><p data-line="9">d</p>';
  velto.swapped(4, [0, 0, 0, 0]);
  const lookup = (line) => {
    window.scrolledTo = null;
    window._scrollToSourceLine(line);
    return window.scrolledTo && window.scrolledTo.outerHTML.slice(0, 20);
  };
  const indexed = [];
  for (let line = 0; line <= 11; line++) indexed.push(lookup(line));
  // The list comes before its first item and the item's paragraph, all on line 4.
  assert.equal(indexed[5], '<ul data-line="4"><l');
  assert.equal(indexed[7], '<li data-line="6"><p');
  assert.deepEqual([indexed[0], indexed[1]], [null, null]);
  window.__veltoBlocks = null;
  const scanned = [];
  for (let line = 0; line <= 11; line++) scanned.push(lookup(line));
  assert.deepEqual(indexed, scanned);
  page.close();
});
