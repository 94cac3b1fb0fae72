// The console as a terminal shows it: a grid of 80 x 25 cells that
// interprets what the console procedures send (clear screen, cursor
// position, cursor hide and show, the 16 text and 8 background colours),
// with the lines that scroll off its top kept above it.

export const columns = 80;
export const rows = 25;
const kept = 2000; // lines kept above the grid

// The PC's 16 text colours, by their numbers 0..15.
const palette = [
  '#000000', '#0000aa', '#00aa00', '#00aaaa', '#aa0000', '#aa00aa', '#aa5500', '#aaaaaa',
  '#555555', '#5555ff', '#55ff55', '#55ffff', '#ff5555', '#ff55ff', '#ffff55', '#ffffff',
];
// The console sends PC colour k as the control sequence's colour index
// pcOfIndex[k], and the mapping is its own inverse.
const pcOfIndex = [0, 4, 2, 6, 1, 5, 3, 7];
const defaultText = 7;
const defaultBack = 0;

// A cell is never changed once in a row, only replaced: the blank cells
// of a background are one object.
const blanks = palette.map((_, bg) => Object.freeze({ ch: ' ', fg: defaultText, bg, blink: false }));

function blankRow(back) {
  return new Array(columns).fill(blanks[back]);
}

// Output is read in slices of this many milliseconds, the page's events
// handled between them: a program that floods its output leaves the page
// answering.
const slice = 12;
// Meanwhile the screen is drawn every so many milliseconds.
const catchingUp = 250;

function escapeHTML(s) {
  return s.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);
}

export class Screen {
  // element: where the grid is drawn; the lines above it go first.
  constructor(element) {
    this.element = element;
    this.element.classList.add('screen');
    this.above = document.createElement('div');
    this.above.className = 'scrolled';
    this.grid = document.createElement('div');
    this.grid.className = 'grid';
    this.element.replaceChildren(this.above, this.grid);
    // New output keeps the last line in view, unless the reader scrolled up.
    this.follow = true;
    this.element.addEventListener('scroll', () => {
      const e = this.element;
      this.follow = e.scrollTop + e.clientHeight >= e.scrollHeight - 4;
    });
    this.rowElements = Array.from({ length: rows }, () => {
      const r = document.createElement('div');
      r.className = 'row';
      this.grid.append(r);
      return r;
    });
    this.clear();
  }

  // A fresh screen, as at the start of a terminal session.
  clear() {
    this.cells = Array.from({ length: rows }, () => blankRow(defaultBack));
    this.row = 0;
    this.col = 0;
    this.wrapPending = false;
    this.fg = defaultText;
    this.bg = defaultBack;
    this.blink = false;
    this.cursorShown = true;
    this.escape = null; // the control sequence being read, from its "\x1b"
    this.decoder = new TextDecoder();
    this.waiting ??= []; // what settled() promised
    this.drawn = 0; // when the screen was last drawn (performance.now())
    this.cut();
    this.above.replaceChildren();
    this.scrolledOff = []; // rows scrolled off the grid since it was last drawn (the last kept of them count)
    this.dirty = new Set(Array.from({ length: rows }, (_, k) => k));
    this.draw();
  }

  // Bytes of output, as the program wrote them (UTF-8), read soon after.
  write(bytes) {
    this.pending.push(bytes);
    this.reading ??= setTimeout(() => this.read(), 0);
  }

  // Reads the output waiting, for a slice of time at most, and comes back
  // for the rest.
  read() {
    const end = performance.now() + slice;
    while (this.pending.length > 0 && performance.now() < end) this.text(this.decoder.decode(this.pending.shift(), { stream: true }));
    this.reading = this.pending.length > 0 ? setTimeout(() => this.read(), 0) : null;
    if (this.reading === null) this.settle();
  }

  // Resolves once all the output written so far is on the screen.
  settled() {
    if (this.reading === null) return Promise.resolve();
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  // Drops the output not yet read (a run stopped while the screen caught up).
  cut() {
    this.pending = [];
    clearTimeout(this.reading);
    this.reading = null;
    this.settle();
  }

  settle() {
    for (const resolve of this.waiting.splice(0)) resolve();
  }

  text(s) {
    for (const ch of s) {
      if (this.escape !== null) this.sequence(ch);
      else if (ch === '\x1b') this.escape = '';
      else if (ch === '\n') this.newline();
      else if (ch === '\r') this.goTo(this.row, 0);
      else if (ch === '\b') this.goTo(this.row, Math.max(0, this.col - 1));
      else if (ch === '\t') this.goTo(this.row, Math.min(columns - 1, (Math.floor(this.col / 8) + 1) * 8));
      else if (ch >= ' ') this.put(ch);
    }
    this.schedule();
  }

  // The screen's text, a line per row without trailing blanks (for tests
  // and for copying): the lines above the grid, then the grid.
  plainText() {
    for (const bytes of this.pending.splice(0)) this.text(this.decoder.decode(bytes, { stream: true }));
    this.draw();
    const grid = this.cells.map((r) => r.map((c) => c.ch).join('').trimEnd());
    while (grid.length > 0 && grid[grid.length - 1] === '') grid.pop();
    const scrolled = [...this.above.children].map((e) => e.textContent.trimEnd());
    return [...scrolled, ...grid].join('\n');
  }

  // ---- the cells ----

  put(ch) {
    if (this.wrapPending) {
      this.wrapPending = false;
      this.newline();
    }
    this.cells[this.row][this.col] = { ch, fg: this.fg, bg: this.bg, blink: this.blink };
    this.dirty.add(this.row);
    if (this.col === columns - 1) this.wrapPending = true;
    else this.col++;
  }

  goTo(row, col) {
    this.dirty.add(this.row);
    this.row = Math.max(0, Math.min(rows - 1, row));
    this.col = Math.max(0, Math.min(columns - 1, col));
    this.wrapPending = false;
    this.dirty.add(this.row);
  }

  // A line end moves to the start of the next line, as on a terminal;
  // below the last row the grid scrolls up by one.
  newline() {
    this.wrapPending = false;
    this.dirty.add(this.row);
    this.col = 0;
    if (this.row < rows - 1) {
      this.row++;
    } else {
      // The row itself, drawn when the grid is next drawn if it is still
      // among the last lines kept: a flood of output draws only those.
      this.scrolledOff.push(this.cells[0]);
      if (this.scrolledOff.length >= 2 * kept) this.scrolledOff.splice(0, this.scrolledOff.length - kept);
      this.cells.shift();
      this.cells.push(blankRow(this.bg));
      for (let k = 0; k < rows; k++) this.dirty.add(k);
    }
    this.dirty.add(this.row);
  }

  // ---- control sequences: "\x1b[" parameters and a final letter ----

  sequence(ch) {
    this.escape += ch;
    if (this.escape === '[' || /^\[[0-9;?]*$/.test(this.escape)) return;
    const s = this.escape;
    this.escape = null;
    const m = /^\[(\??)([0-9;]*)([A-Za-z])$/.exec(s);
    if (!m) return; // not one a console procedure sends: dropped
    const [, private_, list, final] = m;
    const params = list === '' ? [] : list.split(';').map((p) => (p === '' ? 0 : Number(p)));
    const at = (k, d) => (params[k] ? params[k] : d);
    if (private_) {
      if (list === '25' && final === 'l') this.cursorShown = false;
      if (list === '25' && final === 'h') this.cursorShown = true;
      this.dirty.add(this.row);
      return;
    }
    switch (final) {
      case 'H':
      case 'f':
        this.goTo(at(0, 1) - 1, at(1, 1) - 1);
        break;
      case 'J':
        if (at(0, 0) === 2) {
          this.cells = Array.from({ length: rows }, () => blankRow(this.bg));
          for (let k = 0; k < rows; k++) this.dirty.add(k);
        }
        break;
      case 'K':
        for (let c = this.col; c < columns; c++) this.cells[this.row][c] = { ch: ' ', fg: this.fg, bg: this.bg, blink: false };
        this.dirty.add(this.row);
        break;
      case 'm':
        this.attributes(params.length ? params : [0]);
        break;
      default:
        break;
    }
  }

  attributes(params) {
    for (const p of params) {
      if (p === 0) {
        this.fg = defaultText;
        this.bg = defaultBack;
        this.blink = false;
      } else if (p === 5) this.blink = true;
      else if (p === 25) this.blink = false;
      else if (p >= 30 && p <= 37) this.fg = pcOfIndex[p - 30];
      else if (p >= 90 && p <= 97) this.fg = pcOfIndex[p - 90] + 8;
      else if (p >= 40 && p <= 47) this.bg = pcOfIndex[p - 40];
      else if (p === 39) this.fg = defaultText;
      else if (p === 49) this.bg = defaultBack;
    }
  }

  // ---- drawing, once a frame ----

  // While output waits to be read, the screen is drawn a few times a
  // second only: each drawing lays out the lines kept above the grid.
  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = null;
      if (this.pending.length > 0 && performance.now() - this.drawn < catchingUp) this.schedule();
      else this.draw();
    });
  }

  draw() {
    this.drawn = performance.now();
    if (this.scrolledOff.length > 0) {
      const lines = this.scrolledOff.slice(-kept);
      const html = lines.map((r) => `<div class="row">${this.rowHTML(r, -1)}</div>`).join('');
      if (lines.length === kept) this.above.innerHTML = html;
      else {
        this.above.insertAdjacentHTML('beforeend', html);
        const excess = this.above.childElementCount - kept;
        if (excess > 0) {
          const old = document.createRange();
          old.setStartBefore(this.above.firstElementChild);
          old.setEndAfter(this.above.children[excess - 1]);
          old.deleteContents();
        }
      }
      this.scrolledOff = [];
    }
    for (const k of this.dirty) this.rowElements[k].innerHTML = this.rowHTML(this.cells[k], k === this.row && this.cursorShown ? this.col : -1);
    this.dirty.clear();
    const box = this.element;
    if (this.follow) box.scrollTop = box.scrollHeight;
  }

  // A row as runs of cells of one look; the cursor's cell is marked.
  rowHTML(cells, cursor) {
    let html = '';
    let k = 0;
    while (k < columns) {
      const c = cells[k];
      let j = k + 1;
      if (k !== cursor) {
        while (j < columns && j !== cursor && cells[j].fg === c.fg && cells[j].bg === c.bg && cells[j].blink === c.blink) j++;
      }
      const text = escapeHTML(cells.slice(k, j).map((x) => x.ch).join(''));
      const cls = (c.blink ? 'blink' : '') + (k === cursor ? ' cursor' : '');
      const style = c.fg === defaultText && c.bg === defaultBack ? '' : ` style="color:${palette[c.fg]};background:${palette[c.bg]}"`;
      html += cls || style ? `<span${cls ? ` class="${cls.trim()}"` : ''}${style}>${text}</span>` : text;
      k = j;
    }
    return html;
  }
}
