#include "cli/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvex {

namespace {

// Inputs are capped below 2^31 bytes: the diff text counts in signed 32 bits.
constexpr std::size_t kMaxInput = std::size_t{INT32_MAX};

bool stdoutWasClosed = false;

// Smaller files are read: mapping costs more than copying them.
constexpr std::size_t kMapAtLeast = std::size_t{1} << 20;

// A mapped file that another process truncates turns our next access into
// SIGBUS. That is the "file shrank under us" read failure, so the handler
// reports it for the file that owns the address, as a failed read would
// be; no output has been written yet, since output is always the last
// step and never refers to a mapping. Slots are plain data that the
// handler only reads.
struct Mapping {
  const char* begin = nullptr;
  std::size_t size = 0;
  const char* path = nullptr;
};
constexpr int kMappingSlots = 4;
Mapping mappings[kMappingSlots];

void writeAll(int fd, const char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void onBusError(int, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  for (const Mapping& m : mappings) {
    if (m.begin != nullptr && at >= m.begin && at < m.begin + m.size) {
      writeAll(STDERR_FILENO, "FATAL: Could not read file \"");
      writeAll(STDERR_FILENO, m.path);
      writeAll(STDERR_FILENO, "\"\n");
      ::_exit(1);
    }
  }
  // Not ours: die of the signal as we would have without a handler.
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

void rememberMapping(const char* begin, std::size_t size, const char* path) {
  static bool installed = false;
  if (!installed) {
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
    installed = true;
  }
  for (Mapping& m : mappings) {
    if (m.begin == nullptr) {
      m = {begin, size, path};
      return;
    }
  }
}

void forgetMapping(const char* begin) {
  for (Mapping& m : mappings) {
    if (m.begin == begin) m = {};
  }
}

[[noreturn]] void fatal(const char* format, const char* path) {
  std::fprintf(stderr, format, path);
  std::exit(1);
}

void warn(const char* format, const char* path) {
  std::fprintf(stderr, format, path);
}

// Reads until `want` bytes have arrived or the input ends; returns the
// number read, or -1 on a read error. Retries interrupted and short reads.
long long readFully(int fd, char* buffer, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, buffer + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

bool writeFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A file whose size is known up front: one buffer of exactly that size.
ByteString readSized(int fd, const char* path, std::size_t size) {
  if (size > kMaxInput) fatal("FATAL: File too large \"%s\"\n", path);
  ByteString bytes(size, '\0');
  const long long got = readFully(fd, bytes.data(), size);
  if (got != static_cast<long long>(size)) {
    fatal("FATAL: Could not read file \"%s\"\n", path);
  }
  return bytes;
}

// A pipe, FIFO or device: read in growing chunks to its end.
ByteString readStream(int fd, const char* path) {
  ByteString bytes;
  std::size_t used = 0;
  for (;;) {
    if (bytes.size() - used < 65536) {
      bytes.resize(std::min(kMaxInput + 1,
                            std::max<std::size_t>(2 * bytes.size(), 1 << 20)));
    }
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fatal("FATAL: Could not read file \"%s\"\n", path);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > kMaxInput) fatal("FATAL: File too large \"%s\"\n", path);
  }
  bytes.resize(used);
  bytes.shrink_to_fit();
  return bytes;
}

// The directory part of `path`, for a temporary beside the file.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows a chain of symlinks to the final path, so the replacement lands
// on the target, not over the link. Gives up after a bounded chain, as the
// system itself does, and leaves a dangling link's target as the result.
std::string resolveLinks(const char* path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) break;
    target.resize(static_cast<std::size_t>(n));
    if (target.empty() || target[0] != '/') {
      target = directoryOf(current) + "/" + target;
    }
    current = target;
  }
  return current;
}

enum class Outcome { kWritten, kCannotOpen, kCannotWrite };

// Writes straight into the path: for outputs that are not regular files
// (a device, a FIFO) and where no temporary can be made.
Outcome writeDirect(const char* path, ByteView bytes) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Outcome::kCannotOpen;
  const bool wrote = writeFully(fd, bytes.data(), bytes.size());
  const bool closed = ::close(fd) == 0;
  return wrote && closed ? Outcome::kWritten : Outcome::kCannotWrite;
}

// Writes a temporary in the target's directory, flushes it to disk and
// renames it over the target, so that at every moment the target holds
// either its old bytes or all of the new ones. Returns kCannotOpen when no
// temporary can be made there, so the caller can write directly instead.
Outcome writeReplacing(const std::string& target, const struct stat* old,
                       ByteView bytes) {
  std::string temp = directoryOf(target) + "/.tarvex-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Outcome::kCannotOpen;
  mode_t mode;
  if (old != nullptr) {
    mode = old->st_mode & 07777;
    // Keep the owner where we may (as root); elsewhere the file is ours, as
    // any newly written file would be. Set-user-ID and set-group-ID bits
    // stay only with the owner and group they were granted for.
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
      mode &= ~static_cast<mode_t>(S_ISUID);
      if (::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISGID);
      }
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // The temporary stays private (mkstemp's 0600) until it is complete.
  bool ok = writeFully(fd, bytes.data(), bytes.size());
  ok = ::fchmod(fd, mode) == 0 && ok;
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return Outcome::kCannotWrite;
  }
  return Outcome::kWritten;
}

}  // namespace

void guardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free descriptor, which is this one.
    const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held != fd && held >= 0) ::close(held);
    if (fd == 1) stdoutWasClosed = true;
  }
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : owned_(std::move(other.owned_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mappedSize_(std::exchange(other.mappedSize_, 0)) {}

FileBytes::~FileBytes() {
  if (mapped_ != nullptr) {
    forgetMapping(mapped_);
    ::munmap(const_cast<char*>(mapped_), mappedSize_);
  }
}

FileBytes readWholeFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal("FATAL: Could not open file \"%s\"\n", path);
  struct stat st;
  if (::fstat(fd, &st) != 0) fatal("FATAL: Could not read file \"%s\"\n", path);
  if (!S_ISREG(st.st_mode)) {
    FileBytes bytes(readStream(fd, path));
    ::close(fd);
    return bytes;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > kMaxInput) fatal("FATAL: File too large \"%s\"\n", path);
  if (size >= kMapAtLeast) {
    void* at =
        ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED) {
      ::close(fd);
      rememberMapping(static_cast<const char*>(at), size, path);
      return FileBytes(static_cast<const char*>(at), size);
    }
  }
  FileBytes bytes(readSized(fd, path, size));
  ::close(fd);
  return bytes;
}

void writeOutput(const char* path, ByteView bytes) {
  if (std::string_view(path) == "-") {
    std::fflush(stdout);
    if (stdoutWasClosed ||
        !writeFully(STDOUT_FILENO, bytes.data(), bytes.size())) {
      warn("WARNING: Could not write file \"%s\"\n", path);
    }
    return;
  }
  const std::string target = resolveLinks(path);
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  Outcome outcome;
  if (exists && !S_ISREG(st.st_mode)) {
    outcome = writeDirect(target.c_str(), bytes);
  } else if (exists &&
             ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    // Renaming over a file needs only the directory's permission; a file
    // its owner made read-only must stay as safe as opening it would.
    outcome = Outcome::kCannotOpen;
  } else {
    outcome = writeReplacing(target, exists ? &st : nullptr, bytes);
    if (outcome == Outcome::kCannotOpen)
      outcome = writeDirect(target.c_str(), bytes);
  }
  if (outcome == Outcome::kCannotOpen) {
    warn("WARNING: Could not open file \"%s\"\n", path);
  } else if (outcome == Outcome::kCannotWrite) {
    warn("WARNING: Could not write file \"%s\"\n", path);
  }
}

}  // namespace tarvex
