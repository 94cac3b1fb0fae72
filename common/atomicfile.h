// Replacing a file all at once: a reader finds either the old file or the whole new one.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vlt {

// Writes a file through a temporary file in the same directory, which takes
// the file's place only once it is complete and closed without error. For a
// symbolic link the temporary file lies beside the link's final target,
// which is replaced, so the link survives. The new file keeps the permission
// bits of the file it replaces. A name that is not a regular file (a
// terminal, /dev/null, a pipe) is written in place and never removed; a
// FIFO only when a process reads it already, since a writer would wait
// for one for ever (open fails, "No process reads the FIFO"). On
// every failure the temporary file is removed and the old file stays as it
// was. Once remove_temporaries_on_signal (common/tempguard.h) is called, a
// signal that ends the program removes the temporary file too. The bytes
// are not forced onto the disk: a crash of the whole system may lose a file
// replaced just before it.
class atomic_file {
 public:
  atomic_file() = default;
  ~atomic_file();  // an uncommitted file is discarded
  atomic_file(const atomic_file&) = delete;
  atomic_file& operator=(const atomic_file&) = delete;

  // Prepares to replace the named file; false when that is not possible
  // (no such directory, no permission, a directory of that name).
  bool open(const std::string& name);

  // Appends bytes; false after any failure, which commit then reports too.
  bool write(std::string_view bytes);

  // Puts the complete file in place; false, with the old file kept, when
  // anything failed since open.
  bool commit();

  // Gives up: removes the temporary file, leaving the old file as it was.
  void discard();

  // The system's error number of the first failure, 0 while there is none.
  int error() const { return err; }

  // The system's description of that failure.
  std::string problem() const;

 private:
  int fd = -1;
  bool inplace = false;   // a device or pipe, written directly
  bool fifo = false;      // that is a FIFO
  std::string target;     // the file that is replaced
  std::string temp;       // the temporary file, empty once renamed or removed
  int held = -1;          // its place in the signal guard, or -1
  int err = 0;

  void fail(int e);
};

// The file that a write through name replaces: name with its symbolic
// links followed, as far as they lead (name itself after too many links).
std::string replaced_file(const std::string& name);

// What identifies the file a write through a name would replace: its
// device and inode when it exists, else its normalised absolute path.
struct file_identity {
  bool exists = false;
  bool chardevice = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};
file_identity identify(const std::string& name);

// Whether writing a and b would replace the same file; a character device
// (such as /dev/null) may receive any number of outputs.
bool same_file(const file_identity& a, const file_identity& b);

// Writes bytes as the whole contents of the named file, as atomic_file does.
// On failure *problem, when given, receives the system's reason.
bool write_file_atomically(const std::string& name, std::string_view bytes, std::string* problem);

}  // namespace vlt
