// The live preview's drawing runtime, evaluated once in the page after the libraries (with
// steps.js before it). The program keeps the page current with one script per change, which hands
// its data to the functions here (window.__velto): a new body, a patch of the blocks the page
// shows, a long body in slices, the look. The page ends as if the whole body had been swapped in
// and redrawn (redraw), but draws only what the reader can see:
//
// - Blocks are highlighted, typeset and drawn only near the visible part of the page, as it
//   scrolls, in turns that yield to input; far from it they go back to their source, so the
//   page's memory stays bounded.
// - The blocks sit in groups of about `group` blocks. A change lays out its own group and the
//   body's few groups, not thousands of blocks; groups far from the view are not laid out at all,
//   their height estimated.
// - A line added near the top of a long body does not rewrite the line attributes of every block
//   after it: a group wholly after the change keeps it as a pending delta (see lag and sync).
// - A long new body is put in in slices, the slice holding the editor's line first.
(function () {
  'use strict';

  // Evaluated again by a later set-up, it keeps the runtime it made. Raw HTML of the document can
  // give an element the name "__velto", which the window then answers with: only a property of
  // the window's own counts.
  if (Object.prototype.hasOwnProperty.call(window, '__velto')) return;

  const steps = window.veltoSteps;

  // What a block needs once it is shown, as flags. The program marks the blocks it renders with
  // these values (the renderer's page work); a block without a mark is looked at here.
  const WORK = { highlight: 1, mathematics: 2, diagram: 4, images: 8 };
  // Text in which the auto-render may find mathematics.
  const MATH_TEXT = /\$|\\\(|\\\[/;
  // How long a turn of work may take before it yields, while the reader waits for the view.
  const TURN_MS = 40;
  // A slice of a long new body: about this many characters of HTML.
  const SLICE_SIZE = 49152;
  // Until the visible part is drawn, the rest of a new body waits this long at most.
  const FILL_WAIT_MS = 2000;

  const V = (window.__velto = {
    todo: new Set(), // blocks put in but not typeset yet
    live: new Set(), // typeset blocks
    saved: new Map(), // a typeset block's source, to go back to far from the view
    diagrams: [], // containers typeset, to be drawn together
    fill: null, // the long new body being put in
    queued: false,
    firstDrawn: 0, // when the visible part of the newest body was first on screen
    keep: 800, // typeset blocks kept before the farthest go back to their source
    group: 100, // blocks per group
    blockH: 40, // estimated height of a block not laid out yet
    lagging: new Set(), // groups owing a line delta
  });
  V.work = WORK;

  function slice(list) {
    return Array.prototype.slice.call(list);
  }

  // ---- Turns of work ----------------------------------------------------------------------

  // A message comes back after the input and the frames already waiting, unlike a timer that
  // may wait for a frame or less.
  const port = new MessageChannel();
  port.port1.onmessage = function () {
    V.queued = false;
    V.step();
  };
  V.kick = function () {
    if (!V.queued) {
      V.queued = true;
      port.port2.postMessage(0);
    }
  };
  window.addEventListener(
    'scroll',
    function () {
      V.moved = true;
      V.kick();
    },
    { passive: true },
  );
  window.addEventListener('resize', function () {
    V.moved = true;
    V.kick();
  });

  // ---- Groups -----------------------------------------------------------------------------

  // A group is a formatting context of its own, so the margins at its edges do not collapse with
  // the next group's: the last block's goes, the next block's top margin then spaces them as
  // before.
  const lazy = document.createElement('style');
  lazy.id = 'velto-lazy';
  lazy.textContent =
    'body>[data-velto-group]{content-visibility:auto;}' +
    'body>[data-velto-group]:first-child>:first-child{margin-top:0;}' +
    'body>[data-velto-group]>:last-child{margin-bottom:0;}';
  document.head.appendChild(lazy);

  function isGroup(node) {
    return !!node && node.nodeType === 1 && node.hasAttribute('data-velto-group');
  }
  V.isGroup = isGroup;

  // A block of the page sits in the body or in one of its groups.
  V.inPage = function (node) {
    const parent = node.parentNode;
    const body = document.body;
    return parent === body || (!!parent && parent.parentNode === body && isGroup(parent));
  };

  V.blockOf = function (element) {
    let block = element;
    while (block && !V.inPage(block)) block = block.parentNode;
    return isGroup(block) ? null : block;
  };

  // The next and previous elements in block order, across groups.
  V.next = function (block) {
    let node = block.nextElementSibling;
    if (!node && isGroup(block.parentNode)) node = block.parentNode.nextElementSibling;
    while (isGroup(node) && !node.firstElementChild) node = node.nextElementSibling;
    return isGroup(node) ? node.firstElementChild : node;
  };
  V.prev = function (block) {
    let node = block.previousElementSibling;
    if (!node && isGroup(block.parentNode)) node = block.parentNode.previousElementSibling;
    while (isGroup(node) && !node.lastElementChild) node = node.previousElementSibling;
    return isGroup(node) ? node.lastElementChild : node;
  };

  // The height a group not laid out counts with: the given one, else an estimate per block.
  V.size = function (group, height) {
    if (!(height > 0)) height = group.childElementCount * V.blockH;
    group.style.containIntrinsicSize = 'auto ' + Math.max(1, Math.round(height)) + 'px';
  };

  // Groups of the given nodes, in a fragment; heights estimated from the nodes' HTML sizes when
  // known.
  V.wrap = function (nodes, bytes) {
    const fragment = document.createDocumentFragment();
    for (let i = 0; i < nodes.length; i += V.group) {
      const group = document.createElement('div');
      let size = 0;
      group.setAttribute('data-velto-group', '');
      for (let j = i; j < nodes.length && j < i + V.group; j++) {
        group.appendChild(nodes[j]);
        if (bytes) size += bytes[j];
      }
      group.__veltoBytes = size;
      V.size(group, bytes && V.ratio ? size * V.ratio : 0);
      fragment.appendChild(group);
    }
    return fragment;
  };

  // Puts the body's nodes in groups; returns them.
  V.wrapBody = function () {
    const body = document.body;
    const nodes = slice(body.childNodes);
    body.appendChild(V.wrap(nodes));
    return nodes;
  };

  // The body's groups; an empty body gets one.
  V.groups = function () {
    const body = document.body;
    let groups = Array.prototype.filter.call(body.children, isGroup);
    if (!groups.length) {
      const group = document.createElement('div');
      group.setAttribute('data-velto-group', '');
      body.insertBefore(group, body.firstChild);
      groups = [group];
    }
    return groups;
  };

  // After a patch: empty groups go, grown ones are split, so a change keeps touching one small
  // group.
  V.balance = function () {
    V.groups().forEach(function (group) {
      if (!group.firstChild) {
        V.lagging.delete(group);
        group.parentNode.removeChild(group);
        return;
      }
      if (group.childNodes.length <= 2 * V.group) return;
      V.sync(group);
      const rest = V.wrap(slice(group.childNodes).slice(V.group));
      group.parentNode.insertBefore(rest, group.nextSibling);
      V.size(group, 0);
    });
  };

  // ---- Which blocks to typeset -------------------------------------------------------------

  // What a block the program did not mark needs: raw HTML of the document can hold anything.
  function workOf(block) {
    if (block.hasAttribute('data-velto-slice')) return 0;
    const has = function (selector) {
      return block.matches(selector) || !!block.querySelector(selector);
    };
    let work = 0;
    if (has('pre')) work |= WORK.highlight;
    if (MATH_TEXT.test(block.textContent)) work |= WORK.mathematics;
    if (has('.mermaid')) work |= WORK.diagram;
    if (has('img')) work |= WORK.images;
    return work;
  }

  // Blocks put in: those that need work are typeset when they come near the view. `marks` holds
  // the program's mark of each node, or is null. `far`: put in away from the view, which the page
  // need not wait to see drawn.
  V.add = function (nodes, marks, far) {
    for (let i = 0; i < nodes.length; i++) {
      const node = nodes[i];
      if (node.nodeType !== 1) continue;
      const work = marks ? marks[i] : workOf(node);
      if (!work) continue;
      node.__veltoWork = work;
      V.todo.add(node);
    }
    if (!far) V.painted();
    V.kick();
  };

  // New blocks show (and read as text) only once a frame has laid them out: until then the page
  // counts as busy. A hidden page draws no frames; it waits a moment instead.
  V.painted = function () {
    const ticket = (V.unpainted = (V.unpainted || 0) + 1);
    const done = function () {
      if (V.unpainted === ticket) {
        V.unpainted = 0;
        V.kick();
      }
    };
    requestAnimationFrame(function () {
      requestAnimationFrame(done);
    });
    setTimeout(done, 250);
  };

  V.drop = function (block) {
    V.todo.delete(block);
    V.live.delete(block);
    V.saved.delete(block);
  };

  V.reset = function () {
    V.todo.clear();
    V.live.clear();
    V.saved.clear();
    V.lagging.clear();
    V.diagrams = [];
    V.fill = null;
  };

  // ---- Line shifts --------------------------------------------------------------------------

  function shiftLines(elements, delta) {
    for (let k = 0; k < elements.length; k++) {
      const element = elements[k];
      element.setAttribute('data-line', parseInt(element.getAttribute('data-line'), 10) + delta);
    }
  }

  // The source kept for a typeset block follows its block.
  V.shift = function (block, delta) {
    const source = V.saved.get(block);
    if (source) shiftLines(source.querySelectorAll('[data-line]'), delta);
  };

  V.shiftBlock = function (block, delta) {
    if (block.nodeType !== 1) return;
    if (block.hasAttribute('data-line')) shiftLines([block], delta);
    shiftLines(block.querySelectorAll('[data-line]'), delta);
    V.shift(block, delta);
  };

  // A group wholly after a change keeps the change as a pending delta (also owed by the source
  // kept for its typeset blocks); whatever reads its attributes brings it up to date first
  // (sync; syncLines for the whole page).
  V.lag = function (group, delta) {
    group.__veltoLag = (group.__veltoLag || 0) + delta;
    if (group.__veltoLag) V.lagging.add(group);
    else V.lagging.delete(group);
  };

  V.sync = function (group) {
    const delta = group && group.__veltoLag;
    if (!delta) return;
    group.__veltoLag = 0;
    V.lagging.delete(group);
    for (let node = group.firstChild; node; node = node.nextSibling) V.shiftBlock(node, delta);
  };

  V.syncLines = function () {
    V.lagging.forEach(V.sync);
  };

  // A block's line, its group's pending delta included.
  V.line = function (block) {
    const group = block.parentNode;
    return (
      parseInt(block.getAttribute('data-line'), 10) + ((isGroup(group) && group.__veltoLag) || 0)
    );
  };

  // ---- Typesetting --------------------------------------------------------------------------

  // The preview's redraw of the whole body at once: highlighting, mathematics with the
  // preview's delimiters, diagram containers, diagrams. What the runtime does block by block
  // ends where this would.
  V.redraw = function () {
    steps.highlight(document);
    steps.typesetMath(document.body, steps.delimiters.preview);
    steps.makeDiagramContainers(document);
    steps.drawDiagrams();
  };

  // One block's share of the redraw (its diagram containers were made as it was put in; its
  // diagrams are drawn with the others of the turn).
  V.typeset = function (block) {
    if (!V.todo.has(block)) return;
    V.todo.delete(block);
    const work = block.__veltoWork;
    V.showImages(block);
    let diagrams = [];
    if (work & WORK.diagram) {
      diagrams = block.matches('.mermaid') ? [block] : slice(block.querySelectorAll('.mermaid'));
    }
    // A drawn diagram is not given back: Mermaid would draw it again.
    if (!diagrams.length) V.saved.set(block, block.cloneNode(true));
    if (work & WORK.highlight) steps.highlight(block);
    if (work & WORK.mathematics) steps.typesetMath(block, steps.delimiters.preview);
    V.diagrams.push.apply(V.diagrams, diagrams);
    V.live.add(block);
  };

  // A typeset block back to its source, to be typeset again when it comes near.
  V.evict = function (block) {
    const source = V.saved.get(block);
    if (!source) return;
    V.saved.delete(block);
    V.live.delete(block);
    while (block.firstChild) block.removeChild(block.firstChild);
    while (source.firstChild) block.appendChild(source.firstChild);
    V.todo.add(block);
  };

  V.typesetAll = function () {
    V.finishFill();
    V.todo.forEach(function (block) {
      if (block.isConnected) V.typeset(block);
      else V.todo.delete(block);
    });
    V.draw();
  };

  V.draw = function () {
    if (!V.diagrams.length) return;
    const containers = V.diagrams.filter(function (node) {
      return node.isConnected;
    });
    V.diagrams = [];
    if (containers.length) steps.drawDiagrams(containers);
  };

  // ---- The view ---------------------------------------------------------------------------

  V.nodes = function () {
    return document.body.children;
  };

  // Appends to `out` the blocks (and slice placeholders) of `nodes` between `top` and `bottom`,
  // in order. Only the groups there are looked into.
  function collect(nodes, top, bottom, out) {
    let lo = 0;
    let hi = nodes.length - 1;
    let first = nodes.length;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (nodes[mid].getBoundingClientRect().bottom >= top) {
        first = mid;
        hi = mid - 1;
      } else {
        lo = mid + 1;
      }
    }
    for (let i = first; i < nodes.length && nodes[i].getBoundingClientRect().top <= bottom; i++) {
      if (isGroup(nodes[i])) collect(nodes[i].children, top, bottom, out);
      else out.push(nodes[i]);
    }
  }

  // The blocks within `margin` viewports of the visible part, in order, or null.
  V.range = function (margin) {
    const nodes = V.nodes();
    const height = window.innerHeight || 0;
    if (!nodes.length || !height) return null;
    const out = [];
    collect(nodes, -margin * height, height + margin * height, out);
    return out.length ? out : null;
  };

  V.pendingInView = function () {
    const near = V.range(0.5);
    if (!near) return false;
    return near.some(function (block) {
      return V.todo.has(block) || block.hasAttribute('data-velto-slice');
    });
  };

  // Busy while a new body is going in (until its visible part is drawn, and while a patch waits
  // for it), while the view is held at its element, while new blocks wait for a frame, and while
  // blocks near the view wait to be typeset.
  V.busy = function () {
    return (
      (!!V.fill && (!!V.fill.then || !(V.fill.viewDone && V.firstDrawn))) ||
      (!!V.pinned && V.pinned.held < 2) ||
      !!V.unpainted ||
      !!V.marking ||
      V.pendingInView()
    );
  };

  // Blocks not yet laid out have an estimated height: until those around it are, the element the
  // view was brought to is held at the top (for a moment, and never against the reader's own
  // scrolling); the page counts as busy until it has stayed there for two turns.
  V.pin = function (element) {
    const pin = (V.pinned = { el: element, until: Date.now() + 1500, held: 0 });
    setTimeout(function () {
      if (V.pinned === pin) {
        V.pinned = null;
        V.kick();
      }
    }, 1600);
    V.pinTick(pin);
  };

  V.pinTick = function (pin) {
    if (V.pinned !== pin) return;
    if (!pin.el.isConnected || Date.now() > pin.until || pin.held >= 5) {
      V.pinned = null;
      V.kick();
      return;
    }
    const top = pin.el.getBoundingClientRect().top;
    if (Math.abs(top) > 1) {
      window.scrollBy(0, top);
      pin.held = 0;
    } else {
      pin.held++;
    }
    setTimeout(function () {
      V.pinTick(pin);
    }, 30);
  };

  ['wheel', 'keydown', 'mousedown', 'touchstart'].forEach(function (type) {
    window.addEventListener(
      type,
      function () {
        V.pinned = null;
      },
      { passive: true, capture: true },
    );
  });

  // Marks the first frame of the newest body as drawn once its visible part is typeset.
  function markFirstDrawn() {
    V.marking = true;
    requestAnimationFrame(function () {
      setTimeout(function () {
        if (V.marking && !V.firstDrawn) {
          V.firstDrawn = V.drawnBefore || Date.now();
          V.drawnBefore = 0;
        }
        V.marking = false;
        V.kick();
      }, 0);
    });
    // A hidden page draws no frames.
    setTimeout(function () {
      V.marking = false;
      if (!V.firstDrawn) V.moved = true;
      V.kick();
    }, 250);
  }

  // One turn: the slices and blocks near the view put in and typeset, then the rest of a new
  // body, then far blocks back to their source.
  V.step = function () {
    const started = performance.now();
    let fill = V.fill;
    let more = false;
    if (!fill || !fill.viewDone || V.moved) {
      V.moved = false;
      let near = V.range(1);
      if (fill && near) {
        const slices = [];
        near.forEach(function (node) {
          if (node.__veltoSlice) slices.push(node.__veltoSlice);
        });
        slices.forEach(function (s) {
          V.fillSlice(s, false);
        });
        if (slices.length) near = V.range(1);
      }
      if (near) {
        for (let i = 0; i < near.length; i++) {
          if (V.todo.has(near[i])) {
            V.typeset(near[i]);
            if (performance.now() - started > TURN_MS) {
              more = true;
              break;
            }
          }
        }
      }
      V.draw();
      const pending = more || V.pendingInView();
      if (fill && !pending) fill.viewDone = true;
      if (!V.firstDrawn && !pending && !V.marking) markFirstDrawn();
    }
    // The rest of a new body goes in once the visible part is on screen (or has had its time),
    // in turns of its own.
    fill = V.fill;
    if (
      fill &&
      !more &&
      ((fill.viewDone && V.firstDrawn) || Date.now() - fill.started > FILL_WAIT_MS)
    ) {
      V.fillNext();
    }
    if (V.live.size > V.keep) V.trim();
    // Waiting for the first frame of the view, the fill is kicked again by its mark (or its
    // fallback), not in a loop.
    fill = V.fill;
    const waiting =
      fill && fill.viewDone && !V.firstDrawn && Date.now() - fill.started <= FILL_WAIT_MS;
    if (more || (fill && !waiting)) V.kick();
  };

  // Far from the view, typeset blocks go back to their source: memory stays bounded however far
  // the reader scrolls. A block is as far as its group: a group far away is not laid out, and is
  // not made to be by asking where its blocks are.
  V.trim = function () {
    const height = window.innerHeight || 1;
    const far = [];
    const rects = new Map();
    V.live.forEach(function (block) {
      if (!V.saved.has(block)) return;
      const box = isGroup(block.parentNode) ? block.parentNode : block;
      let rect = rects.get(box);
      if (!rect) {
        rect = box.getBoundingClientRect();
        rects.set(box, rect);
      }
      const distance = rect.bottom < 0 ? -rect.bottom : rect.top > height ? rect.top - height : 0;
      if (distance > 3 * height) far.push([distance, block]);
    });
    far.sort(function (a, b) {
      return b[0] - a[0];
    });
    for (let i = 0; i < far.length && V.live.size > V.keep / 2; i++) V.evict(far[i][1]);
  };

  // Brings the neighbourhood of a block into its final shape before the view moves there.
  V.around = function (element) {
    const block = V.blockOf(element);
    if (!block) return;
    const height = (window.innerHeight || 600) * 1.5;
    let before = V.prev(block);
    for (let k = 0; k < 2 && before; k++, before = V.prev(before)) V.typeset(before);
    let covered = 0;
    for (let node = block; node && covered < height; node = V.next(node)) {
      V.typeset(node);
      covered += node.getBoundingClientRect().height;
    }
    V.draw();
  };

  // ---- Long new bodies ----------------------------------------------------------------------

  function sizes(html) {
    return html.map(function (text) {
      return text.length;
    });
  }

  // A long new body's first blocks, shown while the rest is made; startFill keeps them when its
  // own first blocks are the same.
  V.showHead = function (html, marks) {
    V.reset();
    const body = document.body;
    const holder = document.createElement('div');
    holder.innerHTML = html.join('');
    steps.makeDiagramContainers(holder);
    const nodes = slice(holder.childNodes);
    const whole = nodes.length === html.length;
    const fragment = V.wrap(nodes, whole ? sizes(html) : null);
    const groups = slice(fragment.childNodes);
    body.textContent = '';
    body.appendChild(fragment);
    window.__veltoBlocks = null;
    V.firstDrawn = 0;
    V.head = whole ? { html: html, nodes: nodes, groups: groups } : null;
    V.add(nodes, whole ? marks : null, false);
  };

  // A new body in slices: the slice holding the focus block first, then the others nearest
  // first; placeholders of estimated height keep the rest of the page where it will be. `lines`
  // are the blocks' first lines; the page remembers the blocks for patches if it ends up with
  // `count` of them.
  V.startFill = function (html, lines, marks, focus, count) {
    const head = V.head;
    const body = document.body;
    const slices = [];
    V.head = null;
    const keep =
      !!head &&
      head.html.length <= html.length &&
      head.groups.every(function (group) {
        return group.parentNode === body;
      }) &&
      head.nodes.every(function (node, j) {
        return node.isConnected && head.html[j] === html[j];
      });
    // The rest waits for a frame of the new body, as without a head; the head's first frame
    // still counts as the first. A frame still awaited is the old body's.
    V.drawnBefore = keep ? V.firstDrawn : 0;
    V.firstDrawn = 0;
    V.marking = false;
    // The head's blocks stay as they are, typeset or not.
    const state = keep
      ? head.nodes.map(function (node) {
          return [V.todo.has(node), V.live.has(node), V.saved.get(node)];
        })
      : null;
    V.reset();
    let start = 0;
    if (keep) {
      head.nodes.forEach(function (node, j) {
        if (state[j][0]) V.todo.add(node);
        if (state[j][1]) V.live.add(node);
        if (state[j][2]) V.saved.set(node, state[j][2]);
      });
      start = head.html.length;
      let size = 0;
      for (let i = 0; i < start; i++) size += html[i].length;
      slices.push({
        from: 0,
        to: start,
        size: size,
        line: lines[0],
        node: null,
        nodes: head.nodes,
        groups: head.groups,
      });
    }
    let size = 0;
    for (let i = start; i < html.length; i++) {
      size += html[i].length;
      if (size >= SLICE_SIZE || i === html.length - 1) {
        slices.push({
          from: start,
          to: i + 1,
          size: size,
          line: lines[start],
          node: null,
          nodes: null,
        });
        start = i + 1;
        size = 0;
      }
    }
    let focused = 0;
    slices.forEach(function (s, k) {
      if (s.from <= focus) focused = k;
    });
    const fill = (V.fill = {
      html: html,
      marks: marks,
      slices: slices,
      order: [],
      nodes: [],
      ok: count === html.length,
      ratio: 0,
      started: Date.now(),
    });
    setTimeout(V.kick, FILL_WAIT_MS + 100);
    const fragment = document.createDocumentFragment();
    slices.forEach(function (s) {
      if (s.nodes) return;
      const placeholder = document.createElement('div');
      placeholder.setAttribute('data-velto-slice', '');
      placeholder.__veltoSlice = s;
      s.node = placeholder;
      fragment.appendChild(placeholder);
    });
    if (keep) {
      slice(body.childNodes).forEach(function (node) {
        if (head.groups.indexOf(node) < 0) body.removeChild(node);
      });
    } else {
      body.textContent = '';
    }
    body.appendChild(fragment);
    // Nearest to the focus first; of two as near, the one after it.
    fill.order = slices.map(function (s, k) {
      return k;
    });
    fill.order.sort(function (a, b) {
      const distance = function (k) {
        return k >= focused ? k - focused : focused - k + 0.5;
      };
      return distance(a) - distance(b);
    });
    V.ratio = 0;
    V.fillSlice(slices[focused], false);
    measure(slices[focused]);
    slices.forEach(function (s) {
      if (!s.nodes) s.node.style.height = Math.round(s.size * fill.ratio) + 'px';
    });
    V.kick();
  };

  // Heights per byte of HTML, from the first groups of the focus slice laid out for once.
  function measure(focusSlice) {
    const measured = focusSlice.groups.slice(0, 3);
    let bytes = 0;
    let pixels = 0;
    let blocks = 0;
    measured.forEach(function (group) {
      group.style.contentVisibility = 'visible';
    });
    measured.forEach(function (group) {
      pixels += group.getBoundingClientRect().height;
      bytes += group.__veltoBytes;
      blocks += group.childElementCount;
    });
    measured.forEach(function (group) {
      group.style.contentVisibility = '';
    });
    V.fill.ratio = V.ratio = bytes && pixels ? Math.max(0.005, pixels / bytes) : 0.05;
    if (blocks && pixels) V.blockH = pixels / blocks;
    focusSlice.groups.forEach(function (group) {
      V.size(group, group.__veltoBytes * V.ratio);
    });
  }

  // Parsed in a document of its own, where nothing loads (as a div of the page would parse it);
  // images come in without their source, which they get back when their block is typeset near
  // the view. The page's lazy loading does not apply to its own scheme: a long body's thousands
  // of images would all be fetched at once, each request handled on the main process's GUI
  // thread while the reader types.
  V.parse = function (html) {
    if (!V.inert) V.inert = document.implementation.createHTMLDocument('');
    const holder = V.inert.body;
    holder.innerHTML = html;
    holder.querySelectorAll('img[src],img[srcset]').forEach(function (image) {
      image.__veltoAttrs = Array.prototype.map.call(image.attributes, function (a) {
        return [a.name, a.value];
      });
      image.removeAttribute('src');
      image.removeAttribute('srcset');
    });
    return holder;
  };

  // Attributes put back as they were, in their order.
  V.showImages = function (block) {
    const images = block.tagName === 'IMG' ? [block] : block.querySelectorAll('img');
    for (let k = 0; k < images.length; k++) {
      const image = images[k];
      const attributes = image.__veltoAttrs;
      if (!attributes) continue;
      image.__veltoAttrs = null;
      while (image.attributes.length) image.removeAttribute(image.attributes[0].name);
      attributes.forEach(function (a) {
        image.setAttribute(a[0], a[1]);
      });
    }
  };

  V.fillSlice = function (s, far) {
    if (s.nodes) return;
    const fill = V.fill;
    const html = fill.html.slice(s.from, s.to);
    const holder = V.parse(html.join(''));
    const whole = holder.childNodes.length === s.to - s.from;
    if (!whole) fill.ok = false;
    steps.makeDiagramContainers(holder);
    s.nodes = slice(holder.childNodes);
    const fragment = V.wrap(s.nodes, whole ? sizes(html) : null);
    s.groups = slice(fragment.childNodes);
    s.node.parentNode.replaceChild(fragment, s.node);
    s.node = null;
    V.add(s.nodes, whole && fill.marks ? fill.marks.slice(s.from, s.to) : null, far);
  };

  V.fillNext = function () {
    const fill = V.fill;
    if (!fill) return;
    const started = performance.now();
    while (fill.order.length && performance.now() - started < (V.firstDrawn ? 250 : TURN_MS)) {
      V.fillSlice(fill.slices[fill.order.shift()], true);
    }
    if (!fill.order.length) V.endFill();
  };

  // Puts in the slice holding the line at once.
  V.fillLine = function (line) {
    const fill = V.fill;
    if (!fill) return null;
    let found = null;
    fill.slices.forEach(function (s) {
      if (s.line > 0 && s.line <= line) found = s;
    });
    if (!found) found = fill.slices[0];
    V.fillSlice(found);
    return found;
  };

  // The body is all in: the page remembers its blocks, and a patch that waited is applied.
  V.endFill = function () {
    const fill = V.fill;
    if (!fill) return;
    V.fill = null;
    const all = [];
    fill.slices.forEach(function (s) {
      all.push.apply(all, s.nodes);
    });
    window.__veltoBlocks = fill.ok ? all : null;
    if (fill.then && fill.then() === 'stale') window.__veltoBlocks = null;
  };

  V.finishFill = function () {
    const fill = V.fill;
    if (!fill) return;
    fill.order.forEach(function (k) {
      V.fillSlice(fill.slices[k], true);
    });
    fill.order = [];
    V.endFill();
  };

  // ---- Updates ------------------------------------------------------------------------------

  // The width and the theme's style. A style element given its own text again makes the page
  // restyle every element, which in a long document costs as much as the rest of the update. The
  // page's background, as the theme makes it, is handed to what must cover the list markers (an
  // open task's checkbox), whatever lies between them and the body.
  V.look = function (width, css) {
    document.body.style.maxWidth = width;
    let style = document.getElementById('theme-override');
    if (!style) {
      style = document.createElement('style');
      style.id = 'theme-override';
      document.head.appendChild(style);
    }
    if (style.textContent !== css) {
      style.textContent = css;
      document.documentElement.style.setProperty(
        '--velto-page-background',
        getComputedStyle(document.body).backgroundColor,
      );
    }
  };

  // The body was swapped whole. With `count` given, the page remembers its top-level nodes as
  // that many blocks for later patches (if it has that many), `marks` being theirs.
  V.swapped = function (count, marks) {
    V.reset();
    V.firstDrawn = 0;
    steps.makeDiagramContainers(document.body);
    const blocks = slice(document.body.childNodes);
    const whole = count !== null && blocks.length === count;
    window.__veltoBlocks = whole ? blocks : null;
    V.wrapBody();
    V.add(blocks, whole ? marks : null);
  };

  function isInsert(op) {
    return typeof op === 'string';
  }

  // Turns the blocks the page holds (window.__veltoBlocks) into a new sequence. `ops` in the new
  // order: [from, count, lineDelta] keeps shown blocks, their lines shifted; a string inserts a
  // new block's HTML, `marks` holding the inserted blocks' marks in order. Kept blocks stay in the
  // page as they are (also the source kept for a typeset block), new ones are parsed in a
  // detached container and put in their places, to be typeset when they come near the view.
  // Answers 'ok:' + the number of blocks sent (+ ':busy' while the visible part is still being
  // drawn), or 'stale' when the page does not hold the blocks the patch was made for.
  V.patch = function (ops, marks) {
    const body = document.body;
    if (V.fill) {
      V.fill.then = function () {
        return V.patch(ops, marks);
      };
      V.kick();
      return 'ok:' + ops.filter(isInsert).length + ':busy';
    }
    V.firstDrawn = 0;
    const old = window.__veltoBlocks;
    if (!old) return 'stale';

    // Kept runs in the page's order (an edit's; a move's are not) are checked and taken apart
    // run by run rather than block by block: no block can be in two of them, the blocks of a run
    // share their groups, and the blocks between runs are those that go.
    let inOrder = true;
    let end = 0;
    for (let i = 0; i < ops.length && inOrder; i++) {
      if (isInsert(ops[i])) continue;
      inOrder = ops[i][0] >= end;
      end = ops[i][0] + ops[i][1];
    }
    let kept = inOrder ? null : new Set();

    const next = [];
    const fresh = []; // where in `next` the new blocks go
    const html = [];
    let lastParent = null;
    for (const op of ops) {
      if (isInsert(op)) {
        fresh.push(next.length);
        next.push(null);
        html.push(op);
        continue;
      }
      for (let j = op[0]; j < op[0] + op[1]; j++) {
        const node = old[j];
        if (!node) return 'stale';
        const parent = node.parentNode;
        if (parent !== lastParent) {
          if (!V.inPage(node)) return 'stale';
          // A block outside the groups: checked block by block.
          if (!kept && parent === body) kept = new Set(next.filter(Boolean));
          lastParent = parent;
        }
        if (kept) {
          if (kept.has(node)) return 'stale';
          kept.add(node);
        }
        next.push(node);
      }
    }
    const holder = document.createElement('div');
    holder.innerHTML = html.join('');
    if (holder.childNodes.length !== html.length) return 'stale';

    // A kept run's line delta: a group wholly in the run owes it, the few others are brought up
    // to date and shifted block by block.
    for (const op of ops) {
      if (isInsert(op) || !op[2]) continue;
      const runEnd = op[0] + op[1];
      for (let j = op[0]; j < runEnd; j++) {
        const node = old[j];
        const group = node.parentNode;
        if (isGroup(group)) {
          const length = group.childNodes.length;
          if (
            group.firstChild === node &&
            j + length <= runEnd &&
            old[j + length - 1] === group.lastChild
          ) {
            V.lag(group, op[2]);
            j += length - 1;
            continue;
          }
          V.sync(group);
        }
        V.shiftBlock(node, op[2]);
      }
    }

    steps.makeDiagramContainers(holder);
    const inserted = slice(holder.childNodes);
    fresh.forEach(function (at, i) {
      next[at] = inserted[i];
    });

    const gone = [];
    if (kept) {
      old.forEach(function (node) {
        if (!kept.has(node)) gone.push(node);
      });
    } else {
      let upTo = 0;
      for (const op of ops) {
        if (isInsert(op)) continue;
        for (let j = upTo; j < op[0]; j++) gone.push(old[j]);
        upTo = op[0] + op[1];
      }
      for (let j = upTo; j < old.length; j++) gone.push(old[j]);
    }
    gone.forEach(function (node) {
      V.drop(node);
      if (V.inPage(node)) node.parentNode.removeChild(node);
    });

    // A block goes only into, or out of, a group whose lines are up to date.
    const placed = kept && new Set(next);
    const boxes = V.groups();
    const put = function (node, box, before) {
      V.sync(box);
      V.sync(node.parentNode);
      box.insertBefore(node, before);
    };
    if (!kept) {
      // In order, the kept blocks are where they belong already: a new one goes before the block
      // that follows it, or at the end of the last group; last first, so that what follows is in
      // place.
      for (let i = fresh.length - 1; i >= 0; i--) {
        const following = next[fresh[i] + 1];
        if (following) put(next[fresh[i]], following.parentNode, following);
        else put(next[fresh[i]], boxes[boxes.length - 1], null);
      }
    } else {
      // Otherwise the new sequence is put in along the old one, group after group; a block goes
      // into the group where its place is.
      let box = 0;
      let at = boxes[0].firstChild;
      const onward = function () {
        while (!at && box < boxes.length - 1) {
          box++;
          at = boxes[box].firstChild;
        }
      };
      for (let i = 0; i < next.length; i++) {
        onward();
        while (at && at !== next[i] && !placed.has(at)) {
          at = at.nextSibling;
          onward();
        }
        if (at === next[i]) at = at.nextSibling;
        else put(next[i], at ? at.parentNode : boxes[box], at);
      }
    }
    // Groups hold only the page's blocks, all of them in the sequence: what else the body holds
    // goes after it.
    const stray = [];
    for (let node = body.firstChild; node; node = node.nextSibling) {
      if (!isGroup(node) && !(placed && placed.has(node))) stray.push(node);
    }
    stray.forEach(function (node) {
      body.appendChild(node);
    });
    window.__veltoBlocks = next;
    V.balance();
    V.add(inserted, marks);
    return 'ok:' + html.length + (V.busy() ? ':busy' : '');
  };

  // 'busy' while the page is still putting in a body or drawing near its visible part, else
  // 'done'. Keeps the drawing going too: a page whose drawing stopped (a script error in a
  // library) must not stay busy for ever.
  V.state = function () {
    V.kick();
    return V.busy() ? 'busy' : 'done';
  };

  // ---- Scroll synchronisation -------------------------------------------------------------

  // The element with the largest line not after `line` (the first of several such) is brought
  // to the top. With the body's blocks known (window.__veltoBlocks, in line order) it is looked
  // for only inside the last block starting at or before the line: no element of an earlier
  // block can have a later line. While a long body is still going in, the slice holding the line
  // is put in at once and only its elements are looked at. Otherwise every element is. The
  // blocks around the element are typeset before the view moves, so it lands where the element
  // stays.
  function scrollToSourceLine(line) {
    if (!(line >= 1)) return;
    let elements = null;
    let blocks = window.__veltoBlocks;
    if (V.fill) {
      const lineSlice = V.fillLine(line);
      blocks = null;
      if (lineSlice) {
        V.syncLines();
        elements = [];
        lineSlice.nodes.forEach(function (node) {
          if (node.nodeType !== 1) return;
          elements.push(node);
          elements.push.apply(elements, node.querySelectorAll('[data-line]'));
        });
      }
    }
    if (blocks) {
      const top = lastBlockFrom(blocks, line);
      if (top === null) {
        blocks = null; // the page no longer holds them
      } else {
        if (top < 0) return;
        const block = blocks[top];
        V.sync(block.parentNode);
        elements = [block].concat(slice(block.querySelectorAll('[data-line]')));
      }
    }
    if (!elements) {
      V.syncLines();
      elements = document.querySelectorAll('[data-line]');
    }
    let best = null;
    let bestLine = 0;
    for (let i = 0; i < elements.length; i++) {
      const value = parseInt(elements[i].getAttribute('data-line'), 10);
      if (value <= line && (best === null || value > bestLine)) {
        best = elements[i];
        bestLine = value;
      }
    }
    if (best) {
      V.around(best);
      best.scrollIntoView({ block: 'start' });
      V.pin(best);
      V.kick();
    }
  }

  // The index of the last block with a line that starts at or before `line` (blocks without a
  // line do not count), -1 when there is none, null when a block is no longer in the page.
  function lastBlockFrom(blocks, line) {
    let lo = 0;
    let hi = blocks.length - 1;
    let top = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      let k = mid;
      let value = NaN;
      for (; k >= lo; k--) {
        const block = blocks[k];
        if (!V.inPage(block)) return null;
        if (block.nodeType === 1 && block.hasAttribute('data-line')) {
          value = V.line(block);
          break;
        }
      }
      if (k < lo) {
        lo = mid + 1;
      } else if (value > line) {
        hi = k - 1;
      } else {
        top = k;
        lo = mid + 1;
      }
    }
    return top;
  }

  // Run at every set-up: Mermaid draws for the page's colours as they are now (a dark theme
  // makes the page dark whatever the system says), and window._scrollToSourceLine is defined.
  V.setUp = function (darkPage) {
    const dark =
      darkPage ||
      (!!window.matchMedia && window.matchMedia('(prefers-color-scheme:dark)').matches);
    steps.initDiagrams(dark ? 'dark' : 'default');
    window._scrollToSourceLine = scrollToSourceLine;
  };
})();
