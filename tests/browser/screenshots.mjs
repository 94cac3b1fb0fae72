// Refreshes the pictures that the README and the guide show: doc/timeline-forks.png, the timeline
// of the deadlock that an exploration of doc/examples/forks finds, drawn by vlt2int --timeline;
// doc/timeline-explained.png, the schedule its explanation tells, with the steps numbered; and
// doc/course-page.png, the course page (make web's build/web) after the same exploration, with
// the deadlock's explanation and the timeline of its schedule.
//   node tests/browser/screenshots.mjs [BINDIR]   (make screenshots)

import fs from 'node:fs';
import path from 'node:path';
import { launch, fileURL, open, until } from './harness.mjs';
import { root, folder, forksDeadlock, drawReplay, vlt2int } from './timeline-pages.mjs';

if (process.argv[2]) process.env.VELTRA_BIN_DIR = path.resolve(process.argv[2]);
const say = (file, what) => console.log(`${path.relative(root, file)}: ${what}`);

// ---- the timeline pages ----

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
  return out;
}
say(await shoot('run.html', 'timeline-forks.png'), `the timeline of ${command} --timeline=run.html`);
say(await shoot('why-1.html', 'timeline-explained.png'), `the first page of vlt2int ${explained.join(' ')}`);
fs.rmSync(dir, { recursive: true, force: true });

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
