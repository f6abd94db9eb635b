// Every byte of file traffic the tool does: inputs are read whole, the one
// output is written whole, last.
#ifndef TARVEX_CLI_FILE_IO_H_
#define TARVEX_CLI_FILE_IO_H_

#include <cstddef>
#include <utility>

#include "tarvex/edit_script.h"

namespace tarvex {

// The whole contents of one input. A large regular file is mapped read-only
// (no copy: its pages are the system's file cache), anything else is read
// into memory. Move-only; a mapping ends with the object.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(ByteString bytes) : owned_(std::move(bytes)) {}
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&&) = delete;
  ~FileBytes();

  ByteView view() const {
    return mapped_ != nullptr ? ByteView(mapped_, mappedSize_) : owned_;
  }
  operator ByteView() const { return view(); }

 private:
  friend FileBytes readWholeFile(const char* path);
  FileBytes(const char* mapped, std::size_t size)
      : mapped_(mapped), mappedSize_(size) {}

  ByteString owned_;
  const char* mapped_ = nullptr;
  std::size_t mappedSize_ = 0;
};

// The whole contents of `path`. Regular files are read at their size;
// pipes, FIFOs and devices are read to their end. Does not return when the
// input cannot be opened, cannot be read in full or is 2^31 bytes or more:
// it reports the fault on standard error and ends the process with
// status 1. That includes a mapped file cut short by someone else while we
// read it.
FileBytes readWholeFile(const char* path);

// How the output may be written. Only tests change it, to reach the paths
// that file systems without unnamed temporaries take.
struct OutputOptions {
  bool unnamedTemporaries = true;
};

// Writes `bytes` to `path`, or to standard output when the path is "-".
// The path is opened by the kernel as a truncating open would open it, so
// links, their protections and permissions are the kernel's to judge.
// Our own standard output or standard error reached through /dev/stdout
// and the like is written as it stands; other files that are not regular
// are written directly. An existing regular file is replaced atomically
// when the new file can keep its owner, group, mode, ACLs and other
// extended attributes and its only name, and is otherwise rewritten in
// place after the size limit and the space have been checked, with
// interrupting signals held until it is complete. A new file appears only
// once it is complete. Failures are reported as warnings on standard
// error; the run goes on.
void writeOutput(const char* path, ByteView bytes,
                 const OutputOptions& options = {});

// Keeps descriptors 0 to 2 from being handed out to our own files when the
// caller started us with one of them closed, and remembers that standard
// output was closed so that output to "-" is reported as failed.
void guardStandardStreams();

}  // namespace tarvex

#endif  // TARVEX_CLI_FILE_IO_H_
