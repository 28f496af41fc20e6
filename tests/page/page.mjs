// Pages for the page scripts' tests: a document (jsdom) with the program's page scripts
// evaluated in it as the program evaluates them, and stand-ins for the libraries that record
// what they were asked to do and leave marks a test can compare.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const webFolder = new URL('../../resources/web/', import.meta.url);
const { JSDOM } = createRequire(new URL('package.json', webFolder))('jsdom');

export function pageScript(name) {
  return readFileSync(new URL('page/' + name, webFolder), 'utf8');
}

// A message port pair whose messages wait until the test delivers them (turns()).
class HeldChannel {
  constructor(queue) {
    const port1 = { onmessage: null };
    this.port1 = port1;
    this.port2 = {
      postMessage() {
        queue.push(() => port1.onmessage && port1.onmessage({}));
      },
    };
  }
}

// The libraries' stand-ins. Highlighting marks a code element; the auto-render turns each
// "$…$" of a text outside code into a .math element holding the formula (and records the
// delimiters it was given); Mermaid draws a container once.
function installLibraries(window, calls) {
  const document = window.document;
  window.hljs = {
    highlightElement(code) {
      calls.push(['highlight', code]);
      code.classList.add('hljs');
    },
    highlightAll() {
      calls.push(['highlightAll']);
      document.querySelectorAll('pre code').forEach((code) => code.classList.add('hljs'));
    },
  };
  window.renderMathInElement = (root, options) => {
    calls.push(['math', root, options.delimiters.map((d) => d.left)]);
    const walker = document.createTreeWalker(root, window.NodeFilter.SHOW_TEXT);
    const texts = [];
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement.closest('pre, code') && /\$[^$]+\$/.test(node.data)) texts.push(node);
    }
    texts.forEach((text) => {
      const holder = document.createElement('span');
      holder.innerHTML = text.data.replace(/\$([^$]+)\$/g, '<span class="math">$1</span>');
      text.replaceWith(...holder.childNodes);
    });
  };
  window.mermaid = {
    initialize(config) {
      calls.push(['initialize', config.theme]);
    },
    run(options) {
      calls.push(['run', options ? options.nodes.length : 'all']);
      const nodes = options ? options.nodes : document.querySelectorAll('.mermaid');
      nodes.forEach((node) => {
        if (node.getAttribute('data-processed')) return;
        node.setAttribute('data-processed', 'true');
        node.innerHTML = '<svg>' + node.textContent.length + '</svg>';
      });
    },
  };
}

// A page holding `body`, with the given page scripts evaluated in order (with the libraries'
// stand-ins unless `libraries` is false). `turns()` runs the runtime's queued turns of work.
export function openPage(body, scripts, { libraries = true } = {}) {
  const dom = new JSDOM('<!DOCTYPE html><html><head></head><body>' + body + '</body></html>', {
    runScripts: 'outside-only',
    pretendToBeVisual: true,
  });
  const window = dom.window;
  const calls = [];
  const queue = [];
  window.MessageChannel = function () {
    return new HeldChannel(queue);
  };
  window.Element.prototype.scrollIntoView = function () {
    window.scrolledTo = this;
  };
  if (libraries) installLibraries(window, calls);
  scripts.forEach((name) => window.eval(pageScript(name)));
  return {
    window,
    document: window.document,
    calls,
    turns() {
      for (let n = 0; queue.length && n < 1000; n++) queue.shift()();
    },
    close() {
      window.close();
    },
  };
}

// The preview page as the program sets it up.
export function openPreview(body = '', options) {
  const page = openPage(body, ['steps.js', 'preview.js'], options);
  page.velto = page.window.__velto;
  page.velto.setUp(false);
  return page;
}

// The body's blocks in order, taken out of their groups.
export function blocks(document) {
  const out = [];
  for (const node of document.body.children) {
    if (node.hasAttribute('data-velto-group')) out.push(...node.children);
    else out.push(node);
  }
  return out;
}
