// What the programs write on standard error, read for the page: the
// compiler's errors with their places, and source places to click on.

// The compiler's errors, from its standard error: each
// "FILE:LINE:COL: error N: MESSAGE" (or "fatal error: MESSAGE") with the
// notes that follow it, and a fatal error without a place ("FILE: fatal
// error: MESSAGE") at line 1.
export function compilerErrors(text) {
  const errors = [];
  for (const line of text.split('\n')) {
    let m = /^.+?:(\d+):(\d+): (error \d+|fatal error|note): (.*)$/.exec(line);
    if (m) {
      const [, l, c, kind, message] = m;
      if (kind === 'note' && errors.length > 0) errors[errors.length - 1].message += `\nnote: ${message}`;
      else errors.push({ line: Number(l), col: Number(c), severity: 'error', message: `${kind}: ${message}` });
      continue;
    }
    m = /^[^:]+: fatal error: (.*)$/.exec(line);
    if (m) errors.push({ line: 1, col: 1, severity: 'error', message: `fatal error: ${m[1]}` });
  }
  return errors;
}

// Text into an element, each "NAME.vlt:LINE:" or "NAME.vlt:LINE:COL:" at
// the start of a line (as editors read them) a link to that place;
// goTo(line, col) follows it.
export function linkedText(element, text, goTo) {
  const place = /^(\s*)([^\s:]+\.vlt):(\d+)(?::(\d+))?:/;
  const fragment = document.createDocumentFragment();
  const lines = text.split('\n');
  lines.forEach((line, k) => {
    const m = place.exec(line);
    if (m) {
      const [all, indent, , l, c] = m;
      const a = document.createElement('a');
      a.href = '#';
      a.className = 'place';
      a.textContent = all.slice(indent.length);
      a.title = `Show line ${l} in the editor`;
      a.addEventListener('click', (e) => {
        e.preventDefault();
        goTo(Number(l), c ? Number(c) : 1);
      });
      fragment.append(indent, a, line.slice(all.length));
    } else {
      fragment.append(line);
    }
    if (k < lines.length - 1) fragment.append('\n');
  });
  element.replaceChildren(fragment);
}

// Standard error as a terminal shows it: a carriage return starts the line
// again (a progress line written in place), "\x1b[K" clears what follows.
export class ErrorText {
  constructor() {
    this.done = '';
    this.line = '';
    this.decoder = new TextDecoder();
  }

  write(bytes) {
    const s = this.decoder.decode(bytes, { stream: true }).replace(/\x1b\[K/g, '');
    for (const ch of s) {
      if (ch === '\r') this.line = '';
      else if (ch === '\n') {
        this.done += `${this.line}\n`;
        this.line = '';
      } else this.line += ch;
    }
  }

  // The lines ended so far and the line under way.
  get text() {
    return this.done + this.line;
  }
}
