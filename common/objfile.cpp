// Writing and reading object files: little-endian int16 fields, fixed record images.
#include "common/objfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/atomicfile.h"
#include "common/opcodes.h"

namespace vlt {

namespace {

// The largest image the compiler can produce; anything longer is not ours.
constexpr size_t max_image = 3 + 2 + 6 * cmax + 1 + 255 + 1 + 255 + 2 + 51 * (tmax + 1) + 2 +
                             20 * amax + 2 + 9 * bmax + 8 * rmax + 2 + (smax + 1) + 2;

// ---- writing ----

struct image_writer {
  // The vector grows with each call, so the order of the calls is the file's layout; a change of
  // order here needs the same change in the reader.
  std::vector<uint8_t>& out;
  void byte(unsigned v) { out.push_back(uint8_t(v)); }
  // Only the low 16 bits are stored, low byte first: 300 (0x012C) gives 2C 01 and -2 gives FE FF.
  // A value outside the int16 range loses its upper bits without notice.
  void int16(int v) {
    byte(unsigned(v) & 0xff);
    byte((unsigned(v) >> 8) & 0xff);
  }
  void int32(long v) {
    for (int i = 0; i < 4; i++) byte((unsigned long)(v) >> (8 * i));
  }
  // The bit pattern is copied rather than the number converted, so a constant comes back exactly
  // as it was.
  void real(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; i++) byte(unsigned(bits >> (8 * i)));
  }
  // The length takes one byte, so len must be at most 255, or the reader would lose its place
  // among the characters.
  void name(const char* s, size_t len) {
    byte(unsigned(len));
    for (size_t i = 0; i < len; i++) byte(uint8_t(s[i]));
  }
};

// All alng characters are written whatever the name's length, so each record has the same size: 1
// + 32 + 2 + 4 + 4 + 2 + 1 + 1 + 2 + 2 = 51 bytes, the 51 counted in max_image. A new field must
// be added there and in read_tabrec too.
void write_tabrec(image_writer& w, const tabrec& r) {
  w.byte(r.name.len);
  for (int i = 0; i < alng; i++) w.byte(uint8_t(r.name.ch[i]));
  w.int16(r.link);
  w.int32(r.object);
  w.int32(r.type);
  w.int16(r.ref);
  w.byte(r.normal ? 1 : 0);
  w.byte(r.lvl);
  w.int16(r.adr);
  w.int16(r.aux);
}

// Two int32 and six int16 fields make the 20 bytes per array counted in max_image.
void write_atabrec(image_writer& w, const atabrec& a) {
  w.int32(a.indextype);
  w.int32(a.elemtype);
  w.int16(a.indexref);
  w.int16(a.elemref);
  w.int16(a.low);
  w.int16(a.high);
  w.int16(a.elemsize);
  w.int16(a.size);
}

void write_btabrec(image_writer& w, const btabrec& b) {
  w.int16(b.lastid);
  w.int16(b.lastparam);
  w.int16(b.paramsize);
  w.int16(b.varsize);
  w.byte(b.owner);
}

// ---- reading ----

// Reads fields from an image; the first failure is kept and later reads
// return zeros, so a decoder can check once per section.
struct image_reader {
  const std::vector<uint8_t>& in;
  // Never passes in.size(): it advances only after need has found enough bytes.
  size_t pos = 0;
  std::string problem;

  bool ok() const { return problem.empty(); }
  void fail(const std::string& what) {
    if (problem.empty()) problem = what;
  }
  bool need(size_t n, const char* section) {
    if (!ok()) return false;
    // Compares what is left rather than pos + n, which could wrap round for a huge n; the
    // subtraction cannot, since pos is at most the size.
    if (in.size() - pos < n) {
      fail(std::string("the file ends early, in ") + section);
      return false;
    }
    return true;
  }
  unsigned byte(const char* section) {
    if (!need(1, section)) return 0;
    return in[pos++];
  }
  int int16(const char* section) {
    if (!need(2, section)) return 0;
    unsigned v = in[pos] | unsigned(in[pos + 1]) << 8;
    pos += 2;
    // The step through uint16_t and int16_t restores the sign: FE FF gives 0xFFFE, which becomes
    // -2.
    return int16_t(uint16_t(v));
  }
  long int32(const char* section) {
    if (!need(4, section)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(in[pos + i]) << (8 * i);
    pos += 4;
    return int32_t(v);
  }
  double real(const char* section) {
    if (!need(8, section)) return 0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) bits |= uint64_t(in[pos + i]) << (8 * i);
    pos += 8;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
};

std::string numbered(const char* what, int i, const char* rest) {
  return std::string(what) + " " + std::to_string(i) + " " + rest;
}

// A count read from the file must lie in lo..hi.
bool count_in_range(image_reader& r, int n, int lo, int hi, const char* what) {
  // After an earlier failure n is only the zero of a failed read, which might lie in the range;
  // false here keeps the caller from decoding records with it.
  if (!r.ok()) return false;
  if (n < lo || n > hi) {
    r.fail(std::string(what) + " " + std::to_string(n) + " is outside " + std::to_string(lo) +
           ".." + std::to_string(hi));
    return false;
  }
  return true;
}

// Reads the fields in the order write_tabrec wrote them and checks them only once the whole record
// is in. Object, type, flag and level go through wider local variables, so that a bad value is
// seen before it is narrowed to its field.
void read_tabrec(image_reader& r, int i, tabrec& e) {
  const char* section = "the identifier table";
  unsigned len = r.byte(section);
  e.name.len = uint8_t(len);
  for (int k = 0; k < alng; k++) e.name.ch[k] = char(r.byte(section));
  e.link = index(r.int16(section));
  long object = r.int32(section);
  long type = r.int32(section);
  e.ref = index(r.int16(section));
  unsigned normal = r.byte(section);
  unsigned lvl = r.byte(section);
  e.adr = int16_t(r.int16(section));
  e.aux = index(r.int16(section));
  if (!r.ok()) return;
  if (len > unsigned(alng)) r.fail(numbered("identifier", i, "has a name longer than 32 characters"));
  else if (object < 0 || object >= nobjcts) r.fail(numbered("identifier", i, "has an unknown kind"));
  else if (type < 0 || type >= ntypes) r.fail(numbered("identifier", i, "has an unknown type"));
  else if (normal > 1) r.fail(numbered("identifier", i, "has an invalid normal flag"));
  else if (lvl > unsigned(lmax)) r.fail(numbered("identifier", i, "has a level above 7"));
  // These conversions run even when a check above has failed; the failure stays in r, and
  // decodeobject then drops the whole table.
  e.object = objct(object);
  e.type = types(type);
  e.normal = normal == 1;
  e.lvl = uint8_t(lvl);
}

void read_atabrec(image_reader& r, int i, atabrec& a) {
  const char* section = "the array table";
  long indextype = r.int32(section);
  long elemtype = r.int32(section);
  a.indexref = index(r.int16(section));
  a.elemref = index(r.int16(section));
  a.low = index(r.int16(section));
  a.high = index(r.int16(section));
  a.elemsize = index(r.int16(section));
  a.size = index(r.int16(section));
  if (!r.ok()) return;
  if (indextype < 0 || indextype >= ntypes || elemtype < 0 || elemtype >= ntypes)
    r.fail(numbered("array", i, "has an unknown type"));
  a.indextype = types(indextype);
  a.elemtype = types(elemtype);
}

void read_btabrec(image_reader& r, int i, btabrec& b) {
  const char* section = "the block table";
  b.lastid = index(r.int16(section));
  b.lastparam = index(r.int16(section));
  b.paramsize = index(r.int16(section));
  b.varsize = index(r.int16(section));
  unsigned owner = r.byte(section);
  // The owner is one byte, so values up to 255 can arrive and those above tmax must be refused.
  if (r.ok() && owner > unsigned(tmax)) r.fail(numbered("block", i, "has an owner above 250"));
  b.owner = uint8_t(owner);
}

}  // namespace

// Writes the sections in the order decodeobject reads them, each table after its count. The image
// is left empty when an instruction cannot be translated, so no partial image gets out.
bool encodeobject(const program_tables& t, const order* code, std::vector<uint8_t>& image,
                  std::string* warnings, std::string* problem) {
  image.clear();
  image_writer w{image};
  for (uint8_t b : version_stamp) w.byte(b);
  w.int16(t.ncode);
  for (int i = 0; i < t.ncode; i++) {
    objorder o;
    const char* warning = nullptr;
    if (!translate(code[i], o, &warning)) {
      if (problem)
        *problem = "internal error: instruction " + std::to_string(i) + " (" +
                   mnemonic(code[i].op) + type_suffix(code[i].type) + ") has no object code";
      image.clear();
      return false;
    }
    // Warnings are added as they come, so some may be there although a later instruction fails;
    // writeobject collects them in a string of its own for that reason.
    if (warning && warnings) *warnings += std::string(warning) + "\n";
    w.int16(o.op);
    w.int16(o.x);
    w.int16(o.y);
  }
  // A source name longer than srcnamemax is cut, not refused, since the reader rejects a longer
  // one.
  w.name(t.srcname.data(), t.srcname.size() < size_t(srcnamemax) ? t.srcname.size() : srcnamemax);
  w.name(t.progname.ch, t.progname.len);
  w.int16(t.ntab);
  // ntab is the last index, not a count, and entry 0 is written too: ntab = 5 gives six records.
  // The array and block tables below start at 1, so there the number is both.
  for (int i = 0; i <= t.ntab; i++) write_tabrec(w, t.tab[i]);
  w.int16(t.natab);
  for (int i = 1; i <= t.natab; i++) write_atabrec(w, t.atab[i]);
  w.int16(t.nbtab);
  for (int i = 1; i <= t.nbtab; i++) write_btabrec(w, t.btab[i]);
  // The table of reals has no count before it: all rmax entries are written, used or not, and the
  // reader expects as many.
  for (int i = 1; i <= rmax; i++) w.real(t.rtab[i]);
  w.int16(t.nstab);
  for (int i = 0; i < t.nstab; i++) w.byte(uint8_t(t.stab[i]));
  w.int16(t.mainidx);
  return true;
}

write_result writeobject(const std::string& name, const program_tables& t, const order* code,
                         std::string* warnings, std::string* problem, std::string* bytes) {
  std::vector<uint8_t> image;
  std::string said;  // the warnings, shown only once the file could be created
  // Translation comes before the file is opened, so a program without object code leaves an
  // existing file as it was.
  if (!encodeobject(t, code, image, &said, problem)) return untranslatable;
  atomic_file f;
  if (!f.open(name)) {
    if (problem) *problem = f.problem();
    return cannot_create;
  }
  if (warnings) *warnings += said;
  const std::string_view written_bytes(reinterpret_cast<const char*>(image.data()), image.size());
  // A failed write skips commit; the destructor of f then discards the temporary file.
  if (!f.write(written_bytes) || !f.commit()) {
    if (problem) *problem = f.problem();
    return write_failed;
  }
  if (bytes) *bytes = written_bytes;
  return written;
}

// The outcome is settled in steps: fewer than three bytes are damaged, another stamp is
// wrong_version, and only then is the rest decoded. The tables and code of the caller change only
// when the result is loaded.
read_result decodeobject(const std::vector<uint8_t>& image, program_tables& t, objorder* code,
                         std::string* versionline, std::string* problem) {
  image_reader r{image, 0, {}};
  uint8_t stamp[3];
  for (auto& b : stamp) b = uint8_t(r.byte("the version stamp"));
  if (!r.ok()) {
    if (problem) *problem = r.problem;
    return damaged;
  }
  // Set before the stamp is compared, so the caller can show the version of a file that is refused
  // for it.
  if (versionline)
    *versionline = "Compiler version: " + std::to_string(stamp[0]) + "." + std::to_string(stamp[1]) +
                   "." + std::to_string(stamp[2]) + "\n";
  if (std::memcmp(stamp, version_stamp, 3) != 0) return wrong_version;

  // Decode into fresh tables so that a damaged file changes nothing.
  auto nt = std::make_unique<program_tables>();
  auto nc = std::make_unique<objorder[]>(cmax + 1);

  nt->ncode = r.int16("the instruction count");
  if (count_in_range(r, nt->ncode, 0, cmax, "the instruction count")) {
    for (int i = 0; i < nt->ncode && r.ok(); i++) {
      nc[i].op = uint16_t(r.int16("the code"));
      // The operand takes 16 bits in the file but 8 in memory; the low byte is kept and read as
      // signed, so FF FF gives 255 and then -1.
      nc[i].x = int8_t(r.int16("the code") & 0xff);
      nc[i].y = int16_t(r.int16("the code"));
    }
  }
  unsigned srclen = r.byte("the source name");
  // The length byte can say up to 255. Failing here also makes the need below return false, so the
  // name is not copied.
  if (r.ok() && srclen > unsigned(srcnamemax))
    r.fail("the source name is longer than 200 characters");
  if (r.need(srclen, "the source name")) {
    nt->srcname.assign(reinterpret_cast<const char*>(&image[r.pos]), srclen);
    r.pos += srclen;
  }
  unsigned proglen = r.byte("the program name");
  if (r.ok() && proglen > unsigned(srcnamemax))
    r.fail("the program name is longer than 200 characters");
  if (r.need(proglen, "the program name")) {
    nt->progname = make_alfa(std::string_view(reinterpret_cast<const char*>(&image[r.pos]), proglen));
    r.pos += proglen;
  }
  nt->ntab = r.int16("the identifier count");
  if (count_in_range(r, nt->ntab, 0, tmax, "the last identifier index"))
    for (int i = 0; i <= nt->ntab && r.ok(); i++) read_tabrec(r, i, nt->tab[i]);
  nt->natab = r.int16("the array count");
  if (count_in_range(r, nt->natab, 0, amax, "the array count"))
    for (int i = 1; i <= nt->natab && r.ok(); i++) read_atabrec(r, i, nt->atab[i]);
  nt->nbtab = r.int16("the block count");
  if (count_in_range(r, nt->nbtab, 0, bmax, "the block count"))
    for (int i = 1; i <= nt->nbtab && r.ok(); i++) read_btabrec(r, i, nt->btab[i]);
  for (int i = 1; i <= rmax && r.ok(); i++) nt->rtab[i] = r.real("the real constants");
  nt->nstab = r.int16("the string count");
  // The range check must come first: a negative count turned into size_t would be a huge number.
  if (count_in_range(r, nt->nstab, 0, smax + 1, "the string length") &&
      r.need(size_t(nt->nstab), "the strings")) {
    std::memcpy(nt->stab, &image[r.pos], size_t(nt->nstab));
    r.pos += size_t(nt->nstab);
  }
  nt->mainidx = r.int16("the main program index");
  // The index is checked against the ntab just read, not tmax, so it names an entry that the file
  // holds. The last section must also end exactly at the end of the image.
  if (count_in_range(r, nt->mainidx, 0, nt->ntab, "the main program index") && r.pos != image.size())
    r.fail("there is unexpected data after the end");
  if (!r.ok()) {
    if (problem) *problem = r.problem;
    return damaged;
  }
  t = *nt;
  // Copies all cmax + 1 elements, not just ncode, so the caller's array must have that many; those
  // after the program overwrite what an earlier load left.
  std::copy(nc.get(), nc.get() + cmax + 1, code);
  return loaded;
}

read_result readobject(const std::string& name, program_tables& t, objorder* code,
                       std::string* versionline, std::string* problem, std::string* bytes) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    if (problem) *problem = std::strerror(errno);
    return cannot_open;
  }
  // One byte more than the largest image, so that a single read tells a file of just that size
  // from a longer one.
  std::vector<uint8_t> image(max_image + 1);
  size_t n = std::fread(image.data(), 1, image.size(), f);
  // Saved at once, since the calls that follow may change errno before the message is made.
  const int err = errno;
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {  // a directory, or a read error: unreadable
    if (problem) *problem = std::strerror(err);
    return cannot_open;
  }
  image.resize(n);
  if (n > max_image) {
    // Decode the stamp only, so that the version line is still printed.
    image.resize(3);
    // With three bytes this cannot end in loaded: a matching stamp is followed by a failed read of
    // the instruction count. That message would mislead, so the one about the length replaces it,
    // while wrong_version is passed on.
    read_result res = decodeobject(image, t, code, versionline, problem);
    if (res != wrong_version && problem) *problem = "the file is too long to be an object file";
    return res == wrong_version ? wrong_version : damaged;
  }
  read_result res = decodeobject(image, t, code, versionline, problem);
  // The caller gets the exact contents of the file, and only for one that was loaded; otherwise
  // *bytes is left alone.
  if (res == loaded && bytes) bytes->assign(reinterpret_cast<const char*>(image.data()), image.size());
  return res;
}

}  // namespace vlt
