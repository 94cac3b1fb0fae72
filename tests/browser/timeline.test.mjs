// The timeline pages in headless Chromium, opened from disk: the page's script draws the lanes,
// the waits with their objects, the hand-offs, the marks, the clock's gaps and the end of the run;
// pointing at a wait shows its line; a lane's name lists its waits; the keyboard and the wheel
// zoom and pan; the deadlock that an exploration of doc/examples/forks finds shows the five
// philosophers with the forks they hold and wait on; a run of 2,000,000 instructions is drawn
// merged and says so; the numbered steps and the races of the data are drawn, and the explained
// schedule of that deadlock has its ten steps numbered on their lanes; and no error on the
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

// Opens a page from disk with the network off and waits until its script has drawn it (a
// generous guard against hanging): it asks for nothing but itself.
async function drawn(file, width = 1400) {
  const page = await open(browser, fileURL(file), { width, offline: true });
  const state = await until(page, () => document.getElementById('timeline').dataset.ready, undefined, 60000);
  assert.equal(state, 'true', 'the page drew its timeline');
  assert.deepEqual(page.requests, [fileURL(file)], 'the page loads nothing');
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
  assert.deepEqual(await texts(page, '.vt-end-state'), ['ended', 'ended', 'ended'], 'after a normal end every process has ended');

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
  await page.click('.vt-lane-name[data-lane="0"]');
  const mains = await page.$$eval('.vt-waits .vt-wait', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent).join(' | ')));
  assert.deepEqual(mains, ['10 | 20 | 10 | clock 0 | coend, for its processes | 5: begin cobegin a; b coend end.']);
  const coend = await (await page.$('.vt-bar[data-activity="coend"]')).boundingBox();
  await page.mouse.move(coend.x + coend.width / 2, coend.y + coend.height / 2);
  assert.equal(await page.$eval('.vt-tip', (e) => e.textContent), 'main program waits at its coend for its processes\ninstructions 10 to 20 (10), clock 0\npingpong.vlt:5: begin cobegin a; b coend end.');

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
  // The keys go on working after a click on a button, which takes the focus.
  await page.click('.vt-controls button[title^="zoom in"]');
  const clicked = (await view()).split(' ').map(Number);
  await page.keyboard.press('+');
  const pressed = (await view()).split(' ').map(Number);
  assert.ok(pressed[1] - pressed[0] < clicked[1] - clicked[0], `zoomed in by the key after the button: ${clicked} to ${pressed}`);
  await page.keyboard.press('Home');
  // The wheel zooms around the pointer.
  const chart = await (await page.$('.vt-chart')).boundingBox();
  await page.mouse.move(chart.x + chart.width / 2, chart.y + 60);
  await page.mouse.wheel({ deltaY: -400 });
  const wheeled = (await view()).split(' ').map(Number);
  assert.ok(wheeled[1] - wheeled[0] < 21, `the wheel zoomed: ${wheeled}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('on a touch screen a tap shows the tip of what it touched, and keeps it', async () => {
  const page = await drawn(path.join(dir, 'pingpong.html'));
  await page.emulate({ viewport: { width: 1000, height: 600, hasTouch: true, isMobile: true }, userAgent: 'a phone' });
  await page.reload();
  await until(page, () => document.getElementById('timeline').dataset.ready === 'true');
  for (const [what, tip] of [
    ['.vt-bar[data-object="s"]', /^a waits on s \(semaphore\)\ninstructions 12 to 14 \(2\), clock 0\npingpong\.vlt:3: /],
    ['.vt-mark[data-kind="signal"][data-lane="b"]', /^b signals s\ninstruction 14, clock 0\npingpong\.vlt:4: /],
  ]) {
    const box = await (await page.$(what)).boundingBox();
    await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
    assert.match(await page.$eval('.vt-tip', (e) => (e.hidden ? '' : e.textContent)), tip);
  }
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
  // The legend says what the marks, the holds, the arrows and the gaps are.
  assert.deepEqual(await page.$$eval('.vt-key[data-mark]', (es) => es.map((e) => e.dataset.mark)), ['start', 'signal', 'deadlock']);
  assert.equal(await page.$eval('.vt-key[data-hold="semaphore"]', (e) => e.textContent), 'took a semaphore, not signalled since');
  assert.equal((await page.$$('.vt-key[data-arrow], .vt-key[data-gap]')).length, 2);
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
  // The whole run in a view: the stretches too narrow to draw one by one are rectangles of a few
  // paths, not an element each, and pointing at a lane still says what is there.
  const elements = await page.$$eval('.vt-svg *', (es) => es.length);
  assert.ok(elements < 2000, `the whole run is drawn with ${elements} elements`);
  const lane = await (await page.$('.vt-lane[data-lane="w[3]"] .vt-row')).boundingBox();
  await page.mouse.move(lane.x + lane.width / 2, lane.y + lane.height / 2);
  assert.match(await page.$eval('.vt-tip', (e) => (e.hidden ? '' : e.textContent)), /^w\[3\](: \d+ stretches in turns| runs| is ready| waits on mutex)/);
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

test('the deadlock of forks explained: its ten steps numbered on the lanes where their processes run', async () => {
  compile(dir, 'forks', fs.readFileSync(path.join(root, 'doc', 'examples', 'forks.vlt'), 'utf8'));
  const r = vlt2int(dir, ['-x2000', '--explain', '--explain-runs=3000', '--timeline=explained.html', 'forks']);
  assert.equal(r.status, 3, r.err);
  assert.match(r.out, /\n      timeline: explained-1\.html\n/);
  const page = await drawn(path.join(dir, 'explained-1.html'));
  assert.match(await page.$eval('.vt-title', (e) => e.textContent), /^forks: deadlock, in 10 steps with \d+ preemptions/);
  assert.deepEqual(await texts(page, '.vt-step'), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
  // Each number stands on its process's lane, at the start of a stretch that lane ran.
  const placed = await page.$$eval('.vt-step', (gs) => gs.map((g) => {
    const c = g.querySelector('circle');
    const cx = Number(c.getAttribute('cx')) - 8;
    const cy = Number(c.getAttribute('cy'));
    const lane = [...document.querySelectorAll('.vt-lane')].find((l) => [...l.querySelectorAll('.vt-bar')].some((b) => {
      const y = Number(b.getAttribute('y'));
      return cy >= y && cy <= y + Number(b.getAttribute('height'));
    }));
    const runs = lane && [...lane.querySelectorAll('.vt-bar.vt-running')].some((b) => {
      const x = Number(b.getAttribute('x'));
      return cx >= x - 0.5 && cx < x + Number(b.getAttribute('width'));
    });
    return `${lane ? lane.dataset.lane : '?'}${runs ? '' : ' (not running)'}`;
  }));
  const phils = [1, 2, 3, 4, 5].map((k) => `phil[${k}]`);
  assert.deepEqual(placed, ['main program', ...phils, ...phils.slice(0, 4)]);
  // Pointing at a number shows its step as the story tells it.
  const step = await (await page.$('.vt-step[data-step="2"] circle')).boundingBox();
  await page.mouse.move(step.x + step.width / 2, step.y + step.height / 2);
  const tip = await page.$eval('.vt-tip', (e) => (e.hidden ? '' : e.textContent));
  assert.match(tip, /^step 2: phil\[1\], lines 14-18: random\(3\) gives 0; .*; takes fork\[1\]; switched out before its wait on fork\[2\] \(line 18\), although it could go on\ninstructions \d+ to \d+/);
  assert.deepEqual(page.errors, []);
  await page.screenshot({ path: path.join(root, 'build', 'timeline-explained.png') });
  await page.close();
});

test('each kind of wait has a pattern of its own, so that the page reads without colour', async () => {
  const page = await drawn(path.join(dir, 'pingpong.html'));
  const patterns = await page.$$eval('.vt-svg defs pattern', (ps) => ps.map((p) => ({
    kind: p.id.replace(/^[^-]*-/, ''),
    drawing: [...p.children].slice(1).map((c) => c.outerHTML).join(''),
  })));
  assert.ok(patterns.length >= 13, `the patterns: ${patterns.map((p) => p.kind)}`);
  for (const p of patterns) {
    const same = patterns.filter((q) => q.drawing === p.drawing).map((q) => q.kind);
    assert.deepEqual(same, [p.kind], `${same.join(' and ')} look the same without colour`);
  }
  await page.close();
});

test('texts stay whole and clear of each other: a long halt, a long name, clock jumps of thousands', async () => {
  compile(dir, 'longwait', `program longwait;
process type sleeper;
entry poke;
begin sleep(30000); sleep(30000) end;
var thesleeperwithaverylongname: sleeper;
process caller;
begin sleep(30000); sleep(30000); sleep(5000); thesleeperwithaverylongname.poke end;
begin cobegin thesleeperwithaverylongname; caller coend end.
`);
  const r = vlt2int(dir, ['-1', '-u', '-v', '--timeline=longwait.html', 'longwait']);
  assert.equal(r.status, 3, r.err);
  for (const width of [1400, 900]) {
    const page = await drawn(path.join(dir, 'longwait.html'), width);
    const trouble = await page.evaluate(() => {
      const out = [];
      const box = document.querySelector('.vt-svg').getBoundingClientRect();
      const ts = [...document.querySelectorAll('.vt-svg text')].map((t) => ({ s: t.textContent, r: t.getBoundingClientRect() }));
      for (const a of ts) if (a.r.left < box.left || a.r.right > box.right) out.push(`"${a.s}" goes past the edge`);
      for (let i = 0; i < ts.length; i++) {
        for (let j = i + 1; j < ts.length; j++) {
          const [a, b] = [ts[i].r, ts[j].r];
          if (Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1) out.push(`"${ts[i].s}" over "${ts[j].s}"`);
        }
      }
      for (const b of document.querySelectorAll('.vt-lane-name')) if (b.scrollWidth > b.clientWidth) out.push(`the name ${b.textContent} is cut`);
      return out;
    });
    assert.deepEqual(trouble, [], `at ${width} pixels`);
    const gaps = await attrs(page, '.vt-gap-label', ['data-from', 'data-to']);
    assert.deepEqual(gaps.map((g) => `${g['data-from']} ${g['data-to']}`), ['0 30000', '30000 60000', '60000 65000']);
    // What did not fit is in the tip.
    const head = await (await page.$('.vt-end-head')).boundingBox();
    await page.mouse.move(head.x + 5, head.y + head.height / 2);
    assert.match(await page.$eval('.vt-tip', (e) => e.textContent), /^attempt to call entry of non-existent\/terminated process\ninstruction \d+, clock 65000\nlongwait\.vlt:7: begin sleep/);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('the trace-event file: a named thread for each process, complete events that nest, flows in pairs', () => {
  const r = vlt2int(dir, ['-1', '-u', '-v', '--trace-json=sleepers.json', 'sleepers']);
  assert.equal(r.status, 0, r.err);
  const trace = JSON.parse(fs.readFileSync(path.join(dir, 'sleepers.json'), 'utf8'));
  const events = trace.traceEvents;
  for (const e of events) {
    for (const field of ['name', 'ph', 'ts', 'pid', 'tid']) assert.ok(field in e, `${JSON.stringify(e)} has no ${field}`);
  }
  const threads = events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => `${e.tid} ${e.args.name}`);
  assert.deepEqual(threads, ['0 main program', '1 a', '2 b']);
  const slices = {};
  for (const e of events.filter((e) => e.ph === 'X')) (slices[e.tid] ??= []).push([e.ts, e.ts + e.dur]);
  for (const [tid, xs] of Object.entries(slices)) {
    xs.sort((p, q) => p[0] - q[0] || q[1] - p[1]);
    for (let k = 1; k < xs.length; k++) {
      const [a, b] = [xs[k - 1], xs[k]];
      assert.ok(b[0] >= a[1] || b[1] <= a[1], `thread ${tid}: ${a} and ${b} overlap without nesting`);
    }
  }
  assert.deepEqual(events.filter((e) => e.ph === 'X' && e.tid === 1).map((e) => e.name),
    ['ready', 'running', 'waits: sleep until clock 3', 'running', 'waits: sleep until clock 5', 'running']);
  const flows = {};
  for (const e of events.filter((e) => e.ph === 's' || e.ph === 'f')) (flows[e.id] ??= []).push(e.ph);
  assert.ok(Object.keys(flows).length > 0);
  for (const phases of Object.values(flows)) assert.deepEqual(phases, ['s', 'f']);
  assert.deepEqual(events.filter((e) => e.cat === 'idle').map((e) => e.name), ['clock 0 \u2192 3', 'clock 3 \u2192 4', 'clock 4 \u2192 5']);
});
