// The timeline of one run, drawn in SVG: a lane for each process with when it ran, was ready and
// waited (on what), its marks and the hand-offs between processes, along the instructions executed
// with the clock as a second scale. The page vlt2int --timeline writes holds this module and its
// data; the course page imports it and draws the same data.
//
// The data (format 1), as vlt2int writes it:
//   program, source, command, title: texts; scheduling: "fair" or "unfair"; virtual_time, rate;
//   instructions: where the run stopped; end_clock; outcome: {status, reason, lane, line};
//   activities, mark_kinds: the names of the codes below; lanes, objects: names;
//   bars: for each lane a flat array, per bar: activity, distance from the end of the bar before,
//     length, object, line; a merged bar (activity "turns"): activity, distance, length, the
//     instructions run, the stretches merged, the instructions waited;
//   marks: lane, kind, t, object, line; arrows: from, to, t, object, line;
//   holds: lane, monitor (0 or 1), from, to, object, line; final: for each lane alive when the
//     run stopped, lane, activity, since, object, line; clock: t, clock; gaps: t, from, to;
//   merged: null, or {quantum, stretches, bars, marks, arrows, holds} when merging left things out;
//   steps: [{lane, from, to, line, text}]; races: [{lane, t, line, text}]; lines: {line: text}.
// Times are places between instructions (t: before the instruction with that count). An idle
// clock jump at t is drawn as a gap of fixed width: what ends at t ends before it, what begins
// at t begins after it.

// The SVG namespace, as the HTML parser gives it to an svg element (the
// page names no address at all, not even this one).
let svgNS = null;
function svgNamespace() {
  if (!svgNS) {
    const d = document.createElement('div');
    d.innerHTML = '<svg></svg>';
    svgNS = d.firstChild.namespaceURI;
  }
  return svgNS;
}

// ---- layout ----
const laneHeight = 44;
const barTop = 3;
const barHeight = 17;
const holdTop = 23;    // two rows of holds under the bar
const holdHeight = 9;
const axisHeight = 46;
const endWidth = 170;
const gapWidthMost = 72;
const marksMost = 4000;  // drawn in a view; past that only the halt and the deadlock, and a note
const arrowsMost = 1500;

// Each activity's colour and pattern: a wait reads by its pattern too (each kind its own), and by its label.
const looks = {
  running: { fill: '#2f8f46', pattern: null, text: '#fff' },
  ready: { fill: '#dfe6ea', pattern: null, text: '#333' },
  semaphore: { fill: '#c9413b', pattern: 'diagonal' },
  condition: { fill: '#d9822b', pattern: 'backdiagonal' },
  'monitor entry': { fill: '#7b3fa0', pattern: 'vertical' },
  'resource entry': { fill: '#5e4a9c', pattern: 'brokenvertical' },
  resume: { fill: '#a45dc7', pattern: 'horizontal' },
  guard: { fill: '#8a5a3c', pattern: 'cross' },
  'entry call': { fill: '#2c6fb7', pattern: 'dots' },
  accept: { fill: '#168a99', pattern: 'grid' },
  send: { fill: '#c2417f', pattern: 'widediagonal' },
  receive: { fill: '#8a8f1c', pattern: 'widebackdiagonal' },
  select: { fill: '#4c5fa8', pattern: 'bigdots' },
  terminate: { fill: '#555', pattern: 'zigzag' },
  sleep: { fill: '#6b8fa3', pattern: 'waves' },
  coend: { fill: '#b7b7a4', pattern: 'checker' },
  turns: { fill: '#7fb08c', pattern: 'mixed' },
};

const waitWords = {
  semaphore: 'semaphore', condition: 'condition', 'monitor entry': 'monitor entry', 'resource entry': 'resource entry',
  resume: 'monitor, after resume',
  guard: 'procedure guard', 'entry call': 'entry call', accept: 'accept', send: 'channel send',
  receive: 'channel receive', select: 'select', terminate: 'select, for termination', sleep: 'sleep',
  coend: 'coend, for its processes',
};

const style = `
.vt { font: 13px/1.35 system-ui, sans-serif; color: #222; position: relative; }
.vt-head { padding: 8px 12px; border-bottom: 1px solid #ccd; background: #f7f8fa; }
.vt-title { font-weight: 600; font-size: 15px; }
.vt-command { font: 12px ui-monospace, monospace; color: #444; }
.vt-note, .vt-merged, .vt-detail { color: #444; font-size: 12px; margin-top: 2px; }
.vt-controls { margin-top: 6px; display: flex; gap: 6px; align-items: center; flex-wrap: wrap; }
.vt-controls button { font: inherit; padding: 1px 8px; }
.vt-legend { display: flex; flex-wrap: wrap; gap: 4px 12px; margin-top: 6px; font-size: 12px; }
.vt-legend span { display: inline-flex; align-items: center; gap: 4px; }
.vt-legend svg { vertical-align: middle; }
.vt-body { display: flex; outline: none; }
.vt-body:focus-visible { box-shadow: inset 0 0 0 2px #58f; }
.vt-names { flex: 0 0 auto; width: 150px; max-width: 30%; padding-top: ${axisHeight}px; border-right: 1px solid #ccd; }
.vt-lane-name { display: block; width: 100%; height: ${laneHeight}px; text-align: right; padding: 0 8px; border: 0;
  background: none; font: inherit; cursor: pointer; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.vt-lane-name:hover, .vt-lane-name[aria-pressed="true"] { background: #eef2ff; text-decoration: underline; }
.vt-chart { flex: 1 1 auto; min-width: 0; cursor: grab; touch-action: none; user-select: none; }
.vt-chart.vt-dragging { cursor: grabbing; }
.vt-chart svg { display: block; }
.vt-axis text, .vt-clock text { font-size: 11px; fill: #444; }
.vt-small { pointer-events: none; }
.vt-label { font-size: 11px; fill: #fff; pointer-events: none; paint-order: stroke; stroke: rgba(0,0,0,.55); stroke-width: 2.5px; }
.vt-hold-label { font-size: 9px; fill: #222; pointer-events: none; }
.vt-gap-label { font-size: 10px; fill: #333; pointer-events: none; }
.vt-end-head { font-weight: 600; font-size: 12px; }
.vt-end-state { font-size: 11px; }
.vt-end-hold { font-size: 10px; fill: #7a2622; }
.vt-step text { font-size: 10px; fill: #fff; font-weight: 700; pointer-events: none; }
.vt-tip { position: absolute; z-index: 5; max-width: 460px; background: #fffff4; border: 1px solid #998;
  box-shadow: 0 2px 6px rgba(0,0,0,.2); padding: 6px 8px; font-size: 12px; pointer-events: none; white-space: pre-wrap; }
.vt-tip code, .vt-waits code { font: 12px ui-monospace, monospace; }
.vt-waits { margin: 8px 12px; border: 1px solid #ccd; padding: 6px 8px; background: #fbfbfd; }
.vt-waits table { border-collapse: collapse; font-size: 12px; }
.vt-waits td, .vt-waits th { padding: 1px 8px; text-align: left; border-bottom: 1px solid #eee; }
.vt-waits td.n { text-align: right; font-variant-numeric: tabular-nums; }
`;

// ---- the data ----

// The data of a timeline page, from the page's text (the course page reads pages vlt2int wrote).
export function readTimelineData(html) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const el = doc.getElementById('timeline-data');
  if (!el) throw new Error('not a timeline page: it has no timeline-data');
  return JSON.parse(el.textContent);
}

function lowerBound(a, v, n = a.length) {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (a[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The data unpacked for drawing: each lane's bars as arrays, marks and arrows in the order of time.
function unpack(d) {
  const act = d.activities;
  const lanes = d.lanes.map((name, l) => {
    const flat = d.bars[l] || [];
    const out = { name, from: [], to: [], what: [], object: [], line: [], extra: new Map() };
    let last = 0;
    for (let i = 0; i < flat.length;) {
      const what = act[flat[i]];
      const from = last + flat[i + 1];
      const to = from + flat[i + 2];
      const k = out.from.length;
      out.from.push(from);
      out.to.push(to);
      out.what.push(what);
      if (what === 'turns') {
        out.object.push(-1);
        out.line.push(0);
        out.extra.set(k, { ran: flat[i + 3], count: flat[i + 4], waited: flat[i + 5] });
        i += 6;
      } else {
        out.object.push(flat[i + 3]);
        out.line.push(flat[i + 4]);
        i += 5;
      }
      last = to;
    }
    return out;
  });
  const rows = (flat, n, make) => {
    const out = [];
    for (let i = 0; i + n <= flat.length; i += n) out.push(make(flat, i));
    return out;
  };
  const marks = rows(d.marks, 5, (f, i) => ({ lane: f[i], kind: d.mark_kinds[f[i + 1]], t: f[i + 2], object: f[i + 3], line: f[i + 4] }));
  marks.sort((a, b) => a.t - b.t);
  const arrows = rows(d.arrows, 5, (f, i) => ({ from: f[i], to: f[i + 1], t: f[i + 2], object: f[i + 3], line: f[i + 4] }));
  arrows.sort((a, b) => a.t - b.t);
  const holds = rows(d.holds, 6, (f, i) => ({ lane: f[i], monitor: f[i + 1] === 1, from: f[i + 2], to: f[i + 3], object: f[i + 4], line: f[i + 5] }));
  const laneHolds = d.lanes.map(() => []);
  for (const h of holds) laneHolds[h.lane]?.push(h);
  // Each hold in the first of two rows where it meets no other; one that meets both goes in a thin third row.
  for (const hs of laneHolds) {
    hs.sort((a, b) => a.from - b.from);
    const free = [0, 0, 0];
    for (const h of hs) {
      h.row = free[0] <= h.from ? 0 : free[1] <= h.from ? 1 : 2;
      free[h.row] = Math.max(free[h.row], h.to);
    }
  }
  const final = new Map();
  for (const f of rows(d.final ?? [], 5, (f, i) => ({ lane: f[i], what: act[f[i + 1]], since: f[i + 2], object: f[i + 3], line: f[i + 4] }))) final.set(f.lane, f);
  const clock = rows(d.clock, 2, (f, i) => ({ t: f[i], clock: f[i + 1] }));
  const gaps = rows(d.gaps, 3, (f, i) => ({ t: f[i], from: f[i + 1], to: f[i + 2] }));
  return {
    d, lanes, final, marks, markT: marks.map((m) => m.t), arrows, arrowT: arrows.map((a) => a.t), laneHolds, clock,
    clockT: clock.map((c) => c.t), gaps, gapT: gaps.map((g) => g.t), end: Math.max(1, d.instructions),
  };
}

// ---- small helpers ----

function el(tag, attrs = {}, parent = null) {
  const e = document.createElementNS(svgNamespace(), tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (parent) parent.append(e);
  return e;
}

function html(tag, attrs = {}, text = '') {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text) e.textContent = text;
  return e;
}

function niceStep(raw) {
  const p = 10 ** Math.floor(Math.log10(Math.max(raw, 1)));
  for (const m of [1, 2, 5, 10]) if (m * p >= raw) return m * p;
  return 10 * p;
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// The fonts of the texts drawn in the chart, as the style gives them, for measuring.
const fonts = {
  axis: '11px system-ui, sans-serif',
  label: '11px system-ui, sans-serif',
  hold: '9px system-ui, sans-serif',
  gap: '10px system-ui, sans-serif',
  endHead: '600 12px system-ui, sans-serif',
  endState: '11px system-ui, sans-serif',
  endHold: '10px system-ui, sans-serif',
  name: '13px system-ui, sans-serif',
};

// The width of text in font, in pixels: measured on a canvas, or guessed where there is none.
let measurer;
function textWidth(text, font) {
  if (measurer === undefined) measurer = document.createElement('canvas').getContext?.('2d') ?? null;
  if (!measurer) return text.length * 7;
  measurer.font = font;
  return measurer.measureText(text).width;
}

// text, or as much of it as fits in width with an ellipsis after it.
function fitted(text, font, width) {
  if (textWidth(text, font) <= width) return text;
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (textWidth(`${text.slice(0, mid)}\u2026`, font) <= width) lo = mid;
    else hi = mid - 1;
  }
  return `${text.slice(0, lo)}\u2026`;
}

function addStyle(doc) {
  if (doc.getElementById('vt-style')) return;
  const s = doc.createElement('style');
  s.id = 'vt-style';
  s.textContent = style;
  doc.head.append(s);
}

// The patterns of the waits, in an SVG's defs; each id is prefixed, so that two timelines on one page keep theirs.
function addPatterns(svg, prefix) {
  const defs = el('defs', {}, svg);
  const lines = {
    diagonal: ['M-2,2 l4,-4 M0,8 l8,-8 M6,10 l4,-4', 8],
    backdiagonal: ['M-2,6 l4,4 M0,0 l8,8 M6,-2 l4,4', 8],
    vertical: ['M2,0 v8 M6,0 v8', 8],
    brokenvertical: ['M2,0 v3 M2,5 v3 M6,1 v3 M6,6 v2', 8],
    horizontal: ['M0,2 h8 M0,6 h8', 8],
    cross: ['M0,0 l8,8 M8,0 l-8,8', 8],
    grid: ['M0,4 h8 M4,0 v8', 8],
    widediagonal: ['M-3,3 l6,-6 M0,12 l12,-12 M9,15 l6,-6', 12],
    widebackdiagonal: ['M-3,9 l6,6 M0,0 l12,12 M9,-3 l6,6', 12],
    waves: ['M0,5 q2,-4 4,0 t4,0', 8],
    zigzag: ['M0,6 l2,-4 l2,4 l2,-4 l2,4', 8],
    checker: ['M0,0 h4 v4 h-4 z M4,4 h4 v4 h-4 z', 8],
    mixed: ['M0,0 h4 v8 h-4 z', 8],
  };
  for (const [name, look] of Object.entries(looks)) {
    if (!look.pattern) continue;
    const kind = look.pattern;
    const size = lines[kind]?.[1] ?? 8;
    const p = el('pattern', { id: `${prefix}-${name.replace(/ /g, '-')}`, width: size, height: size, patternUnits: 'userSpaceOnUse' }, defs);
    el('rect', { width: size, height: size, fill: look.fill }, p);
    if (kind === 'dots' || kind === 'bigdots') {
      el('circle', { cx: size / 2, cy: size / 2, r: kind === 'dots' ? 1.4 : 2.4, fill: 'rgba(255,255,255,.75)' }, p);
    } else if (kind === 'checker') {
      el('path', { d: lines[kind][0], fill: 'rgba(255,255,255,.6)' }, p);
    } else if (kind === 'mixed') {
      el('rect', { width: size / 2, height: size, fill: looks.ready.fill }, p);
    } else {
      el('path', { d: lines[kind][0], stroke: 'rgba(255,255,255,.7)', 'stroke-width': 1.6, fill: 'none' }, p);
    }
  }
  const m = el('marker', { id: `${prefix}-head`, viewBox: '0 0 10 10', refX: 9, refY: 5, markerWidth: 7, markerHeight: 7, orient: 'auto-start-reverse' }, defs);
  el('path', { d: 'M0,0 L10,5 L0,10 z', fill: '#111' }, m);
}

function fillOf(prefix, what) {
  const look = looks[what] ?? looks.ready;
  return look.pattern ? `url(#${prefix}-${what.replace(/ /g, '-')})` : look.fill;
}

function markShape(kind, x, y, g) {
  const a = { class: 'vt-mark', 'data-kind': kind };
  switch (kind) {
    case 'start': return el('path', { ...a, d: `M${x},${y - 6} l7,6 l-7,6 z`, fill: '#111' }, g);
    case 'end': return el('rect', { ...a, x: x - 2, y: y - 7, width: 4, height: 14, fill: '#111' }, g);
    case 'signal': return el('circle', { ...a, cx: x, cy: y - 8, r: 3.5, fill: '#ffd43b', stroke: '#111' }, g);
    case 'send': return el('path', { ...a, d: `M${x - 4},${y - 12} l8,4 l-8,4 z`, fill: '#fff', stroke: '#111' }, g);
    case 'receive': return el('path', { ...a, d: `M${x + 4},${y - 12} l-8,4 l8,4 z`, fill: '#111', stroke: '#111' }, g);
    case 'accept': return el('path', { ...a, d: `M${x},${y - 13} l4,5 l-4,5 l-4,-5 z`, fill: '#fff', stroke: '#111' }, g);
    case 'halt':
    case 'limit':
      return el('path', { ...a, d: `M${x - 6},${y - 6} l12,12 M${x + 6},${y - 6} l-12,12`, stroke: '#d00', 'stroke-width': 3 }, g);
    case 'deadlock': return el('circle', { ...a, cx: x, cy: y, r: 6, fill: 'none', stroke: '#d00', 'stroke-width': 2.5 }, g);
    default: return el('circle', { ...a, cx: x, cy: y, r: 3, fill: '#111' }, g);
  }
}

// ---- the drawing ----

// Draws the timeline of data into element (emptied first). Returns the
// controls: view() and setView(from, to) in instructions, zoom(factor),
// pan(fraction), whole(), render().
export function drawTimeline(element, data) {
  if (!data || data.format !== 1) throw new Error('the timeline data is not of format 1');
  addStyle(element.ownerDocument);
  const u = unpack(data);
  const prefix = `vt${Math.random().toString(36).slice(2, 8)}`;
  const obj = (k) => (k >= 0 && k < data.objects.length ? data.objects[k] : '');
  const lineText = (line) => (line > 0 && data.lines[line] !== undefined ? data.lines[line] : null);

  // ---- the frame: heading, legend, names, chart, tip, waits ----
  element.replaceChildren();
  const root = html('div', { class: 'vt' });
  element.append(root);
  const head = html('div', { class: 'vt-head' });
  const outcome = data.outcome;
  const ending = outcome.status === 'normal end' ? 'a normal end' : outcome.status === 'deadlock' ? 'a deadlock' : outcome.reason || outcome.status;
  head.append(html('div', { class: 'vt-title' }, data.title || `${data.program}: ${ending} after ${plural(data.instructions, 'instruction')}`));
  if (data.command) head.append(html('div', { class: 'vt-command' }, data.command));
  head.append(html('div', { class: 'vt-note' },
    `${data.scheduling} scheduling, ${data.virtual_time ? `virtual time (${data.rate} instructions a tick)` : 'real time'}; ` +
    `time in instructions executed, with the clock above; ${plural(u.gaps.length, 'idle clock jump')}, each drawn as a gap of fixed width. ` +
    'Point at a bar or a mark for its line; a lane\'s name lists its waits; zoom with the wheel, + and -, pan by dragging or with the arrow keys, Home for the whole run.'));
  if (data.merged) {
    const m = data.merged;
    head.append(html('div', { class: 'vt-merged' },
      `A long run: ${m.stretches} ${m.stretches === 1 ? 'stretch' : 'stretches'} in all. Stretches shorter than ${m.quantum} instructions in a row are merged ` +
      `into "in turns" bars (${plural(m.bars, 'bar')} drawn); left out inside them: ${plural(m.marks, 'mark')}, ` +
      `${plural(m.arrows, 'hand-off')}, and ${plural(m.holds, 'hold')} shorter than ${m.quantum} instructions.`));
  }
  const detail = html('div', { class: 'vt-detail' });
  head.append(detail);
  const controls = html('div', { class: 'vt-controls' });
  const button = (label, title, fn) => {
    const b = html('button', { type: 'button', title }, label);
    b.addEventListener('click', fn);
    controls.append(b);
    return b;
  };
  head.append(controls);
  const legend = html('div', { class: 'vt-legend' });
  head.append(legend);
  root.append(head);

  const body = html('div', { class: 'vt-body', tabindex: '0', 'aria-label': 'timeline: + and - zoom, arrows pan, Home shows the whole run' });
  const names = html('div', { class: 'vt-names' });
  // Wide enough for the longest name, within reason (a longer one is cut, and its button's title has it whole).
  const namesWidth = Math.max(...u.lanes.map((lane) => textWidth(lane.name, fonts.name)));
  names.style.width = `${Math.round(Math.min(320, Math.max(150, namesWidth + 20)))}px`;
  const nameButtons = u.lanes.map((lane, l) => {
    const b = html('button', { type: 'button', class: 'vt-lane-name', 'data-lane': String(l), title: `${lane.name}: list its waits`, 'aria-pressed': 'false' }, lane.name);
    b.addEventListener('click', () => showWaits(l));
    names.append(b);
    return b;
  });
  const chart = html('div', { class: 'vt-chart' });
  const svg = el('svg', { class: 'vt-svg', role: 'img', 'aria-label': `timeline of ${data.program}` });
  chart.append(svg);
  body.append(names, chart);
  root.append(body);
  const tip = html('div', { class: 'vt-tip', hidden: '' });
  root.append(tip);
  const waits = html('div', { class: 'vt-waits', hidden: '' });
  root.append(waits);

  // The legend: what is in this run.
  const used = new Set();
  for (const lane of u.lanes) for (const w of lane.what) used.add(w);
  for (const [name, look] of Object.entries(looks)) {
    if (!used.has(name)) continue;
    const item = html('span', { class: 'vt-key', 'data-activity': name });
    const s = el('svg', { width: 22, height: 12 });
    addPatterns(s, `${prefix}k${name.replace(/ /g, '-')}`);
    el('rect', { x: 0, y: 0, width: 22, height: 12, fill: fillOf(`${prefix}k${name.replace(/ /g, '-')}`, name), stroke: '#666', 'stroke-width': 0.5 }, s);
    item.append(s, document.createTextNode(name === 'turns' ? 'in turns (merged)' : waitWords[name] ? `waits: ${waitWords[name]}` : name));
    void look;
    legend.append(item);
  }
  // The marks, holds, hand-offs and gaps of this run.
  const keyOf = (attrs, text, draw) => {
    const item = html('span', { class: 'vt-key', ...attrs });
    const s = el('svg', { width: 16, height: 22 });
    draw(s);
    item.append(s, document.createTextNode(text));
    legend.append(item);
  };
  const markWords = {
    start: 'start', end: 'end', signal: 'signal', send: 'send', receive: 'receive', accept: 'accept',
    halt: 'abnormal halt', deadlock: 'deadlock', limit: 'statement limit',
  };
  const marksUsed = new Set(u.marks.map((m) => m.kind));
  for (const [kind, text] of Object.entries(markWords)) {
    if (!marksUsed.has(kind)) continue;
    keyOf({ 'data-mark': kind }, text, (s) => {
      const shape = markShape(kind, kind === 'start' ? 5 : 8, 14, s);
      shape.removeAttribute('class');
      shape.removeAttribute('data-kind');
    });
  }
  const holdsUsed = new Set(u.laneHolds.flat().map((h) => h.monitor));
  if (holdsUsed.has(false)) {
    keyOf({ 'data-hold': 'semaphore' }, 'took a semaphore, not signalled since', (s) => {
      el('rect', { x: 1, y: 8, width: 14, height: 7, fill: '#f6d5d3', stroke: '#c9413b', 'stroke-width': 0.8 }, s);
    });
  }
  if (holdsUsed.has(true)) {
    keyOf({ 'data-hold': 'monitor' }, 'inside a monitor', (s) => {
      el('rect', { x: 1, y: 8, width: 14, height: 7, fill: '#e6d8f0', stroke: '#7b3fa0', 'stroke-width': 0.8 }, s);
    });
  }
  if (u.arrows.length) {
    keyOf({ 'data-arrow': '' }, 'lets another process go on', (s) => {
      addPatterns(s, `${prefix}karrow`);
      el('path', { d: 'M8,2 L8,16', stroke: '#111', 'stroke-width': 1.4, 'marker-end': `url(#${prefix}karrow-head)` }, s);
    });
  }
  if (u.gaps.length) {
    keyOf({ 'data-gap': '' }, 'idle clock jump', (s) => {
      el('rect', { x: 1, y: 3, width: 14, height: 16, fill: '#f1f1e8', stroke: '#ccb', 'stroke-dasharray': '3 2' }, s);
    });
  }
  if ((data.races || []).length) {
    keyOf({ 'data-race': '' }, 'race', (s) => {
      el('path', { d: 'M8,2 l5,9 l-5,9 l-5,-9 z', fill: '#ff0', stroke: '#d00', 'stroke-width': 1.5 }, s);
    });
  }

  // ---- the end: how the run stopped, where each process was then and what it held ----
  const endHead = outcome.status === 'normal end' ? 'normal end' : outcome.status === 'deadlock' ? 'deadlock' : outcome.reason || outcome.status;
  const endStates = u.lanes.map((lane, l) => {
    const f = u.final.get(l);
    let text = lane.from.length ? 'ended' : '';
    if (f && outcome.status !== 'normal end') {
      const o = obj(f.object);
      text = f.what === 'running' ? 'running' : f.what === 'ready' ? 'ready' : f.what === 'coend' ? 'waits at coend'
        : f.what === 'sleep' ? `sleeps ${o}` : `waits on ${o || waitWords[f.what]}`;
    }
    if (l === outcome.lane && outcome.status !== 'deadlock' && outcome.status !== 'normal end') text = `halted: ${outcome.reason}`;
    const held = u.laneHolds[l].filter((h) => h.to >= u.end).map((h) => (h.monitor ? `in ${obj(h.object)}` : `took ${obj(h.object)}`)).join(', ');
    return { text, held, f };
  });
  // The width the column would need for every text whole.
  const endNeed = Math.max(textWidth(endHead, fonts.endHead) + 16,
    ...endStates.map((e) => Math.max(textWidth(e.text, fonts.endState), textWidth(e.held, fonts.endHold)) + 20));

  // ---- the view and the places on screen ----
  let v0 = 0;
  let v1 = u.end;
  let width = 800;
  let k = 1;
  let gw = 0;      // a gap's width in this view
  let g0 = 0;      // the first gap in view
  let g1 = 0;      // past the last
  let endW = 0;

  function layout() {
    width = Math.max(200, chart.clientWidth || 800);
    g0 = lowerBound(u.gapT, v0 + 1);
    g1 = lowerBound(u.gapT, v1 + 1);
    const ng = g1 - g0;
    // The end's column as wide as its texts, within 35% of the chart (40% of a narrow one); what is
    // longer is cut.
    const endMost = Math.max(Math.min(endWidth, width * 0.4), width * 0.35);
    endW = v1 >= u.end ? Math.round(Math.min(Math.max(endWidth, endNeed), endMost)) : 0;
    // Every gap as wide as the widest label of those in view, within 30% of the chart for them all.
    let label = gapWidthMost - 8;
    if (ng && ng <= 200) {
      let widest = u.gaps[g0];
      for (let i = g0 + 1; i < g1; i++) if (gapLabel(u.gaps[i]).length > gapLabel(widest).length) widest = u.gaps[i];
      label = Math.max(label, textWidth(gapLabel(widest), fonts.gap));
    }
    gw = ng ? Math.min(label + 8, (width - endW) * 0.3 / ng) : 0;
    k = (width - endW - ng * gw - 8) / Math.max(1, v1 - v0);
  }
  function gapLabel(g) {
    return `clock ${g.from} \u2192 ${g.to}`;
  }
  // The x of place t: after the gap at t, or before it.
  function x(t, after) {
    const n = (after ? lowerBound(u.gapT, t + 1) : lowerBound(u.gapT, t)) - g0;
    return 4 + (t - v0) * k + Math.max(0, Math.min(n, g1 - g0)) * gw;
  }
  // The place at x, to zoom around.
  function placeAt(px) {
    let before = 0;
    for (let i = g0; i < g1; i++) {
      const gx = 4 + (u.gapT[i] - v0) * k + before * gw;
      if (px < gx) break;
      if (px < gx + gw) return u.gapT[i];
      before++;
    }
    return v0 + (px - 4 - before * gw) / k;
  }
  function clockAt(t, after) {
    const i = (after ? lowerBound(u.clockT, t + 1) : lowerBound(u.clockT, t)) - 1;
    return i >= 0 ? u.clock[i].clock : 0;
  }
  const clockText = (from, to) => {
    const a = clockAt(from, true);
    const b = clockAt(to, false);
    return a === b ? `clock ${a}` : `clock ${a} to ${b}`;
  };
  const laneY = (l) => axisHeight + l * laneHeight;

  // ---- tips ----
  let tips = [];
  let pinned = false;
  const source = (line) => {
    const text = lineText(line);
    return line > 0 ? `\n${data.source || 'line'}:${line}: ${text !== null ? text.trim() : ''}` : '';
  };
  function barTip(l, i) {
    const lane = u.lanes[l];
    const from = lane.from[i];
    const to = lane.to[i];
    const what = lane.what[i];
    const span = `instructions ${from} to ${to} (${to - from}), ${clockText(from, to)}`;
    if (what === 'turns') {
      const e = lane.extra.get(i);
      return `${lane.name}: ${e.count} stretches in turns, merged: ran ${e.ran}, waited ${e.waited}, ready ${to - from - e.ran - e.waited} instructions\n${span}`;
    }
    if (what === 'running') return `${lane.name} runs\n${span}${source(lane.line[i])}`;
    if (what === 'ready') return `${lane.name} is ready, not chosen\n${span}${lane.line[i] > 0 ? `\ngoes on at${source(lane.line[i]).slice(1).replace(/^/, ' ')}` : ''}`;
    const o = obj(lane.object[i]);
    if (what === 'sleep') return `${lane.name} sleeps ${o}\n${span}${source(lane.line[i])}`;
    if (what === 'coend') return `${lane.name} waits at its coend for its processes\n${span}${source(lane.line[i])}`;
    return `${lane.name} waits on ${o ? `${o} ` : ''}(${waitWords[what] ?? what})\n${span}${source(lane.line[i])}`;
  }
  function markTip(m) {
    const lane = data.lanes[m.lane];
    const o = obj(m.object);
    const words = {
      start: `${lane} starts`, end: `${lane} ends`, signal: `${lane} signals ${o}`, send: `${lane} sends on ${o}`,
      receive: `${lane} receives from ${o}`, accept: `${lane} accepts a call of ${o}`,
      halt: `${lane}: abnormal halt: ${outcome.reason}`, limit: `${lane}: ${outcome.reason}`,
      deadlock: `deadlock: ${lane} waits on ${o || 'a process'} for ever`,
    };
    return `${words[m.kind] ?? m.kind}\ninstruction ${m.t}, clock ${clockAt(m.t, false)}${source(m.line)}`;
  }
  function arrowTip(a) {
    const o = obj(a.object);
    return `${data.lanes[a.from]} lets ${data.lanes[a.to]} go on${o ? ` (${o})` : ''}\ninstruction ${a.t}, clock ${clockAt(a.t, false)}${source(a.line)}`;
  }
  // The bar of lane l at place t, -1 for none.
  function barAt(l, t) {
    const lane = u.lanes[l];
    let lo = 0;
    let hi = lane.to.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (lane.to[mid] <= t) lo = mid + 1;
      else hi = mid;
    }
    return lo < lane.to.length && lane.from[lo] <= t ? lo : -1;
  }
  // A hold of lane l in its row at place t, or null.
  function holdAt(l, row, t) {
    let found = null;
    for (const h of u.laneHolds[l]) {
      if (h.from > t) break;
      if (Math.min(h.row, 2) === row && h.to > t) found = h;
    }
    return found;
  }
  function holdTip(h) {
    const lane = data.lanes[h.lane];
    const what = h.monitor ? `${lane} is inside ${obj(h.object)}` : `${lane} took ${obj(h.object)} and has not signalled it since`;
    return `${what}\ninstructions ${h.from} to ${h.to}, ${clockText(h.from, h.to)}${source(h.line)}`;
  }
  function showTip(target, ev) {
    const n = target?.dataset?.tip;
    if (n === undefined) {
      tip.hidden = true;
      return;
    }
    const text = tips[Number(n)](ev);
    if (text === null) {
      tip.hidden = true;
      return;
    }
    tip.textContent = text;
    tip.hidden = false;
    const r = root.getBoundingClientRect();
    const px = ev.clientX - r.left + 14;
    const py = ev.clientY - r.top + 14;
    tip.style.left = `${Math.min(px, Math.max(0, r.width - 470))}px`;
    tip.style.top = `${py}px`;
  }

  // ---- the waits of a lane ----
  function showWaits(l) {
    const open = nameButtons[l].getAttribute('aria-pressed') === 'true';
    for (const b of nameButtons) b.setAttribute('aria-pressed', 'false');
    if (open) {
      waits.hidden = true;
      return;
    }
    nameButtons[l].setAttribute('aria-pressed', 'true');
    const lane = u.lanes[l];
    const rows = [];
    for (let i = 0; i < lane.from.length; i++) {
      const w = lane.what[i];
      if (w === 'running' || w === 'ready' || w === 'turns') continue;
      rows.push(i);
    }
    waits.replaceChildren();
    waits.append(html('div', { class: 'vt-waits-head' }, `${lane.name}: ${plural(rows.length, 'wait')}${data.merged ? ' (the short ones of merged stretches not counted)' : ''}`));
    if (rows.length) {
      const t = html('table');
      t.innerHTML = '<thead><tr><th>from</th><th>to</th><th>instructions</th><th>clock</th><th>waits on</th><th>line</th></tr></thead>';
      const tb = html('tbody');
      for (const i of rows.slice(0, 1000)) {
        const tr = html('tr', { class: 'vt-wait' });
        const w = lane.what[i];
        const cells = [
          [String(lane.from[i]), 'n'], [String(lane.to[i]), 'n'], [String(lane.to[i] - lane.from[i]), 'n'],
          [clockText(lane.from[i], lane.to[i]), ''], [obj(lane.object[i]) ? `${obj(lane.object[i])} (${waitWords[w] ?? w})` : waitWords[w] ?? w, ''],
        ];
        for (const [text, cls] of cells) tr.append(html('td', cls ? { class: cls } : {}, text));
        const td = html('td');
        const line = lane.line[i];
        if (line > 0) td.append(html('code', {}, `${line}: ${(lineText(line) ?? '').trim()}`));
        tr.append(td);
        tr.addEventListener('click', () => setView(Math.max(0, lane.from[i] - (lane.to[i] - lane.from[i])), Math.min(u.end, lane.to[i] + (lane.to[i] - lane.from[i]) + 1)));
        tb.append(tr);
      }
      t.append(tb);
      waits.append(t);
      if (rows.length > 1000) waits.append(html('div', {}, `... and ${rows.length - 1000} more`));
    }
    waits.hidden = false;
  }

  // ---- render ----
  function render() {
    layout();
    tips = [];
    const tipOf = (e, fn) => {
      e.setAttribute('data-tip', String(tips.length));
      tips.push(fn);
      return e;
    };
    svg.replaceChildren();
    const height = axisHeight + u.lanes.length * laneHeight + 6;
    svg.setAttribute('width', width);
    svg.setAttribute('height', height);
    svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
    addPatterns(svg, prefix);
    const plotRight = width - endW;

    // The instruction scale, the clock scale.
    const axis = el('g', { class: 'vt-axis' }, svg);
    const step = niceStep((v1 - v0) / Math.max(1, (plotRight - (g1 - g0) * gw) / 90));
    for (let t = Math.ceil(v0 / step) * step; t <= v1; t += step) {
      const px = x(t, false);
      el('line', { x1: px, x2: px, y1: 16, y2: 20, stroke: '#888' }, axis);
      if (px + 2 + textWidth(String(t), fonts.axis) <= plotRight) el('text', { x: px + 2, y: 13 }, axis).textContent = String(t);
      el('line', { x1: px, x2: px, y1: axisHeight, y2: height, stroke: '#eee' }, axis);
    }
    const clockG = el('g', { class: 'vt-clock' }, svg);
    el('line', { x1: 0, x2: plotRight, y1: 40, y2: 40, stroke: '#bbb' }, clockG);
    // Each gap's label, its lines: the clock before and after it, shorter, on two lines, or none,
    // as the gap's width allows.
    const gapX = [];
    const gapLabels = [];
    const fits = (lines) => lines.every((line) => textWidth(line, fonts.gap) <= gw - 4);
    for (let i = g0; i < g1; i++) {
      const g = u.gaps[i];
      gapX.push(x(g.t, false));
      const forms = gw < 16 ? [] : [[gapLabel(g)], [`${g.from}\u2192${g.to}`], [`${g.from}`, `\u2192${g.to}`]];
      gapLabels.push(forms.find(fits) ?? null);
    }
    // The clock's labels, left to right, each clear of the one before, of the gaps and of the end.
    let lastLabel = -1e9;
    let nextGap = 0;
    const clockTick = (px) => el('line', { x1: px, x2: px, y1: 37, y2: 43, stroke: '#555' }, clockG);
    const clockLabel = (px, text) => {
      if (px < lastLabel + 6) return;
      const right = px + 2 + textWidth(text, fonts.axis);
      while (nextGap < gapX.length && gapX[nextGap] + gw <= px + 0.5) nextGap++;
      if (right > plotRight || (nextGap < gapX.length && gapX[nextGap] < right)) return;
      el('text', { x: px + 2, y: 36 }, clockG).textContent = text;
      clockTick(px);
      lastLabel = right;
    };
    clockLabel(4, `clock ${clockAt(v0, true)}`);
    for (let i = lowerBound(u.clockT, v0 + 1); i < u.clock.length && u.clock[i].t <= v1; i++) {
      const c = u.clock[i];
      const gi = lowerBound(u.gapT, c.t);
      const isGap = gi < u.gapT.length && u.gapT[gi] === c.t;
      // After a labelled gap its label says the clock already.
      if (isGap && gapLabels[gi - g0]) clockTick(x(c.t, true));
      else clockLabel(x(c.t, true), isGap ? `${c.clock}` : `clock ${c.clock}`);
    }

    // The end's background, under the marks drawn at the run's end.
    const endG = el('g', { class: 'vt-end' }, svg);
    if (endW) el('rect', { x: plotRight, y: 0, width: endW, height, fill: outcome.status === 'normal end' ? '#f3f8f3' : '#fdf1f0', stroke: '#ddd' }, endG);

    // The gaps of idle clock jumps.
    const gapG = el('g', { class: 'vt-gaps' }, svg);
    for (let i = g0; i < g1 && gw >= 1; i++) {
      const g = u.gaps[i];
      const gx = x(g.t, false);
      const r = el('rect', { class: 'vt-gap', x: gx, y: 20, width: gw, height: height - 20, fill: '#f1f1e8', stroke: '#ccb', 'stroke-dasharray': '3 2' }, gapG);
      tipOf(r, () => `every process waits, some for the clock: it goes from ${g.from} to ${g.to} without an instruction\nat instruction ${g.t}`);
      const label = gapLabels[i - g0];
      if (label) {
        const tx = el('text', { class: 'vt-gap-label', x: gx + gw / 2, y: label.length > 1 ? 27 : 30, 'text-anchor': 'middle', 'data-from': g.from, 'data-to': g.to }, gapG);
        if (label.length === 1) tx.textContent = label[0];
        else label.forEach((line, n) => { el('tspan', { x: gx + gw / 2, dy: n ? 10 : 0 }, tx).textContent = line; });
      }
    }

    // The lanes: bars, their labels, the holds. A bar or a hold a few pixels wide or less is one
    // rectangle of a path per look (bars narrower than a pixel in a row drawn together, as the
    // activity that takes most of them), so that a long run's view stays a few thousand elements;
    // under them a lane's row points at whatever is at the pointer.
    let together = 0;
    const lanesG = el('g', { class: 'vt-lanes' }, svg);
    const box = (x0, y0, w, h) => `M${x0.toFixed(1)},${y0}h${w.toFixed(1)}v${h}h${(-w).toFixed(1)}z`;
    u.lanes.forEach((lane, l) => {
      const y = laneY(l);
      const g = el('g', { class: 'vt-lane', 'data-lane': lane.name }, lanesG);
      el('line', { x1: 0, x2: width, y1: y + laneHeight - 0.5, y2: y + laneHeight - 0.5, stroke: '#eef' }, g);
      tipOf(el('rect', { class: 'vt-row', x: 0, y: y + barTop, width: plotRight, height: barHeight, fill: 'transparent' }, g), (ev) => {
        const i = barAt(l, placeAt(ev.clientX - svg.getBoundingClientRect().left));
        return i < 0 ? null : barTip(l, i);
      });
      const holdRows = [0, 1, 2].map((row) => {
        const hy = y + holdTop + row * (holdHeight + 1) - (row === 2 ? 3 : 0);
        const hh = row === 2 ? 3 : holdHeight - 1;
        tipOf(el('rect', { class: 'vt-row', x: 0, y: hy, width: plotRight, height: hh, fill: 'transparent' }, g), (ev) => {
          const h = holdAt(l, row, placeAt(ev.clientX - svg.getBoundingClientRect().left));
          return h ? holdTip(h) : null;
        });
        return { hy, hh };
      });
      const small = new Map();  // a look's path: its rectangles
      const smallBox = (look, d) => small.set(look, (small.get(look) ?? '') + d);
      const wide = el('g', {}, null);
      const n = lane.from.length;
      let i = lowerBound(lane.to, v0 + 1);
      let pend = null;
      const flush = () => {
        if (!pend) return;
        let best = null;
        for (const [w, len] of pend.share) if (!best || len > pend.share.get(best)) best = w;
        smallBox(`bar ${best}`, box(pend.x0, y + barTop, Math.max(1, pend.x1 - pend.x0), barHeight));
        together += pend.count;
        pend = null;
      };
      for (; i < n && lane.from[i] < v1; i++) {
        const from = Math.max(lane.from[i], v0);
        const to = Math.min(lane.to[i], v1);
        const x0 = x(from, true);
        const x1 = x(to, false);
        const what = lane.what[i];
        if (x1 - x0 < 1.5) {
          if (pend && x0 - pend.x1 > 1) flush();
          if (!pend) pend = { x0, x1, count: 0, share: new Map() };
          pend.x1 = Math.max(pend.x1, x1);
          pend.count++;
          pend.share.set(what, (pend.share.get(what) ?? 0) + (lane.to[i] - lane.from[i]));
          if (pend.x1 - pend.x0 >= 3) flush();
          continue;
        }
        flush();
        if (x1 - x0 < 4) {
          smallBox(`bar ${what}`, box(x0, y + barTop, x1 - x0, barHeight));
          continue;
        }
        const o = obj(lane.object[i]);
        const attrs = { class: `vt-bar${what === 'running' ? ' vt-running' : what === 'ready' ? ' vt-ready' : what === 'turns' ? ' vt-turns' : ' vt-wait'}`, x: x0, y: y + barTop, width: x1 - x0, height: barHeight, fill: fillOf(prefix, what), 'data-activity': what };
        if (what === 'ready') attrs.stroke = '#b9c3c9';
        if (o) attrs['data-object'] = o;
        const r = el('rect', attrs, wide);
        const bi = i;
        tipOf(r, () => barTip(l, bi));
        if (o && x1 - x0 > textWidth(o, fonts.label) + 6) {
          const t = el('text', { class: 'vt-label', x: x0 + 3, y: y + barTop + barHeight - 4 }, wide);
          t.textContent = o;
        }
      }
      flush();
      // What the process holds: semaphores it took and has not signalled since, monitors it is inside.
      const labelEnd = [-1e9, -1e9, -1e9];
      const holdLook = (monitor) => ({ fill: monitor ? '#e6d8f0' : '#f6d5d3', stroke: monitor ? '#7b3fa0' : '#c9413b', 'stroke-width': 0.8 });
      for (const h of u.laneHolds[l]) {
        if (h.to <= v0 || h.from >= v1) continue;
        const x0 = x(Math.max(h.from, v0), true);
        const x1 = h.to >= u.end && endW ? plotRight : x(Math.min(h.to, v1), false);
        const { hy, hh } = holdRows[Math.min(h.row, 2)];
        if (x1 - x0 < 4) {
          // As wide as it is: a pixel a hold covers in part is painted in part.
          smallBox(`hold ${h.monitor ? 1 : 0}`, box(x0, hy, Math.max(0.05, x1 - x0), hh));
          continue;
        }
        const r = el('rect', { class: 'vt-hold', x: x0, y: hy, width: x1 - x0, height: hh, ...holdLook(h.monitor), 'data-object': obj(h.object), 'data-monitor': h.monitor ? '1' : '0' }, wide);
        tipOf(r, () => holdTip(h));
        const label = h.monitor ? `in ${obj(h.object)}` : `took ${obj(h.object)}`;
        if (h.row < 2 && x0 > labelEnd[h.row]) {
          const w = textWidth(label, fonts.hold) + 4;
          if (x1 - x0 > w) {
            const t = el('text', { class: 'vt-hold-label', x: x0 + 2, y: hy + holdHeight - 2 }, wide);
            t.textContent = label;
            labelEnd[h.row] = x0 + w;
          }
        }
      }
      for (const [look, d] of small) {
        const [kind, what] = look.split(/ (.*)/);
        const attrs = kind === 'bar'
          ? { class: 'vt-small', d, fill: fillOf(prefix, what), 'data-activity': what, ...(what === 'ready' ? { stroke: '#b9c3c9', 'stroke-width': 0.5 } : {}) }
          : { class: 'vt-small', d, fill: holdLook(what === '1').stroke };
        el('path', attrs, g);
      }
      g.append(wide);
    });
    detail.textContent = together > 0 ? `Stretches narrower than a pixel here are drawn together as one bar of the activity that takes most of it (${together} of them): zoom in to see them.` : '';

    // The steps of an explained schedule, numbered.
    const stepsG = el('g', { class: 'vt-steps' }, svg);
    (data.steps || []).forEach((s, n) => {
      if (s.to < v0 || s.from > v1) return;
      const sx = x(Math.max(s.from, v0), true);
      const g = el('g', { class: 'vt-step', 'data-step': n + 1 }, stepsG);
      const cy = laneY(s.lane) + barTop + barHeight / 2;
      el('circle', { cx: sx + 8, cy, r: 7.5, fill: '#1b3a8a', stroke: '#fff' }, g);
      const t = el('text', { x: sx + 8, y: cy + 3.5, 'text-anchor': 'middle' }, g);
      t.textContent = String(n + 1);
      tipOf(g, () => `step ${n + 1}: ${s.text}\ninstructions ${s.from} to ${s.to}${source(s.line)}`);
    });

    // The hand-offs, then the marks over them.
    const arrowsG = el('g', { class: 'vt-arrows' }, svg);
    const a0 = lowerBound(u.arrowT, v0);
    const a1 = lowerBound(u.arrowT, v1 + 1);
    let notes = [];
    if (a1 - a0 > arrowsMost) {
      notes.push(`${a1 - a0} hand-offs in view: zoom in to see them`);
    } else {
      for (let i = a0; i < a1; i++) {
        const a = u.arrows[i];
        const ax = x(a.t, false);
        const y0 = laneY(a.from) + barTop + barHeight / 2;
        const y1 = laneY(a.to) + barTop + barHeight / 2;
        const dy = y1 > y0 ? -8 : 8;
        const p = el('path', { class: 'vt-arrow', d: `M${ax},${y0} L${ax},${y1 + dy}`, stroke: '#111', 'stroke-width': 1.4, 'marker-end': `url(#${prefix}-head)`, 'data-from': data.lanes[a.from], 'data-to': data.lanes[a.to] }, arrowsG);
        if (a.object >= 0) p.setAttribute('data-object', obj(a.object));
        tipOf(p, () => arrowTip(a));
        // A wider, invisible path to point at.
        tipOf(el('path', { d: `M${ax},${y0} L${ax},${y1}`, stroke: 'transparent', 'stroke-width': 8 }, arrowsG), () => arrowTip(a));
      }
    }
    const marksG = el('g', { class: 'vt-marks' }, svg);
    const m0 = lowerBound(u.markT, v0);
    const m1 = lowerBound(u.markT, v1 + 1);
    const many = m1 - m0 > marksMost;
    if (many) notes.push(`${m1 - m0} marks in view: zoom in to see them`);
    for (let i = m0; i < m1; i++) {
      const m = u.marks[i];
      if (many && m.kind !== 'halt' && m.kind !== 'deadlock' && m.kind !== 'limit') continue;
      const after = m.kind === 'start';
      const mx = m.t >= u.end && endW ? plotRight : x(m.t, after);
      const s = markShape(m.kind, mx, laneY(m.lane) + barTop + barHeight / 2, marksG);
      s.setAttribute('data-lane', data.lanes[m.lane]);
      if (m.object >= 0) s.setAttribute('data-object', obj(m.object));
      tipOf(s, () => markTip(m));
    }
    (data.races || []).forEach((r) => {
      if (r.t < v0 || r.t > v1) return;
      const rx = x(r.t, false);
      const cy = laneY(r.lane) + barTop + barHeight / 2;
      const s = el('path', { class: 'vt-race', d: `M${rx},${cy - 9} l5,9 l-5,9 l-5,-9 z`, fill: '#ff0', stroke: '#d00', 'stroke-width': 1.5, 'data-lane': data.lanes[r.lane] }, marksG);
      tipOf(s, () => `race: ${r.text}\ninstruction ${r.t}, clock ${clockAt(r.t, false)}${source(r.line)}`);
    });
    // The steps' numbers over the marks: the last steps of a deadlock are
    // often a wait of one instruction, where its deadlock mark stands too.
    svg.append(stepsG);
    if (notes.length) detail.textContent = [detail.textContent, ...notes.map((s) => `${s}.`)].filter(Boolean).join(' ');

    // The end: how the run stopped, and where each process was.
    if (endW) {
      const g = el('g', { class: 'vt-end-text' }, svg);
      const h = el('text', { class: 'vt-end-head', x: plotRight + 8, y: 30 }, g);
      h.textContent = fitted(endHead, fonts.endHead, endW - 16);
      if (outcome.status !== 'normal end') {
        tipOf(h, () => `${endHead}\ninstruction ${u.end}, clock ${clockAt(u.end, false)}${outcome.line > 0 ? source(outcome.line) : ''}`);
      }
      u.lanes.forEach((lane, l) => {
        const { text, held, f } = endStates[l];
        const t = el('text', { class: 'vt-end-state', x: plotRight + 12, y: laneY(l) + barTop + barHeight - 4, 'data-lane': lane.name }, g);
        t.textContent = fitted(text, fonts.endState, endW - 20);
        if (held) {
          const ht = el('text', { class: 'vt-end-hold', x: plotRight + 12, y: laneY(l) + holdTop + holdHeight - 2, 'data-lane': lane.name }, g);
          ht.textContent = fitted(held, fonts.endHold, endW - 20);
          tipOf(ht, () => `${lane.name} holds when the run stopped: ${held}`);
        }
        if (f && text && outcome.status !== 'normal end') {
          const line = l === outcome.lane && outcome.line > 0 ? outcome.line : f.line;
          tipOf(t, () => `${lane.name} when the run stopped: ${text}${f.what !== 'running' && f.what !== 'ready' && !text.startsWith('halted') ? ` (${waitWords[f.what] ?? f.what})` : ''}, since instruction ${f.since}${source(line)}`);
        }
      });
    }
    element.dataset.view = `${Math.round(v0)} ${Math.round(v1)}`;
  }

  // ---- zoom and pan ----
  const shortest = Math.min(4, u.end);  // the narrowest view, in instructions
  // Draws the view now, or soon: in the next frame, once for all the wheel's and the drag's
  // moves until then (the places on screen are those of the new view at once).
  let frame = 0;
  function redraw(soon) {
    if (!soon) {
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
      render();
      return;
    }
    layout();
    element.dataset.view = `${Math.round(v0)} ${Math.round(v1)}`;
    if (!frame) {
      frame = requestAnimationFrame(() => {
        frame = 0;
        render();
      });
    }
  }
  function setView(from, to, soon = false) {
    let a = Math.max(0, Math.min(from, to));
    let b = Math.min(u.end, Math.max(from, to));
    if (b - a < shortest) {
      const mid = (a + b) / 2;
      a = Math.max(0, Math.min(u.end - shortest, mid - shortest / 2));
      b = a + shortest;
    }
    v0 = a;
    v1 = b;
    tip.hidden = true;
    pinned = false;
    redraw(soon);
  }
  function zoom(factor, at = (v0 + v1) / 2, soon = false) {
    setView(at - (at - v0) / factor, at + (v1 - at) / factor, soon);
  }
  function pan(fraction, soon = false) {
    const d = (v1 - v0) * fraction;
    const dd = d < 0 ? Math.max(d, -v0) : Math.min(d, u.end - v1);
    setView(v0 + dd, v1 + dd, soon);
  }
  const whole = () => setView(0, u.end);
  button('\u2212', 'zoom out (-)', () => zoom(1 / 1.6));
  button('+', 'zoom in (+)', () => zoom(1.6));
  button('\u2190', 'earlier (left arrow)', () => pan(-0.25));
  button('\u2192', 'later (right arrow)', () => pan(0.25));
  button('whole run', 'the whole run (Home)', whole);

  chart.addEventListener('wheel', (e) => {
    e.preventDefault();
    const r = svg.getBoundingClientRect();
    if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      pan((e.shiftKey ? e.deltaY : e.deltaX) / Math.max(200, width), true);
    } else {
      zoom(Math.pow(1.0015, -e.deltaY), placeAt(e.clientX - r.left), true);
    }
  }, { passive: false });
  let drag = null;
  chart.addEventListener('pointerdown', (e) => {
    // What is under the pointer now: the capture sends the pointer's later events to the chart.
    drag = { x: e.clientX, v0, v1, moved: false, under: e.target.closest?.('[data-tip]') ?? null };
    chart.setPointerCapture?.(e.pointerId);
  });
  chart.addEventListener('pointermove', (e) => {
    if (drag && Math.abs(e.clientX - drag.x) > 3) {
      drag.moved = true;
      chart.classList.add('vt-dragging');
      const dt = -(e.clientX - drag.x) / k;
      const dd = dt < 0 ? Math.max(dt, -drag.v0) : Math.min(dt, u.end - drag.v1);
      v0 = drag.v0 + dd;
      v1 = drag.v1 + dd;
      tip.hidden = true;
      redraw(true);
      return;
    }
    if (!pinned && e.pointerType === 'mouse') showTip(e.target.closest?.('[data-tip]'), e);
  });
  chart.addEventListener('pointerup', (e) => {
    const was = drag;
    drag = null;
    chart.classList.remove('vt-dragging');
    if (was && !was.moved) {
      // A tap or a click shows the tip of what is under it, and keeps it.
      const t = was.under;
      pinned = !!t;
      showTip(t, e);
    }
  });
  chart.addEventListener('pointerleave', () => {
    if (!pinned) tip.hidden = true;
  });
  root.addEventListener('keydown', (e) => {
    const keys = {
      '+': () => zoom(1.6), '=': () => zoom(1.6), '-': () => zoom(1 / 1.6), _: () => zoom(1 / 1.6),
      ArrowLeft: () => pan(-0.2), ArrowRight: () => pan(0.2), Home: whole, 0: whole,
      Escape: () => {
        tip.hidden = true;
        pinned = false;
        waits.hidden = true;
        for (const b of nameButtons) b.setAttribute('aria-pressed', 'false');
      },
    };
    const f = keys[e.key];
    if (!f || e.ctrlKey || e.metaKey || e.altKey) return;
    e.preventDefault();
    f();
  });
  if (typeof ResizeObserver !== 'undefined') {
    let last = 0;
    new ResizeObserver(() => {
      const w = chart.clientWidth;
      if (w && w !== last) {
        last = w;
        render();
      }
    }).observe(chart);
  }

  render();
  return { view: () => [v0, v1], setView, zoom, pan, whole, render };
}

// The timeline page: draws the data of the script element into element,
// or says why it cannot. Notes how long the page took to be drawn.
export function showTimelinePage(element, dataElement) {
  try {
    const data = JSON.parse(dataElement.textContent);
    document.title = `${data.program}: timeline`;
    const controls = drawTimeline(element, data);
    element.dataset.loadMs = String(Math.round(performance.now()));
    element.dataset.ready = 'true';
    element.querySelector('.vt-body')?.focus({ preventScroll: true });
    return controls;
  } catch (e) {
    element.textContent = `The timeline could not be drawn: ${e.message}`;
    element.dataset.ready = 'error';
    throw e;
  }
}
