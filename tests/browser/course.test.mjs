// The course page in headless Chromium, opened from disk and from a local
// static server: a program typed with an error is marked where the
// compiler says, runs once fixed, and the forks example explored shows its
// deadlock with its explanation and the timeline of the schedule explained;
// the races box on the race example, and its bounded search; Stop, share
// links, long pastes and deep nesting; and no error on the browser's
// console meanwhile. A screenshot goes into build/.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve, fileURL, open, until } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const site = process.env.VELTRA_WEB_DIR ?? path.join(root, 'build', 'web');
const screenshot = path.join(root, 'build', 'course-page.png');

let browser;
let server;
before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'index.html')), `${site}/index.html is missing: make web builds it`);
  browser = await launch();
  server = await serve(site);
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// ---- the page's parts ----

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const texts = (page, selector) => page.$$eval(selector, (es) => es.map((e) => e.textContent));
// The program as the editor shows it (all its lines in view).
const editorText = (page) => page.$$eval('.cm-content .cm-line', (lines) => lines.map((l) => l.textContent).join('\n'));

// Replaces the program by typing it, as a student would: the editor
// indents each new line itself, so the lines are typed without their indentation.
async function typeProgram(page, source) {
  await page.click('.cm-content');
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(source.split('\n').map((l) => l.trimStart()).join('\n'));
}

// Replaces the program at once, as a paste does.
async function pasteProgram(page, source) {
  await page.click('.cm-content');
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.sendCharacter(source);
}

const compiled = (page, name) => until(page, (n) => document.getElementById('messages').textContent === `${n}.vlt: compiled`, name);
const failed = (page) => until(page, () => document.getElementById('messages').classList.contains('failed'));
const ran = (page) => until(page, () => /^exit status|stopped|not run/.test(document.getElementById('run-status').textContent) && document.body.dataset.busy === '' && document.getElementById('run-status').textContent);
// The console's lines, the blank ones below the last written left out.
const screenText = (page) => page.$$eval('#screen .row', (rows) => rows.map((r) => r.textContent.trimEnd()).join('\n').trimEnd());

const typo = `program typo;
var count: integer;
begin
  count := 3;
  writeln('count = ', cuont:1)
end.
`;

// The whole course of a first session: an error, its fix, a run, an exploration.
async function firstSession(page) {
  await compiled(page, 'hello');
  assert.match(await text(page, '#version'), /^vlt2int \(Veltra\) \d+\.\d+\.\d+$/);

  await typeProgram(page, typo);
  assert.equal(await editorText(page), typo, 'the editor indents as the program is written');
  await failed(page);
  assert.equal((await text(page, '#messages')).split('\n')[0], 'typo.vlt:5:27: error 0: undeclared identifier');
  await page.waitForSelector('.cm-lintRange-error');
  assert.equal(await text(page, '.cm-lintRange-error'), 'cuont');

  // The fix: the marked word typed again.
  const marked = await page.$('.cm-lintRange-error');
  await marked.click({ count: 2 });
  await page.keyboard.type('count');
  await compiled(page, 'typo');
  assert.equal(await page.$('.cm-lintRange-error'), null);
  await page.click('#run');
  assert.match(await ran(page), /^exit status 0: normal end/);
  const out = await screenText(page);
  assert.match(out, /Program typoExecution begins \.\.\.\n\n\ncount = 3\n\nNormal program run\.$/);
  assert.equal(await text(page, '#command'), 'vlt2int -1 typo');

  // The forks example, explored: a deadlock class, its first run's
  // diagnostics, and its replay.
  await page.select('#programs', "The guide's programs/forks");
  await compiled(page, 'forks');
  await page.click('#explore-runs', { count: 3 });
  await page.keyboard.type('300');
  await page.click('#explore');
  // The runs made, the bar is full while the failures are explained.
  await until(page, () => /explaining each failure/.test(document.getElementById('explore-status').textContent));
  assert.deepEqual(await page.$eval('#explore-progress', (e) => [e.value, e.max]), [300, 300]);
  await until(page, () => /^exit status/.test(document.getElementById('explore-status').textContent));
  assert.match(await text(page, '#explore-status'), /^exit status 3: abnormal halt — 300 runs in /);
  assert.equal(await text(page, '#command'), 'vlt2int -x300 -j1 --json --explain --timeline=forks.html forks');
  const whats = await page.$$eval('#outcomes tr.halted td.what', (cells) => cells.map((c) => c.textContent));
  assert.ok(whats.includes('deadlock'), `a deadlock class among ${JSON.stringify(whats)}`);
  assert.match(await text(page, '#outcomes .report'), /^forks\.vlt: abnormal halt: deadlock\nforks\.vlt:18:5: phil\[\d\] waits on fork\[\d\] \(semaphore\)\n {4}wait\(fork\[id mod n \+ 1\]\);\n {4}\^\n/);
  assert.match(await text(page, '#outcomes .heading'), /^Explored 300 schedules of forks \(random slices; seeds from \d+\): \d outcomes?$/);
  assert.equal(await text(page, '#outcomes pre.output'), '15 meals eaten', 'a normal end shows its output');
  assert.match(await text(page, '#outcomes .notes'), /^\d+ of 300 runs \(\d+\.\d%\) halted abnormally\.$/);

  // The deadlock explained: the steps of a schedule with the fewest
  // preemptions, their lines links into the editor, and its replay.
  const story = await text(page, '#outcomes tr.details .explanation pre');
  assert.match(story, /^explained: with the fewest preemptions, a schedule that ends so, step by step:\n {3}1\. main program, lines \d+-\d+: starts phil\[1\], phil\[2\], phil\[3\], phil\[4\] and phil\[5\]; /);
  const told = /\n  outcome: deadlock\n  fewest found: (\d+) preemptions \(not proved minimal\)\n  replay: (vlt2int -1 --schedule='v1 [^']+' forks)$/.exec(story);
  assert.ok(told, story);
  const steps = story.split('\n').filter((l) => /^ +\d+\. /.test(l)).length;
  await page.click('#outcomes tr.details .explanation a.place');
  assert.match(await page.$eval('.cm-activeLine', (l) => l.textContent), /^  for i := 1 to n do initial\(fork\[i\], 1\);$|^begin$/);

  // The run of the schedule explained, which the exploration drew, under
  // it: the five philosophers, each waiting on a fork, and the steps
  // numbered.
  await page.click('#outcomes tr.halted button.show-timeline');
  await until(page, () => document.querySelector('#outcomes tr.details .timeline .vt-end-head'));
  assert.deepEqual(await texts(page, '#outcomes .timeline .vt-lane-name'), ['main program', 'phil[1]', 'phil[2]', 'phil[3]', 'phil[4]', 'phil[5]']);
  assert.equal(await text(page, '#outcomes .timeline .vt-end-head'), 'deadlock');
  assert.deepEqual((await texts(page, '#outcomes .timeline .vt-end-state')).slice(1).map((t) => /^waits on fork\[\d\]$/.test(t)), [true, true, true, true, true]);
  assert.equal(await text(page, '#outcomes .timeline .vt-command'), told[2]);
  assert.equal(await text(page, '#outcomes .timeline .vt-title'), `forks: deadlock, in ${steps} steps with ${told[1]} preemptions (fewest found)`);
  assert.equal((await page.$$('#outcomes .timeline .vt-step')).length, steps, 'the steps of the explanation numbered on the timeline');

  await page.click('#outcomes tr.details .explanation button.replay-schedule');
  assert.match(await ran(page), /^exit status 3: abnormal halt/);
  assert.equal(await text(page, '#command'), told[2]);
  assert.match(await text(page, '#diagnostics'), /^forks\.vlt: abnormal halt: deadlock\n/);
  await page.click('[data-tab="explore"]');

  await page.click('#outcomes tr.halted button.replay');
  assert.match(await ran(page), /^exit status 3: abnormal halt/);
  assert.match(await text(page, '#command'), /^vlt2int -1 -v -s\d+ forks$/);
  assert.match(await text(page, '#diagnostics'), /^forks\.vlt: abnormal halt: deadlock\n/);
  assert.match(await screenText(page), /Reason: .*deadlock/i);
  assert.equal(await page.$eval('#show-pmd', (b) => b.disabled), false, 'the post-mortem report is one click away');
  await page.click('#diagnostics a.place');
  assert.match(await page.$eval('.cm-activeLine', (l) => l.textContent), /wait\(fork\[id mod n \+ 1\]\);/);
}

// Each test in a browser context of its own: nothing kept from another.
const fresh = () => browser.createBrowserContext();

test('a first session, from disk', async () => {
  const page = await open(await fresh(), fileURL(path.join(site, 'index.html')));
  await firstSession(page);
  await page.click('[data-tab="explore"]');
  await page.screenshot({ path: screenshot });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a first session, from a static server on 127.0.0.1', async () => {
  const page = await open(await fresh(), server.url);
  await firstSession(page);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The deepest nesting the page's compiler admits, as its source gives it.
const maxNesting = Number(/#if defined\(__EMSCRIPTEN__\)[^]*?max_nesting = (\d+);/.exec(fs.readFileSync(path.join(root, 'compiler', 'errors.h'), 'utf8'))[1]);

// A program's lines kept short enough for the compiler.
const wrapped = (s) => s.replace(/(.{100})/g, '$1\n');

test('bad input, from disk: an endless program, a long paste, a damaged link, deep nesting', async () => {
  const context = await fresh();
  const page = await open(context, fileURL(path.join(site, 'index.html')));
  await compiled(page, 'hello');

  // An endless loop is stopped by the statement limit, with its whole
  // report (a char never assigned is a NUL in it); one that sleeps for
  // ever by the Stop button, and the page goes on.
  await pasteProgram(page, 'program spin;\nvar i: integer;\n    c: char;\nbegin\n  i := 1;\n  repeat until false\nend.\n');
  await compiled(page, 'spin');
  await page.click('#run');
  assert.match(await ran(page), /^exit status 3: abnormal halt/);
  assert.match(await screenText(page), /Reason: {3}statement limit of 2000000 reached \(possible livelock\)/);
  assert.match(await text(page, '#pmd'), /\nGlobal variables\n\nc = \0\ni = 1\n$/);
  // One that floods its output until the limit stops it: the screen reads
  // it in slices, and the run's status comes once it has read it all.
  await pasteProgram(page, `program flood;\nbegin\n  repeat writeln('${'x'.repeat(76)}') until false\nend.\n`);
  await compiled(page, 'flood');
  await page.click('#run');
  assert.match(await ran(page), /^exit status 3: abnormal halt/);
  assert.match(await screenText(page), /\nx{76}\n\nAbnormal halt in main program  with pc = 0\nReason: {3}statement limit of 2000000 reached \(possible livelock\)\n/);
  await pasteProgram(page, 'program sleepy;\nbegin\n  repeat sleep(1) until false\nend.\n');
  await compiled(page, 'sleepy');
  await page.click('#run');
  await until(page, () => document.body.dataset.busy === 'run');
  await new Promise((r) => setTimeout(r, 300));
  await page.click('#stop');
  assert.equal(await ran(page), 'stopped by the Stop button');

  // The worst nesting, a function call in the arguments of another, in a
  // worker that has just started (its code not yet optimised): errors,
  // never a crash.
  const calls = 'program calls;\nvar i: integer;\nfunction f(x: integer): integer; begin f := x end;\nbegin\n  i := ' +
    wrapped('f('.repeat(maxNesting + 10) + '1' + ')'.repeat(maxNesting + 10)) + '\nend.\n';
  await pasteProgram(page, calls);
  await failed(page);
  await page.click('#run');
  assert.equal(await ran(page), 'the program has errors: it was not run');
  assert.match(await text(page, '#messages'), /: fatal error: (program too deeply nested|compiler table for code is too small)\n/);
  const parens = (n) => `program deep;\nvar i: integer;\nbegin\n  i := ${wrapped('('.repeat(n) + '1' + ')'.repeat(n))}\nend.\n`;
  await pasteProgram(page, parens(maxNesting - 2));
  await compiled(page, 'deep');
  await pasteProgram(page, parens(maxNesting - 1));
  await failed(page);
  assert.match(await text(page, '#messages'), /^deep\.vlt:\d+:\d+: fatal error: program too deeply nested\n/);

  // A paste that would make the program too long is refused, and said so.
  await pasteProgram(page, 'program hello;\nbegin\nend.\n');
  await compiled(page, 'hello');
  await pasteProgram(page, `{${'x'.repeat(600 * 1024)}}`);
  assert.match(await text(page, '#notice'), /^That would make the program 600 KB long; the page takes programs of up to 512 KB\.$/);
  assert.equal(await editorText(page), 'program hello;\nbegin\nend.\n');

  // So is a paste that would make the input too long; one that replaces
  // the input's selection by as much is not.
  const pasteInput = (replace) => page.$eval('#input', (box, all) => {
    box.value = 'x'.repeat(900 * 1024);
    box.setSelectionRange(all ? 0 : box.value.length, box.value.length);
    const clip = new DataTransfer();
    clip.setData('text/plain', 'y'.repeat(900 * 1024));
    const paste = new ClipboardEvent('paste', { clipboardData: clip, bubbles: true, cancelable: true });
    box.dispatchEvent(paste);
    box.value = '';
    return paste.defaultPrevented;
  }, replace);
  assert.equal(await pasteInput(true), false);
  assert.equal(await pasteInput(false), true);
  assert.match(await text(page, '#notice'), /^That paste would make the input longer than 1024 KB; the page takes input of up to that size\.$/);

  // A share link carries the program and its input; a damaged one opens
  // an empty editor and says why.
  await page.click('#input');
  await page.keyboard.type('3 4\n');
  await page.click('#share');
  const link = await page.$eval('#share-link', (e) => e.value);
  assert.match(link, /^file:\/\/.*index\.html#check=[0-9a-f]+&program=[^&]+&input=[^&]+$/);
  const shared = await open(context, link);
  await compiled(shared, 'hello');
  assert.equal(await editorText(shared), 'program hello;\nbegin\nend.\n');
  assert.equal(await shared.$eval('#input', (e) => e.value), '3 4\n');
  // Once edited, the program is no longer the link's: the link leaves the
  // address bar, and the next visit shows the program as edited.
  await shared.click('.cm-content');
  await shared.keyboard.down('Control');
  await shared.keyboard.press('End');
  await shared.keyboard.up('Control');
  await shared.keyboard.type('{ edited }');
  await until(shared, () => localStorage.getItem('veltra.program')?.endsWith('{ edited }'));
  assert.equal(await shared.evaluate(() => location.hash), '');
  await shared.reload({ waitUntil: 'load' });
  await compiled(shared, 'hello');
  assert.equal(await editorText(shared), 'program hello;\nbegin\nend.\n{ edited }');

  // A link longer than a browser opens (a program and input that do not
  // compress) is not made: the page says so.
  const unshareable = 'program big;\n' + Array.from({ length: 8000 }, () => `{${Array.from({ length: 60 }, () => String.fromCharCode(0x4e00 + Math.floor(Math.random() * 20000))).join('')}}`).join('\n') + '\nbegin\nend.\n';
  await shared.evaluate((source) => {
    const clip = new DataTransfer();
    clip.setData('text/plain', source);
    document.querySelector('.cm-content').focus();
    document.execCommand('selectAll');
    document.querySelector('.cm-content').dispatchEvent(new ClipboardEvent('paste', { clipboardData: clip, bubbles: true }));
    document.getElementById('input').value = Array.from({ length: 1000000 }, () => String.fromCharCode(33 + Math.floor(Math.random() * 90))).join('');
  }, unshareable);
  await compiled(shared, 'big');
  const before = await shared.evaluate(() => location.href);
  await shared.click('#share');
  assert.match(await text(shared, '#notice'), /^The link would be \d\.\d MB long, and a browser opens links of up to 2 MB: shorten the program or its input to share it\.$/);
  assert.equal(await shared.evaluate(() => location.href), before);
  const cut = link.slice(0, link.indexOf('&input=') - 5);
  const damagedPages = [];
  for (const bad of [cut, `${link.split('#')[0]}#program=${'Q'.repeat(40)}`]) {
    const damaged = await open(await fresh(), bad);
    await until(damaged, () => !document.getElementById('notice').hidden);
    assert.equal(await text(damaged, '#notice'), 'The program in this link cannot be read: the link is incomplete or damaged.');
    assert.equal(await editorText(damaged), '');
    damagedPages.push(damaged);
  }

  for (const p of [page, shared, ...damagedPages]) {
    assert.deepEqual(p.errors, []);
    await p.close();
  }
});

// The console's grid interprets what the console procedures send: a
// cleared screen, a cursor placed by column and row, the colours; the
// input box is read as a file is, readkey included, and its end is the
// end of the file.
test('the console grid and the input box, from disk', async () => {
  const page = await open(await fresh(), fileURL(path.join(site, 'index.html')));
  await compiled(page, 'hello');
  await pasteProgram(page, `program screen;
var c: char;
    n: integer;
begin
  textbackground(1);
  clrscr;
  gotoxy(10, 5);
  textcolor(14);
  write('X');
  textcolor(7);
  gotoxy(1, 20);
  read(n);
  c := readkey;
  writeln('n = ', n:1, ', then ', ord(c):1, ', eof: ', eof)
end.
`);
  await compiled(page, 'screen');
  await page.click('#input');
  await page.keyboard.type('42 !');
  await page.click('#run');
  assert.match(await ran(page), /^exit status 0: normal end/);
  const rows = await page.$$eval('#screen .grid .row', (r) => r.map((e) => e.textContent));
  assert.equal(rows.length, 25);
  assert.equal(rows[4], `${' '.repeat(9)}X${' '.repeat(70)}`);
  const x = await page.$eval('#screen .grid .row:nth-child(5)', (row) => {
    const span = [...row.querySelectorAll('span')].find((e) => e.textContent === 'X');
    return span && [getComputedStyle(span).color, getComputedStyle(span).backgroundColor];
  });
  assert.deepEqual(x, ['rgb(255, 255, 85)', 'rgb(0, 0, 170)'], 'yellow on blue');
  assert.match(await screenText(page), /n = 42, then 33, eof: TRUE\n\nNormal program run\.$/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The races box: a run checked for races reports the lost update of the
// race example, its places links into the editor, and its timeline marks
// it; an exploration tables the race once, with the runs that showed it,
// its replay and the replay's timeline.
test('races, from disk', async () => {
  const page = await open(await fresh(), fileURL(path.join(site, 'index.html')));
  await compiled(page, 'hello');
  await page.select('#programs', "The guide's programs/race");
  await compiled(page, 'race');
  await page.click('#virtual');
  await page.click('#run');
  assert.match(await ran(page), /^exit status 0: normal end/);
  assert.equal(await text(page, '#diagnostics'), '', 'no race check unless asked');

  await page.click('#races');
  await page.click('#timeline');
  await page.click('#run');
  assert.match(await ran(page), /^exit status 0: normal end/);
  assert.equal(await text(page, '#command'), 'vlt2int -1 -v -r --timeline=race.html race');
  const report = `race.vlt:11:24: race on count: write by b
  for i := 1 to 100 do count := count + 1
                       ^
race.vlt:11:24: in adder
race.vlt:11:33: note: previous read by a in adder, not ordered with this write by any synchronisation
race.vlt: 1 race found in this run
`;
  assert.equal(await text(page, '#diagnostics'), report);
  assert.deepEqual(await texts(page, '#diagnostics a.place'), ['race.vlt:11:24:', 'race.vlt:11:24:', 'race.vlt:11:33:']);
  await page.click('#diagnostics a.place');
  assert.equal(await page.$eval('.cm-activeLine', (l) => l.textContent), '  for i := 1 to 100 do count := count + 1');
  await until(page, () => document.querySelector('#run-timeline .vt-end-head'));
  assert.deepEqual(await texts(page, '#run-timeline .vt-lane-name'), ['main program', 'a', 'b']);
  assert.ok((await page.$$('#run-timeline .vt-race')).length > 0, 'the race is marked on the timeline');

  await page.click('#explore-runs', { count: 3 });
  await page.keyboard.type('50');
  await page.click('#explore');
  await until(page, () => /^exit status/.test(document.getElementById('explore-status').textContent));
  assert.match(await text(page, '#explore-status'), /^exit status 7: every run ended normally, with different outputs/);
  assert.equal(await text(page, '#command'), 'vlt2int -x50 -j1 --json -r --explain --timeline=race.html race');
  assert.equal(await text(page, '#outcomes .races .heading'), '1 race in 50 of 50 runs (100.0%):');
  assert.equal(await text(page, '#outcomes .race .race-title'), 'race 1: 50 runs (100.0%), first run 0: on count Replay Timeline');
  assert.equal(await text(page, '#outcomes .race .report'), report.split('\n').slice(0, 5).join('\n'));
  await page.click('#outcomes .race button.show-timeline');
  await until(page, () => document.querySelector('#outcomes .race .timeline .vt-race'));
  assert.match(await text(page, '#outcomes .race .timeline .vt-command'), /^vlt2int -1 -r -v -s\d+ race$/);
  await page.click('#outcomes .race button.replay');
  assert.match(await ran(page), /^exit status 0: normal end/);
  assert.match(await text(page, '#command'), /^vlt2int -1 -r -v -s\d+ --timeline=race\.html race$/);
  assert.match(await text(page, '#diagnostics'), /^race\.vlt:11:\d+: race on count: /);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The bounded search: every schedule of the race example with at most one
// preemption, run to the end; the lost update explained, its schedule
// replayed.
test('every schedule within a bound, from disk', async () => {
  const page = await open(await fresh(), fileURL(path.join(site, 'index.html')));
  await compiled(page, 'hello');
  await page.select('#programs', "The guide's programs/race");
  await compiled(page, 'race');
  await page.select('#explore-how', 'bounded');
  assert.equal(await page.$eval('#explore-runs', (e) => e.offsetParent), null, 'the number of runs is not asked');
  await page.click('#explore-preemptions', { count: 3 });
  await page.keyboard.type('1');
  await page.click('#explore');
  await until(page, () => /^exit status/.test(document.getElementById('explore-status').textContent));
  assert.equal(await text(page, '#command'), 'vlt2int -x --preemptions=1 -j1 --json --explain --timeline=race.html race');
  assert.match(await text(page, '#explore-status'), /^exit status 7: every run ended normally, with different outputs — \d+ schedules in /);
  assert.match(await text(page, '#outcomes .heading'), /^Explored \d+ schedules of race \(every schedule with at most 1 preemption\): 2 outcomes$/);
  assert.match(await text(page, '#outcomes .notes'), /^Every schedule ended normally, with 2 different outputs; every schedule with at most 1 preemption was run\.$/);
  assert.deepEqual(await texts(page, '#outcomes pre.output'), ['count = 200', 'count = 100']);
  const story = await text(page, '#outcomes tr.details:nth-of-type(4) .explanation pre');
  const told = /\n  replay: (vlt2int -1 --schedule='v1 [^']+' race)$/.exec(story);
  assert.ok(told, story);
  assert.match(story, /^explained: with the fewest preemptions, a schedule whose output is not that of the schedule without preemptions, step by step:\n/);
  await page.click('#outcomes tr.details:nth-of-type(4) .explanation button.replay-schedule');
  assert.match(await ran(page), /^exit status 0: normal end/);
  assert.equal(await text(page, '#command'), told[1]);
  assert.match(await screenText(page), /\ncount = 100\n/);
  assert.deepEqual(page.errors, []);
  await page.close();
});
