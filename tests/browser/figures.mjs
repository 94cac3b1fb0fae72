// The course page's figures: the size of the folder, the time from opening
// the page to a first run, and the speed of runs, of an exploration and of
// an explanation in the page against the native vlt2int (-j1) on the same
// machine.
//   node tests/browser/figures.mjs   (after make build and make web)

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { launch, open, fileURL, until } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const site = path.join(root, 'build', 'web');
const bin = path.join(root, 'build', 'release');
const kb = (n) => `${(n / 1024).toFixed(0)} KB`;

// ---- sizes ----

let total = 0;
for (const f of fs.readdirSync(site)) total += fs.statSync(path.join(site, f)).size;
const script = fs.readFileSync(path.join(site, 'course.js'), 'utf8');
const wasm = Buffer.from(/base64,([A-Za-z0-9+/=]+)/.exec(script)[1], 'base64');
console.log(`folder: ${kb(total)} (${kb(zlib.gzipSync(Buffer.concat(fs.readdirSync(site).map((f) => fs.readFileSync(path.join(site, f))))).length)} compressed)`);
console.log(`WebAssembly: ${kb(wasm.length)} (${kb(zlib.gzipSync(wasm, { level: 9 }).length)} compressed)`);

// ---- native ----

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-figures-'));
const programs = {
  philosophers: fs.readFileSync(path.join(root, 'bench', 'programs', 'philosophers.vlt'), 'utf8'),
  empty: 'program empty;\nbegin\nend.\n',
  forks: fs.readFileSync(path.join(root, 'doc', 'examples', 'forks.vlt'), 'utf8'),
  loop: 'program loop;\nvar i, j, s: integer;\nbegin\n  s := 0;\n  for i := 1 to 240 do\n    for j := 1 to 1000 do\n      s := (s + j) mod 1000;\n  writeln(s:1)\nend.\n',
};
for (const [name, source] of Object.entries(programs)) {
  fs.writeFileSync(path.join(dir, `${name}.vlt`), source);
  execFileSync(path.join(bin, 'vlt2comp'), [name], { cwd: dir });
}
function native(args, times = 1) {
  const start = process.hrtime.bigint();
  for (let k = 0; k < times; k++) {
    try {
      execFileSync(path.join(bin, 'vlt2int'), args, { cwd: dir, stdio: 'ignore' });
    } catch {
      // an abnormal end has its own status
    }
  }
  return Number(process.hrtime.bigint() - start) / 1e9 / times;
}

// ---- the page ----

const browser = await launch();
const context = await browser.createBrowserContext();
const opened = Date.now();
const page = await open(context, fileURL(path.join(site, 'index.html')));
await until(page, () => document.getElementById('messages').textContent.endsWith('compiled'));
const compiledAt = Date.now() - opened;
await page.click('#run');
await until(page, () => /^exit status/.test(document.getElementById('run-status').textContent));
console.log(`opening the page to the first compilation: ${compiledAt} ms; to the end of a first run: ${Date.now() - opened} ms`);

async function paste(source) {
  await page.click('.cm-content');
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.sendCharacter(source);
  await until(page, () => document.getElementById('messages').textContent.endsWith('compiled'));
}
// The seconds a run takes in the page's worker, as its status line gives them.
async function pageRun(virtual, times = 1) {
  if ((await page.$eval('#virtual', (e) => e.checked)) !== virtual) await page.click('#virtual');
  let sum = 0;
  for (let k = 0; k < times; k++) {
    await page.click('#run');
    const [n, unit] = await until(page, () => document.body.dataset.busy === '' && /\(([\d.]+) (m?s)\)$/.exec(document.getElementById('run-status').textContent)?.slice(1));
    sum += Number(n) / (unit === 'ms' ? 1000 : 1);
  }
  return sum / times;
}
// The seconds of an exploration's runs, as its status line gives them;
// with explain, the seconds from the click to the table, explanations
// included.
async function pageExplore(n, explain = false) {
  if ((await page.$eval('#explain', (e) => e.checked)) !== explain) await page.click('#explain');
  await page.click('#explore-runs', { count: 3 });
  await page.keyboard.type(String(n));
  const start = Date.now();
  await page.click('#explore');
  const status = await until(page, () => document.body.dataset.busy === '' && document.getElementById('explore-status').textContent, undefined, 300000);
  return explain ? (Date.now() - start) / 1000 : Number(/ in ([\d.]+) s,/.exec(status)[1]);
}

const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
// A native run's time is that of the process less the start and end of one
// that runs an empty program: the page's is of the run alone.
const startup = native(['-1', '-v', 'empty'], 20);
console.log(`native vlt2int starting and ending: ${(startup * 1000).toFixed(1)} ms (left out of the native figures below)`);
const nativeRun = (args, times) => Math.max(native(args, times) - startup, 1e-6);
await paste(programs.loop);
const loopCold = await pageRun(true, 1);
const loopPage = await pageRun(true, 20);
const loopNative = nativeRun(['-1', '-v', 'loop'], 20);
console.log(`a loop of 1.9 million instructions, -1 -v: page ${(loopPage * 1000).toFixed(1)} ms (its first run ${(loopCold * 1000).toFixed(1)} ms, before the engine optimised the code), native ${(loopNative * 1000).toFixed(1)} ms (${ratio(loopPage, loopNative)})`);
await paste(programs.philosophers);
const realPage = await pageRun(false, 3);
const realNative = nativeRun(['-1', 'philosophers'], 3);
console.log(`philosophers, -1 in real time: page ${(realPage * 1000).toFixed(0)} ms, native ${(realNative * 1000).toFixed(0)} ms (${ratio(realPage, realNative)})`);
const runs = 20000;
const explorePage = await pageExplore(runs);
const exploreNative = nativeRun([`-x${runs}`, '-j1', 'philosophers'], 1);
console.log(`philosophers, -x${runs} -j1: page ${(runs / explorePage).toFixed(0)} runs/s, native ${(runs / exploreNative).toFixed(0)} runs/s (${ratio(explorePage, exploreNative)} the time)`);
await paste(programs.forks);
const explainPage = await pageExplore(300, true);
const explainNative = nativeRun(['-x300', '-j1', '--json', '--explain', '--timeline=forks.html', 'forks'], 1);
console.log(`forks, -x300 -j1 --json --explain --timeline=forks.html (its deadlock explained and drawn): page ${explainPage.toFixed(2)} s, native ${explainNative.toFixed(2)} s (${ratio(explainPage, explainNative)})`);
if (page.errors.length) console.log('errors on the console:', page.errors);
await browser.close();
fs.rmSync(dir, { recursive: true, force: true });
