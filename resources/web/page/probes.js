// The local API's probes of the preview page, evaluated with every probe: the page's runtime may
// not be there yet, and each works with it or without it.
window.veltoProbes = {
  // What the page shows, for the whole document. The preview keeps a long body's blocks in
  // groups, which are not the document's: the blocks are counted. Groups far from the view are
  // not laid out and have no rendered text; theirs is the text their blocks hold (not typeset,
  // and without the line breaks layout would add). What is laid out is reported on its own.
  check: function () {
    'use strict';
    const body = document.body;
    const runtime = window.__velto;
    const isGroup = function (element) {
      return !!runtime && runtime.isGroup(element);
    };
    const children = [];
    const parts = [];
    let far = false;
    Array.prototype.forEach.call(body.children, function (element) {
      if (isGroup(element)) children.push.apply(children, element.children);
      else children.push(element);
      let text = element.innerText || '';
      if (isGroup(element) && !text.trim() && element.textContent.trim()) {
        far = true;
        text = Array.prototype.map
          .call(element.children, function (block) {
            return block.textContent;
          })
          .join('\n');
      }
      parts.push(text);
    });
    const shown = children.filter(function (element) {
      return element.tagName !== 'SCRIPT';
    });
    const laidOut = (body.innerText || '').trim();
    const text = far ? parts.join('\n').trim() : laidOut;
    return JSON.stringify({
      bodyChildCount: children.length,
      nonScriptChildCount: shown.length,
      nonScriptTags: shown
        .map(function (element) {
          return element.tagName;
        })
        .join(','),
      visibleTextLength: text.length,
      visibleTextPreview: text.substring(0, 300),
      laidOutTextLength: laidOut.length,
      hasKatex: typeof katex !== 'undefined',
      hasHljs: typeof hljs !== 'undefined',
      hasMermaid: typeof mermaid !== 'undefined',
    });
  },

  // Evaluates a client's code and reports its outcome as {k, v}: the code runs by indirect eval
  // (global scope, completion value), inside try/catch so that an exception comes back as its
  // message instead of as a lost result. Lines the page still owes a pending delta are brought
  // up to date first.
  evaluate: function (code) {
    'use strict';
    try {
      if (window.__velto && window.__velto.syncLines) window.__velto.syncLines();
    } catch {
      // a page without a working runtime is evaluated as it is
    }
    try {
      const result = (0, eval)(code);
      if (result === undefined) return { k: 'u' };
      if (typeof result === 'string') return { k: 's', v: result };
      if (typeof result === 'number' || typeof result === 'boolean') {
        return { k: 'p', v: String(result) };
      }
      let json;
      try {
        json = JSON.stringify(result);
      } catch {
        // not JSON: its text
      }
      return { k: 'o', v: json === undefined ? String(result) : json };
    } catch (e) {
      return { k: 'e', v: String(e && e.message !== undefined ? e.message : e) };
    }
  },
};
