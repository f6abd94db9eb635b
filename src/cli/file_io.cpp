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

}  // namespace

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

}  // namespace tarvex
