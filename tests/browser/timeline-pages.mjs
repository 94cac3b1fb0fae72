// Timeline pages for the browser tests, the screenshots and the figures: small programs compiled
// and run by the vlt2int of a build (VELTRA_BIN_DIR, else build/release), each run drawn with
// --timeline into a folder of its own.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const binDir = () => path.resolve(process.env.VELTRA_BIN_DIR ?? path.join(root, 'build', 'release'));

// A new folder for the pages.
export const folder = () => fs.mkdtempSync(path.join(os.tmpdir(), 'veltra-timeline-'));

// Compiles source as dir/name.vlt; the object's name, without ".obj".
export function compile(dir, name, source) {
  fs.writeFileSync(path.join(dir, `${name}.vlt`), source);
  execFileSync(path.join(binDir(), 'vlt2comp'), [name], { cwd: dir, stdio: 'pipe' });
  return name;
}

// Runs vlt2int in dir with args: {status, out, err}.
export function vlt2int(dir, args, input = '') {
  const r = spawnSync(path.join(binDir(), 'vlt2int'), args, { cwd: dir, input, encoding: 'utf8', maxBuffer: 1 << 26 });
  return { status: r.status, out: r.stdout, err: r.stderr };
}

// The replay command of the deadlock class that an exploration of
// doc/examples/forks finds, as its table prints it, with its words.
export function forksDeadlock(dir) {
  fs.copyFileSync(path.join(root, 'doc', 'examples', 'forks.vlt'), path.join(dir, 'forks.vlt'));
  execFileSync(path.join(binDir(), 'vlt2comp'), ['forks'], { cwd: dir, stdio: 'pipe' });
  const table = vlt2int(dir, ['-x2000', 'forks']).out;
  const m = /^outcome \d+: .*: deadlock\n\s+replay: (vlt2int .*)$/m.exec(table);
  if (!m) throw new Error(`the exploration of forks found no deadlock:\n${table}`);
  return m[1];
}

// Draws the run of a replay command into dir/page.html; the result of the run.
export function drawReplay(dir, command, page) {
  const args = command.split(' ').slice(1);
  return vlt2int(dir, [...args, `--timeline=${page}`]);
}
