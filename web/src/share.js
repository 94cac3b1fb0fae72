// The program between visits and in links: the browser's storage keeps the
// program and its input; a share link carries both in the address,
// compressed, after "#", so that they never reach a server.

import LZString from 'lz-string';

const programKey = 'veltra.program';
const inputKey = 'veltra.input';

export function saved() {
  try {
    return { program: localStorage.getItem(programKey), input: localStorage.getItem(inputKey) ?? '' };
  } catch {
    return { program: null, input: '' };
  }
}

// Keeps the program and input; false when the browser refuses (no room,
// storage turned off).
export function save(program, input) {
  try {
    localStorage.setItem(programKey, program);
    localStorage.setItem(inputKey, input);
    return true;
  } catch {
    return false;
  }
}

// FNV-1a over the UTF-16 code units of a text, in hexadecimal: a link
// whose program or input is not exactly what was shared is told apart.
function check(text) {
  let h = 0x811c9dc5;
  for (let k = 0; k < text.length; k++) h = Math.imul(h ^ text.charCodeAt(k), 0x01000193) >>> 0;
  return h.toString(16);
}

// The longest address a browser opens (Chromium's limit; a longer one it
// refuses to load).
export const longestLink = 2 * 1024 * 1024;

// The link to this page with the program and its input in it.
export function shareLink(program, input) {
  const fields = new URLSearchParams();
  fields.set('check', check(`${program}\u0000${input}`));
  fields.set('program', LZString.compressToEncodedURIComponent(program));
  if (input !== '') fields.set('input', LZString.compressToEncodedURIComponent(input));
  const url = new URL(location.href);
  url.hash = fields.toString();
  return url.href;
}

// What a share link in the address carries: null when the address has
// none, {program, input} when it reads well, {error} when it does not.
export function fromLink(hash) {
  if (!hash || hash.length < 2) return null;
  const fields = new URLSearchParams(hash.slice(1));
  if (!fields.has('program')) return null;
  const decode = (v) => {
    if (v === null) return '';
    const s = LZString.decompressFromEncodedURIComponent(v);
    if (s === null || (s === '' && v !== '')) throw new Error('damaged');
    return s;
  };
  try {
    const program = decode(fields.get('program'));
    const input = decode(fields.get('input'));
    if (fields.get('check') !== check(`${program}\u0000${input}`)) throw new Error('damaged');
    return { program, input };
  } catch {
    return { error: 'The program in this link cannot be read: the link is incomplete or damaged.' };
  }
}
