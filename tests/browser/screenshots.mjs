// Refreshes doc/timeline-forks.png, the timeline that the README and the guide show: the deadlock
// that an exploration of doc/examples/forks finds, drawn by vlt2int --timeline and Chromium.
//   node tests/browser/screenshots.mjs [BINDIR]   (make screenshots)

import fs from 'node:fs';
import path from 'node:path';
import { launch, fileURL, open, until } from './harness.mjs';
import { root, folder, forksDeadlock, drawReplay } from './timeline-pages.mjs';

if (process.argv[2]) process.env.VELTRA_BIN_DIR = path.resolve(process.argv[2]);
const dir = folder();
const command = forksDeadlock(dir);
const r = drawReplay(dir, command, 'run.html');
if (r.status !== 3) throw new Error(`the replay did not end in its deadlock: ${r.err}`);
const browser = await launch();
const page = await open(browser, fileURL(path.join(dir, 'run.html')), { width: 1280, height: 480 });
await until(page, () => document.getElementById('timeline').dataset.ready === 'true');
if (page.errors.length) throw new Error(page.errors.join('\n'));
const out = path.join(root, 'doc', 'timeline-forks.png');
const box = await page.$eval('.vt', (e) => e.getBoundingClientRect().height);
await page.screenshot({ path: out, clip: { x: 0, y: 0, width: 1280, height: Math.ceil(box) + 4 } });
await browser.close();
fs.rmSync(dir, { recursive: true, force: true });
console.log(`${path.relative(root, out)}: the timeline of ${command} --timeline=run.html`);
