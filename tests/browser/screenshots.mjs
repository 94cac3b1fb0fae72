// Refreshes the pictures that the README and the guide show: doc/timeline-forks.png, the timeline
// of the deadlock that an exploration of doc/examples/forks finds, drawn by vlt2int --timeline;
// and doc/course-page.png, the course page (make web's build/web) after the same exploration,
// with the deadlock's explanation, where the page gives one, and its timeline.
//   node tests/browser/screenshots.mjs [BINDIR]   (make screenshots)

import fs from 'node:fs';
import path from 'node:path';
import { launch, fileURL, open, until } from './harness.mjs';
import { root, folder, forksDeadlock, drawReplay } from './timeline-pages.mjs';

if (process.argv[2]) process.env.VELTRA_BIN_DIR = path.resolve(process.argv[2]);
const browser = await launch();
const say = (file, what) => console.log(`${path.relative(root, file)}: ${what}`);

// ---- the timeline page ----

const dir = folder();
const command = forksDeadlock(dir);
const r = drawReplay(dir, command, 'run.html');
if (r.status !== 3) throw new Error(`the replay did not end in its deadlock: ${r.err}`);
const page = await open(browser, fileURL(path.join(dir, 'run.html')), { width: 1280, height: 480 });
await until(page, () => document.getElementById('timeline').dataset.ready === 'true');
if (page.errors.length) throw new Error(page.errors.join('\n'));
const timelinePicture = path.join(root, 'doc', 'timeline-forks.png');
const box = await page.$eval('.vt', (e) => e.getBoundingClientRect().height);
await page.screenshot({ path: timelinePicture, clip: { x: 0, y: 0, width: 1280, height: Math.ceil(box) + 4 } });
fs.rmSync(dir, { recursive: true, force: true });
say(timelinePicture, `the timeline of ${command} --timeline=run.html`);

// ---- the course page ----

const site = path.join(root, 'build', 'web');
if (fs.existsSync(path.join(site, 'index.html'))) {
  const course = await open(await browser.createBrowserContext(), fileURL(path.join(site, 'index.html')), { width: 1400, height: 1560 });
  await until(course, () => document.getElementById('messages').textContent === 'hello.vlt: compiled');
  await course.select('#programs', "The guide's programs/forks");
  await until(course, () => document.getElementById('messages').textContent === 'forks.vlt: compiled');
  await course.click('#explore-runs', { count: 3 });
  await course.keyboard.type('300');
  await course.click('#explore');
  await until(course, () => /^exit status/.test(document.getElementById('explore-status').textContent), undefined, 120000);
  await course.click('#outcomes tr.halted button.show-timeline');
  await until(course, () => document.querySelector('#outcomes tr.details .timeline .vt-end-head'), undefined, 60000);
  if (course.errors.length) throw new Error(course.errors.join('\n'));
  const coursePicture = path.join(root, 'doc', 'course-page.png');
  await course.screenshot({ path: coursePicture });
  say(coursePicture, 'the course page after an exploration of forks, with the deadlock and its timeline');
} else {
  console.log(`doc/course-page.png is left as it is: ${path.relative(root, site)} is missing (make web builds it)`);
}
await browser.close();
