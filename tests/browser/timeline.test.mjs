// The timeline pages in headless Chromium, opened from disk: the page's script draws the lanes,
// the waits with their objects, the hand-offs, the marks, the clock's gaps and the end of the run;
// pointing at a wait shows its line; a lane's name lists its waits; the keyboard and the wheel
// zoom and pan; the deadlock that an exploration of doc/examples/forks finds shows the five
// philosophers with the forks they hold and wait on; a run of 2,000,000 instructions is drawn
// merged and says so; the numbered steps and the races of the data are drawn, and the story of
// the forks deadlock that --explain tells has its steps numbered on its page; and no error on the
// browser's console meanwhile. A screenshot goes into build/.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, fileURL, open, until } from './harness.mjs';
import { root, folder, compile, vlt2int, forksDeadlock, drawReplay } from './timeline-pages.mjs';

let browser;
let dir;
before(async () => {
  browser = await launch();
  dir = folder();
});
after(async () => {
  await browser?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Opens a page from disk and waits until its script has drawn it (a generous guard against hanging).
async function drawn(file) {
  const page = await open(browser, fileURL(file));
  const state = await until(page, () => document.getElementById('timeline').dataset.ready, undefined, 60000);
  assert.equal(state, 'true', 'the page drew its timeline');
  return page;
}

const texts = (page, selector) => page.$$eval(selector, (es) => es.map((e) => e.textContent));
const attrs = (page, selector, names) =>
  page.$$eval(selector, (es, ns) => es.map((e) => Object.fromEntries(ns.map((n) => [n, e.getAttribute(n)]))), names);

const pingpong = `program pingpong;
var s, t: semaphore;
process a; begin wait(s); signal(t) end;
process b; begin signal(s); wait(t) end;
begin cobegin a; b coend end.
`;

const sleepers = `program sleepers;
process a; begin sleep(3); sleep(2) end;
process b; begin sleep(4) end;
begin cobegin a; b coend end.
`;

test('a semaphore hand-off in unfair mode: lanes, waits, arrows, marks, tips and waits lists', async () => {
  compile(dir, 'pingpong', pingpong);
  const r = vlt2int(dir, ['-1', '-u', '--timeline=pingpong.html', 'pingpong']);
  assert.equal(r.status, 0, r.err);
  const page = await drawn(path.join(dir, 'pingpong.html'));

  assert.deepEqual(await texts(page, '.vt-lane-name'), ['main program', 'a', 'b']);
  const waits = await attrs(page, '.vt-lane .vt-bar.vt-wait', ['data-activity', 'data-object']);
  assert.deepEqual(waits, [
    { 'data-activity': 'coend', 'data-object': null },
    { 'data-activity': 'semaphore', 'data-object': 's' },
    { 'data-activity': 'semaphore', 'data-object': 't' },
  ]);
  assert.deepEqual(await texts(page, '.vt-label'), ['s', 't'], 'each wait is labelled with its object');
  const arrows = await attrs(page, '.vt-arrow', ['data-from', 'data-to', 'data-object']);
  assert.deepEqual(arrows, [
    { 'data-from': 'b', 'data-to': 'a', 'data-object': 's' },
    { 'data-from': 'a', 'data-to': 'b', 'data-object': 't' },
    { 'data-from': 'b', 'data-to': 'main program', 'data-object': null },
  ]);
  const marks = await attrs(page, '.vt-mark', ['data-kind', 'data-lane']);
  assert.deepEqual(marks.map((m) => `${m['data-kind']} ${m['data-lane']}`), ['start a', 'start b', 'signal b', 'signal a', 'end a', 'end b']);
  assert.equal(await page.$eval('.vt-end-head', (e) => e.textContent), 'normal end');

  // Pointing at a's wait shows its source line and the clock.
  const bar = await page.$('.vt-bar[data-object="s"]');
  const box = await bar.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const tip = await page.$eval('.vt-tip', (e) => (e.hidden ? '' : e.textContent));
  assert.match(tip, /^a waits on s \(semaphore\)\ninstructions 12 to 14 \(2\), clock 0\npingpong\.vlt:3: process a; begin wait\(s\); signal\(t\) end;$/);

  // A lane's name lists its waits.
  await page.click('.vt-lane-name[data-lane="2"]');
  const rows = await page.$$eval('.vt-waits .vt-wait', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent).join(' | ')));
  assert.deepEqual(rows, ['16 | 18 | 2 | clock 0 | t (semaphore) | 4: process b; begin signal(s); wait(t) end;']);

  // The keyboard zooms in and out, the arrows pan, Home shows the whole run.
  await page.focus('.vt-body');
  const view = () => page.$eval('#timeline', (e) => e.dataset.view);
  assert.equal(await view(), '0 21');
  await page.keyboard.press('+');
  await page.keyboard.press('+');
  const zoomed = (await view()).split(' ').map(Number);
  assert.ok(zoomed[1] - zoomed[0] < 21 / 2, `zoomed in: ${zoomed}`);
  await page.keyboard.press('ArrowRight');
  const panned = (await view()).split(' ').map(Number);
  assert.ok(panned[0] > zoomed[0], `panned: ${zoomed} to ${panned}`);
  await page.keyboard.press('Home');
  assert.equal(await view(), '0 21');
  // The wheel zooms around the pointer.
  const chart = await (await page.$('.vt-chart')).boundingBox();
  await page.mouse.move(chart.x + chart.width / 2, chart.y + 60);
  await page.mouse.wheel({ deltaY: -400 });
  const wheeled = (await view()).split(' ').map(Number);
  assert.ok(wheeled[1] - wheeled[0] < 21, `the wheel zoomed: ${wheeled}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('idle clock jumps are gaps labelled with the clock before and after', async () => {
  compile(dir, 'sleepers', sleepers);
  const r = vlt2int(dir, ['-1', '-u', '-v', '--timeline=sleepers.html', 'sleepers']);
  assert.equal(r.status, 0, r.err);
  const page = await drawn(path.join(dir, 'sleepers.html'));
  assert.deepEqual(await texts(page, '.vt-gap-label'), ['clock 0 \u2192 3', 'clock 3 \u2192 4', 'clock 4 \u2192 5']);
  const sleeps = await attrs(page, '.vt-bar[data-activity="sleep"]', ['data-object']);
  assert.deepEqual(sleeps.map((s) => s['data-object']), ['until clock 3', 'until clock 5', 'until clock 4']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the deadlock an exploration of forks finds: five philosophers, the forks they hold and wait on', async () => {
  const command = forksDeadlock(dir);
  const r = drawReplay(dir, command, 'run.html');
  assert.equal(r.status, 3, r.err);
  const page = await drawn(path.join(dir, 'run.html'));
  const phils = [1, 2, 3, 4, 5].map((k) => `phil[${k}]`);
  assert.deepEqual(await texts(page, '.vt-lane-name'), ['main program', ...phils]);
  assert.equal(await page.$eval('.vt-end-head', (e) => e.textContent), 'deadlock');
  const ends = await page.$$eval('.vt-end-state', (es) => es.map((e) => `${e.dataset.lane}: ${e.textContent}`));
  assert.deepEqual(ends, ['main program: waits at coend', ...phils.map((p, k) => `${p}: waits on fork[${(k + 1) % 5 + 1}]`)]);
  const deadlocked = await attrs(page, '.vt-mark[data-kind="deadlock"]', ['data-lane', 'data-object']);
  assert.deepEqual(deadlocked.map((d) => `${d['data-lane']} ${d['data-object']}`), phils.map((p, k) => `${p} fork[${(k + 1) % 5 + 1}]`));
  // What each holds at the end: its left fork, taken and not signalled since.
  const held = await page.$$eval('.vt-end-hold', (es) => es.map((e) => `${e.dataset.lane}: ${e.textContent}`));
  assert.deepEqual(held, phils.map((p, k) => `${p}: took fork[${k + 1}]`));
  assert.ok((await page.$$('.vt-arrow')).length > 0, 'the forks signalled before the deadlock are hand-offs');
  assert.deepEqual(page.errors, []);
  fs.mkdirSync(path.join(root, 'build'), { recursive: true });
  await page.screenshot({ path: path.join(root, 'build', 'timeline.png') });
  await page.close();
});

test('a run of 2,000,000 instructions is drawn merged, and says what it merged', async () => {
  fs.copyFileSync(path.join(root, 'bench', 'programs', 'workers.vlt'), path.join(dir, 'workers.vlt'));
  compile(dir, 'workers', fs.readFileSync(path.join(dir, 'workers.vlt'), 'utf8'));
  const r = vlt2int(dir, ['-1', '-v', '--timeline=workers.html', 'workers']);
  assert.equal(r.status, 3, r.err);
  const size = fs.statSync(path.join(dir, 'workers.html')).size;
  assert.ok(size < 20e6, `the page is ${size} bytes`);
  const page = await drawn(path.join(dir, 'workers.html'));
  assert.match(await page.$eval('.vt-merged', (e) => e.textContent), /^A long run: \d+ stretches in all\. Stretches shorter than \d+ instructions in a row are merged into "in turns" bars/);
  assert.equal(await page.$eval('.vt-end-head', (e) => e.textContent), 'statement limit of 2000000 reached (possible livelock)');
  assert.equal((await page.$$('.vt-lane')).length, 6);
  // Zoomed in far enough, the single stretches are there again.
  await page.focus('.vt-body');
  for (let k = 0; k < 24; k++) await page.keyboard.press('+');
  assert.ok((await page.$$('.vt-bar.vt-running')).length > 0, 'single stretches when zoomed in');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the numbered steps of an explained schedule and the racing accesses, when the data has them', async () => {
  const html = fs.readFileSync(path.join(dir, 'pingpong.html'), 'utf8')
    .replace('"steps": []', '"steps": [{"lane": 1, "from": 10, "to": 12, "line": 3, "text": "a waits on s"}, {"lane": 2, "from": 12, "to": 16, "line": 4, "text": "b signals s"}]')
    .replace('"races": []', '"races": [{"lane": 1, "t": 16, "line": 3, "text": "a signals t while b reads it"}]');
  fs.writeFileSync(path.join(dir, 'steps.html'), html);
  const page = await drawn(path.join(dir, 'steps.html'));
  assert.deepEqual(await texts(page, '.vt-step'), ['1', '2']);
  assert.equal((await page.$$('.vt-race')).length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the story of the forks deadlock that --explain tells, drawn with its steps numbered', async () => {
  fs.copyFileSync(path.join(root, 'doc', 'examples', 'forks.vlt'), path.join(dir, 'forks.vlt'));
  compile(dir, 'forks', fs.readFileSync(path.join(dir, 'forks.vlt'), 'utf8'));
  const r = vlt2int(dir, ['-x2000', '--explain', '--explain-runs=3000', '--timeline=story.html', 'forks']);
  assert.equal(r.status, 3, r.err);
  const told = r.out.split('\n').filter((l) => /^ +\d+\. /.test(l)).map((l) => l.replace(/^ +\d+\. /, ''));
  assert.ok(told.length >= 6, r.out);
  assert.match(r.out, /\n {6}replay: vlt2int -1 --schedule='[^']+' forks\n {6}timeline: story-1\.html\n/);
  const page = await drawn(path.join(dir, 'story-1.html'));
  assert.equal(await page.$eval('.vt-title', (e) => e.textContent), `forks: the schedule explained, ${told.length} steps: deadlock`);
  assert.deepEqual(await texts(page, '.vt-step'), told.map((_, k) => String(k + 1)));
  assert.equal(await page.$eval('.vt-end-head', (e) => e.textContent), 'deadlock');
  // Each step's tip tells it as the story does.
  await page.hover('.vt-step[data-step="1"]');
  assert.match(await page.$eval('.vt-tip', (e) => e.textContent), new RegExp(`^step 1: ${told[0].replace(/[[\]().*+?^$|\\]/g, '\\$&')}`));
  assert.deepEqual(page.errors, []);
  await page.close();
});
