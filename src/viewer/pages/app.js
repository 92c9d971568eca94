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

function formatNumber(v, kind) {
  if (v === null || v === undefined) return '';
  if (kind === 'integer') return Math.round(v).toLocaleString('en');
  return v.toLocaleString('en', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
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
  for (let t = Math.ceil(min / step) * step; t <= max + step * 1e-9; t += step) ticks.push(+t.toPrecision(12));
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
      s.append(svg('line', { class: 'axis', x1: m.l - 4, x2: m.l, y1: y(t), y2: y(t) }));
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

// One strip per text, a tick where each hit falls (position as a share of the text).
function dispersionPlot(title, texts) {
  const w = 380, strip = 18, m = { l: 112, r: 22, t: 28, b: 30 };
  const h = m.t + m.b + texts.length * (strip + 6);
  const s = svg('svg', { width: w, height: h, viewBox: `0 0 ${w} ${h}`, role: 'img', 'aria-label': title, id: 'dispersion' });
  s.append(svg('text', { x: w / 2, y: 16, 'text-anchor': 'middle', 'font-weight': 'bold' }, title));
  const pw = w - m.l - m.r;
  texts.forEach((t, i) => {
    const y = m.t + i * (strip + 6);
    s.append(svg('rect', { class: 'strip', x: m.l, y, width: pw, height: strip }));
    const name = t.name.split('/').pop();
    s.append(svg('text', { x: m.l - 6, y: y + strip - 5, 'text-anchor': 'end' }, `${name.length > 18 ? name.slice(0, 17) + '…' : name} (${t.hits.length})`));
    for (const f of t.hits) {
      const x = m.l + f * pw;
      s.append(svg('line', { class: 'tick', x1: x, x2: x, y1: y + 1, y2: y + strip - 1 }));
    }
  });
  const yb = h - m.b;
  for (const f of [0, 0.25, 0.5, 0.75, 1]) {
    s.append(svg('line', { class: 'axis', x1: m.l + f * pw, x2: m.l + f * pw, y1: yb, y2: yb + 4 }));
    s.append(svg('text', { x: m.l + f * pw, y: yb + 15, 'text-anchor': 'middle' }, `${f * 100}%`));
  }
  s.append(svg('line', { class: 'axis', x1: m.l, x2: m.l + pw, y1: yb, y2: yb }));
  s.append(svg('text', { x: m.l + pw / 2, y: h - 2, 'text-anchor': 'middle' }, 'position in the text'));
  return s;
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

async function showList(path, view) {
  const meta = await api('list', { path });
  // A relationships list keeps no texts of its own (its index does): no count then.
  const n = meta.texts.length;
  document.getElementById('where').textContent = `${path} — ${meta.kind_name}` + (n ? `, ${n} ${n === 1 ? 'text' : 'texts'}` : '');
  if (view !== 'plot' && (!view || !meta.views.includes(view))) view = meta.views[0];
  const state = { path, view, sort: -1, desc: false, q: '', offset: 0, total: 0, loading: false, columns: [] };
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
  const search = el('input', { type: 'search', id: 'search', placeholder: 'word*, *word, *part*, #row', title: 'Patterns: * any letters, ? one letter, #N row N' });
  const exports = ['tsv', 'xlsx', 'xml'].map(f => el('a', { class: 'button', id: `export-${f}`, href: apiUrl('export', { path, view, format: f }), download: '' }, f.toUpperCase()));
  const count = el('span', { class: 'muted', id: 'count' });
  const table = el('table', { id: 'grid' });
  const thead = el('thead'), tbody = el('tbody');
  table.append(thead, tbody);
  const grid = el('div', { class: 'grid', id: 'grid-box' }, table);
  const parts = [tabs, el('div', { class: 'toolbar' }, search, el('span', {}, 'Export:'), ...exports, count)];
  if (view === 'stats') {
    parts.push(await statsTable(path));
    main.replaceChildren(...parts);
    return;
  }
  parts.push(grid);
  main.replaceChildren(...parts);

  const wordColumn = () => state.columns.findIndex(c => c.kind === 'text');
  async function load(reset) {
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
      thead.replaceChildren(el('tr', {}, ...r.columns.map(c => el('th', {
        class: c.number === state.sort ? (state.desc ? 'sorted desc' : 'sorted') : '',
        'data-column': c.number, title: 'Sort by ' + c.heading,
        onclick: () => {
          if (state.sort === c.number) state.desc = !state.desc;
          else { state.sort = c.number; state.desc = c.kind !== 'text'; }
          load(true);
        } }, c.heading))));
      const wc = wordColumn();
      const frag = document.createDocumentFragment();
      for (const row of r.rows) {
        frag.append(el('tr', {}, ...row.map((v, k) => {
          const c = r.columns[k];
          if (c.kind !== 'text') return el('td', { class: 'num' }, formatNumber(v, c.kind));
          if (k === wc && meta.index && v && (view === 'freq' || view === 'alpha')) {
            return el('td', {}, el('a', { class: 'word', title: 'Concordance of ' + v, onclick: () => go({ index: meta.index, q: v }) }, v));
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
    timer = setTimeout(() => { state.q = search.value.trim(); load(true); }, 250);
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

async function showIndex(index, query) {
  document.getElementById('where').textContent = `${index} — index`;
  const input = el('input', { type: 'text', id: 'query', value: query || '', placeholder: 'a word or a phrase' });
  const sorts = [0, 1, 2].map(i => el('select', { id: `sort${i + 1}`, title: `sort key ${i + 1}` },
    el('option', { value: '' }, '—'), ...['L3', 'L2', 'L1', 'R1', 'R2', 'R3'].map(k => el('option', { value: k }, k))));
  const go_ = el('button', { id: 'concord-go', type: 'submit' }, 'Concordance');
  const form = el('form', { class: 'toolbar' }, input, go_, el('span', {}, 'Sort by'), ...sorts);
  const count = el('span', { class: 'muted', id: 'count' });
  form.append(count);
  const tbody = el('tbody');
  const table = el('table', { id: 'concordance' }, el('thead', {}, el('tr', {}, ...['N', 'Left', 'Node', 'Right', 'Text', 'Position'].map(h => el('th', {}, h)))), tbody);
  const grid = el('div', { class: 'grid' }, table);
  const side = el('div', { class: 'side', id: 'plot-box' });
  main.replaceChildren(form, el('div', { class: 'split' }, grid, side));
  const state = { offset: 0, total: 0, loading: false };
  async function load(reset) {
    const q = input.value.trim();
    if (state.loading) { if (reset) state.again = true; return; }
    if (!q || (!reset && state.offset >= state.total)) return;
    state.loading = true;
    const t0 = performance.now();
    try {
      const sort = sorts.map(s => s.value).filter(Boolean).join(',');
      const r = await api('concord', { index, q, sort, offset: reset ? 0 : state.offset, limit: PAGE, width: 40 });
      if (reset) {
        tbody.replaceChildren();
        state.offset = 0;
        side.replaceChildren(dispersionPlot(`Dispersion of “${r.phrase}”`, r.plot));
      }
      state.total = r.total;
      const frag = document.createDocumentFragment();
      for (const l of r.lines) {
        frag.append(l.missing
          ? el('tr', {}, el('td', { class: 'num' }, l.n), el('td', { colspan: 3, class: 'muted' }, 'the text is not available'), el('td', {}, l.text_name.split('/').pop()), el('td', { class: 'num' }, l.position))
          : el('tr', {}, el('td', { class: 'num' }, l.n), el('td', { class: 'left' }, l.left), el('td', { class: 'node' }, l.node),
            el('td', { class: 'right' }, l.right), el('td', { title: l.text_name }, l.text_name.split('/').pop()), el('td', { class: 'num' }, l.position)));
      }
      tbody.append(frag);
      state.offset = (reset ? 0 : state.offset) + r.lines.length;
      count.textContent = `${r.total.toLocaleString('en')} hits in ${r.plot.length} of ${r.texts_in_index} texts`;
      say(`${r.lines.length} lines in ${Math.round(performance.now() - t0)} ms`);
    } catch (e) { say(e.message, true); }
    finally {
      state.loading = false;
      if (state.again) { state.again = false; load(true); }
    }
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
  start.addEventListener('click', async () => {
    const chosen = [...document.querySelectorAll('.text-choice:checked')].map(b => b.value);
    result.replaceChildren();
    events.replaceChildren();
    try {
      const body = { texts: chosen, output: out.value.trim(), settings: {
        'wordlist.case_sensitive': caseBox.checked ? 'true' : 'false', 'wordlist.min_frequency': minFreq.value,
        'wordlist.min_word_length': minLen.value, 'wordlist.max_word_length': maxLen.value } };
      const r = await api('run', {}, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      start.disabled = true;
      cancel.disabled = false;
      const source = new EventSource(apiUrl('run/events'));
      source.onmessage = m => {
        const e = JSON.parse(m.data);
        if (e.kind === 'overall_percent' || e.kind === 'this_percent') bar.value = e.value;
        if (e.kind === 'done') {
          source.close();
          start.disabled = false;
          cancel.disabled = true;
          if (e.ok) {
            bar.value = 100;
            result.replaceChildren(el('p', {}, `Saved ${r.output}: ${e.entries.toLocaleString('en')} words. `,
              el('a', { href: '#' + new URLSearchParams({ list: r.output }), id: 'open-result' }, 'Open it')));
          } else result.replaceChildren(el('p', { class: 'error', id: 'run-error' }, e.message || 'the run failed'));
          return;
        }
        if (e.text || e.kind !== 'this_percent') events.append(el('div', {}, m.data));
        events.scrollTop = events.scrollHeight;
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
    if (p.get('list')) await showList(p.get('list'), p.get('view'));
    else if (p.get('index')) await showIndex(p.get('index'), p.get('q'));
    else if (p.get('plot')) showPlot(p.get('plot'));
    else if (p.get('run')) await showRun();
    else await showHome();
  } catch (e) {
    main.replaceChildren(el('p', { class: 'error', id: 'page-error' }, e.message));
  }
}

window.addEventListener('hashchange', route);
route();
