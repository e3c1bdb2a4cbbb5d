// Measures a rendered page as a reader sees it. The test puts `spec` (what the stored document holds)
// in front of this script and the script at the end of the page's body; the results go into a <pre>
// element with the id "qv-results", one line each: "OK <kind>" or "FAIL <kind>: <what>".
(function () {
  var out = [];
  function fail(kind, what) { out.push('FAIL ' + kind + ': ' + what); }
  function ok(kind) { out.push('OK ' + kind); }
  function px(v) { return parseFloat(v) || 0; }
  // The first text node holding `text`, and where in it.
  function find(text) {
    var walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, null);
    for (var n = walk.nextNode(); n; n = walk.nextNode()) {
      var at = n.data.indexOf(text);
      if (at >= 0) return { node: n, index: at };
    }
    return null;
  }
  // The rectangle of one character of a found text (`k` characters on).
  function charRect(p, k) {
    var r = document.createRange();
    r.setStart(p.node, p.index + k);
    r.setEnd(p.node, p.index + k + 1);
    return r.getBoundingClientRect();
  }
  function closest(node, selector) {
    var e = node.nodeType === 1 ? node : node.parentNode;
    return e ? e.closest(selector) : null;
  }
  function contentBox(e) {
    var s = getComputedStyle(e), b = e.getBoundingClientRect();
    return { left: b.left + px(s.borderLeftWidth) + px(s.paddingLeft), top: b.top + px(s.borderTopWidth) + px(s.paddingTop) };
  }
  function located(kind, text) {
    var p = find(text);
    if (!p) fail(kind, '"' + text + '" is not on the page');
    return p;
  }

  // List items: the first character at the paragraph's left margin, right of the marker's room.
  var reference = spec.reference ? located('reference', spec.reference) : null;
  var x0 = reference ? charRect(reference, 0).left : 0;
  (spec.items || []).forEach(function (item) {
    var p = located('item', item[0]);
    if (!p) return;
    var x = charRect(p, 0).left, li = closest(p.node, 'li');
    if (!li) return fail('item', '"' + item[0] + '" is in no list item');
    if (Math.abs(x - (x0 + item[1])) > 2)
      return fail('item', '"' + item[0] + '" starts at ' + (x - x0).toFixed(1) + 'px, its paragraph at ' + item[1] + 'px');
    if (x < contentBox(li).left - 0.5)
      return fail('item', '"' + item[0] + '" starts ' + (contentBox(li).left - x).toFixed(1) + 'px inside its marker\'s room');
    // The marker's width (with its gap) is how far the text moves when the marker stands inside; outside,
    // it takes that much room left of the item's content box, which must lie on the page.
    var left = contentBox(li).left;
    li.style.listStylePosition = 'inside';
    var marker = charRect(p, 0).left - left;
    li.style.listStylePosition = '';
    if (marker < 4) return fail('item', '"' + item[0] + '" has no marker');
    if (left - marker < x0 - 1)
      return fail('item', '"' + item[0] + '" has its marker ' + (x0 - (left - marker)).toFixed(1) + 'px left of the page margin');
    ok('item');
  });

  // Table cells: the first line at the top of the cell's content box.
  (spec.cells || []).forEach(function (text) {
    var p = located('cell', text);
    if (!p) return;
    var cell = closest(p.node, 'td,th');
    if (!cell) return fail('cell', '"' + text + '" is in no cell');
    // The top of the text's line: the top of its block when the text stands on the block's first line
    // (a small font sits lower in a line set by its block's font), else the text's own top.
    var rect = charRect(p, 0), block = p.node.parentNode;
    while (block !== cell && getComputedStyle(block).display.indexOf('inline') === 0) block = block.parentNode;
    var line = rect.top - contentBox(block).top < rect.height / 2 ? contentBox(block).top : rect.top;
    var gap = line - contentBox(cell).top;
    if (Math.abs(gap) > 2) return fail('cell', '"' + text + '" starts ' + gap.toFixed(1) + 'px below its cell\'s top');
    ok('cell');
  });

  // Links: the href is the stored URL.
  (spec.links || []).forEach(function (link) {
    var p = located('link', link[0]);
    if (!p) return;
    var a = closest(p.node, 'a');
    if (!a) return fail('link', '"' + link[0] + '" is in no link');
    if (a.getAttribute('href') !== link[1])
      return fail('link', '"' + link[0] + '" links to [' + a.getAttribute('href') + '], stored [' + link[1] + ']');
    ok('link');
  });
  // Popups: the title is the stored text.
  (spec.titles || []).forEach(function (t) {
    var p = located('title', t[0]);
    if (!p) return;
    var e = closest(p.node, '[title]');
    if (!e || e.getAttribute('title') !== t[1])
      return fail('title', '"' + t[0] + '" has the title [' + (e ? e.getAttribute('title') : '') + '], stored [' + t[1] + ']');
    ok('title');
  });

  // Faces that are not installed: the generic family ends the list and sets the text as it would.
  (spec.faces || []).forEach(function (face) {
    var p = located('face', face[0]);
    if (!p) return;
    var e = p.node.parentNode, s = getComputedStyle(e);
    var families = s.fontFamily.split(',').map(function (f) { return f.trim().replace(/^["']|["']$/g, ''); });
    if (families[families.length - 1] !== face[1])
      return fail('face', '"' + face[0] + '" is set in [' + s.fontFamily + '], no ' + face[1]);
    var probe = document.createElement('span');
    probe.style.fontFamily = face[1];
    probe.style.fontSize = s.fontSize;
    probe.style.fontWeight = s.fontWeight;
    probe.style.fontStyle = s.fontStyle;
    probe.style.whiteSpace = 'nowrap';
    probe.textContent = face[0];
    document.body.appendChild(probe);
    var r = document.createRange();
    r.setStart(p.node, p.index);
    r.setEnd(p.node, p.index + face[0].length);
    var width = r.getBoundingClientRect().width, expected = probe.getBoundingClientRect().width;
    document.body.removeChild(probe);
    if (Math.abs(width - expected) > 1)
      return fail('face', '"' + face[0] + '" is ' + width.toFixed(1) + 'px wide, ' + expected.toFixed(1) + 'px in ' + face[1]);
    ok('face');
  });

  // Empty paragraphs: after a line and the next (their distance is one line), the line after the
  // empty paragraph stands two lines below.
  (spec.gaps || []).forEach(function (g) {
    var a = located('gap', g[0]), b = located('gap', g[1]), c = located('gap', g[2]);
    if (!a || !b || !c) return;
    var line = charRect(b, 0).top - charRect(a, 0).top, lines = (charRect(c, 0).top - charRect(b, 0).top) / line;
    if (lines < 1.8 || lines > 2.2)
      return fail('gap', '"' + g[2] + '" stands ' + lines.toFixed(2) + ' lines below "' + g[1] + '", not 2');
    ok('gap');
  });

  // Runs split at a blank: in a block just wide enough for the first run's words, the line breaks at
  // the blank between the runs.
  (spec.wraps || []).forEach(function (w) {
    var a = located('wrap', w[0]), b = located('wrap', w[1]);
    if (!a || !b) return;
    var block = closest(a.node, 'div,p,li,td');
    var first = find(w[2]);
    if (!block || !first) return fail('wrap', '"' + w[0] + '" has no block');
    var right = charRect(a, w[0].length - 1).right;
    block.style.width = (right - contentBox(block).left + 3) + 'px';
    var top = charRect(first, 0).top, ta = charRect(a, 0).top, tb = charRect(b, 0).top;
    if (Math.abs(ta - top) > 1) return fail('wrap', '"' + w[0] + '" left the first line: the blank after it does not break');
    if (tb <= ta + 1) return fail('wrap', '"' + w[1] + '" is not on the next line');
    ok('wrap');
  });

  var pre = document.createElement('pre');
  pre.id = 'qv-results';
  pre.textContent = '\n' + out.join('\n') + '\n';
  document.body.appendChild(pre);
})();
