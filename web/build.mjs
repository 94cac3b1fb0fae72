// Builds the course page: node web/build.mjs ENGINE OUT, where ENGINE is
// the WebAssembly module's script (the make web build of web/engine.cpp)
// and OUT the folder of static files to write. The page's script bundles
// the editor, the worker's script (with the module inside) and what the
// module tells of itself: the compiler's words and the version.

import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const [enginePath, out] = process.argv.slice(2);
if (!enginePath || !out) {
  console.error('usage: node web/build.mjs ENGINE OUT');
  process.exit(2);
}

// ---- what the module tells: the words and the version ----

const createVeltra = createRequire(import.meta.url)(path.resolve(enginePath));
let printed = '';
const engine = await createVeltra({ onText: (_, bytes) => { printed += Buffer.from(bytes).toString(); }, print: () => {}, printErr: () => {} });
const words = JSON.parse(engine.UTF8ToString(engine._veltra_words()));
const args = engine._malloc(16);
engine.stringToUTF8('--version', args, 16);
engine._veltra_interpret(args, 0, 0);
const version = printed.trim();
if (!/^vlt2int \(Veltra\) \d/.test(version)) throw new Error(`the module gave no version: ${JSON.stringify(printed)}`);

// ---- the programs of the menu ----

function program(group, file) {
  const name = path.basename(file, '.vlt');
  const inFile = file.replace(/\.vlt$/, '.in');
  return { group, name, source: fs.readFileSync(file, 'utf8'), input: fs.existsSync(inFile) ? fs.readFileSync(inFile, 'utf8') : '' };
}
const vltFiles = (dir) => fs.readdirSync(path.join(root, dir)).filter((f) => f.endsWith('.vlt')).sort().map((f) => path.join(root, dir, f));
// The guide's programs in the order the guide shows them.
const guide = fs.readFileSync(path.join(root, 'doc', 'guide.md'), 'utf8');
const shown = (f) => {
  const at = guide.indexOf(`doc/examples/${path.basename(f)}`);
  return at < 0 ? Infinity : at;
};
const programs = [
  ...vltFiles(path.join('doc', 'examples')).sort((a, b) => shown(a) - shown(b)).map((f) => program("The guide's programs", f)),
  ...vltFiles('examples').map((f) => program('Examples', f)),
];

// ---- the scripts ----

const common = { bundle: true, minify: true, format: 'iife', target: 'es2020', write: false, logLevel: 'warning', legalComments: 'none' };
const worker = await build({ ...common, entryPoints: [path.join(here, 'src', 'worker.js')] });
const workerSource = `${fs.readFileSync(enginePath, 'utf8')}\n${worker.outputFiles[0].text}`;

const virtual = {
  'veltra:worker-source': workerSource,
  'veltra:words': words,
  'veltra:programs': programs,
  'veltra:version': version,
};
const virtualModules = {
  name: 'veltra',
  setup(b) {
    b.onResolve({ filter: /^veltra:/ }, (a) => ({ path: a.path, namespace: 'veltra' }));
    b.onLoad({ filter: /.*/, namespace: 'veltra' }, (a) => ({ contents: `export default ${JSON.stringify(virtual[a.path])};`, loader: 'js' }));
  },
};
// Each page of the folder: its document, its style and the entry of its
// script, bundled as a classic script (a page opened from disk may load no
// module script); the modules they share are bundled into each.
const pages = [{ html: 'index.html', css: 'style.css', entry: 'src/main.js', script: 'course.js', style: 'course.css' }];

// ---- the folder ----

fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
for (const p of pages) {
  const bundled = await build({ ...common, entryPoints: [path.join(here, p.entry)], plugins: [virtualModules] });
  fs.writeFileSync(path.join(out, p.script), bundled.outputFiles[0].text);
  fs.copyFileSync(path.join(here, p.css), path.join(out, p.style));
  fs.copyFileSync(path.join(here, p.html), path.join(out, p.html));
}
