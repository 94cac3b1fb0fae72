// Refreshes the timelines that the README and the guide show, drawn by vlt2int --timeline and
// Chromium: doc/timeline-forks.png, the deadlock that an exploration of doc/examples/forks finds,
// and doc/timeline-explained.png, the schedule its explanation tells, with the steps numbered.
//   node tests/browser/screenshots.mjs [BINDIR]   (make screenshots)

import fs from 'node:fs';
import path from 'node:path';
import { launch, fileURL, open, until } from './harness.mjs';
import { root, folder, forksDeadlock, drawReplay, vlt2int } from './timeline-pages.mjs';

if (process.argv[2]) process.env.VELTRA_BIN_DIR = path.resolve(process.argv[2]);
const dir = folder();
const command = forksDeadlock(dir);
const r = drawReplay(dir, command, 'run.html');
if (r.status !== 3) throw new Error(`the replay did not end in its deadlock: ${r.err}`);
const explained = ['-x2000', '--explain', '--timeline=why.html', 'forks'];
const x = vlt2int(dir, explained);
if (x.status !== 3 || !fs.existsSync(path.join(dir, 'why-1.html'))) throw new Error(`the deadlock was not explained: ${x.err}`);
const browser = await launch();

// The page in file, as the screenshot in doc/name.
async function shoot(file, name) {
  const page = await open(browser, fileURL(path.join(dir, file)), { width: 1280, height: 480 });
  await until(page, () => document.getElementById('timeline').dataset.ready === 'true');
  if (page.errors.length) throw new Error(page.errors.join('\n'));
  const out = path.join(root, 'doc', name);
  const box = await page.$eval('.vt', (e) => e.getBoundingClientRect().height);
  await page.screenshot({ path: out, clip: { x: 0, y: 0, width: 1280, height: Math.ceil(box) + 4 } });
  await page.close();
  return path.relative(root, out);
}
console.log(`${await shoot('run.html', 'timeline-forks.png')}: the timeline of ${command} --timeline=run.html`);
console.log(`${await shoot('why-1.html', 'timeline-explained.png')}: the first page of vlt2int ${explained.join(' ')}`);
await browser.close();
fs.rmSync(dir, { recursive: true, force: true });
