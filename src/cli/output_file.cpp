// Writing the one output of a run.
//
// Every judgement about the path is the kernel's: the path is opened for
// writing exactly as a truncating open would open it, only without the
// truncation, so symbolic links are followed with the kernel's own
// protections and loop limit, and permissions are checked by the kernel.
// Only then do we choose how the new bytes get into the file that open
// reached, from the first rule that applies:
//
//  1. The file is our own standard output or standard error, reached
//     through a descriptor link (/dev/stdout, /dev/fd/2): the bytes go to
//     that stream as it stands, its offset and append mode kept.
//  2. Anything else that is not a regular file (a pipe, a FIFO, a terminal,
//     a device) is written directly.
//  3. A regular file is replaced atomically, through a temporary in its own
//     directory that is renamed over it, when the new file can keep all the
//     old one had: owner and group, mode, access control lists and other
//     extended attributes, its only name, and a directory that lets us
//     rename there.
//  4. Otherwise it is rewritten in place, as safely as the system allows:
//     the size limit is checked and the space reserved before the first
//     byte changes, and interrupting signals are held until the bytes, the
//     new length and the flush are done.
//
// A file that did not exist appears only once it is complete. Temporaries
// are unnamed (O_TMPFILE) where the file system allows it; a named one is
// removed by a signal handler if the run is interrupted.
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/file_io.h"

namespace tarvex {

namespace {

bool stdoutWasClosed = false;

enum class Outcome {
  kWritten,
  kCannotOpen,   // "Could not open file"
  kCannotWrite,  // "Could not write file"; the old bytes are untouched
                 // wherever the failure could be foreseen
  kCannotKeep,   // a replacement would lose something: rewrite in place
  kRaced,        // the path changed under us: look at it again
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and says whether the close succeeded (a write error may only
  // show here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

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

bool writeFullyAt(int fd, const char* data, std::size_t size) {
  off_t at = 0;
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---------------------------------------------------------------------------
// Signals.

// SIGINT, SIGTERM and SIGHUP wait while an object of this type lives, so
// that a step which must not be cut in two is done whole first; a signal
// that came meanwhile takes its usual effect when the object ends.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

 private:
  sigset_t previous_;
};

// Names of ours that must not outlive the run: a named temporary, and a new
// file that open made where a dangling link points. The handler only reads
// these plain slots and removes what they name.
struct Leftover {
  volatile sig_atomic_t armed = 0;
  int dir = -1;
  char name[NAME_MAX + 1] = {};
};
Leftover leftovers[2];
struct sigaction previousActions[3];
int armedCount = 0;

void onInterrupt(int signal) {
  for (Leftover& l : leftovers) {
    if (l.armed) ::unlinkat(l.dir, l.name, 0);
  }
  // Then die of the signal as we would have without the handler: it is
  // raised again, and taken with the default action once we return.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Arms a slot while it lives; release() says the name has become the
// user's file and must stay.
class RemovedOnSignal {
 public:
  RemovedOnSignal(int dir, const std::string& name) {
    if (name.size() > NAME_MAX) return;
    const HeldSignals hold;
    for (Leftover& l : leftovers) {
      if (l.armed) continue;
      std::memcpy(l.name, name.c_str(), name.size() + 1);
      l.dir = dir;
      l.armed = 1;
      slot_ = &l;
      break;
    }
    if (slot_ != nullptr && armedCount++ == 0) {
      struct sigaction action = {};
      action.sa_handler = onInterrupt;
      sigemptyset(&action.sa_mask);
      for (int i = 0; i < 3; ++i) {
        const int s = HeldSignals::kSignals[i];
        ::sigaction(s, nullptr, &previousActions[i]);
        // A signal the caller ignores (nohup) cannot interrupt us.
        if (previousActions[i].sa_handler != SIG_IGN) {
          ::sigaction(s, &action, nullptr);
        }
      }
    }
  }
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
  ~RemovedOnSignal() { release(); }

  // Call with signals held when the name has just become the user's file.
  void release() {
    if (slot_ == nullptr) return;
    const HeldSignals hold;
    slot_->armed = 0;
    slot_ = nullptr;
    if (--armedCount == 0) {
      for (int i = 0; i < 3; ++i) {
        ::sigaction(HeldSignals::kSignals[i], &previousActions[i], nullptr);
      }
    }
  }

 private:
  Leftover* slot_ = nullptr;
};

// ---------------------------------------------------------------------------
// Where a file lives.

// A directory, and the name of the file in it that we write.
struct Place {
  int dir = -1;
  bool canFlush = false;  // opened for reading, so fsync works on it
  std::string name;

  Place() = default;
  Place(Place&& other) noexcept
      : dir(std::exchange(other.dir, -1)),
        canFlush(other.canFlush),
        name(std::move(other.name)) {}
  Place& operator=(Place&&) = delete;
  ~Place() {
    if (dir >= 0) ::close(dir);
  }
};

// The directory part and last component of `path`, as given.
std::optional<Place> openPlaceOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string dir;
  Place place;
  if (slash == std::string::npos) {
    dir = ".";
    place.name = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    place.name = path.substr(slash + 1);
  }
  if (place.name.empty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  place.dir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  place.canFlush = place.dir >= 0;
  // A directory we may search and write but not list still holds files.
  if (place.dir < 0) {
    place.dir = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (place.dir < 0) return std::nullopt;
  return place;
}

// Whether `place` still names exactly the file `st` describes.
bool namesFile(const Place& place, const struct stat& st) {
  struct stat now;
  return ::fstatat(place.dir, place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
             0 &&
         S_ISREG(now.st_mode) && sameFile(now, st);
}

// The directory of the file the kernel opened for `path`, and its name
// there. Where the last component of the path is no link, the path's own
// directory is the file's. Otherwise the kernel is asked which file it
// opened, through /proc; no link is read or followed by hand. Either way
// the name must lead to the very file we hold, or there is no place.
std::optional<Place> locate(const char* path, int fd, const struct stat& st) {
  struct stat own;
  std::string where;
  if (::lstat(path, &own) == 0 && !S_ISLNK(own.st_mode)) {
    where = path;
  } else {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(proc, target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    where = std::move(target);
  }
  std::optional<Place> place = openPlaceOf(where);
  if (!place || !namesFile(*place, st)) return std::nullopt;
  return place;
}

// ---------------------------------------------------------------------------
// Temporaries.

// Six random letters and digits after ".tarvex-".
std::string temporaryName() {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    // Without entropy the O_EXCL retries below still keep names apart.
    const auto seed =
        static_cast<unsigned>(::getpid()) ^
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&random));
    for (unsigned i = 0; i < 6; ++i) {
      random[i] = static_cast<unsigned char>(seed >> (4 * i));
    }
  }
  std::string name = ".tarvex-";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

// A new file under a fresh name in `dir`, or -1 with errno set.
int makeNamed(int dir, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = temporaryName();
    const int fd =
        ::openat(dir, name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// File systems (and kernels) without unnamed files answer one of these.
bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file `fd` the name `name` in `dir`; fails with EEXIST
// when the name is taken. Linking by descriptor needs a privilege; the
// /proc link of the descriptor does the same for anyone.
bool linkUnnamed(int fd, int dir, const char* name) {
  if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW) == 0;
}

// A file being written before it takes its final name: unnamed where the
// file system allows it, else named and removed on every way out.
class Temporary {
 public:
  // `mode` as open would take it: the umask and default ACLs apply.
  Temporary(int dir, mode_t mode, bool allowUnnamed) : dir_(dir) {
    if (allowUnnamed) {
      fd_ = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd_ >= 0 || !unnamedUnsupported(errno)) return;
    }
    // Signals wait from the name's creation until its removal is armed: one
    // taken in between would leave the name behind.
    const HeldSignals hold;
    fd_ = makeNamed(dir, mode, name_);
    if (fd_ >= 0) guard_.emplace(dir, name_);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
  }

  int fd() const { return fd_; }

  // Gives the finished file a name of its own so it can be renamed; call
  // with signals held, as that name is not covered by a handler when the
  // file was unnamed.
  bool name() {
    if (!name_.empty()) return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate = temporaryName();
      if (linkUnnamed(fd_, dir_, candidate.c_str())) {
        name_ = std::move(candidate);
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  const std::string& currentName() const { return name_; }

  // The name now belongs to the user's file; call with signals held.
  void renamed() {
    name_.clear();
    if (guard_) guard_->release();
  }

 private:
  int dir_;
  int fd_ = -1;
  std::string name_;
  std::optional<RemovedOnSignal> guard_;
};

// ---------------------------------------------------------------------------
// What a file has besides its bytes.

// The names of the extended attributes of `fd`, or nullopt when they
// cannot be read. A file system without them has none.
std::optional<std::vector<std::string>> attributeNames(int fd) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>{};
      return std::nullopt;
    }
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
    if (got < 0) return std::nullopt;
    std::vector<std::string> names;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::size_t end = list.find('\0', at);
      if (end == std::string::npos) break;
      names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }
  return std::nullopt;
}

std::optional<std::string> attributeValue(int fd, const std::string& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got =
        ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    return value;
  }
  return std::nullopt;
}

// Gives `to` exactly the extended attributes of `from`, access control
// lists among them (they are the system.posix_acl_* attributes): each with
// the same value, and none that `from` lacks (a new file may have been
// given a directory's default ACL or a security label). False where that
// cannot be done exactly.
bool copyAttributes(int from, int to) {
  const auto wanted = attributeNames(from);
  const auto present = attributeNames(to);
  if (!wanted || !present) return false;
  for (const std::string& name : *present) {
    if (std::find(wanted->begin(), wanted->end(), name) != wanted->end()) {
      continue;
    }
    if (::fremovexattr(to, name.c_str()) != 0) return false;
  }
  for (const std::string& name : *wanted) {
    const auto value = attributeValue(from, name);
    if (!value) return false;
    if (attributeValue(to, name) == value) continue;
    if (::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) {
      return false;
    }
  }
  return true;
}

// Gives the temporary `to` the owner, group and mode of `old` (set-user-ID
// and set-group-ID bits included), and checks that they took: the kernel
// may quietly drop a set-group-ID bit it will not grant.
bool copyOwnershipAndMode(int from, int to, const struct stat& old) {
  struct stat now;
  if (::fstat(to, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(to, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  // After the owner (a change of owner clears file capabilities), before
  // the mode (setting an ACL rewrites the group bits).
  if (!copyAttributes(from, to)) return false;
  if (::fchmod(to, old.st_mode & 07777) != 0) return false;
  return ::fstat(to, &now) == 0 && now.st_uid == old.st_uid &&
         now.st_gid == old.st_gid &&
         (now.st_mode & 07777) == (old.st_mode & 07777);
}

// ---------------------------------------------------------------------------
// The ways of writing.

void flushDirectory(const Place& place) {
  if (place.canFlush) ::fsync(place.dir);
}

// Rule 3. The old file is untouched until the rename, which swaps in the
// complete new one at once.
Outcome replaceAtomically(const Place& place, int fd, const struct stat& st,
                          ByteView bytes, const OutputOptions& options,
                          RemovedOnSignal* placeholder) {
  // A second name would keep the old bytes; another owner (unless we may
  // give the file to them) or another file system (a mount) cannot be kept.
  struct stat dirStat;
  if (st.st_nlink != 1 || ::fstat(place.dir, &dirStat) != 0 ||
      dirStat.st_dev != st.st_dev ||
      (st.st_uid != ::geteuid() && ::geteuid() != 0)) {
    return Outcome::kCannotKeep;
  }
  Temporary temp(place.dir, 0600, options.unnamedTemporaries);
  if (temp.fd() < 0) return Outcome::kCannotKeep;
  // The bytes first: writing clears set-ID bits and capabilities.
  if (!writeFully(temp.fd(), bytes.data(), bytes.size())) {
    // Short of space for a second copy, the file's own blocks may do.
    return errno == ENOSPC || errno == EDQUOT ? Outcome::kCannotKeep
                                              : Outcome::kCannotWrite;
  }
  if (!copyOwnershipAndMode(fd, temp.fd(), st)) return Outcome::kCannotKeep;
  if (::fsync(temp.fd()) != 0) return Outcome::kCannotWrite;
  {
    const HeldSignals hold;
    // The name must still lead to the file the kernel opened; if someone
    // moved it meanwhile, that file is rewritten where it now is.
    if (!temp.name() || !namesFile(place, st) ||
        ::renameat(place.dir, temp.currentName().c_str(), place.dir,
                   place.name.c_str()) != 0) {
      return Outcome::kCannotKeep;
    }
    temp.renamed();
    if (placeholder != nullptr) placeholder->release();
  }
  flushDirectory(place);
  return Outcome::kWritten;
}

// Rule 4. Every failure we can foresee is found before the first byte
// changes; after that the bytes, the new length and the flush are done
// before an interrupting signal is taken.
Outcome rewriteInPlace(int fd, ByteView bytes, RemovedOnSignal* placeholder) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY && bytes.size() > limit.rlim_cur) {
    return Outcome::kCannotWrite;
  }
  if (!bytes.empty()) {
    // Reserves the blocks without changing the file's size or bytes.
    int reserved;
    do {
      reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0,
                             static_cast<off_t>(bytes.size()));
    } while (reserved != 0 && errno == EINTR);
    if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
      return Outcome::kCannotWrite;
    }
  }
  const HeldSignals hold;
  if (!writeFullyAt(fd, bytes.data(), bytes.size()) ||
      ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 ||
      ::fsync(fd) != 0) {
    return Outcome::kCannotWrite;
  }
  if (placeholder != nullptr) placeholder->release();
  return Outcome::kWritten;
}

// Removes a file we made through a dangling link and failed to fill, if
// its name still leads to it.
void removePlaceholder(const Place& place, int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && namesFile(place, st)) {
    ::unlinkat(place.dir, place.name.c_str(), 0);
  }
}

// Rules 3 and 4 for the regular file `fd` that open reached for `path`.
// `created`: open made it just now, through a dangling link.
Outcome writeRegular(const char* path, int fd, const struct stat& st,
                     bool created, ByteView bytes,
                     const OutputOptions& options) {
  std::optional<Place> place = locate(path, fd, st);
  std::optional<RemovedOnSignal> placeholder;
  if (created && place) placeholder.emplace(place->dir, place->name);
  RemovedOnSignal* guard = placeholder ? &*placeholder : nullptr;
  Outcome outcome = Outcome::kCannotKeep;
  if (place) outcome = replaceAtomically(*place, fd, st, bytes, options, guard);
  if (outcome == Outcome::kCannotKeep) {
    outcome = rewriteInPlace(fd, bytes, guard);
  }
  if (outcome != Outcome::kWritten && created && place) {
    removePlaceholder(*place, fd);
  }
  return outcome;
}

// A path that names nothing: the new file is written under no name (or a
// temporary one) and linked in only once complete; an existing name is
// never replaced, since whoever made it raced us (kRaced).
Outcome createNew(const char* path, ByteView bytes,
                  const OutputOptions& options) {
  std::optional<Place> place = openPlaceOf(path);
  if (!place) return Outcome::kCannotOpen;
  // 0666 as open would take it: the umask or the directory's default ACL
  // decide the rest, exactly as for any new file.
  Temporary temp(place->dir, 0666, options.unnamedTemporaries);
  if (temp.fd() < 0) return Outcome::kCannotOpen;
  if (!writeFully(temp.fd(), bytes.data(), bytes.size()) ||
      ::fsync(temp.fd()) != 0) {
    return Outcome::kCannotWrite;
  }
  {
    const HeldSignals hold;
    bool linked = false;
    if (temp.currentName().empty()) {
      linked = linkUnnamed(temp.fd(), place->dir, place->name.c_str());
    } else {
      linked = ::renameat2(place->dir, temp.currentName().c_str(), place->dir,
                           place->name.c_str(), RENAME_NOREPLACE) == 0;
      if (!linked && errno != EEXIST &&
          ::linkat(place->dir, temp.currentName().c_str(), place->dir,
                   place->name.c_str(), 0) == 0) {
        linked = true;  // no RENAME_NOREPLACE here; the link did the same
        ::unlinkat(place->dir, temp.currentName().c_str(), 0);
      }
    }
    if (!linked) {
      return errno == EEXIST ? Outcome::kRaced : Outcome::kCannotWrite;
    }
    temp.renamed();
  }
  flushDirectory(*place);
  return Outcome::kWritten;
}

// Which of our standard output and standard error the kernel handed us
// again (1 or 2), or -1. For a regular file, opening /dev/stdout makes a
// new open file of the same inode, so the inode alone cannot tell the link
// from a plain name of the same file: the path is resolved once more with
// descriptor links refused, and only a path that needs one is the stream.
int standardStreamBehind(const char* path, const struct stat& st) {
  int stream = -1;
  for (int candidate : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat s;
    if (::fstat(candidate, &s) == 0 && sameFile(s, st)) {
      stream = candidate;
      break;
    }
  }
  if (stream < 0) return -1;
  struct open_how how = {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const long plain = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (plain >= 0) {
    ::close(static_cast<int>(plain));
    return -1;
  }
  // ELOOP: reached through a descriptor link. A kernel that cannot tell
  // gets the stream too, which loses nothing that is there.
  return stream;
}

Outcome writeToPath(const char* path, ByteView bytes,
                    const OutputOptions& options) {
  // Each turn looks at the path afresh; another one comes only when a file
  // appeared under the name between our looks.
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool created = false;
    int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return Outcome::kCannotOpen;
      struct stat own;
      if (::lstat(path, &own) != 0) {
        const Outcome outcome = createNew(path, bytes, options);
        if (outcome == Outcome::kRaced) continue;
        return outcome;
      }
      if (!S_ISLNK(own.st_mode)) continue;
      // A link to nothing: open makes the file where it points, if the
      // kernel lets us follow it there.
      fd = ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd < 0) return Outcome::kCannotOpen;
      created = true;
    }
    Descriptor file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return Outcome::kCannotWrite;
    const int stream = standardStreamBehind(path, st);
    if (stream >= 0) {
      std::fflush(stdout);
      return writeFully(stream, bytes.data(), bytes.size())
                 ? Outcome::kWritten
                 : Outcome::kCannotWrite;
    }
    if (!S_ISREG(st.st_mode)) {
      const bool wrote = writeFully(fd, bytes.data(), bytes.size());
      return file.close() && wrote ? Outcome::kWritten : Outcome::kCannotWrite;
    }
    const Outcome outcome = writeRegular(path, fd, st, created, bytes, options);
    if (!file.close() && outcome == Outcome::kWritten) {
      return Outcome::kCannotWrite;
    }
    return outcome;
  }
  return Outcome::kCannotOpen;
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

void writeOutput(const char* path, ByteView bytes,
                 const OutputOptions& options) {
  Outcome outcome;
  if (std::string_view(path) == "-") {
    std::fflush(stdout);
    outcome = !stdoutWasClosed &&
                      writeFully(STDOUT_FILENO, bytes.data(), bytes.size())
                  ? Outcome::kWritten
                  : Outcome::kCannotWrite;
  } else {
    outcome = writeToPath(path, bytes, options);
  }
  if (outcome == Outcome::kCannotOpen) {
    std::fprintf(stderr, "WARNING: Could not open file \"%s\"\n", path);
  } else if (outcome != Outcome::kWritten) {
    std::fprintf(stderr, "WARNING: Could not write file \"%s\"\n", path);
  }
}

}  // namespace tarvex
