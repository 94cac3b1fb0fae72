// Replacing a file all at once: a reader finds either the old file or the whole new one.
#include "common/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/tempguard.h"

namespace vlt {

namespace {

constexpr int maxlinks = 40;       // symbolic links followed before giving up, as the system does
constexpr size_t maxbase = 200;    // characters of the final name kept in the temporary name

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string last_component(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that name finally refers to, following symbolic links, dangling
// ones too (their target is then created). False, with e set, when there
// are too many links.
bool follow_links(const std::string& name, std::string& path, int& e) {
  path = name;
  for (int n = 0; n < maxlinks; n++) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char buf[4096];
    ssize_t len = readlink(path.c_str(), buf, sizeof buf);
    if (len < 0) return true;  // opening the file reports why
    if (size_t(len) == sizeof buf) {
      e = ENAMETOOLONG;
      return false;
    }
    std::string to(buf, size_t(len));
    path = to[0] == '/' ? to : directory_of(path) + "/" + to;
  }
  e = ELOOP;
  return false;
}

// A name part that no other writer of the same file is likely to choose.
std::string unique_suffix(const void* self, int attempt) {
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  unsigned long long mix = (unsigned long long)now ^ ((unsigned long long)(uintptr_t)self << 17) ^
                           ((unsigned long long)getpid() << 40) ^ (unsigned long long)attempt * 0x9e3779b97f4a7c15ull;
  char text[40];
  std::snprintf(text, sizeof text, "%llx", mix);
  return text;
}

}  // namespace

atomic_file::~atomic_file() { discard(); }

void atomic_file::fail(int e) {
  if (err == 0) err = e != 0 ? e : EIO;
}

std::string atomic_file::problem() const {
  if (err == ENXIO && fifo) return "No process reads the FIFO";
  return err == 0 ? std::string() : std::strerror(err);
}

bool atomic_file::open(const std::string& name) {
  discard();
  err = 0;
  inplace = fifo = false;
  int e = 0;
  if (name.empty()) {
    fail(ENOENT);
    return false;
  }
  struct stat st;
  bool exists = stat(name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe is written in place; a directory refuses to open.
    // It is opened by the name given, which the system follows: the links
    // of /dev/stdout and /dev/fd/N to a pipe lead nowhere read as text.
    // A FIFO opens only when a process reads it already: opening it would
    // otherwise wait for a reader for ever.
    target = name;
    inplace = true;
    fifo = S_ISFIFO(st.st_mode);
    fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
    if (fd < 0) fail(errno);
    if (fd >= 0 && fifo) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd >= 0;
  }
  if (!follow_links(name, target, e)) {
    fail(e);
    return false;
  }
  exists = stat(target.c_str(), &st) == 0;
  // A file the user may not write stays protected, though its directory
  // would allow replacing it.
  if (exists && access(target.c_str(), W_OK) != 0) {
    fail(errno);
    return false;
  }
  const std::string dir = directory_of(target);
  const std::string base = last_component(target).substr(0, maxbase);
  {
    signals_held hold;  // no signal between the file's creation and its hold
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
      temp = dir + "/." + base + "." + unique_suffix(this, attempt) + ".tmp";
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      fail(errno);
      temp.clear();
      return false;
    }
    held = hold_temporary(temp.c_str());
  }
  if (exists) fchmod(fd, st.st_mode & 0777);
  return true;
}

bool atomic_file::write(std::string_view bytes) {
  if (fd < 0) fail(EBADF);
  if (err != 0) return false;
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool atomic_file::commit() {
  if (fd < 0) {
    fail(EBADF);
    discard();
    return false;
  }
  // No fsync before the rename: every reader sees the whole new file or the
  // old one either way, since the rename takes place only after the last
  // write; forcing the bytes onto the disk would only make them outlast a
  // crash of the whole system, which these files, made again by the next
  // run, do not need, and cost more than a small compilation.
  if (::close(fd) != 0) fail(errno);
  fd = -1;
  if (err == 0 && !inplace && std::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  if (err != 0) {
    discard();
    return false;
  }
  release_temporary(held);
  held = -1;
  temp.clear();
  return true;
}

void atomic_file::discard() {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  if (!temp.empty()) {
    ::unlink(temp.c_str());
    release_temporary(held);
    held = -1;
    temp.clear();
  }
}

std::string replaced_file(const std::string& name) {
  std::string path;
  int e = 0;
  return follow_links(name, path, e) ? path : name;
}

bool write_file_atomically(const std::string& name, std::string_view bytes, std::string* problem) {
  atomic_file f;
  bool ok = f.open(name) && f.write(bytes) && f.commit();
  if (!ok && problem) *problem = f.problem();
  return ok;
}

file_identity identify(const std::string& name) {
  file_identity id;
  const std::string target = replaced_file(name);
  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    id.exists = true;
    id.chardevice = S_ISCHR(st.st_mode);
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  } else {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(target, ec);
    id.path = std::filesystem::weakly_canonical(p, ec).lexically_normal().string();
    if (ec) id.path = p.lexically_normal().string();
  }
  return id;
}

bool same_file(const file_identity& a, const file_identity& b) {
  if (a.chardevice || b.chardevice || a.exists != b.exists) return false;
  return a.exists ? a.dev == b.dev && a.ino == b.ino : a.path == b.path;
}

}  // namespace vlt
