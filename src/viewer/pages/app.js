'use strict';
// The viewer's pages: a home page of the folder's files, a list as a grid of the library's
// columns, an index's concordance with its dispersion plot, its collocation network, plots, and a
// word-list run.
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
    q: p.get('q') || '', cells: p.get('cells') || '', offset: 0, total: 0, loading: false, columns: [] };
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
    if (view === 'consistency' && state.cells) shown.cells = state.cells;
    keepInAddress({ list: path, ...shown });
    for (const [i, f] of ['tsv', 'xlsx', 'xml'].entries()) exports[i].href = apiUrl('export', { path, format: f, ...shown });
  }
  remember();
  const count = el('span', { class: 'muted', id: 'count' });
  const table = el('table', { id: 'grid' });
  const thead = el('thead'), tbody = el('tbody'), tfoot = el('tfoot');
  table.append(thead, tbody, tfoot);
  // A consistency list's cells: the values, percentages of each list's words, or of each column's total.
  let cellsChoice = null;
  if (view === 'consistency') {
    cellsChoice = el('select', { id: 'cells', 'aria-label': 'show the list cells as' },
      ...[['values', 'Values'], ['percent', '% of each list'], ['column-totals', '% of column totals']].map(([v, t]) =>
        el('option', { value: v, selected: state.cells === v ? '' : null }, t)));
    cellsChoice.value = state.cells || 'values';
    cellsChoice.addEventListener('change', () => { state.cells = cellsChoice.value; remember(); load(true); });
  }
  const grid = el('div', { class: 'grid', id: 'grid-box' }, table);
  // The statistics and the notes are not searched: no search box there.
  const searchable = view !== 'stats' && view !== 'notes';
  const parts = [tabs, el('div', { class: 'toolbar' }, searchable ? search : null, cellsChoice, el('span', {}, 'Export:'), ...exports, count)];
  if (view === 'stats') {
    parts.push(await statsTable(path));
    main.replaceChildren(...parts);
    return;
  }
  // A word list is edited here: rows chosen by a click, edits gathered, then saved in one go.
  const edit = (view === 'freq' || view === 'alpha') && meta.type === 0 && meta.kind_name === 'word list' ? editBar(path, view, tbody) : null;
  if (edit) parts.push(edit.bar);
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
      if (view === 'consistency' && state.cells) params.cells = state.cells;
      const r = await api('rows', params);
      // Column totals, under the rows.
      tfoot.replaceChildren(...(r.totals || []).map(t => el('tr', { class: 'totals' }, ...t.values.map((v, k) => {
        if (k === r.columns.findIndex(c => c.kind === 'text')) return el('th', {}, t.label);
        return el('td', { class: 'num' }, v === null ? '' : formatNumber(v, Number.isInteger(v) ? 'integer' : 'decimal'));
      }))));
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
      for (const [i, row] of r.rows.entries()) {
        const tr = el('tr', {}, ...row.map((v, k) => {
          const c = r.columns[k];
          if (c.kind !== 'text') return el('td', { class: 'num' }, formatNumber(v, c.kind));
          if (k === wc && meta.index && v && (view === 'freq' || view === 'alpha')) {
            return el('td', {}, el('a', { class: 'word', title: 'Concordance of ' + v, href: '#' + new URLSearchParams({ index: meta.index, q: v }) }, v));
          }
          // A pair's words lead to their collocation networks, drawn from the list's own index.
          if (view === 'relationships' && meta.index && v && /^Word [12]$/.test(c.heading)) {
            return el('td', {}, el('a', { class: 'word', title: 'Collocation network of ' + v, href: '#' + new URLSearchParams({ network: meta.index, words: v }) }, v));
          }
          return el('td', {}, v ?? '');
        }));
        if (edit && r.words) edit.row(tr, r.words[i]);
        frag.append(tr);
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

// The edits of a word list's page: rows are chosen by a click (a word's link still leads to its
// concordance); each button adds an edit to those waiting; Save sends them to be made in order and
// saved safely, over the list or under another name.
function editBar(path, view, tbody) {
  const chosen = new Set();
  const pending = [];
  const waiting = el('span', { class: 'muted', id: 'edit-pending' });
  const sortKeys = el('select', { id: 'edit-sort', 'aria-label': 'sort key' },
    ...[['-freq', 'frequency'], ['word', 'word'], ['reversed', 'word reversed'], ['length', 'length'], ['-texts', 'texts'], ['-dispersion', 'dispersion']]
      .map(([k, label]) => el('option', { value: k }, label)));
  const saveAs = el('input', { type: 'text', id: 'edit-output', value: path, 'aria-label': 'save as' });
  const describe = a => a.words ? `${a.op} ${a.words.length} ${a.words.length === 1 ? 'word' : 'words'}` : a.keys ? `sort by ${a.keys}` : a.op;
  function show() {
    waiting.textContent = `${chosen.size} chosen` + (pending.length ? ` — waiting: ${pending.map(describe).join('; ')}` : '');
    save.disabled = discard.disabled = !pending.length;
  }
  function add(action, needsRows) {
    if (needsRows) {
      if (!chosen.size) { say('choose rows first: click them', true); return; }
      action.words = [...chosen];
      chosen.clear();
      tbody.querySelectorAll('tr.chosen').forEach(tr => { tr.classList.remove('chosen'); tr.setAttribute('aria-selected', 'false'); });
    }
    pending.push(action);
    say('');
    show();
  }
  const button = (id, label, title, act) => el('button', { id, title, onclick: act }, label);
  const save = button('edit-save', 'Save', 'make the waiting edits and save the list', async () => {
    try {
      const res = await fetch(apiUrl('edit'), { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ path, actions: pending, output: saveAs.value.trim() }) });
      const r = await res.json().catch(() => ({ error: res.statusText }));
      if (!res.ok) throw new Error(r.error || res.statusText);
      pending.length = 0;
      const shown = new URLSearchParams({ list: r.path, view });
      // The page of the list saved, drawn before the message (opening a page clears the status).
      if (location.hash.slice(1) !== shown.toString()) history.pushState(null, '', '#' + shown);
      await route();
      say(`Saved ${r.path}: ${r.summary}; ${r.entries.toLocaleString('en')} entries`);
    } catch (e) { say(e.message, true); }
  });
  const discard = button('edit-discard', 'Discard', 'forget the waiting edits', () => { pending.length = 0; show(); });
  const bar = el('div', { class: 'toolbar', id: 'edit-bar' }, 'Edit:',
    button('edit-delete', 'Delete', 'delete the chosen rows', () => add({ op: 'delete' }, true)),
    button('edit-keep', 'Keep only', 'keep only the chosen rows', () => add({ op: 'keep' }, true)),
    button('edit-unique', 'Make unique', 'make each chosen word unequal to any other', () => add({ op: 'unique' }, true)),
    button('edit-merge', 'Merge equal words', 'join entries with equal words (the whole list)', () => add({ op: 'merge' }, false)),
    sortKeys, button('edit-sort-add', 'Sort', 'sort the list on the key chosen', () => add({ op: 'sort', keys: sortKeys.value }, false)),
    'save as', saveAs, save, discard, waiting);
  show();
  return {
    bar,
    row(tr, word) {
      tr.setAttribute('aria-selected', chosen.has(word) ? 'true' : 'false');
      if (chosen.has(word)) tr.classList.add('chosen');
      tr.addEventListener('click', ev => {
        if (ev.target.closest('a')) return;
        if (chosen.has(word)) chosen.delete(word); else chosen.add(word);
        tr.classList.toggle('chosen', chosen.has(word));
        tr.setAttribute('aria-selected', chosen.has(word) ? 'true' : 'false');
        show();
      });
    },
  };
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
  const input = el('input', { type: 'text', id: 'query', value: query || '', placeholder: 'a word, a phrase, whal*, or [word="the"] []{0,2} "whale"',
    title: 'Words may be patterns (* any letters, ? one, A|B either, %c case-sensitive); a query beginning with " [ or ( is in the query language',
    'aria-label': 'word, phrase or query' });
  const given = (p.get('sort') || '').split(',');
  const sorts = [0, 1, 2].map(i => {
    const sel = el('select', { id: `sort${i + 1}`, title: `sort key ${i + 1}`, 'aria-label': `sort key ${i + 1}` },
      el('option', { value: '' }, '—'), ...['L3', 'L2', 'L1', 'R1', 'R2', 'R3'].map(k => el('option', { value: k }, k)));
    if (['L3', 'L2', 'L1', 'R1', 'R2', 'R3'].includes(given[i])) sel.value = given[i];
    return sel;
  });
  const go_ = el('button', { id: 'concord-go', type: 'submit' }, 'Concordance');
  // By lemma: each word finds every form of its group (when the index holds groups).
  const lemmas = el('input', { type: 'checkbox', id: 'concord-lemmas' });
  lemmas.checked = p.get('lemmas') === '1';
  const lemmasLabel = el('label', { title: 'Each word finds every form of its lemma group (orvel index lemmas)' }, lemmas, ' by lemma');
  // Case-sensitive, and the words as regular expressions.
  const matchCase = el('input', { type: 'checkbox', id: 'concord-case' });
  matchCase.checked = p.get('case') === '1';
  const regex = el('input', { type: 'checkbox', id: 'concord-regex' });
  regex.checked = p.get('regex') === '1';
  const caseLabel = el('label', { title: 'Match case (as %c on every word)' }, matchCase, ' case');
  const regexLabel = el('label', { title: 'Each word is a regular expression' }, regex, ' regex');
  const form = el('form', { class: 'toolbar' }, input, go_, lemmasLabel, caseLabel, regexLabel, el('span', {}, 'Sort by'), ...sorts);
  const count = el('span', { class: 'muted', id: 'count' });
  // The collocation network of the words asked for, from the same index.
  const network = el('a', { class: 'button', id: 'network-link', title: 'Draw the collocation network of these words' }, 'Network');
  const networkHref = () => { network.href = '#' + new URLSearchParams({ network: index, words: input.value.trim() }); };
  networkHref();
  input.addEventListener('input', networkHref);
  form.append(count, network);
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
      const byLemma = lemmas.checked ? '1' : '0';
      const flags = { case: matchCase.checked ? '1' : '0', regex: regex.checked ? '1' : '0' };
      if (reset) {
        const kept = { index, q, sort };
        if (lemmas.checked) kept.lemmas = '1';
        if (matchCase.checked) kept.case = '1';
        if (regex.checked) kept.regex = '1';
        keepInAddress(kept);
      }
      const r = await api('concord', { index, q, sort, lemmas: byLemma, ...flags, offset: reset ? 0 : state.offset, limit: PAGE, width: 40 });
      state.q = q;
      state.sort = sort;
      state.lemmas = byLemma;
      state.flags = flags;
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
      const unmatched = (r.unmatched || []).join('; ');
      say(unmatched || `${r.lines.length} lines in ${Math.round(performance.now() - t0)} ms`, Boolean(unmatched));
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
      const r = await api('around', { index, q: state.q, sort: state.sort, lemmas: state.lemmas, ...state.flags, n: i });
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
  lemmas.addEventListener('change', () => load(true));
  matchCase.addEventListener('change', () => load(true));
  regex.addEventListener('change', () => load(true));
  grid.addEventListener('scroll', () => { if (grid.scrollTop + grid.clientHeight > grid.scrollHeight - 400) load(false); });
  if (query) await load(true);
}

// --- a collocation network ---

const STATISTICS = ['Mutual info', 'MI3', 'T score', 'Z score', 'Log likelihood', 'Dice', 'Log Ratio', 'CProbA', 'CProbB', 'DeltaPA', 'DeltaPB'];

// The address of a network request: the words go as repeated "word" parameters.
function networkUrl(params, words, extra = {}) {
  const q = new URLSearchParams({ token, ...params, ...extra });
  for (const w of words) q.append('word', w);
  return `/api/network?${q}`;
}

// Places the nodes: first on rings by depth, each collocate in its node word's share of the
// circle (a ring long enough for its words), then a few hundred steps of springs and repulsion
// (stronger edges pull harder, so the strongest collocates sit closest). Up to 400 words every
// pair repels; beyond, only words within a few spring lengths (found through a grid), so a
// network of thousands of words is laid out as quickly. No randomness: the same network is
// drawn the same way.
function layoutNetwork(nodes, edges, strength) {
  const n = nodes.length, ring = 160, k = ring * 1.1;
  const parent = new Array(n).fill(-1);
  for (const e of edges) if (parent[e.target] < 0 && nodes[e.target].depth > 0) parent[e.target] = e.source;
  const kids = nodes.map(() => []);
  nodes.forEach((_, i) => { if (parent[i] >= 0) kids[parent[i]].push(i); });
  const roots = nodes.map((_, i) => i).filter(i => parent[i] < 0);
  const wedge = new Array(n).fill(0), start = new Array(n).fill(0);
  const order = [];
  roots.forEach((r, j) => { wedge[r] = 2 * Math.PI / roots.length; start[r] = j * wedge[r]; order.push(r); });
  for (let at = 0; at < order.length; ++at) {
    const p = order[at];
    kids[p].forEach((c, j) => { wedge[c] = wedge[p] / kids[p].length; start[c] = start[p] + j * wedge[c]; order.push(c); });
  }
  const onDepth = [];
  for (const nd of nodes) onDepth[nd.depth] = (onDepth[nd.depth] || 0) + 1;
  const radius = onDepth.map((count, d) => d === 0 ? (roots.length > 1 ? ring * 0.6 : 0)
    : Math.max(ring * (d + (roots.length > 1 ? 0.6 : 0)), count * 45 / (2 * Math.PI)));
  const pos = nodes.map((nd, i) => {
    const a = start[i] + wedge[i] / 2;
    return { x: radius[nd.depth] * Math.cos(a), y: radius[nd.depth] * Math.sin(a) };
  });
  if (n < 2) return pos;
  const steps = 300, reach = 3 * k;
  const mx = new Float64Array(n), my = new Float64Array(n);
  const cell = (gx, gy) => (gx + 1e5) * 2e5 + (gy + 1e5);
  const push = (i, j) => {
    let dx = pos[i].x - pos[j].x, dy = pos[i].y - pos[j].y;
    let d2 = dx * dx + dy * dy;
    if (n > 400 && d2 > reach * reach) return;
    if (d2 < 1e-6) { dx = 0.01 * (i - j); dy = 0.01; d2 = dx * dx + dy * dy; }
    const f = k * k / d2;
    mx[i] += dx * f; my[i] += dy * f;
    mx[j] -= dx * f; my[j] -= dy * f;
  };
  for (let step = 0; step < steps; ++step) {
    const heat = ring * 0.25 * (1 - step / steps) + 0.5;
    mx.fill(0); my.fill(0);
    if (n <= 400) {
      for (let i = 0; i < n; ++i) for (let j = i + 1; j < n; ++j) push(i, j);
    } else {
      const grid = new Map();
      pos.forEach((p, i) => {
        const key = cell(Math.floor(p.x / reach), Math.floor(p.y / reach));
        if (!grid.has(key)) grid.set(key, []);
        grid.get(key).push(i);
      });
      pos.forEach((p, i) => {
        const cx = Math.floor(p.x / reach), cy = Math.floor(p.y / reach);
        for (let gx = cx - 1; gx <= cx + 1; ++gx) {
          for (let gy = cy - 1; gy <= cy + 1; ++gy) {
            for (const j of grid.get(cell(gx, gy)) || []) if (j > i) push(i, j);
          }
        }
      });
    }
    edges.forEach((e, m) => {
      const a = pos[e.source], b = pos[e.target];
      const dx = a.x - b.x, dy = a.y - b.y, d = Math.hypot(dx, dy) || 0.01;
      const f = d / k * (0.5 + strength[m]);
      mx[e.source] -= dx * f; my[e.source] -= dy * f;
      mx[e.target] += dx * f; my[e.target] += dy * f;
    });
    for (let i = 0; i < n; ++i) {
      // A gentle pull to the middle keeps parts that share no edge on the page.
      mx[i] -= pos[i].x * 0.02; my[i] -= pos[i].y * 0.02;
      const len = Math.hypot(mx[i], my[i]);
      if (len > 0) {
        const f = Math.min(len, heat) / len;
        pos[i].x += mx[i] * f; pos[i].y += my[i] * f;
      }
    }
  }
  return pos;
}

// Moves words apart, mostly up and down, until no two labels (a word's circle and the text to
// its right, about 7.5 units a letter) cover each other, or a few dozen rounds have passed; every
// word stays inside the W x H drawing. Words are compared with those close by along x only
// (sorted), so thousands of words cost little.
function spreadLabels(nodes, at, W, H) {
  const box = nodes.map(nd => ({ w: 22 + 7.5 * nd.word.length, h: nd.depth === 0 ? 18 : 15 }));
  const n = nodes.length, widest = Math.max(0, ...box.map(b => b.w));
  const order = nodes.map((_, i) => i);
  for (let round = 0; round < 60; ++round) {
    let moved = false;
    order.sort((i, j) => at[i].x - at[j].x || i - j);
    for (let oi = 0; oi < n; ++oi) {
      const i = order[oi];
      for (let oj = oi + 1; oj < n && at[order[oj]].x - at[i].x < widest; ++oj) {
        const j = order[oj], a = at[i], b = at[j];
        const left = Math.max(a.x - 8, b.x - 8), right = Math.min(a.x - 8 + box[i].w, b.x - 8 + box[j].w);
        const top = Math.max(a.y - box[i].h / 2, b.y - box[j].h / 2), bottom = Math.min(a.y + box[i].h / 2, b.y + box[j].h / 2);
        if (right <= left || bottom <= top) continue;
        // Apart along y by the overlap (a little along x as well).
        const dy = (bottom - top) / 2 + 0.5, sign = a.y < b.y || (a.y === b.y && i < j) ? -1 : 1;
        a.y += sign * dy; b.y -= sign * dy;
        const dx = Math.min(right - left, 6) / 2 * (a.x < b.x ? -1 : 1);
        a.x += dx; b.x -= dx;
        moved = true;
      }
    }
    for (let i = 0; i < n; ++i) {
      at[i].x = Math.min(Math.max(at[i].x, 12), W - box[i].w);
      at[i].y = Math.min(Math.max(at[i].y, 12), H - 12);
    }
    if (!moved) break;
  }
  return at;
}

// The network as SVG: edges as lines (thicker for a stronger value of the statistic; a pair that
// is an edge both ways drawn once), words as circles (larger for more frequent words), node
// words dark and bold, every word labelled on a white halo. The drawing takes the shape of its
// box (a label's 12 units are 12 pixels); a network too big for the box is drawn larger, to be
// scrolled, never so small that its words cannot be read.
function networkDrawing(net, width, height) {
  const boxW = Math.max(600, Math.round(width || 1000)), boxH = Math.max(400, Math.round(height || 680)), margin = 30;
  const weights = net.edges.map(e => e.weight);
  const lo = Math.min(...weights), hi = Math.max(...weights);
  const strength = weights.map(v => hi > lo ? (v - lo) / (hi - lo) : 1);
  const pos = layoutNetwork(net.nodes, net.edges, strength);
  // Room kept for the labels (about 7.5 units a letter at 12px).
  let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
  net.nodes.forEach((nd, i) => {
    x0 = Math.min(x0, pos[i].x); x1 = Math.max(x1, pos[i].x + 12 + 7.5 * nd.word.length);
    y0 = Math.min(y0, pos[i].y - 12); y1 = Math.max(y1, pos[i].y + 12);
  });
  // A drawing needs about four times its labels' area to lay them out apart: a network that needs
  // more than its box gets a larger drawing, of the box's shape.
  const need = net.nodes.reduce((sum, nd) => sum + 4 * 15 * (22 + 7.5 * nd.word.length), 0);
  const grow = Math.max(1, Math.sqrt(need / (boxW * boxH)));
  const W = Math.round(boxW * grow), H = Math.round(boxH * grow);
  // Stretched to the drawing, one way at most half again as much as the other.
  let sx = Math.min(2, (W - 2 * margin) / Math.max(1, x1 - x0)), sy = Math.min(2, (H - 2 * margin) / Math.max(1, y1 - y0));
  sx = Math.min(sx, 1.5 * sy);
  sy = Math.min(sy, 1.5 * sx);
  const ox = (W - (x1 - x0) * sx) / 2 - x0 * sx, oy = (H - (y1 - y0) * sy) / 2 - y0 * sy;
  const at = spreadLabels(net.nodes, pos.map(p => ({ x: p.x * sx + ox, y: p.y * sy + oy })), W, H)
    .map(p => ({ x: +p.x.toFixed(1), y: +p.y.toFixed(1) }));
  const s = svg('svg', { id: 'network-svg', viewBox: `0 0 ${W} ${H}`, role: 'img',
    'aria-label': `collocation network of ${net.nodes.filter(nd => nd.depth === 0).map(nd => nd.word).join(', ')}` });
  if (grow > 1) { s.setAttribute('width', W); s.setAttribute('height', H); s.classList.add('large'); }
  const edgeLayer = svg('g', { class: 'edges' }), nodeLayer = svg('g', { class: 'nodes' });
  s.append(edgeLayer, nodeLayer);
  const drawn = new Map();
  net.edges.forEach((e, m) => {
    const what = `${net.nodes[e.source].word} → ${net.nodes[e.target].word}: ${net.statistic} ${formatNumber(e.weight)}, joint ${e.joint.toLocaleString('en')}`;
    const key = Math.min(e.source, e.target) + ' ' + Math.max(e.source, e.target);
    if (drawn.has(key)) {
      const line = drawn.get(key);
      line.classList.add('both');
      line.querySelector('title').textContent += '\n' + what;
      line.setAttribute('stroke-width', Math.max(+line.getAttribute('stroke-width'), 1 + 5 * strength[m]).toFixed(2));
      return;
    }
    const a = at[e.source], b = at[e.target];
    const line = svg('line', { class: 'edge', x1: a.x, y1: a.y, x2: b.x, y2: b.y, 'stroke-width': (0.8 + 3.5 * strength[m]).toFixed(2),
      'data-source': net.nodes[e.source].word, 'data-target': net.nodes[e.target].word, 'data-weight': e.weight });
    line.append(svg('title', {}, what));
    edgeLayer.append(line);
    drawn.set(key, line);
  });
  const most = Math.max(1, ...net.nodes.map(nd => nd.freq));
  net.nodes.forEach((nd, i) => {
    const root = nd.depth === 0;
    const r = (root ? 9 : 4) + 6 * Math.log(1 + nd.freq) / Math.log(1 + most);
    const g = svg('g', { class: `node ${root ? 'node-word' : 'collocate'} depth-${Math.min(nd.depth, 3)}`, 'data-word': nd.word,
      transform: `translate(${at[i].x} ${at[i].y})`, tabindex: 0 });
    g.append(svg('title', {}, `${nd.word}: frequency ${nd.freq.toLocaleString('en')}` + (root ? ', a node word' : `, depth ${nd.depth}`) +
      ' (click: a network from this word)'));
    g.append(svg('circle', { r: r.toFixed(1) }));
    g.append(svg('text', { class: 'label', x: (r + 3).toFixed(1), y: 4 }, nd.word));
    nodeLayer.append(g);
  });
  // The node words on top of everything.
  for (const g of nodeLayer.querySelectorAll('g.node-word')) nodeLayer.append(g);
  return s;
}

async function showNetwork(index, p) {
  document.getElementById('where').textContent = `${index} — collocation network`;
  const words = el('input', { type: 'text', id: 'net-words', value: p.get('words') || '', placeholder: 'node words, e.g. sea ship',
    'aria-label': 'node words' });
  const depth = el('select', { id: 'net-depth', 'aria-label': 'depth' }, ...[1, 2, 3].map(d => el('option', { value: d }, d)));
  depth.value = ['1', '2', '3'].includes(p.get('depth')) ? p.get('depth') : '1';
  const stat = el('select', { id: 'net-stat', 'aria-label': 'statistic' }, ...STATISTICS.map(n => el('option', { value: n }, n)));
  stat.value = STATISTICS.includes(p.get('statistic')) ? p.get('statistic') : 'Mutual info';
  const max = el('input', { type: 'number', id: 'net-max', min: 1, max: 20, value: p.get('max') || 10, 'aria-label': 'collocates per word' });
  const minJoint = el('input', { type: 'number', id: 'net-min-joint', min: 1, value: p.get('min_joint') || '', placeholder: 'settings',
    'aria-label': 'minimum joint frequency' });
  const span = el('input', { type: 'number', id: 'net-span', min: 1, max: 25, value: p.get('span') || '', placeholder: 'settings',
    'aria-label': 'span' });
  const draw = el('button', { id: 'net-go', type: 'submit' }, 'Draw');
  const downloads = ['graphml', 'json'].map(f => el('a', { class: 'button', id: `net-${f}`, download: '', hidden: '' }, f === 'graphml' ? 'GraphML' : 'JSON'));
  const form = el('form', { class: 'toolbar' }, 'Words', words, 'depth', depth, 'edges by', stat, 'collocates per word', max,
    'min. joint frequency', minJoint, 'span', span, draw, ...downloads,
    el('a', { href: '#' + new URLSearchParams({ index }), class: 'word' }, 'Concordance'));
  const count = el('div', { class: 'muted', id: 'net-count' });
  const picture = el('div', { class: 'network', id: 'network' });
  const side = el('div', { class: 'side', id: 'net-side' });
  main.replaceChildren(form, count, el('div', { class: 'split' }, picture, side));

  function chosen() {
    const params = { index, depth: depth.value, statistic: stat.value, max: max.value };
    if (minJoint.value) params.min_joint = minJoint.value;
    if (span.value) params.span = span.value;
    return params;
  }
  async function load() {
    const list = words.value.split(/[\s,]+/).filter(Boolean);
    const params = chosen();
    keepInAddress({ network: index, words: list.join(' '), ...params, index: '' });
    if (!list.length) { say('Type one or more words to draw their network.'); return; }
    const t0 = performance.now();
    picture.replaceChildren(el('p', { class: 'muted' }, 'Drawing…'));
    try {
      const res = await fetch(networkUrl(params, list));
      const net = await res.json().catch(() => ({ error: res.statusText }));
      if (!res.ok) throw new Error(net.error || res.statusText);
      picture.replaceChildren(networkDrawing(net, picture.clientWidth, picture.clientHeight));
      // A drawing larger than its box opens scrolled to the first node word.
      const first = picture.querySelector('g.node-word');
      if (first) {
        const r = first.getBoundingClientRect(), box = picture.getBoundingClientRect();
        picture.scrollLeft += r.left - box.left - picture.clientWidth / 2;
        picture.scrollTop += r.top - box.top - picture.clientHeight / 2;
      }
      for (const [i, f] of ['graphml', 'json'].entries()) {
        downloads[i].href = networkUrl(params, list, { download: f });
        downloads[i].hidden = false;
      }
      const missing = (net.not_found.length ? ` Not in the index: ${net.not_found.join(', ')}.` : '') +
        net.warnings.map(w => ` ${w}.`).join('');
      count.textContent = `${net.nodes.length.toLocaleString('en')} words and ${net.edges.length.toLocaleString('en')} edges by ${net.statistic}` +
        ` (${net.tokens.toLocaleString('en')} tokens).` + missing;
      side.replaceChildren(el('p', { class: 'muted', id: 'net-legend' }, `Node words in dark red; collocates in blue, lighter the deeper they lie; ` +
        `a thicker edge has a higher ${net.statistic} and pulls its words closer. Click a word for its own network.`),
        el('table', { id: 'net-edges' },
        el('thead', {}, el('tr', {}, ...['Word', 'Collocate', net.statistic, 'Joint', 'Texts'].map(h => el('th', {}, h)))),
        el('tbody', {}, ...net.edges.map(e => el('tr', {},
          el('td', {}, net.nodes[e.source].word),
          el('td', {}, el('a', { class: 'word', title: `Concordance of ${net.nodes[e.target].word}`,
            href: '#' + new URLSearchParams({ index, q: net.nodes[e.target].word }) }, net.nodes[e.target].word)),
          el('td', { class: 'num' }, formatNumber(e.weight)), el('td', { class: 'num' }, e.joint.toLocaleString('en')),
          el('td', { class: 'num' }, e.texts.toLocaleString('en')))))));
      for (const g of picture.querySelectorAll('g.node')) {
        keyboardable(g, () => { words.value = g.dataset.word; load(); });
      }
      say(`drawn in ${Math.round(performance.now() - t0)} ms`);
    } catch (e) {
      picture.replaceChildren(el('p', { class: 'error', id: 'net-error' }, e.message));
      for (const d of downloads) d.hidden = true;
      count.textContent = '';
      side.replaceChildren();
    }
  }
  form.addEventListener('submit', ev => { ev.preventDefault(); load(); });
  if (words.value.trim()) await load();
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
  let job = 0;  // the run this page started: its events and its stop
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
      job = r.job;
      const source = new EventSource(apiUrl('run/events', { job }));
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
  cancel.addEventListener('click', () => api('run/cancel', { job }, { method: 'POST' }).catch(e => say(e.message, true)));
}

async function route() {
  const p = hashParams();
  say('');
  try {
    if (p.get('list')) await showList(p.get('list'), p.get('view'), p);
    else if (p.get('network')) await showNetwork(p.get('network'), p);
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
