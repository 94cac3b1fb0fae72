// The timeline's figures: the size of the page of a 2,000,000-instruction run (bench/programs/
// workers.vlt, five processes in fair mode passing a semaphore until the statement limit), the
// time vlt2int takes to run and draw it, and the time Chromium takes from opening the page to the
// end of its first drawing, the median of five loads.
//   node tests/browser/timeline-figures.mjs [BINDIR]   (make bench, after make build)

import fs from 'node:fs';
import path from 'node:path';
import { launch, fileURL, open, until } from './harness.mjs';
import { root, folder, compile, vlt2int } from './timeline-pages.mjs';

if (process.argv[2]) process.env.VELTRA_BIN_DIR = path.resolve(process.argv[2]);
const dir = folder();
compile(dir, 'workers', fs.readFileSync(path.join(root, 'bench', 'programs', 'workers.vlt'), 'utf8'));
const started = process.hrtime.bigint();
const r = vlt2int(dir, ['-1', '-v', '-q', '--timeline=workers.html', 'workers']);
const ms = Number(process.hrtime.bigint() - started) / 1e6;
if (r.status !== 3) throw new Error(`the run did not reach the statement limit: ${r.err}`);
const file = path.join(dir, 'workers.html');
const data = JSON.parse(/id="timeline-data">(.*?)<\/script>/s.exec(fs.readFileSync(file, 'utf8'))[1]);
console.log(`timeline of ${data.instructions} instructions: ${(fs.statSync(file).size / 1e6).toFixed(1)} MB, ` +
  `${data.merged ? `${data.merged.stretches} stretches merged into ${data.merged.bars} bars` : 'nothing merged'}; ` +
  `vlt2int -1 --timeline: ${ms.toFixed(0)} ms`);
const browser = await launch();
const loads = [];
for (let k = 0; k < 5; k++) {
  const page = await open(browser, fileURL(file));
  loads.push(Number(await until(page, () => document.getElementById('timeline').dataset.loadMs, undefined, 120000)));
  if (page.errors.length) throw new Error(page.errors.join('\n'));
  await page.close();
}
await browser.close();
fs.rmSync(dir, { recursive: true, force: true });
loads.sort((a, b) => a - b);
console.log(`timeline page load in Chromium: ${loads[2]} ms (median of ${loads.join(', ')})`);
