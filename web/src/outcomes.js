// An exploration's outcome table, from the JSON document of vlt2int -x
// --json, drawn in the page: each class with its share of the runs, its
// replay, its first run's diagnostics or output, its explanation and its
// timeline; then the races found, each with its replay and timeline.

import { linkedText } from './messages.js';

// Classes drawn; the document has them all, the rest are summed up.
const drawn = 100;

// The document, or null when the text is none (vlt2int refused the run:
// what it said is on its standard error).
export function readTable(text) {
  try {
    const t = JSON.parse(text);
    return t && Array.isArray(t.classes) ? t : null;
  } catch {
    return null;
  }
}

// The progress an exploration writes on standard error, in place:
// {done, of, outcomes, halted}, or null.
export function readProgress(line) {
  const m = /(\d+) of (\d+) runs, .*?, (\d+) outcomes?, (\d+) halted/.exec(line);
  return m ? { done: Number(m[1]), of: Number(m[2]), outcomes: Number(m[3]), halted: Number(m[4]) } : null;
}

// The words of a command as a shell reads them: blanks part them, single
// quotes keep blanks in a word, and a backslash keeps the character after it.
export function commandWords(command) {
  const words = [];
  let word = null;
  for (let k = 0; k < command.length; k++) {
    const ch = command[k];
    if (ch === "'") {
      const end = command.indexOf("'", k + 1);
      word = (word ?? '') + command.slice(k + 1, end < 0 ? command.length : end);
      k = end < 0 ? command.length : end;
    } else if (ch === '\\' && k + 1 < command.length) {
      word = (word ?? '') + command[++k];
    } else if (ch === ' ' || ch === '\t') {
      if (word !== null) words.push(word);
      word = null;
    } else word = (word ?? '') + ch;
  }
  if (word !== null) words.push(word);
  return words;
}

// The arguments of a replay command between "vlt2int" and the program's
// name, without its input ("< FILE": the page's runs read the input box).
export function replayArguments(command) {
  const words = commandWords(command);
  const input = words.indexOf('<');
  return words.slice(1, input < 0 ? words.length : input).slice(0, -1);
}

function share(part, whole) {
  const pct = whole ? (100 * part) / whole : 0;
  return pct > 0 && pct < 0.1 ? '<0.1%' : `${pct.toFixed(1)}%`;
}

// How the runs of a class ended, in a few words.
function ending(c) {
  if (c.outcome !== 'abnormal halt') return c.outcome;
  const at = c.location ? ` at line ${c.location.line}${c.location.column ? `:${c.location.column}` : ''}` : '';
  return `${c.reason}${at}`;
}

// The explanation's text without the indentation it has in the table.
function dedent(text) {
  const lines = text.replace(/\s+$/, '').split('\n');
  const indent = Math.min(...lines.filter((l) => l.trim() !== '').map((l) => /^ */.exec(l)[0].length));
  return lines.map((l) => l.slice(indent)).join('\n');
}

// One line of an explanation into parent, each "line N" and "lines N-M" a
// link to line N.
function linkLines(parent, text, goTo) {
  let at = 0;
  for (const m of text.matchAll(/\blines? (\d+)(?:-\d+)?/g)) {
    parent.append(text.slice(at, m.index));
    const a = document.createElement('a');
    a.href = '#';
    a.className = 'place';
    a.textContent = m[0];
    a.title = `Show line ${m[1]} in the editor`;
    a.addEventListener('click', (e) => {
      e.preventDefault();
      goTo(Number(m[1]), 1);
    });
    parent.append(a);
    at = m.index + m[0].length;
  }
  parent.append(text.slice(at));
}

// An explanation into element, a line a block: a step that wraps goes on
// under its text, right of its number.
function storyLines(element, text, goTo) {
  const lines = text.split('\n');
  element.replaceChildren(...lines.map((l, k) => {
    const line = document.createElement('span');
    line.className = 'line';
    const hang = /^\s*(\d+\.\s+|\w+: )?/.exec(l)[0].length;
    line.style.paddingLeft = `${hang}ch`;
    line.style.textIndent = `-${hang}ch`;
    linkLines(line, l, goTo);
    if (k < lines.length - 1) line.append('\n');
    return line;
  }));
}

function button(text, className, title, onClick) {
  const b = document.createElement('button');
  b.textContent = text;
  b.className = className;
  b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

// A Timeline button that draws a timeline into element with draw(element),
// or hides it again.
function timelineButton(title, element, draw) {
  const b = button('Timeline', 'show-timeline', title, () => {
    if (!element.hidden && element.childElementCount > 0) {
      element.hidden = true;
      element.replaceChildren();
      b.setAttribute('aria-pressed', 'false');
      return;
    }
    b.setAttribute('aria-pressed', 'true');
    draw(element);
  });
  return b;
}

const replayed = 'Replay the run in silence and draw its timeline here';

// The explanation of a class into element: its steps, each line a link,
// with a Replay of the schedule it tells. The lines that name the files
// its schedule was drawn into are left out: those files are the worker's,
// and the class's Timeline button draws the page.
function drawExplanation(element, c, { replay, goTo }) {
  const drawn = [c.timeline && `timeline: ${c.timeline}`, c.trace && `trace: ${c.trace}`].filter(Boolean);
  const story = dedent(c.explanation).split('\n').filter((l) => !drawn.includes(l.trim())).join('\n');
  const pre = document.createElement('pre');
  storyLines(pre, story, goTo);
  element.replaceChildren(pre);
  element.hidden = false;
  const m = /^\s*replay: (vlt2int .*)$/m.exec(story);
  if (m) element.append(button('Replay this schedule', 'replay-schedule', m[1], () => replay(replayArguments(m[1]))));
}

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  row.append(td);
  return td;
}

// Draws the table into element. replay(args) runs a class's replay;
// timeline(args, element) replays it in silence and draws its timeline
// into element; page(file, element) draws the page the exploration drew
// of an explained schedule; goTo(line, col) shows a source place.
export function drawTable(element, table, { replay, timeline, page, goTo }) {
  const n = table.classes.length;
  const heading = document.createElement('p');
  heading.className = 'heading';
  // A search of every schedule within a bound has no seeds, and stops at
  // its limit of runs (the summary says whether it covered the bound).
  const seeds = table.seed === null ? '' : `; seeds from ${table.seed}`;
  const of = table.stopped && table.seed !== null ? ` of ${table.requested}` : '';
  heading.textContent = `Explored ${table.runs}${of} schedule${table.runs === 1 ? '' : 's'} of ${table.program} (${table.strategy}${seeds})${table.stopped ? ', stopped' : ''}: ${n} outcome${n === 1 ? '' : 's'}`;
  const grid = document.createElement('table');
  grid.className = 'outcomes';
  grid.innerHTML = '<thead><tr><th>outcome</th><th>runs</th><th>share</th><th>first run</th><th>how they ended</th><th></th></tr></thead>';
  const body = document.createElement('tbody');
  grid.append(body);
  table.classes.slice(0, drawn).forEach((c, k) => {
    const args = replayArguments(c.replay);
    const row = document.createElement('tr');
    row.className = c.outcome === 'normal end' ? 'normal' : 'halted';
    row.dataset.outcome = String(k + 1);
    cell(row, String(k + 1));
    cell(row, String(c.count), 'number');
    cell(row, share(c.count, table.runs), 'number');
    cell(row, String(c.first_run), 'number');
    cell(row, ending(c), 'what');
    const buttons = cell(row, '', 'buttons');
    body.append(row);

    // Below the class: its replay command and its first run's diagnostics
    // (or output), its explanation, and its timeline on request: the page
    // of the explained schedule, with its steps, when there is one, else
    // that of the replay.
    const more = document.createElement('tr');
    more.className = 'details';
    const td = document.createElement('td');
    td.colSpan = 6;
    const command = document.createElement('code');
    command.className = 'command';
    command.textContent = c.replay;
    const pre = document.createElement('pre');
    pre.className = c.diagnostics ? 'report' : 'output';
    if (c.diagnostics) linkedText(pre, c.diagnostics.trimEnd(), goTo);
    else pre.textContent = c.output.trimEnd();
    const [explanation, place] = ['explanation', 'timeline'].map((slot) => {
      const div = document.createElement('div');
      div.className = slot;
      div.hidden = true;
      return div;
    });
    if (c.explanation) drawExplanation(explanation, c, { replay, goTo });
    const show = c.timeline
      ? timelineButton('The run of the schedule explained, its steps numbered', place, (e) => page(c.timeline, e))
      : timelineButton(replayed, place, (e) => timeline(args, e));
    buttons.append(button('Replay', 'replay', c.replay, () => replay(args)), show);
    td.append(command, pre, explanation, place);
    more.append(td);
    body.append(more);
  });
  const notes = document.createElement('pre');
  notes.className = 'notes';
  const rest = table.classes.slice(drawn);
  notes.textContent = [
    rest.length ? `... and ${rest.length} more outcomes in ${rest.reduce((s, c) => s + c.count, 0)} runs` : '',
    table.summary,
  ].filter((l) => l !== '').join('\n');
  element.replaceChildren(heading, ...drawRaces(table, { replay, timeline, goTo }), grid, notes);
}

// The races of an explored program (with -r): each with the runs that
// showed it, its report, its replay and the replay's timeline, where the
// race is marked.
function drawRaces(table, { replay, timeline, goTo }) {
  if (!Array.isArray(table.races) || table.races.length === 0) return [];
  const section = document.createElement('div');
  section.className = 'races';
  const heading = document.createElement('p');
  heading.className = 'heading';
  const n = table.races.length;
  heading.textContent = `${n} race${n === 1 ? '' : 's'} in ${table.raced} of ${table.runs} runs (${share(table.raced, table.runs)}):`;
  section.append(heading);
  table.races.forEach((r, k) => {
    const args = replayArguments(r.replay);
    const race = document.createElement('div');
    race.className = 'race';
    race.dataset.race = String(k + 1);
    const title = document.createElement('p');
    title.className = 'race-title';
    title.textContent = `race ${k + 1}: ${r.count} run${r.count === 1 ? '' : 's'} (${share(r.count, table.runs)}), first run ${r.first_run}: on ${r.variable}`;
    title.append(' ', button('Replay', 'replay', r.replay, () => replay(args)));
    const command = document.createElement('code');
    command.className = 'command';
    command.textContent = r.replay;
    const report = document.createElement('pre');
    report.className = 'report';
    linkedText(report, r.report.trimEnd(), goTo);
    const drawn = document.createElement('div');
    drawn.className = 'timeline';
    drawn.hidden = true;
    title.append(' ', timelineButton(replayed, drawn, (e) => timeline(args, e)));
    race.append(title, command, report, drawn);
    section.append(race);
  });
  return [section];
}
