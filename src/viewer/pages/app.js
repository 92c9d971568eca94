'use strict';
// The viewer's pages: a home page of the folder's files, a list as a grid of the library's
// columns, an index's concordance with its dispersion plot, plots, and a word-list run.
const token = new URLSearchParams(location.search).get('token') || '';
const main = document.getElementById('main');
const statusLine = document.getElementById('status');
const PAGE = 200;

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null) e.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c instanceof Node ? c : String(c));
  return e;
}

function apiUrl(path, params = {}) {
  const q = new URLSearchParams({ token, ...params });
  return `/api/${path}?${q}`;
}

async function api(path, params = {}, options = {}) {
  const res = await fetch(apiUrl(path, params), options);
  const body = await res.json().catch(() => ({ error: res.statusText }));
  if (!res.ok) throw new Error(body.error || res.statusText);
  return body;
}

function say(text, isError = false) {
  statusLine.textContent = text;
  statusLine.className = isError ? 'error' : '';
}

function hashParams() { return new URLSearchParams(location.hash.slice(1)); }
function go(params) { location.hash = new URLSearchParams(params).toString(); }

// Whole numbers as they are; decimals with two places from 1 up, and below 1 with three
// significant digits, so a small probability (0.000123) never shows as 0.00.
function formatNumber(v, kind) {
  if (v === null || v === undefined) return '';
  if (kind === 'integer') return Math.round(v).toLocaleString('en');
  if (v === 0) return '0';
  if (Math.abs(v) >= 1) return v.toLocaleString('en', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return v.toLocaleString('en', { maximumSignificantDigits: 3 });
}

// Makes an element that acts on a click act on Enter and Space too, and reachable by Tab.
function keyboardable(e, action) {
  e.tabIndex = 0;
  e.addEventListener('click', action);
  e.addEventListener('keydown', ev => {
    if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); action(ev); }
  });
  return e;
}

// The view's state lives in the address after '#', so a reload or a shared address shows the
// same view; replaceState changes it without opening the page again.
function keepInAddress(params) {
  const clean = Object.fromEntries(Object.entries(params).filter(([, v]) => v !== '' && v !== null && v !== undefined));
  history.replaceState(null, '', '#' + new URLSearchParams(clean));
}

function humanSize(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

// --- SVG ---

const SVGNS = 'http://www.w3.org/2000/svg';
function svg(tag, attrs = {}, text) {
  const e = document.createElementNS(SVGNS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

function niceTicks(min, max, count = 5) {
  if (max === min) max = min + 1;
  const raw = (max - min) / count;
  const mag = Math.pow(10, Math.floor(Math.log10(raw)));
  const step = [1, 2, 5, 10].map(m => m * mag).find(s => s >= raw);
  const ticks = [];
  // From the first step at or below the least value to the first at or above the greatest, so
  // the axis reaches past the tallest bar.
  const first = Math.floor(min / step + 1e-9) * step;
  for (let t = first; ; t += step) {
    ticks.push(+t.toPrecision(12));
    if (t >= max - step * 1e-9) break;
  }
  return ticks;
}

// A bar chart: one bar per label, values may be negative; axes, ticks and titles.
function barChart({ title, labels, values, xTitle, yTitle, horizontal = false }) {
  const n = labels.length;
  const w = horizontal ? 720 : Math.max(420, 60 + n * 22), h = horizontal ? Math.max(160, 60 + n * 18) : 320;
  const m = horizontal ? { l: 150, r: 20, t: 30, b: 40 } : { l: 70, r: 20, t: 30, b: 60 };
  const s = svg('svg', { width: w, height: h, viewBox: `0 0 ${w} ${h}`, role: 'img', 'aria-label': title });
  s.append(svg('text', { x: w / 2, y: 16, 'text-anchor': 'middle', 'font-weight': 'bold' }, title));
  const lo = Math.min(0, ...values), hi = Math.max(0, ...values);
  const ticks = niceTicks(lo, hi);
  const vmin = Math.min(lo, ticks[0]), vmax = Math.max(hi, ticks[ticks.length - 1]);
  if (horizontal) {
    const pw = w - m.l - m.r, band = (h - m.t - m.b) / Math.max(1, n);
    const x = v => m.l + (v - vmin) / (vmax - vmin) * pw;
    for (const t of ticks) {
      s.append(svg('line', { class: 'axis', x1: x(t), x2: x(t), y1: h - m.b, y2: h - m.b + 4 }));
      s.append(svg('text', { x: x(t), y: h - m.b + 16, 'text-anchor': 'middle' }, t.toLocaleString('en')));
    }
    labels.forEach((lab, i) => {
      const y = m.t + i * band;
      const v = values[i];
      s.append(svg('rect', { class: v < 0 ? 'bar neg' : 'bar', x: Math.min(x(0), x(v)), y: y + 2, width: Math.abs(x(v) - x(0)), height: Math.max(1, band - 4) }));
      s.append(svg('text', { x: m.l - 6, y: y + band / 2 + 4, 'text-anchor': 'end' }, lab));
    });
    s.append(svg('line', { class: 'axis', x1: m.l, x2: w - m.r, y1: h - m.b, y2: h - m.b }));
    s.append(svg('line', { class: 'axis', x1: x(0), x2: x(0), y1: m.t, y2: h - m.b }));
    s.append(svg('text', { x: m.l + pw / 2, y: h - 6, 'text-anchor': 'middle' }, xTitle));
  } else {
    const ph = h - m.t - m.b, band = (w - m.l - m.r) / Math.max(1, n);
    const y = v => m.t + (vmax - v) / (vmax - vmin) * ph;
    for (const t of ticks) {
      s.append(svg('line', { class: 'axis ytick', x1: m.l - 4, x2: m.l, y1: y(t), y2: y(t) }));
      s.append(svg('text', { x: m.l - 6, y: y(t) + 4, 'text-anchor': 'end' }, t.toLocaleString('en')));
    }
    labels.forEach((lab, i) => {
      const x = m.l + i * band;
      const v = values[i];
      s.append(svg('rect', { class: v < 0 ? 'bar neg' : 'bar', x: x + 2, y: Math.min(y(0), y(v)), width: Math.max(1, band - 4), height: Math.abs(y(v) - y(0)) }));
      s.append(svg('text', { x: x + band / 2, y: h - m.b + 14, 'text-anchor': 'middle' }, lab));
    });
    s.append(svg('line', { class: 'axis', x1: m.l, x2: m.l, y1: m.t, y2: h - m.b }));
    s.append(svg('line', { class: 'axis', x1: m.l, x2: w - m.r, y1: y(0), y2: y(0) }));
    s.append(svg('text', { x: m.l + (w - m.l - m.r) / 2, y: h - 20, 'text-anchor': 'middle' }, xTitle));
    s.append(svg('text', { x: 14, y: m.t + ph / 2, 'text-anchor': 'middle', transform: `rotate(-90 14 ${m.t + ph / 2})` }, yTitle));
  }
  return s;
}

// One strip per text, its name above it in full: each of the server's equal parts of the text
// holding hits is shaded by how many (the darkest part holds the most of that text).
const PLOT_TEXTS = 300;
function dispersionPlot(title, texts, textsWithHits) {
  const box = el('div', { id: 'dispersion', role: 'img', 'aria-label': title });
  box.append(el('h3', {}, title));
  const w = 360, strip = 16;
  for (const t of texts.slice(0, PLOT_TEXTS)) {
    const row = el('div', { class: 'strip-row', 'data-hits': t.hits });
    row.append(el('div', { class: 'strip-name', title: t.name }, `${t.name} (${t.hits.toLocaleString('en')})`));
    const s = svg('svg', { width: w, height: strip, viewBox: `0 0 ${w} ${strip}`, class: 'strip' });
    s.append(svg('rect', { class: 'strip', x: 0, y: 0, width: w, height: strip }));
    const most = Math.max(1, ...t.bins);
    const part = w / t.bins.length;
    t.bins.forEach((n, b) => {
      if (!n) return;
      const r = svg('rect', { class: 'bin', x: b * part, y: 1, width: Math.max(1, part), height: strip - 2,
        'fill-opacity': (0.25 + 0.75 * n / most).toFixed(3) });
      r.append(svg('title', {}, `${n.toLocaleString('en')} ${n === 1 ? 'hit' : 'hits'} at ${b}–${b + 1}% of the text`));
      s.append(r);
    });
    row.append(s);
    box.append(row);
  }
  if (textsWithHits > PLOT_TEXTS) box.append(el('p', { class: 'muted' }, `and ${(textsWithHits - PLOT_TEXTS).toLocaleString('en')} more texts`));
  const axis = svg('svg', { width: w, height: 28, viewBox: `-10 0 ${w + 20} 28`, class: 'strip-axis' });
  for (const f of [0, 0.25, 0.5, 0.75, 1]) {
    axis.append(svg('line', { class: 'axis', x1: f * w, x2: f * w, y1: 0, y2: 4 }));
    axis.append(svg('text', { x: f * w, y: 15, 'text-anchor': 'middle' }, `${f * 100}%`));
  }
  axis.append(svg('line', { class: 'axis', x1: 0, x2: w, y1: 0, y2: 0 }));
  axis.append(svg('text', { x: w / 2, y: 27, 'text-anchor': 'middle' }, 'position in the text'));
  box.append(axis);
  return box;
}

// --- home ---

async function showHome() {
  document.getElementById('where').textContent = '';
  main.replaceChildren(el('p', {}, 'Loading…'));
  const { folder, files } = await api('files');
  document.getElementById('where').textContent = folder;
  const rows = files.map(f => {
    const target = f.kind === 'index' ? { index: f.path } : f.kind === 'plot' ? { plot: f.path } : { list: f.path };
    const name = f.available ? el('a', { href: '#' + new URLSearchParams(target), class: 'word' }, f.path)
                             : el('span', { class: 'muted', title: f.message || '' }, f.path);
    return el('tr', {}, el('td', {}, name), el('td', {}, f.kind_name || f.kind),
      el('td', { class: 'num' }, f.texts ?? ''), el('td', {}, f.date), el('td', { class: 'num' }, humanSize(f.size)),
      el('td', { class: 'muted' }, f.available ? '' : (f.message || 'not available')));
  });
  main.replaceChildren(
    el('h2', {}, 'Saved lists, indexes and plot data'),
    files.length ? el('div', { class: 'grid' }, el('table', { id: 'files' },
      el('thead', {}, el('tr', {}, ...['File', 'Kind', 'Texts', 'Date', 'Size', ''].map(h => el('th', {}, h)))),
      el('tbody', {}, ...rows)))
      : el('p', {}, 'No lists or indexes here yet. ', el('a', { href: '#run=1' }, 'Make a word list.')));
  say(`${files.length} files`);
}

// --- a list ---

async function showList(path, view, p = new URLSearchParams()) {
  const meta = await api('list', { path });
  // A relationships list keeps no texts of its own (its index does): no count then.
  const n = meta.texts.length;
  document.getElementById('where').textContent = `${path} — ${meta.kind_name}` + (n ? `, ${n} ${n === 1 ? 'text' : 'texts'}` : '');
  if (view !== 'plot' && (!view || !meta.views.includes(view))) view = meta.views[0];
  // Sort and search come from the address (a reload or a shared address keeps them).
  const sortParam = p.get('sort');
  const state = { path, view, sort: sortParam !== null && /^\d+$/.test(sortParam) ? +sortParam : -1, desc: p.get('desc') === '1',
    q: p.get('q') || '', offset: 0, total: 0, loading: false, columns: [] };
  const tabs = el('div', { class: 'tabs toolbar' });
  const names = { freq: 'Frequency', alpha: 'Alphabetical', stats: 'Statistics', notes: 'Notes', keywords: 'Key words', consistency: 'Consistency', relations: 'Relations', relationships: 'Relationships' };
  for (const v of meta.views) {
    tabs.append(el('button', { class: v === view ? 'on' : '', 'data-view': v, onclick: () => go({ list: path, view: v }) }, names[v] || v));
  }
  tabs.append(el('button', { class: view === 'plot' ? 'on' : '', 'data-view': 'plot', onclick: () => go({ list: path, view: 'plot' }) }, 'Plots'));
  if (view === 'plot') {
    main.replaceChildren(tabs, await plotsOf(path, meta));
    return;
  }
  const search = el('input', { type: 'search', id: 'search', placeholder: 'word*, *word, *part*, #row', title: 'Patterns: * any letters, ? one letter, #N row N',
    'aria-label': 'search the list', value: state.q });
  const exports = ['tsv', 'xlsx', 'xml'].map(f => el('a', { class: 'button', id: `export-${f}`, download: '' }, f.toUpperCase()));
  // The address and the exports follow the order and search shown.
  function remember() {
    const shown = { view };
    if (state.sort >= 0) { shown.sort = state.sort; shown.desc = state.desc ? 1 : 0; }
    if (state.q) shown.q = state.q;
    keepInAddress({ list: path, ...shown });
    for (const [i, f] of ['tsv', 'xlsx', 'xml'].entries()) exports[i].href = apiUrl('export', { path, format: f, ...shown });
  }
  remember();
  const count = el('span', { class: 'muted', id: 'count' });
  const table = el('table', { id: 'grid' });
  const thead = el('thead'), tbody = el('tbody');
  table.append(thead, tbody);
  const grid = el('div', { class: 'grid', id: 'grid-box' }, table);
  // The statistics and the notes are not searched: no search box there.
  const searchable = view !== 'stats' && view !== 'notes';
  const parts = [tabs, el('div', { class: 'toolbar' }, searchable ? search : null, el('span', {}, 'Export:'), ...exports, count)];
  if (view === 'stats') {
    parts.push(await statsTable(path));
    main.replaceChildren(...parts);
    return;
  }
  parts.push(grid);
  main.replaceChildren(...parts);

  const wordColumn = () => state.columns.findIndex(c => c.kind === 'text');
  async function load(reset, keepFocus = false) {
    // A new order or search asked for while a page loads is loaded after it.
    if (state.loading) { if (reset) state.again = true; return; }
    if (!reset && state.offset >= state.total && state.offset > 0) return;
    state.loading = true;
    const t0 = performance.now();
    try {
      const params = { path, view, offset: reset ? 0 : state.offset, limit: PAGE };
      if (state.sort >= 0) { params.sort = state.sort; params.desc = state.desc ? 1 : 0; }
      if (state.q) params.q = state.q;
      const r = await api('rows', params);
      if (reset) { tbody.replaceChildren(); state.offset = 0; grid.scrollTop = 0; }
      state.columns = r.columns;
      state.total = r.total;
      thead.replaceChildren(el('tr', {}, ...r.columns.map(c => keyboardable(el('th', {
        class: c.number === state.sort ? (state.desc ? 'sorted desc' : 'sorted') : '',
        'aria-sort': c.number === state.sort ? (state.desc ? 'descending' : 'ascending') : 'none',
        'data-column': c.number, title: 'Sort by ' + c.heading }, c.heading), () => {
          if (state.sort === c.number) state.desc = !state.desc;
          else { state.sort = c.number; state.desc = c.kind !== 'text'; }
          remember();
          load(true, true);
        }))));
      if (keepFocus) {
        const th = thead.querySelector(`th[data-column="${state.sort}"]`);
        if (th) th.focus();
      }
      const wc = wordColumn();
      const frag = document.createDocumentFragment();
      for (const row of r.rows) {
        frag.append(el('tr', {}, ...row.map((v, k) => {
          const c = r.columns[k];
          if (c.kind !== 'text') return el('td', { class: 'num' }, formatNumber(v, c.kind));
          if (k === wc && meta.index && v && (view === 'freq' || view === 'alpha')) {
            return el('td', {}, el('a', { class: 'word', title: 'Concordance of ' + v, href: '#' + new URLSearchParams({ index: meta.index, q: v }) }, v));
          }
          return el('td', {}, v ?? '');
        })));
      }
      tbody.append(frag);
      state.offset = (reset ? 0 : state.offset) + r.rows.length;
      count.textContent = `${state.total.toLocaleString('en')} rows` + (state.q ? ` match “${state.q}”` : '');
      say(`${r.rows.length} rows in ${Math.round(performance.now() - t0)} ms`);
    } catch (e) { say(e.message, true); }
    finally {
      state.loading = false;
      if (state.again) { state.again = false; load(true); }
    }
  }
  grid.addEventListener('scroll', () => {
    if (grid.scrollTop + grid.clientHeight > grid.scrollHeight - 400) load(false);
  });
  let timer = null;
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { state.q = search.value.trim(); remember(); load(true); }, 250);
  });
  await load(true);
}

async function statsTable(path) {
  const s = await api('stats', { path });
  return el('div', { class: 'grid' }, el('table', { id: 'stats' },
    el('thead', {}, el('tr', {}, el('th', {}, 'Statistic'), ...s.texts.map(t => el('th', {}, t.split('/').pop())))),
    el('tbody', {}, ...s.rows.filter(r => r.values.some(v => v > 0)).map(r =>
      el('tr', {}, el('td', {}, r.name), ...r.values.map(v => el('td', { class: 'num' }, v === null ? '' : formatNumber(v, r.decimals ? 'decimal' : 'integer'))))))));
}

async function plotsOf(path, meta) {
  const box = el('div', { class: 'plots', id: 'plots' });
  const s = await api('stats', { path });
  const lengths = s.rows.map(r => ({ m: /^(\d+)-letter words$/.exec(r.name), v: r.values[0] })).filter(x => x.m && x.v !== null);
  let last = lengths.length;
  while (last > 0 && !(lengths[last - 1].v > 0)) last--;
  if (last > 0) {
    box.append(barChart({ title: `Word lengths (${s.texts[0]})`, labels: lengths.slice(0, last).map(x => x.m[1]),
      values: lengths.slice(0, last).map(x => x.v), xTitle: 'letters in a word', yTitle: 'words' }));
  }
  if (meta.views.includes('keywords')) {
    const r = await api('rows', { path, view: 'keywords', limit: 60 });
    const k = r.columns.findIndex(c => /keyness|likelihood|chi/i.test(c.heading));
    const w = r.columns.findIndex(c => c.kind === 'text');
    if (k >= 0 && w >= 0) {
      box.append(barChart({ title: `Key words by keyness (${r.columns[k].heading})`, labels: r.rows.map(x => x[w]), values: r.rows.map(x => x[k] ?? 0),
        xTitle: 'keyness (negative key words in red)', horizontal: true }));
    }
  }
  if (!box.childNodes.length) box.append(el('p', { class: 'muted' }, 'No plot for this list.'));
  return box;
}

// --- an index ---

async function showIndex(index, query, p = new URLSearchParams()) {
  document.getElementById('where').textContent = `${index} — index`;
  const input = el('input', { type: 'text', id: 'query', value: query || '', placeholder: 'a word or a phrase', 'aria-label': 'word or phrase' });
  const given = (p.get('sort') || '').split(',');
  const sorts = [0, 1, 2].map(i => {
    const sel = el('select', { id: `sort${i + 1}`, title: `sort key ${i + 1}`, 'aria-label': `sort key ${i + 1}` },
      el('option', { value: '' }, '—'), ...['L3', 'L2', 'L1', 'R1', 'R2', 'R3'].map(k => el('option', { value: k }, k)));
    if (['L3', 'L2', 'L1', 'R1', 'R2', 'R3'].includes(given[i])) sel.value = given[i];
    return sel;
  });
  const go_ = el('button', { id: 'concord-go', type: 'submit' }, 'Concordance');
  const form = el('form', { class: 'toolbar' }, input, go_, el('span', {}, 'Sort by'), ...sorts);
  const count = el('span', { class: 'muted', id: 'count' });
  form.append(count);
  const tbody = el('tbody');
  const table = el('table', { id: 'concordance' }, el('thead', {}, el('tr', {}, ...['N', 'Left', 'Node', 'Right', 'Text', 'Position'].map(h => el('th', {}, h)))), tbody);
  const grid = el('div', { class: 'grid' }, table);
  const side = el('div', { class: 'side', id: 'plot-box' });
  const around = el('div', { class: 'around', id: 'around', hidden: '' });
  main.replaceChildren(form, el('div', { class: 'split' }, el('div', { class: 'stack' }, grid, around), side));
  const state = { offset: 0, total: 0, loading: false, q: '', sort: '' };
  async function load(reset) {
    const q = input.value.trim();
    if (state.loading) { if (reset) state.again = true; return; }
    if (!q || (!reset && state.offset >= state.total)) return;
    state.loading = true;
    const t0 = performance.now();
    try {
      const sort = sorts.map(s => s.value).filter(Boolean).join(',');
      if (reset) keepInAddress({ index, q, sort });
      const r = await api('concord', { index, q, sort, offset: reset ? 0 : state.offset, limit: PAGE, width: 40 });
      state.q = q;
      state.sort = sort;
      if (reset) {
        tbody.replaceChildren();
        state.offset = 0;
        around.hidden = true;
        side.replaceChildren(dispersionPlot(`Dispersion of “${r.phrase}”`, r.plot, r.texts_with_hits));
        state.texts = r.texts_with_hits;
      }
      state.total = r.total;
      const frag = document.createDocumentFragment();
      for (const l of r.lines) {
        const where = l.line ? `${l.position.toLocaleString('en')} (${l.line}:${l.column})` : l.position.toLocaleString('en');
        const name = el('td', { class: 'name', title: l.text_name }, l.text_name);
        const tr = l.missing
          ? el('tr', {}, el('td', { class: 'num' }, l.n), el('td', { colspan: 3, class: 'muted' }, 'the text is not available'), name, el('td', { class: 'num' }, where))
          : el('tr', { class: 'line', title: 'Show the text around this hit' }, el('td', { class: 'num' }, l.n),
            el('td', { class: 'left' }, el('span', {}, l.left)), el('td', { class: 'node' }, l.node),
            el('td', { class: 'right' }, l.right), name, el('td', { class: 'num' }, where));
        if (!l.missing) keyboardable(tr, () => showAround(l.n - 1, tr));
        frag.append(tr);
      }
      tbody.append(frag);
      state.offset = (reset ? 0 : state.offset) + r.lines.length;
      count.textContent = `${r.total.toLocaleString('en')} hits in ${state.texts.toLocaleString('en')} of ${r.texts_in_index.toLocaleString('en')} texts`;
      say(`${r.lines.length} lines in ${Math.round(performance.now() - t0)} ms`);
    } catch (e) { say(e.message, true); }
    finally {
      state.loading = false;
      if (state.again) { state.again = false; load(true); }
    }
  }
  // The text around a hit, scrollable, the hit marked and the text's other hits marked too.
  async function showAround(i, tr) {
    for (const t of tbody.querySelectorAll('tr.chosen')) t.classList.remove('chosen');
    tr.classList.add('chosen');
    try {
      const r = await api('around', { index, q: state.q, sort: state.sort, n: i });
      const body = el('div', { class: 'around-text', id: 'around-text' });
      for (const piece of r.pieces) {
        body.append(piece.hit === 1 ? el('mark', { class: 'hit', id: 'around-hit' }, piece.text)
          : piece.hit === 2 ? el('mark', { class: 'other' }, piece.text) : piece.text);
      }
      const where = r.line ? `line ${r.line}, column ${r.column}, byte ${r.position.toLocaleString('en')}` : `byte ${r.position.toLocaleString('en')}`;
      const close = el('button', { id: 'around-close', type: 'button', title: 'Close the text' }, 'Close');
      close.addEventListener('click', () => { around.hidden = true; tr.focus(); });
      around.replaceChildren(el('div', { class: 'toolbar' }, el('strong', {}, r.text_name), el('span', { class: 'muted' }, where), close), body);
      around.hidden = false;
      const hit = document.getElementById('around-hit');
      if (hit) body.scrollTop = hit.offsetTop - body.clientHeight / 2;
    } catch (e) { say(e.message, true); }
  }
  form.addEventListener('submit', ev => { ev.preventDefault(); load(true); });
  for (const s of sorts) s.addEventListener('change', () => load(true));
  grid.addEventListener('scroll', () => { if (grid.scrollTop + grid.clientHeight > grid.scrollHeight - 400) load(false); });
  if (query) await load(true);
}

// --- a plot drawn by the server ---

async function showPlot(path) {
  document.getElementById('where').textContent = `${path} — moving-window plot`;
  const d = await api('plotdata', { path });
  document.getElementById('where').textContent = `${path} — moving-window plot, ${d.tokens.toLocaleString('en')} tokens, ${d.runs} runs, windows of ${d.window} tokens`;
  // The per-run summary: columns as `orvel show` gives them (Run, First start, Overlaps whole; the rest 3 places).
  const table = el('table', { id: 'plot-summary' },
    el('thead', {}, el('tr', {}, ...d.columns.map(h => el('th', {}, h)))),
    el('tbody', {}, ...d.rows.map(r => el('tr', {}, ...r.map((v, k) => el('td', { class: 'num' }, k < 3 ? formatNumber(v, 'integer') : Number(v).toFixed(3)))))));
  const parts = [el('div', { class: 'plots drawn', id: 'plots' }, el('img', { src: apiUrl('plot', { path }), alt: `plot of ${path}` })),
    el('div', { class: 'grid summary' }, table)];
  if (d.sections.length) {
    parts.push(el('p', { class: 'muted' }, `${d.sections.length} sections; mean overlap near a section ${d.section_near_mean.toFixed(3)} (sd ${d.section_near_sd.toFixed(3)}), elsewhere ${d.section_far_mean.toFixed(3)} (sd ${d.section_far_sd.toFixed(3)})`));
  }
  main.replaceChildren(...parts);
}

// --- a word-list run ---

async function showRun() {
  document.getElementById('where').textContent = 'Make a word list';
  const { texts } = await api('texts');
  const boxes = texts.map(t => el('label', {}, el('input', { type: 'checkbox', value: t.path, class: 'text-choice' }), ` ${t.path} `, el('span', { class: 'muted' }, humanSize(t.size)), el('br')));
  const out = el('input', { type: 'text', id: 'output', value: 'new-list.lst' });
  const caseBox = el('input', { type: 'checkbox', id: 'case' });
  const minFreq = el('input', { type: 'number', id: 'min-freq', value: 1, min: 1, max: 255 });
  const minLen = el('input', { type: 'number', id: 'min-len', value: 1, min: 1, max: 255 });
  const maxLen = el('input', { type: 'number', id: 'max-len', value: 50, min: 1, max: 255 });
  const start = el('button', { id: 'start' }, 'Start');
  const cancel = el('button', { id: 'cancel', disabled: '' }, 'Cancel');
  const bar = el('progress', { id: 'progress', max: 100, value: 0 });
  const events = el('div', { id: 'events' });
  const result = el('div', { id: 'result' });
  const all = el('button', { onclick: () => boxes.forEach(b => { b.querySelector('input').checked = true; }) }, 'Choose all');
  main.replaceChildren(el('h2', {}, 'Make a word list'),
    el('div', { class: 'toolbar' }, all, el('span', { class: 'muted' }, `${texts.length} texts under the folder`)),
    el('div', { class: 'texts' }, ...boxes),
    el('div', { class: 'toolbar' }, 'Save as', out, el('label', {}, caseBox, ' case-sensitive'),
      'min. frequency', minFreq, 'word length', minLen, 'to', maxLen, start, cancel),
    el('div', {}, bar), events, result);
  // Progress as words: the text being read, the words so far, and the messages of the run.
  const now = el('div', { id: 'now', class: 'muted' });
  events.before(now);
  const progress = { reading: '', words: '' };
  function show(e) {
    if (e.kind === 'overall_percent') { bar.value = e.value; bar.dataset.overall = '1'; }
    else if (e.kind === 'this_percent' && !bar.dataset.overall) bar.value = e.value;
    else if (e.kind === 'short_message' && e.text) progress.reading = e.text;
    else if (e.kind === 'running_words') progress.words = `${Number(e.value).toLocaleString('en')} words so far`;
    else if ((e.kind === 'long_message' || e.kind === 'error' || e.kind === 'fatal_error') && e.text) {
      events.append(el('div', { class: e.kind === 'long_message' ? '' : 'error' }, e.text));
      events.scrollTop = events.scrollHeight;
    }
    const line = [progress.reading, progress.words].filter(Boolean).join(' — ');
    if (line) now.textContent = line;
  }
  async function begin(confirmed) {
    const chosen = [...document.querySelectorAll('.text-choice:checked')].map(b => b.value);
    const body = { texts: chosen, output: out.value.trim(), settings: {
      'wordlist.case_sensitive': caseBox.checked ? 'true' : 'false', 'wordlist.min_frequency': minFreq.value,
      'wordlist.min_word_length': minLen.value, 'wordlist.max_word_length': maxLen.value } };
    if (confirmed) body.confirm = true;
    const res = await fetch(apiUrl('run'), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const r = await res.json().catch(() => ({ error: res.statusText }));
    // A list of another kind stands at that name: replaced only when the user says so.
    if (res.status === 409 && r.confirm && !confirmed) {
      if (window.confirm(r.error)) return begin(true);
      throw new Error('nothing was made: choose another name');
    }
    if (!res.ok) throw new Error(r.error || res.statusText);
    return r;
  }
  start.addEventListener('click', async () => {
    result.replaceChildren();
    events.replaceChildren();
    now.textContent = '';
    progress.reading = progress.words = '';
    bar.value = 0;
    delete bar.dataset.overall;
    try {
      const r = await begin(false);
      start.disabled = true;
      cancel.disabled = false;
      now.textContent = 'Starting…';
      const source = new EventSource(apiUrl('run/events'));
      source.onmessage = m => {
        const e = JSON.parse(m.data);
        if (e.kind === 'done') {
          source.close();
          start.disabled = false;
          cancel.disabled = true;
          if (e.ok) {
            bar.value = 100;
            now.textContent = 'Done.';
            const skipped = e.skipped ? ` ${e.skipped} ${e.skipped === 1 ? 'text' : 'texts'} could not be read.` : '';
            result.replaceChildren(el('p', {}, `Saved ${r.output}: ${e.entries.toLocaleString('en')} words.${skipped} `,
              el('a', { href: '#' + new URLSearchParams({ list: r.output }), id: 'open-result' }, 'Open it')));
          } else {
            now.textContent = e.stopped ? 'Stopped.' : 'Failed.';
            result.replaceChildren(el('p', { class: 'error', id: 'run-error' }, e.message || 'the run failed'));
          }
          return;
        }
        show(e);
      };
      source.onerror = () => { if (source.readyState === EventSource.CLOSED) say('the progress stream closed', true); };
    } catch (e) { result.replaceChildren(el('p', { class: 'error', id: 'run-error' }, e.message)); }
  });
  cancel.addEventListener('click', () => api('run/cancel', {}, { method: 'POST' }).catch(e => say(e.message, true)));
}

async function route() {
  const p = hashParams();
  say('');
  try {
    if (p.get('list')) await showList(p.get('list'), p.get('view'), p);
    else if (p.get('index')) await showIndex(p.get('index'), p.get('q'), p);
    else if (p.get('plot')) showPlot(p.get('plot'));
    else if (p.get('run')) await showRun();
    else await showHome();
  } catch (e) {
    main.replaceChildren(el('p', { class: 'error', id: 'page-error' }, e.message));
  }
}

window.addEventListener('hashchange', route);
route();
