// An exploration's outcome table, from the JSON document of vlt2int -x
// --json, drawn in the page: each class with its share of the runs, its
// replay, its first run's diagnostics or output, and the places where the
// class's explanation and timeline go.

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

// The arguments of a replay command after "vlt2int", without its input
// ("< FILE": the page's runs read the input box).
export function replayArguments(command) {
  return command.split(' < ')[0].split(' ').filter((w) => w !== '').slice(1);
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

function cell(row, text, className) {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  row.append(td);
  return td;
}

// Draws the table into element. replay(args) runs a class's replay;
// goTo(line, col) shows a source place.
export function drawTable(element, table, { replay, goTo }) {
  const n = table.classes.length;
  const heading = document.createElement('p');
  heading.className = 'heading';
  heading.textContent = `Explored ${table.runs}${table.stopped ? ` of ${table.requested}` : ''} schedule${table.runs === 1 ? '' : 's'} of ${table.program} (${table.strategy}; seeds from ${table.seed})${table.stopped ? ', stopped' : ''}: ${n} outcome${n === 1 ? '' : 's'}`;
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
    const b = document.createElement('button');
    b.textContent = 'Replay';
    b.className = 'replay';
    b.title = c.replay;
    b.addEventListener('click', () => replay(args));
    cell(row, '').append(b);
    body.append(row);

    // Below the class: its replay command and its first run's diagnostics
    // (or output), then its explanation and its timeline, which the tools
    // that give them fill in.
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
    td.append(command, pre);
    for (const slot of ['explanation', 'timeline']) {
      const div = document.createElement('div');
      div.className = slot;
      div.hidden = true;
      td.append(div);
    }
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
  element.replaceChildren(heading, grid, notes);
}
