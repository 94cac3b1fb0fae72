// Instruction names, listing texts, the translation into object codes and the trace line.
#include "common/opcodes.h"

#include "common/decimal.h"

namespace vlt {

namespace {

// Numbers the list skips, such as 16 and 17, keep the null pointer they are initialised with, and
// objcode_name hands that back as its sign for "no instruction". The constructor is constexpr, so
// trace_names below can read the finished table while compiling.
struct objcode_names {
  const char* name[maxobjcode + 1] = {};
  constexpr objcode_names() {
#define VLT_OBJCODE_NAME(code, id, text, how, cells, effect) name[code] = text;
    VLT_OBJCODES(VLT_OBJCODE_NAME)
#undef VLT_OBJCODE_NAME
  }
};
constexpr objcode_names objnames;

struct opcode_row {
  const char* mnemonic;
  translation_shape shape;
  int32_t code;
};

// A row's position is its key: mnemonic and translate index this table directly by opcode, so a
// row out of place would give one instruction the shape and code of another.
constexpr opcode_row oprows[] = {
#define VLT_OPCODE_ROW(op, text, shape, code) {text, shape, code},
    VLT_OPCODES(VLT_OPCODE_ROW)
#undef VLT_OPCODE_ROW
};
// The row count alone would not notice two rows swapped, hence the order check that follows.
static_assert(sizeof(oprows) / sizeof(oprows[0]) == nopcodes);

// The list must be in opcode order.
constexpr bool opcode_rows_in_order() {
  int i = 0;
// Each row expands to one comparison with the running counter, so the opcodes must start at 0 and
// have no gaps: ldadr is checked against 0, ldval against 1, and so on.
#define VLT_OPCODE_CHECK(op, text, shape, code) \
  if (int(op) != i++) return false;
  VLT_OPCODES(VLT_OPCODE_CHECK)
#undef VLT_OPCODE_CHECK
  return true;
}
static_assert(opcode_rows_in_order());

// Indexed by operand type, as is typenames. The length is fixed by ntypes, so a string left out at
// the end would still compile and leave a null pointer there.
constexpr const char* suffixes[ntypes] = {
    "    ", ".i  ", ".r  ", ".b  ", ".c  ", "    ", "    ", "    ", "    ", "    ",
    "    ", "    ", ".adr", "    ", "    ", ".enm", ".bs ", "    ", "    "};

constexpr const char* typenames[ntypes] = {
    "notyp",   "integer", "real",   "boolean", "char",    "array",     "record",
    "semaphore", "channel", "monvar", "condvar", "synch",  "address",   "process",
    "entry",   "enum type", "bitset", "resource", "protq"};

constexpr const char* kindnames[nobjcts] = {
    "constant    ", "variable    ", "type id     ", "procedure   ", "function    ",
    "monproc     ", "address     ", "grdproc     ", "xgrdproc    "};

}  // namespace

const char* objcode_name(int code) {
  if (code < 0 || code > maxobjcode) return nullptr;
  return objnames.name[code];
}

// These four lookups check no range; the argument must be a real member of its enumeration.
const char* mnemonic(opcode op) { return oprows[op].mnemonic; }
const char* type_suffix(types t) { return suffixes[t]; }
const char* type_name(types t) { return typenames[t]; }
const char* kind_name(objct k) { return kindnames[k]; }

// The relational operators, in opcode order, by operand kind.
static int relational_code(opcode op, types t) {
  // The six operators stand in the same order among the compiler opcodes and in each group of
  // object codes, so one offset serves all three groups. For relle k is 3, giving 48 for integers,
  // 42 for reals and 115 for sets.
  int k = op - relequ;
  switch (t) {
    case notyp: case ints: case bools: case chars: case enums: return oc_relequ_i + k;
    case reals: return oc_relequ_r + k;
    case bitsets: return oc_relequ_bs + k;
    default: return -1;
  }
}

// The type selector of wrval and wrfrm: 1 integer, 2 boolean, 3 char, 4 real, 5 bitset.
static int write_selector(types t) {
  // The numbers must agree with the positions in wrval_names and wrfmt_names, which the trace
  // indexes with them. A result of -1 makes translate refuse the instruction.
  switch (t) {
    case notyp: case ints: case semafors: return 1;
    case bools: return 2;
    case chars: return 3;
    case reals: return 4;
    case bitsets: return 5;
    default: return -1;
  }
}

// Works out code, x and y in locals and stores them only at the end, so out is untouched when the
// result is false. An operand that no case sets goes out as 0.
bool translate(const order& o, objorder& out, const char** warning) {
  if (warning) *warning = nullptr;
  const opcode_row& row = oprows[o.op];
  int code = -1, x = 0, y = 0;
  switch (row.shape) {
    case copy_xy: code = row.code; x = o.x; y = o.y; break;
    case copy_y: code = row.code; y = o.y; break;
    case no_operands: code = row.code; break;
    case by_type:
      switch (o.op) {
        case ldcon:
          // For a real, y is passed on as an index into rtab; for every other type it is the value
          // to push.
          code = o.type == reals ? oc_ldcon_r : oc_ldcon_i;
          y = o.y;
          break;
        case readip:
          code = oc_readip;
          switch (o.type) {
            case notyp: case ints: y = 1; break;
            case reals: y = 3; break;
            case chars: y = 4; break;
            // Takes back the code set above, so that an unreadable type ends in the common failure
            // return.
            default: code = -1;
          }
          break;
        case wrval:
        case wrfrm:
          y = write_selector(o.type);
          code = y < 0 ? -1 : (o.op == wrval ? oc_wrval : oc_wrfmt);
          break;
        // Shares its object code with wrstr. That one is copied with y only and so has x = 0; the
        // 1 here is what tells the two forms apart.
        case wrsfm: code = oc_wrstr; x = 1; y = o.y; break;
        case wrbas: code = oc_wrbas; y = o.type == ints ? 1 : 5; break;
        case negate:
          x = o.x;
          y = o.y;
          code = o.type == ints ? oc_negate_i : o.type == reals ? oc_negate_r : -1;
          break;
        case relequ: case relneq: case rellt: case relle: case relgt: case relge:
          code = relational_code(o.op, o.type);
          break;
        case orop: code = o.type == bools ? oc_orop_b : oc_orop_bs; break;
        case andop: code = o.type == bools ? oc_and_b : oc_andop_bs; break;
        case add: code = o.type == ints ? oc_add_i : oc_add_r; break;
        case sub:
          code = o.type == ints ? oc_sub_i : o.type == reals ? oc_sub_r : oc_sub_bs;
          break;
        case mul: code = o.type == ints ? oc_mul_i : oc_mul_r; break;
        case divop: code = o.type == ints ? oc_divop_i : oc_divop_r; break;
        case chanwr:
          code = oc_chanwr;
          // notyp is tested separately so that it gets 1 even if simpletypes contains it.
          x = simpletypes.has(o.type) && o.type != notyp ? 0 : 1;
          y = o.y;
          break;
        case prtex: code = oc_prtex; x = o.x; break;
        case pref:
          code = oc_pref;
          // The instruction still translates, to a code that does nothing; the warning does not
          // make the result false.
          if (warning) *warning = "w - priorities not implemented";
          break;
        case selec1:
          code = oc_ldcon_i;
          // No object code of its own: it becomes a constant push, of -1 when x is 0 and of y when
          // x is 3 to 5. The trace recognises the first form by its -1.
          if (o.x == 0) y = -1;
          else if (o.x >= 3 && o.x <= 5) y = o.y;
          else code = -1;
          break;
        default:  // rdkey, keyprsd: never instructions
          code = -1;
      }
      break;
  }
  if (code < 0) return false;
  out.op = code;
  out.x = int8_t(x);
  out.y = int16_t(y);
  return true;
}

// ---- the trace line ----
//
// "[" pc in 4 "]  " name in 10, x in 5, y in 5, or "[" pc in 4 "]  " and a
// message; every number right-justified in its width, or in full when wider.
// The interpreter writes one per instruction, so the line is put together
// by hand from padded names made once.

namespace {

// A trace name right-justified in its 10 characters (a longer one would
// not compile: the tables below are made while compiling).
struct name_field {
  char text[10] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  bool present = false;
  constexpr name_field() = default;
  constexpr explicit name_field(const char* name) : present(true) {
    int n = 0;
    while (name[n]) n++;
    for (int i = 0; i < n; i++) text[10 - n + i] = name[i];
  }
};

struct trace_names {
  // Gaps in the numbering keep present false, which sends them to the "Don't know how to decode"
  // text.
  name_field plain[maxobjcode + 1];  // the name of each code, or none
  constexpr trace_names() {
    for (int c = 0; c <= maxobjcode; c++)
      if (objnames.name[c]) plain[c] = name_field(objnames.name[c]);
  }
};
constexpr trace_names tnames;

// The forms whose name depends on an operand, by that operand.
constexpr name_field selec1_name("selec1");
// Indexed by the y that translate gives readip: 1, 3 or 4. The empty entries 0 and 2 lead to the
// error message.
constexpr name_field readip_names[5] = {name_field(), name_field("readip.i"), name_field(),
                                        name_field("readip.r"), name_field("readip.c")};
constexpr name_field wrstr_names[2] = {name_field("wrstr"), name_field("wrsfm")};
constexpr name_field wrval_names[6] = {name_field(), name_field("wrval.i"), name_field("wrval.b"),
                                       name_field("wrval.c"), name_field("wrval.r"), name_field("wrval.bs")};
constexpr name_field wrfmt_names[6] = {name_field(), name_field("wrfmt.i"), name_field("wrfmt.b"),
                                       name_field("wrfmt.c"), name_field("wrfmt.r"), name_field("wrfmt.bs")};
constexpr name_field chanwr_names[2] = {name_field("chanwr"), name_field("chanwr.sp")};
constexpr name_field wrbas_i_name("wrbas.i");
constexpr name_field wrbas_name("wrbas");

}  // namespace

// Picks a name, else a message, else the general text, then writes the line without a terminating
// zero; the caller must use the returned length. For pc 12, ldval, x 1, y 5 that is 8 + 10 + 5 + 5
// + 1 = 29 characters.
size_t format_trace_line(char* line, int pc, int op, int x, int y) {
  const name_field* name = nullptr;
  const char* message = nullptr;
  switch (op) {
    case oc_ldcon_i: name = y == -1 ? &selec1_name : &tnames.plain[op]; break;
    case oc_readip:
      // The range test must come first, since y is an operand of the instruction and would
      // otherwise index outside the table.
      if (y >= 0 && y <= 4 && readip_names[y].present) name = &readip_names[y];
      else message = "Invalid type in readip";
      break;
    case oc_wrstr:
      if (x == 0 || x == 1) name = &wrstr_names[x];
      else message = "Invalid type in write";
      break;
    case oc_wrval:
    case oc_wrfmt:
      if (y >= 1 && y <= 5) name = op == oc_wrval ? &wrval_names[y] : &wrfmt_names[y];
      else message = "Invalid type in  wrval";
      break;
    case oc_chanwr:
      if (x == 0 || x == 1) name = &chanwr_names[x];
      else message = "Invalid type in chanwr";
      break;
    case oc_wrbas:
      if (y == 1 || y == 5) name = y == 1 ? &wrbas_i_name : &wrbas_name;
      else message = "Invalid type in wrbas";
      break;
    default:
      if (op >= 0 && op <= maxobjcode && tnames.plain[op].present) name = &tnames.plain[op];
  }
  char* p = line;
  *p++ = '[';
  p = put_field<4>(p, pc);
  p = put_text(p, "]  ");
  if (name) {
    for (char c : name->text) *p++ = c;
    p = put_field<5>(p, x);
    p = put_field<5>(p, y);
  } else if (message) {
    p = put_text(p, message);
  } else {
    p = put_text(p, "Don't know how to decode opcode: ");
    p = put_decimal(p, op, 0);
  }
  *p++ = '\n';
  return size_t(p - line);
}

std::string trace_line(int pc, int op, int x, int y) {
  // The longest case is an unknown code with 11-character numbers: 1 + 11 + 3 + 33 + 11 + 1 = 60
  // characters, within the 64 of the buffer. A longer message text must keep to that limit.
  char line[trace_line_max];
  return std::string(line, format_trace_line(line, pc, op, x, y));
}

}  // namespace vlt
