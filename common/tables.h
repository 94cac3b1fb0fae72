// Program tables shared by the compiler and the interpreter: types and constants only.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vlt {

// ---- capacities ----

constexpr int tmax = 250;     // last tab index
constexpr int bmax = 50;      // btab entries 1..bmax
constexpr int amax = 20;      // atab entries 1..amax
constexpr int smax = 3000;    // stab characters 0..smax-1 are usable
constexpr int rmax = 100;     // rtab entries 1..rmax; only rmax-1 are ever filled
constexpr int imax = 10;      // intab entries 1..imax
constexpr int cmax = 4000;    // code indices 0..cmax; emitting at cmax is an overflow
constexpr int lmax = 7;       // static levels 0..lmax
constexpr int chanmax = 30;   // channel types per program
constexpr int selmax = 50;    // alternatives of one select statement
constexpr int expmax = 15;    // names in one export list
constexpr int enummax = 20;   // enumeration types per program
constexpr int csmax = 50;     // labels of one case statement
constexpr int monmax = 20;    // monitors and resources with an initialisation body
constexpr int alng = 32;      // significant characters of an identifier
constexpr int srcnamemax = 200;  // characters of the source name kept in the object file

// ---- a small set over an enumeration ----

template <typename E, int N>
struct enumset {
  static_assert(N <= 128);
  uint64_t w[2] = {0, 0};

  constexpr enumset() = default;
  constexpr enumset(std::initializer_list<E> elems) {
    for (E e : elems) add(e);
  }
  constexpr void add(E e) { w[int(e) >> 6] |= uint64_t(1) << (int(e) & 63); }
  constexpr void remove(E e) { w[int(e) >> 6] &= ~(uint64_t(1) << (int(e) & 63)); }
  constexpr bool has(E e) const {
    int i = int(e);
    return i >= 0 && i < N && ((w[i >> 6] >> (i & 63)) & 1) != 0;
  }
  constexpr bool empty() const { return w[0] == 0 && w[1] == 0; }
  friend constexpr enumset operator+(enumset a, const enumset& b) {
    a.w[0] |= b.w[0];
    a.w[1] |= b.w[1];
    return a;
  }
  friend constexpr enumset operator-(enumset a, const enumset& b) {
    a.w[0] &= ~b.w[0];
    a.w[1] &= ~b.w[1];
    return a;
  }
  friend constexpr bool operator==(const enumset& a, const enumset& b) {
    return a.w[0] == b.w[0] && a.w[1] == b.w[1];
  }
};

// ---- enumerations (the ordinals are part of the object file) ----

enum types : uint8_t {
  notyp, ints, reals, bools, chars, arrays, records, semafors, channels, monvars,
  condvars, synchros, adrs, procs, entrys, enums, bitsets, protvars, protq
};
constexpr int ntypes = 19;

enum objct : uint8_t {
  konstant, variable, type1, prozedure, funktion, monproc, address, grdproc, xgrdproc
};
constexpr int nobjcts = 9;

// The compiler's operations; the listing mnemonics and the translation into
// object codes are in opcodes.h, derived from the same list.
enum opcode : uint8_t {
  ldadr, ldval, ldind, updis, cobeg, coend, wait, signal, stfun, ixrec,
  jmp, jmpiz, for1up, for2up, mrkstk, callsub, ixary, ldblk, cpblk, ldcon,
  ifloat, readip, wrstr, wrval, stop, retproc, retfun, repadr, notop, negate,
  store, relequ, relneq, rellt, relle, relgt, relge, orop, add, sub,
  andop, mul, divop, modop, rdlin, wrlin, selec0, chanwr, chanrd, delay,
  resum, enmon, exmon, mexec, mretn, lobnd, hibnd, pref, sleap, procv,
  ecall, acpt1, acpt2, rep1c, rep2c, btest, enmap, wrfrm, w2frm, wrsfm,
  wrbas, power2, slabl, blokk, param, case1, case2, selec1, sinit, prtex,
  prtjmp, prtsel, prtslp, prtcnd, gtoxy, clscr, txtcol, txtbg, rdkey, keyprsd,
  maxst
};
constexpr int nopcodes = 91;
static_assert(maxst == nopcodes - 1);

using typset = enumset<types, ntypes>;

constexpr typset stdtypes{notyp, ints, reals, bools, chars};
constexpr typset simpletypes = stdtypes + typset{enums, bitsets};

using index = int16_t;  // a table index, -32767..32767

// An identifier: a length byte and 32 character bytes; bytes past the length
// carry no meaning but are kept zero so that images are reproducible.
struct alfa {
  uint8_t len = 0;
  char ch[alng] = {};

  std::string_view view() const { return std::string_view(ch, len); }
  std::string str() const { return std::string(ch, len); }
  friend bool operator==(const alfa& a, const alfa& b) {
    return a.len == b.len && std::memcmp(a.ch, b.ch, a.len) == 0;
  }
};

inline alfa make_alfa(std::string_view s) {
  alfa a;
  a.len = uint8_t(s.size() < size_t(alng) ? s.size() : size_t(alng));
  std::memcpy(a.ch, s.data(), a.len);
  return a;
}

// ---- records ----

struct tabrec {
  alfa name;
  index link = 0;
  objct object = konstant;
  types type = notyp;
  index ref = 0;
  bool normal = false;
  uint8_t lvl = 0;   // 0..lmax
  int16_t adr = 0;
  index aux = 0;
};

struct atabrec {
  types indextype = notyp;
  types elemtype = notyp;
  index indexref = 0;
  index elemref = 0;
  index low = 0;
  index high = 0;
  index elemsize = 0;
  index size = 0;
};

struct btabrec {
  index lastid = 0;
  index lastparam = 0;
  index paramsize = 0;
  index varsize = 0;
  uint8_t owner = 0;  // 0..tmax
};

struct intabrec {
  types type = notyp;
  uint8_t lvl = 0;
  int16_t ref = 0;
  int16_t mapadr = 0;
  int16_t adr = 0;
  int16_t tabindex = 0;
};

// One compiler instruction.
struct order {
  opcode op = ldadr;
  int8_t x = 0;       // -7..7: a level, or a small flag or selector
  int16_t y = 0;
  types type = notyp;
  int16_t line = 0;   // source line; listing only
};

// One interpreter instruction: object code and operands.
struct objorder {
  int32_t op = 0;
  int8_t x = 0;
  int16_t y = 0;
};

// Every table that travels in the object file, with its counters.
struct program_tables {
  tabrec tab[tmax + 1];
  atabrec atab[amax + 1];        // index 0 unused
  btabrec btab[bmax + 1];        // index 0 unused
  char stab[smax + 1] = {};
  double rtab[rmax + 1] = {};    // index 0 unused
  intabrec intab[imax + 1];      // index 0 unused; compiler only
  int ntab = -1;
  int natab = 0;
  int nbtab = 1;
  int nstab = 0;
  int nreal = 0;
  int nintab = 0;
  int ncode = 0;
  int mainidx = 0;
  std::string srcname;           // source file name, as given to the compiler
  alfa progname;                 // the identifier after the program heading
};

}  // namespace vlt
