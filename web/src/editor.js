// The editor: CodeMirror with Veltra's words from the compiler's own
// tables, bracket matching, indentation, and the compiler's errors marked
// at their line and column.

import { EditorState, EditorSelection } from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import {
  StreamLanguage, bracketMatching, indentOnInput, indentService, indentUnit, syntaxHighlighting, HighlightStyle,
} from '@codemirror/language';
import { searchKeymap, highlightSelectionMatches } from '@codemirror/search';
import { setDiagnostics, lintGutter } from '@codemirror/lint';
import { tags as t } from '@lezer/highlight';
import words from 'veltra:words';

const reserved = new Set(words.reserved);
const types = new Set(words.types);
const constants = new Set(words.constants);
const variables = new Set(words.variables);
const subprograms = new Set(words.subprograms);

// ---- the tokens ----

// A comment opens with "{" or "(*" and closes with "}" or "*)", in any
// combination; comments do not nest and may span lines.
function comment(stream, state) {
  while (!stream.eol()) {
    if (stream.match('}') || stream.match('*)')) {
      state.inComment = false;
      return 'comment';
    }
    stream.next();
  }
  state.inComment = true;
  return 'comment';
}

const veltra = StreamLanguage.define({
  name: 'veltra',
  startState: () => ({ inComment: false }),
  token(stream, state) {
    if (state.inComment) return comment(stream, state);
    if (stream.eatSpace()) return null;
    if (stream.match('{') || stream.match('(*')) return comment(stream, state);
    if (stream.peek() === "'") {
      // A string ends on its own line; '' inside stands for one quote.
      stream.next();
      while (!stream.eol()) {
        if (stream.next() === "'") {
          if (stream.peek() === "'") stream.next();
          else break;
        }
      }
      return 'string';
    }
    if (stream.match(/^\d+#[0-9a-z]+/i) || stream.match(/^\d+(\.\d+([eE][-+]?\d+)?|[eE][-+]?\d+)/) || stream.match(/^\d+/)) return 'number';
    if (stream.match(/^#\d+/)) return 'character';
    const word = stream.match(/^[a-z][a-z0-9_]*/i);
    if (word) {
      const w = word[0].toLowerCase();
      if (reserved.has(w)) return 'keyword';
      if (types.has(w)) return 'typeName';
      if (constants.has(w)) return 'atom';
      if (variables.has(w)) return 'special';
      if (subprograms.has(w)) return 'standard';
      return 'variableName';
    }
    if (stream.match(/^(:=|=>|<>|<=|>=|\.\.|[-+*/=<>!?%])/)) return 'operator';
    stream.next();
    return null;
  },
  tokenTable: {
    character: t.character,
    special: t.special(t.variableName),
    standard: t.standard(t.function(t.variableName)),
  },
  languageData: {
    commentTokens: { block: { open: '{', close: '}' } },
    // Typing the first word of these lines puts them back where they belong.
    indentOnInput: /^\s*(end|coend|until|else)$/i,
  },
});

const style = HighlightStyle.define([
  { tag: t.keyword, color: '#7a1fa2', fontWeight: 'bold' },
  { tag: t.typeName, color: '#00695c' },
  { tag: [t.atom, t.special(t.variableName)], color: '#a64d00' },
  { tag: t.standard(t.function(t.variableName)), color: '#1a4fa0' },
  { tag: [t.number, t.character], color: '#b3261e' },
  { tag: t.string, color: '#2e7d32' },
  { tag: t.comment, color: '#6d6d6d', fontStyle: 'italic' },
  { tag: t.operator, color: '#444' },
]);

// ---- indentation ----

// A line after one that opens a block, or ends with a word that more must
// follow, is indented one step more; a line that closes one, one step less.
const opens = /\b(begin|cobegin|repeat|record|select|then|else|do|of|or|var|const|type)\b\s*(\{.*\}|\(\*.*\*\))?\s*$/i;
const closes = /^\s*(end|coend|until|else|or)\b/i;

const indentation = indentService.of((cx, pos) => {
  // The nearest line above with text, as the context shows the lines (a
  // line break being inserted at pos among them).
  let prev = null;
  for (let p = cx.lineAt(pos).from - 1; p >= 0 && prev === null; ) {
    const l = cx.lineAt(p, -1);
    if (l.text.trim() !== '') prev = l.text;
    p = l.from - 1;
  }
  if (prev === null) return 0;
  let indent = /^\s*/.exec(prev)[0].replace(/\t/g, ' '.repeat(8)).length;
  if (opens.test(prev)) indent += cx.unit;
  if (closes.test(cx.textAfterPos(pos))) indent -= cx.unit;
  return Math.max(0, indent);
});

// ---- the editor ----

// A program may be this long: far above any course program, and small
// enough for the browser's storage and a share link.
export const longest = 512 * 1024;

// Refuses a change that would make the program longer than longest;
// refused(size) says so.
function sizeGuard(refused) {
  return EditorState.transactionFilter.of((tr) => {
    if (!tr.docChanged || tr.newDoc.length <= longest || tr.newDoc.length <= tr.startState.doc.length) return tr;
    refused(tr.newDoc.length);
    return [];
  });
}

export class Editor {
  // onChange() is called after every change of the text; refused(size)
  // when a change would make it too long.
  constructor(parent, { text, onChange, refused }) {
    this.view = new EditorView({
      parent,
      state: EditorState.create({
        doc: text,
        extensions: [
          lineNumbers(),
          highlightActiveLineGutter(),
          history(),
          drawSelection(),
          indentOnInput(),
          bracketMatching(),
          highlightActiveLine(),
          highlightSelectionMatches(),
          lintGutter(),
          indentUnit.of('  '),
          EditorState.tabSize.of(8),
          veltra,
          indentation,
          syntaxHighlighting(style),
          sizeGuard(refused),
          keymap.of([...defaultKeymap, ...historyKeymap, ...searchKeymap, indentWithTab]),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) onChange();
          }),
        ],
      }),
    });
  }

  get text() {
    return this.view.state.doc.toString();
  }

  set text(s) {
    this.view.dispatch({ changes: { from: 0, to: this.view.state.doc.length, insert: s }, selection: { anchor: 0 } });
  }

  // The document position of column col (counted in bytes of UTF-8, from
  // 1, as the compiler counts them) on line number line, clamped to the line.
  position(line, col = 1) {
    const doc = this.view.state.doc;
    const l = doc.line(Math.max(1, Math.min(doc.lines, line)));
    const bytes = new TextEncoder().encode(l.text);
    const prefix = new TextDecoder().decode(bytes.slice(0, Math.max(0, col - 1)));
    return l.from + Math.min(prefix.length, l.length);
  }

  // Marks the compiler's errors: [{line, col, severity, message}]. The
  // compiler's column stands under the symbol it stopped at, often its last
  // character: the mark covers the whole word there, or the one character.
  mark(errors) {
    const doc = this.view.state.doc;
    const diagnostics = errors.map((e) => {
      let at = this.position(e.line, e.col);
      const l = doc.lineAt(at);
      if (at >= l.to && l.length > 0) at = l.to - 1;
      const text = l.text;
      const isWord = (k) => k >= 0 && k < text.length && /[A-Za-z0-9_]/.test(text[k]);
      let from = at - l.from;
      let to = from + 1;
      if (isWord(from)) {
        while (isWord(from - 1)) from--;
        while (isWord(to)) to++;
      }
      return { from: l.from + from, to: Math.min(l.to, l.from + to), severity: e.severity, message: e.message };
    });
    this.view.dispatch(setDiagnostics(this.view.state, diagnostics));
  }

  // Puts the cursor at a line (and column) and shows it.
  goTo(line, col = 1) {
    const at = this.position(line, col);
    this.view.dispatch({ selection: EditorSelection.cursor(at), scrollIntoView: true });
    this.view.focus();
  }
}
