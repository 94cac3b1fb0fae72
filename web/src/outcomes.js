// An exploration's outcome table, read from what vlt2int -x writes, and
// drawn in the page: each class with its share of the runs, its replay,
// the diagnostics of its first run, and the places where the class's
// explanation and timeline go.

import { linkedText } from './messages.js';

// The table of vlt2int -x as data: {heading, classes, notes}; each class
// {number, runs, share, first, what, replay (the arguments after
// "vlt2int"), report}. The lines before "Explored" (the banner) are left out.
export function readTable(text) {
  const lines = text.split('\n');
  const start = lines.findIndex((l) => l.startsWith('Explored '));
  const table = { heading: start >= 0 ? lines[start] : '', classes: [], notes: [] };
  let current = null;
  for (const line of lines.slice(start + 1)) {
    const m = /^outcome (\d+): (\d+) runs? \(([^)]*)\), first run (\d+): (.*)$/.exec(line);
    if (m) {
      current = { number: Number(m[1]), runs: Number(m[2]), share: m[3], first: Number(m[4]), what: m[5], replay: null, report: '' };
      table.classes.push(current);
      continue;
    }
    const r = /^ {4}replay: vlt2int (.*)$/.exec(line);
    if (r && current && !current.replay) {
      current.replay = r[1].split(' < ')[0].split(' ').filter((w) => w !== '');
      continue;
    }
    if (current && line.startsWith('    ')) {
      current.report += `${line.slice(4)}\n`;
      continue;
    }
    current = null;
    if (line.trim() !== '') table.notes.push(line);
  }
  return table;
}

// The progress an exploration writes on standard error, in place:
// {done, of, outcomes, halted}, or null.
export function readProgress(line) {
  const m = /(\d+) of (\d+) runs, .*?, (\d+) outcomes?, (\d+) halted/.exec(line);
  return m ? { done: Number(m[1]), of: Number(m[2]), outcomes: Number(m[3]), halted: Number(m[4]) } : null;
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
  const heading = document.createElement('p');
  heading.className = 'heading';
  heading.textContent = table.heading;
  const grid = document.createElement('table');
  grid.className = 'outcomes';
  grid.innerHTML = '<thead><tr><th>outcome</th><th>runs</th><th>share</th><th>first run</th><th>how they ended</th><th></th></tr></thead>';
  const body = document.createElement('tbody');
  grid.append(body);
  for (const c of table.classes) {
    const row = document.createElement('tr');
    row.className = /^normal end/.test(c.what) ? 'normal' : 'halted';
    row.dataset.outcome = String(c.number);
    cell(row, String(c.number));
    cell(row, String(c.runs), 'number');
    cell(row, c.share, 'number');
    cell(row, String(c.first), 'number');
    cell(row, c.what, 'what');
    const actions = cell(row, '');
    if (c.replay) {
      const b = document.createElement('button');
      b.textContent = 'Replay';
      b.className = 'replay';
      b.title = `vlt2int ${c.replay.join(' ')}`;
      b.addEventListener('click', () => replay(c.replay));
      actions.append(b);
    }
    body.append(row);

    // Below the class: its first run's diagnostics, then its explanation
    // and its timeline, which the tools that give them fill in.
    const more = document.createElement('tr');
    more.className = 'details';
    const td = document.createElement('td');
    td.colSpan = 6;
    const command = document.createElement('code');
    command.className = 'command';
    command.textContent = c.replay ? `vlt2int ${c.replay.join(' ')}` : '';
    td.append(command);
    if (c.report) {
      const pre = document.createElement('pre');
      pre.className = 'report';
      linkedText(pre, c.report.trimEnd(), goTo);
      td.append(pre);
    }
    for (const slot of ['explanation', 'timeline']) {
      const div = document.createElement('div');
      div.className = slot;
      div.hidden = true;
      td.append(div);
    }
    more.append(td);
    body.append(more);
  }
  const notes = document.createElement('pre');
  notes.className = 'notes';
  notes.textContent = table.notes.join('\n');
  element.replaceChildren(heading, grid, notes);
}
