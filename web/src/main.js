// The course page: edit, compile as you type, run, explore and share a
// Veltra program, with the compiler and interpreter in the page itself.

import { Editor, longest } from './editor.js';
import { Engine } from './engine.js';
import { Screen } from './screen.js';
import { compilerErrors, linkedText, ErrorText } from './messages.js';
import { readTable, readProgress, drawTable } from './outcomes.js';
import { saved, save, shareLink, fromLink, longestLink } from './share.js';
import { drawTimeline, readTimelineData } from './timeline.js';
import programs from 'veltra:programs';
import version from 'veltra:version';

const $ = (id) => document.getElementById(id);

// The input may be this long (a few pages of numbers is the most a course
// program reads).
const longestInput = 1024 * 1024;

// ---- the program's name ----

// The file name the program is compiled under: the name after "program",
// as a student would name the file, or "prog".
function programName(source) {
  const m = /^\s*(?:(?:\{[^}]*\}|\(\*[\s\S]*?\*\))\s*)*program\s+([A-Za-z][A-Za-z0-9_]*)/i.exec(source);
  return m ? m[1].slice(0, 40) : 'prog';
}

// ---- the status line under the editor ----

function say(text, kind = 'info') {
  const s = $('notice');
  s.textContent = text;
  s.className = `notice ${kind}`;
  s.hidden = text === '';
}

// ---- tabs ----

function showTab(name) {
  for (const b of document.querySelectorAll('.tabs button')) b.setAttribute('aria-selected', String(b.dataset.tab === name));
  for (const p of document.querySelectorAll('.panel')) p.hidden = p.id !== `panel-${name}`;
}

// ---- start ----

const compiler = new Engine();
const runner = new Engine();
let busy = null; // 'run' or 'explore' while one goes on
let listing = '';
let pmd = '';

const link = fromLink(location.hash);
const kept = saved();
let first = programs.find((p) => p.name === 'hello')?.source ?? '';
let firstInput = '';
if (link && !link.error) {
  first = link.program;
  firstInput = link.input;
} else if (link?.error) {
  first = '';
} else if (kept.program !== null) {
  first = kept.program;
  firstInput = kept.input;
}
if (first.length > longest) first = '';

const editor = new Editor($('editor'), {
  text: first,
  onChange: () => {
    scheduleCompile();
    keep();
  },
  refused: (size) =>
    say(`That would make the program ${Math.round(size / 1024)} KB long; the page takes programs of up to ${longest / 1024} KB.`, 'error'),
});
const input = $('input');
input.value = firstInput;
input.maxLength = longestInput;
input.addEventListener('input', keep);
input.addEventListener('paste', (e) => {
  const pasted = e.clipboardData?.getData('text') ?? '';
  const replaced = input.selectionEnd - input.selectionStart;
  if (input.value.length - replaced + pasted.length > longestInput) {
    e.preventDefault();
    say(`That paste would make the input longer than ${longestInput / 1024} KB; the page takes input of up to that size.`, 'error');
  }
});
const screen = new Screen($('screen'));
$('version').textContent = version;
if (link?.error) say(link.error, 'error');

const goTo = (line, col) => editor.goTo(line, col);

// A link in the address bar carries the program as it was shared or
// opened; once the program or its input changes it no longer does, and it
// is taken out of the address bar, so that the next visit shows the
// program the browser kept rather than the old one of the link.
function dropLink() {
  if (fromLink(location.hash) !== null) history.replaceState(null, '', location.href.split('#')[0]);
}

let keepTimer = null;
function keep() {
  dropLink();
  clearTimeout(keepTimer);
  keepTimer = setTimeout(() => {
    if (!save(editor.text, input.value)) say('The browser did not keep the program: its storage is full or turned off.', 'error');
  }, 300);
}

// ---- the programs menu ----

{
  const menu = $('programs');
  const groups = new Map();
  for (const p of programs) {
    if (!groups.has(p.group)) {
      const g = document.createElement('optgroup');
      g.label = p.group;
      groups.set(p.group, g);
      menu.append(g);
    }
    const o = document.createElement('option');
    o.value = `${p.group}/${p.name}`;
    o.textContent = p.name;
    groups.get(p.group).append(o);
  }
  menu.addEventListener('change', () => {
    const p = programs.find((x) => `${x.group}/${x.name}` === menu.value);
    menu.value = '';
    if (!p) return;
    editor.text = p.source;
    input.value = p.input;
    keep();
    say('');
  });
}

// ---- compiling as the student types ----

let compileTimer = null;
let compiling = false;
let compileAgain = false;

function scheduleCompile() {
  clearTimeout(compileTimer);
  compileTimer = setTimeout(compileNow, 250);
}

async function compileNow() {
  if (compiling) {
    compileAgain = true;
    return;
  }
  compiling = true;
  const source = editor.text;
  const name = programName(source);
  try {
    const r = await compiler.request({ kind: 'compile', name, source });
    listing = r.listing;
    $('listing').textContent = listing;
    const errors = compilerErrors(r.errors);
    editor.mark(errors);
    const m = $('messages');
    if (r.status === 0) {
      m.textContent = `${name}.vlt: compiled`;
      m.className = 'messages ok';
    } else {
      linkedText(m, r.errors.trimEnd() || r.console.trimEnd(), goTo);
      m.className = 'messages failed';
    }
  } catch (e) {
    $('messages').textContent = `The compiler stopped: ${e.message}`;
    $('messages').className = 'messages failed';
  }
  compiling = false;
  if (compileAgain) {
    compileAgain = false;
    compileNow();
  }
}

// ---- running ----

const statusText = {
  0: 'normal end',
  1: 'the object file cannot be opened',
  3: 'abnormal halt',
  5: 'usage error',
  6: 'the output could not be written',
  7: 'every run ended normally, with different outputs',
  8: 'an output was not the expected one',
  9: 'a race was found',
};

function setBusy(what) {
  busy = what;
  $('run').disabled = what !== null;
  $('explore').disabled = what !== null;
  $('stop').disabled = what === null;
  document.body.dataset.busy = what ?? '';
}

// The program as the editor has it, with the input box.
function current() {
  const source = editor.text;
  return { name: programName(source), source, input: input.value };
}

// A command as a shell would read it: a word with blanks or other
// characters a shell takes for its own (a schedule) in single quotes, after
// the "=" of its option.
function commandLine(args) {
  const quoted = (w) => (/^[\w.=:,/+-]*$/.test(w) ? w : `'${w.replaceAll("'", "'\\''")}'`);
  return args.map((a) => {
    const option = /^(--[a-z-]+=)(.*)$/s.exec(a);
    return option ? option[1] + quoted(option[2]) : quoted(a);
  }).join(' ');
}

// Runs vlt2int with args on program (the editor's by default), the bytes
// it writes to handlers.out and handlers.err, and reads back the files
// named in read or whose names match the regular expression matching.
// Resolves with the last reply.
async function vlt2int(args, { out, err } = {}, { program = current(), read = [], matching = null, show = true } = {}) {
  const { name, source } = program;
  const full = [...args, name];
  if (show) $('command').textContent = `vlt2int ${commandLine(full)}`;
  const reply = await runner.request({ kind: 'run', name, source, input: program.input, args: full, read, matching }, { out, err });
  if (reply.status === null) {
    linkedText($('messages'), reply.compiled.errors.trimEnd(), goTo);
    $('messages').className = 'messages failed';
    throw new Error('the program has errors: it was not run');
  }
  return reply;
}

// ---- timelines ----

// The page vlt2int drew of a run, drawn again into element; or why not
// (what vlt2int said, when it drew none).
function showTimeline(element, page, said = '') {
  element.hidden = false;
  if (page === null) {
    element.textContent = `The run drew no timeline.${said ? ` ${said.trim()}` : ''}`;
    return;
  }
  try {
    drawTimeline(element, readTimelineData(page));
  } catch (e) {
    element.textContent = `The timeline could not be drawn: ${e.message}`;
  }
}

// The name of a run's timeline page in the worker's files.
const timelineFile = (program) => `${program.name}.html`;

// Runs args as the program's run (the Output tab): the output on the
// screen, standard error under it; with the timeline box ticked, the run's
// timeline under them. program is the editor's, or the explored one for a
// replay.
async function run(args, program = current()) {
  if (busy) return;
  setBusy('run');
  showTab('run');
  screen.clear();
  const errors = new ErrorText();
  const diag = $('diagnostics');
  diag.replaceChildren();
  const drawn = $('run-timeline');
  drawn.replaceChildren();
  drawn.hidden = true;
  const page = timelineFile(program);
  const timeline = $('timeline').checked ? [`--timeline=${page}`] : [];
  $('run-status').textContent = 'running';
  try {
    const reply = await vlt2int([...args, ...timeline], {
      out: (b) => screen.write(b),
      err: (b) => {
        errors.write(b);
        linkedText(diag, errors.text, goTo);
      },
    }, { program, read: timeline.length ? [page] : [] });
    await screen.settled();
    pmd = reply.pmd ?? '';
    $('pmd').textContent = pmd || 'The last run wrote no post-mortem report: it did not halt abnormally.';
    $('show-pmd').disabled = pmd === '';
    const took = reply.ms < 1000 ? `${reply.ms.toFixed(1)} ms` : `${(reply.ms / 1000).toFixed(2)} s`;
    const other = program.source !== editor.text ? '; the program as it was explored, not as the editor has it now' : '';
    $('run-status').textContent = `exit status ${reply.status}: ${statusText[reply.status] ?? 'see the output'} (${took}${other})`;
    if (timeline.length) showTimeline(drawn, reply.files[page], errors.text);
  } catch (e) {
    $('run-status').textContent = e.message;
  }
  setBusy(null);
}

// Runs args again in silence (a replay of an explored class) with its
// timeline drawn into element.
async function replayTimeline(args, element, program) {
  if (busy) return;
  setBusy('timeline');
  element.hidden = false;
  element.textContent = 'drawing the timeline of the replay…';
  const page = timelineFile(program);
  const errors = new ErrorText();
  try {
    const reply = await vlt2int([...args, `--timeline=${page}`], { err: (b) => errors.write(b) }, { program, read: [page], show: false });
    showTimeline(element, reply.files[page], errors.text);
  } catch (e) {
    element.textContent = `The timeline could not be drawn: ${e.message}`;
  }
  setBusy(null);
}

// The exploration the Explore controls ask for: n random schedules, each
// checked for races with the races box, or every schedule within k
// preemptions; with explanations, each failure explained and the run of
// its schedule drawn into the numbered pages of NAME.html.
function explorationArguments(program) {
  const explain = $('explain').checked ? ['--explain', `--timeline=${timelineFile(program)}`] : [];
  if ($('explore-how').value === 'bounded') {
    const k = Number($('explore-preemptions').value);
    if (!Number.isInteger(k) || k < 0 || k > 20) return { error: 'The bound of preemptions is a whole number from 0 to 20.' };
    return { args: ['-x', `--preemptions=${k}`, '-j1', '--json', ...explain], runs: null };
  }
  const n = Number($('explore-runs').value);
  if (!Number.isInteger(n) || n < 1 || n > 1000000) return { error: 'The number of schedules is a whole number from 1 to 1000000.' };
  const races = $('races').checked ? ['-r'] : [];
  return { args: [`-x${n}`, '-j1', '--json', ...races, ...explain], runs: n };
}

// The numbered pages of an exploration's explanations.
const storyPages = (program) => `^${program.name}-\\d+\\.html$`;

async function explore() {
  if (busy) return;
  const program = current();
  const { args, runs, error } = explorationArguments(program);
  if (error) {
    say(error, 'error');
    return;
  }
  setBusy('explore');
  showTab('explore');
  const table = $('outcomes');
  table.replaceChildren();
  const bar = $('explore-progress');
  if (runs === null) bar.removeAttribute('value');
  else {
    bar.max = runs;
    bar.value = 0;
  }
  $('explore-status').textContent = 'exploring';
  const errors = new ErrorText();
  const decoder = new TextDecoder();
  let text = '';
  try {
    const reply = await vlt2int(args, {
      out: (b) => {
        text += decoder.decode(b, { stream: true });
      },
      err: (b) => {
        errors.write(b);
        const p = readProgress(errors.line);
        if (p) {
          bar.max = p.of;
          bar.value = p.done;
          $('explore-status').textContent = `${p.done} of ${p.of} runs, ${p.outcomes} outcome${p.outcomes === 1 ? '' : 's'}, ${p.halted} halted`;
        } else if (args.includes('--explain') && errors.line === '' && / in [\d.]+ s,/.test(errors.text)) {
          // The runs are made; the explanations' searches take a while more.
          bar.value = bar.max;
          $('explore-status').textContent = `${errors.text.trim().split('\n').pop()}; explaining each failure…`;
        }
      },
    }, { program, matching: args.includes('--explain') ? storyPages(program) : null });
    bar.max = 1;
    bar.value = 1;
    const last = errors.text.trim().split('\n').pop() ?? '';
    $('explore-status').textContent = `exit status ${reply.status}: ${statusText[reply.status] ?? ''}${last ? ` — ${last}` : ''}`;
    const outcomes = readTable(text);
    if (outcomes) {
      drawTable(table, outcomes, {
        replay: (a) => run(a, program),
        timeline: (a, element) => replayTimeline(a, element, program),
        page: (file, element) => showTimeline(element, reply.files[file] ?? null),
        goTo,
      });
    } else linkedText(table, errors.text, goTo);
  } catch (e) {
    $('explore-status').textContent = e.message;
  }
  setBusy(null);
}

$('run').addEventListener('click', () => run(['-1', ...($('virtual').checked ? ['-v'] : []), ...($('races').checked ? ['-r'] : [])]));
$('explore-how').addEventListener('change', () => {
  const bounded = $('explore-how').value === 'bounded';
  $('explore-random').hidden = bounded;
  $('explore-bounded').hidden = !bounded;
});
$('explore').addEventListener('click', explore);
$('stop').addEventListener('click', () => {
  if (!busy) return;
  const what = busy;
  screen.cut();
  runner.restart(new Error({ run: 'stopped by the Stop button', explore: 'exploration stopped by the Stop button' }[what] ?? 'stopped by the Stop button'));
});
$('show-listing').addEventListener('click', () => showTab('listing'));
$('show-pmd').addEventListener('click', () => showTab('pmd'));
for (const b of document.querySelectorAll('.tabs button')) b.addEventListener('click', () => showTab(b.dataset.tab));

$('share').addEventListener('click', async () => {
  const url = shareLink(editor.text, input.value);
  if (url.length > longestLink) {
    $('share-box').hidden = true;
    say(`The link would be ${(url.length / 1048576).toFixed(1)} MB long, and a browser opens links of up to ${longestLink / 1048576} MB: shorten the program or its input to share it.`, 'error');
    return;
  }
  history.replaceState(null, '', url);
  $('share-link').value = url;
  $('share-box').hidden = false;
  $('share-link').select();
  try {
    await navigator.clipboard.writeText(url);
    say('The link is in the address bar and on the clipboard: it carries the program and its input.');
  } catch {
    say('The link is in the address bar and in the box above: it carries the program and its input.');
  }
});

showTab('run');
compileNow();
