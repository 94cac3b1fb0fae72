// The page's worker: the compiler and the interpreter of the WebAssembly
// module, on files in the module's memory, as a student would type the
// commands. The module's script stands before this one in the worker's
// source and defines createVeltra.
//
// Requests (each with an id, echoed in every reply to it):
//   {kind: 'compile', name, source}: vlt2comp NAME; the reply 'compiled'
//     has the exit status, the console and error texts and the listing.
//   {kind: 'run', name, source, input, args, read, matching}: compiles
//     NAME, then runs vlt2int with args on input; 'out' and 'err' replies
//     carry the bytes of its standard output and standard error as they
//     come, 'ended' the exit status, the milliseconds the run took, the
//     post-mortem report, if the run wrote one, and files: the text of each
//     file named in read (a timeline page) that the run wrote, else null,
//     and of each file whose name matches the regular expression matching
//     (the numbered pages of an exploration's explanations).
// A request that traps the module (it ran out of memory or of stack) is
// answered with 'failed'; the next request starts a fresh module.

/* global createVeltra */

const dir = '/work';
let module = null;
let sink = () => {};

async function engine() {
  if (!module) {
    module = await createVeltra({
      onText: (stream, bytes) => sink(stream, bytes),
      print: () => {},
      printErr: () => {},
    });
    module.FS.mkdir(dir);
    module.FS.chdir(dir);
  }
  return module;
}

// A string as UTF-8 in the module's memory, for a call; free it after.
function cstring(m, s) {
  const n = m.lengthBytesUTF8(s) + 1;
  const p = m._malloc(n);
  m.stringToUTF8(s, p, n);
  return p;
}

// A file the programs wrote, as text; null if there is none. Decoded
// whole: a report may hold a NUL (a char variable never assigned), where
// the module's own string reading would stop.
function readText(m, file) {
  try {
    return new TextDecoder().decode(m.FS.readFile(file));
  } catch {
    return null;
  }
}

function remove(m, file) {
  try {
    m.FS.unlink(file);
  } catch {
    // it was not there
  }
}

// vlt2comp NAME on the source: its status, and what it wrote.
function compile(m, name, source) {
  const texts = ['', ''];
  const decoders = [new TextDecoder(), new TextDecoder()];
  sink = (stream, bytes) => {
    if (stream < 2) texts[stream] += decoders[stream].decode(bytes, { stream: true });
  };
  m.FS.writeFile(`${name}.vlt`, source);
  remove(m, `${name}.obj`);
  const args = cstring(m, name);
  const status = m._veltra_compile(args);
  m._free(args);
  return { status, console: texts[0], errors: texts[1], listing: readText(m, `${name}.lst`) ?? '' };
}

// The program whose object and listing the files hold, unless they were
// written since: a run of the same program again compiles nothing.
let built = null;

function run(m, request) {
  const { id, name, source } = request;
  if (built?.name !== name || built?.source !== source) {
    built = null;
    const compiled = compile(m, name, source);
    if (compiled.status !== 0) {
      postMessage({ kind: 'ended', id, status: null, compiled });
      return;
    }
    built = { name, source };
  }
  const matching = request.matching ? new RegExp(request.matching) : null;
  const matched = () => (matching ? m.FS.readdir('.').filter((f) => matching.test(f)) : []);
  const read = request.read ?? [];
  for (const f of [`${name}.pmd`, ...read, ...matched()]) remove(m, f);
  sink = (stream, bytes) => {
    if (stream >= 2) postMessage({ kind: stream === 2 ? 'out' : 'err', id, bytes }, [bytes.buffer]);
  };
  const input = new TextEncoder().encode(request.input);
  const at = m._malloc(input.length + 1);
  m.HEAPU8.set(input, at);
  const args = cstring(m, request.args.join('\n'));
  const started = performance.now();
  const status = m._veltra_interpret(args, at, input.length);
  const ms = performance.now() - started;
  m._free(args);
  m._free(at);
  const wanted = [...read, ...matched()];
  const files = Object.fromEntries(wanted.map((f) => [f, readText(m, f)]));
  for (const f of wanted) remove(m, f);
  postMessage({ kind: 'ended', id, status, ms, pmd: readText(m, `${name}.pmd`), files });
}

onmessage = async ({ data }) => {
  try {
    const m = await engine();
    if (data.kind === 'compile') {
      built = null;
      postMessage({ kind: 'compiled', id: data.id, ...compile(m, data.name, data.source) });
    } else if (data.kind === 'run') run(m, data);
  } catch (e) {
    module = null;
    built = null;
    postMessage({ kind: 'failed', id: data.id, message: String(e && e.message ? e.message : e) });
  }
};
