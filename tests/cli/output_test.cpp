// The output file, end to end: where the bytes go, and what every file
// around the output keeps. Each case runs the real executable and checks
// the bytes of the output and of its neighbours, the messages and the
// status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_harness.h"

namespace tarvex {
namespace {

using namespace testing_cli;

// "abc" against "abd".
const std::string kDiff = "b:2:a:1:1:d:";

class OutputTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    write("a", "abc");
    write("b", "abd");
    // Patched onto "a", gives 100000 bytes: more than the size limits below.
    write("big.diff", "a:0:100000:" + std::string(100000, 'n') + ":");
  }

  struct stat statOf(const std::string& name) const {
    struct stat st = {};
    EXPECT_EQ(::lstat(at(name).c_str(), &st), 0) << name;
    return st;
  }

  // The names a run may have left in `dir`: temporaries start with a dot.
  std::set<std::string> hidden(const std::string& dir = ".") const {
    std::set<std::string> names;
    for (const std::string& name : listing(dir)) {
      if (name[0] == '.') names.insert(name);
    }
    return names;
  }
};

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Our standard output reached through a descriptor link is written as it
// stands: at its offset, in its append mode, nothing truncated or renamed.
TEST_F(OutputTest, DescriptorLinksWriteToTheStreamAsItStands) {
  for (const std::string path :
       {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(path);
    write("log", "line1\n");
    const int fd = ::open(at("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RunOptions options;
    options.stdoutFd = fd;
    const RunResult r = run({"-d", "a", "b", path}, options);
    ::close(fd);
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("log"), "line1\n" + kDiff);
  }
  // { echo first; tarvex ... /dev/stdout; echo last; } > f
  const int fd = ::open(at("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "first\n", 6), 6);
  RunOptions options;
  options.stdoutFd = fd;
  RunResult r = run({"-d", "a", "b", "/dev/stdout"}, options);
  ASSERT_EQ(::write(fd, "last\n", 5), 5);
  ::close(fd);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(read("f"), "first\n" + kDiff + "last\n");

  r = run({"-d", "a", "b", "/dev/stderr"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kDiff);

  // A plain name of the file standard output goes to is an output like any
  // other, replaced whole.
  write("log", "line1\n");
  const int logFd = ::open(at("log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(logFd, 0);
  options.stdoutFd = logFd;
  r = run({"-d", "a", "b", "log"}, options);
  ::close(logFd);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read("log"), kDiff);
  EXPECT_EQ(listing(),
            (std::set<std::string>{"a", "b", "big.diff", "f", "log"}));
}

// `tarvex ... /dev/stdout | cmd` and `tarvex ... >(cmd)`.
TEST_F(OutputTest, PipesReachedThroughDescriptorLinksGetTheBytes) {
  struct Case {
    std::string path;
    bool asStdout;
  };
  for (const Case& c : {Case{"/dev/stdout", true}, Case{"/dev/fd/9", false}}) {
    SCOPED_TRACE(c.path);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    RunOptions options;
    (c.asStdout ? options.stdoutFd : options.extraFd) = pipeFds[1];
    const pid_t pid = spawn({"-d", "a", "b", c.path}, options);
    ::close(pipeFds[1]);
    const std::string received = readAll(pipeFds[0]);
    ::close(pipeFds[0]);
    const RunResult r = collect(pid, options);
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(received, kDiff);
  }
}

// The entries of a POSIX access ACL as the kernel stores them in
// system.posix_acl_access: a version, then (tag, permissions, id) entries.
std::string aclAttribute(
    const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>&
        entries) {
  std::string value;
  auto put = [&value](auto v) {
    value.append(reinterpret_cast<const char*>(&v), sizeof v);
  };
  put(std::uint32_t{2});
  for (const auto& [tag, perm, id] : entries) {
    put(tag);
    put(perm);
    put(id);
  }
  return value;
}

std::string attribute(const fs::path& path, const char* name) {
  char value[512];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "<" + std::string(std::strerror(errno)) + ">"
               : std::string(value, static_cast<std::size_t>(n));
}

// An existing file is replaced (a new inode) only when the new one keeps
// all the old one had: mode, access control list, other extended
// attributes, and, where we may keep them, another user's owner and group.
TEST_F(OutputTest, ReplacementKeepsEverythingTheFileHad) {
  write("out", "old bytes");
  ASSERT_EQ(::chmod(at("out").c_str(), 0640), 0);
  if (::setxattr(at("out").c_str(), "user.origin", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no extended attributes here: " << std::strerror(errno);
  }
  constexpr std::uint32_t kNone = 0xFFFFFFFF;
  const std::string acl = aclAttribute({{0x01, 6, kNone},    // owner rw
                                        {0x02, 6, 65534},    // nobody rw
                                        {0x04, 4, kNone},    // group r
                                        {0x10, 6, kNone},    // mask rw
                                        {0x20, 0, kNone}});  // others none
  ASSERT_EQ(::setxattr(at("out").c_str(), "system.posix_acl_access", acl.data(),
                       acl.size(), 0),
            0)
      << std::strerror(errno);
  const struct stat before = statOf("out");
  const std::string aclBefore = attribute(at("out"), "system.posix_acl_access");

  RunResult r = run({"-d", "a", "b", "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("out"), kDiff);
  const struct stat after = statOf("out");
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(attribute(at("out"), "system.posix_acl_access"), aclBefore);
  EXPECT_EQ(attribute(at("out"), "user.origin"), "kept");
  EXPECT_EQ(hidden(), std::set<std::string>{});

  if (::geteuid() != 0) return;  // the rest needs a file of another owner
  write("theirs", "old bytes");
  ASSERT_EQ(::chown(at("theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(at("theirs").c_str(), 0604), 0);
  const ino_t theirs = statOf("theirs").st_ino;
  r = run({"-d", "a", "b", "theirs"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("theirs"), kDiff);
  const struct stat st = statOf("theirs");
  EXPECT_NE(st.st_ino, theirs) << "not replaced";
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// What a replacement cannot keep makes the file rewritten in place: a second
// name, a directory we may not write, another user's file in a sticky
// directory. In place, a failure that can be foreseen (here the size limit)
// leaves the old bytes untouched.
TEST_F(OutputTest, FilesThatCannotBeReplacedAreRewrittenInPlace) {
  write("one", "old bytes");
  ASSERT_EQ(::link(at("one").c_str(), at("two").c_str()), 0);
  const ino_t linked = statOf("one").st_ino;
  RunResult r = run({"-d", "a", "b", "one"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("two"), kDiff);
  EXPECT_EQ(statOf("one").st_ino, linked);
  EXPECT_EQ(statOf("one").st_nlink, 2u);

  shareWithUnprivileged();
  fs::create_directory(at("ro"));
  write("ro/out", "old bytes, more of them than the diff has");
  ASSERT_EQ(::chown(at("ro/out").c_str(), unprivilegedUid(), unprivilegedGid()),
            0);
  ASSERT_EQ(::chmod(at("ro").c_str(), 0555), 0);
  const ino_t inRo = statOf("ro/out").st_ino;
  RunOptions asUser;
  asUser.unprivileged = true;
  r = run({"-d", "a", "b", "ro/out"}, asUser);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("ro/out"), kDiff);
  EXPECT_EQ(statOf("ro/out").st_ino, inRo);

  RunOptions limited = asUser;
  limited.fileSizeLimit = 16384;
  r = run({"-p", "a", "big.diff", "ro/out"}, limited);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not write file \"ro/out\"\n");
  EXPECT_EQ(read("ro/out"), kDiff);
  EXPECT_EQ(listing("ro"), std::set<std::string>{"out"});

  if (::geteuid() != 0) return;  // the rest needs a file of another owner
  fs::create_directory(at("shared"));
  ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
  write("shared/out", "root's bytes");
  ASSERT_EQ(::chmod(at("shared/out").c_str(), 0666), 0);
  const ino_t shared = statOf("shared/out").st_ino;
  r = run({"-d", "a", "b", "shared/out"}, asUser);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("shared/out"), kDiff);
  EXPECT_EQ(statOf("shared/out").st_ino, shared);
  EXPECT_EQ(statOf("shared/out").st_uid, 0u);
  EXPECT_EQ(listing("shared"), std::set<std::string>{"out"});
}

// A path whose temporary's name would pass PATH_MAX is still replaced
// whole, and still keeps its old bytes when the new ones cannot be written.
// The test itself reaches the file through directory descriptors, as its
// absolute path is too long for the system.
TEST_F(OutputTest, PathsNearTheLengthLimitAreReplacedWhole) {
  std::string relative;
  int dir = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (int level = 0; level < 17; ++level) {
    const std::string name(level < 16 ? 250 : 70,
                           static_cast<char>('a' + level));
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0) << std::strerror(errno);
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    relative += name + "/";
  }
  relative += "out";
  // The path fits, but not with a temporary's name in place of "out".
  ASSERT_LT(relative.size(), std::size_t{PATH_MAX});
  ASSERT_GE(relative.size() - 3 + std::strlen(".tarvex-XXXXXX"),
            std::size_t{PATH_MAX});
  auto put = [dir](const std::string& bytes) {
    const int fd = ::openat(dir, "out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  auto get = [dir]() {
    const int fd = ::openat(dir, "out", O_RDONLY);
    const std::string bytes = fd < 0 ? "<missing>" : readAll(fd);
    if (fd >= 0) ::close(fd);
    return bytes;
  };
  auto inode = [dir]() {
    struct stat st = {};
    ::fstatat(dir, "out", &st, AT_SYMLINK_NOFOLLOW);
    return st.st_ino;
  };
  put("old bytes");
  const ino_t before = inode();
  RunResult r = run({"-d", "a", "b", relative});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(get(), kDiff);
  EXPECT_NE(inode(), before) << "not replaced";

  RunOptions limited;
  limited.fileSizeLimit = 16384;
  r = run({"-p", "a", "big.diff", relative}, limited);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not write file \"" + relative + "\"\n");
  EXPECT_EQ(get(), kDiff);
  ::close(dir);
}

// Mounts a small tmpfs at `path` for the life of the object.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& path, const char* options) : path_(path) {
    fs::create_directory(path);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) {
      error_ = std::strerror(errno);
    }
  }
  ~SmallFileSystem() {
    if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
};

// Fills the file system that `dir` lies on with empty files until it has no
// inode left; returns how many it made.
int fillInodes(const fs::path& dir) {
  int made = 0;
  for (;; ++made) {
    const std::string name = (dir / ("inode" + std::to_string(made))).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return made;
    ::close(fd);
  }
}

// Without an inode for a temporary the file is rewritten in place; without
// the space for the new bytes it keeps the old ones, and a new file does
// not appear at all.
TEST_F(OutputTest, FullFileSystemLosesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const SmallFileSystem small(at("fs"), "size=64k,nr_inodes=32");
  if (!small.error().empty()) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << small.error();
  }
  write("fs/out", "old bytes");
  const ino_t before = statOf("fs/out").st_ino;
  const int fillers = fillInodes(at("fs"));
  ASSERT_GT(fillers, 0);
  RunResult r = run({"-d", "a", "b", "fs/out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("fs/out"), kDiff);
  EXPECT_EQ(statOf("fs/out").st_ino, before);
  for (int i = 0; i < fillers; ++i) {
    fs::remove(at("fs/inode" + std::to_string(i)));
  }

  // 100000 new bytes cannot fit in 64 KiB.
  r = run({"-p", "a", "big.diff", "fs/out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not write file \"fs/out\"\n");
  EXPECT_EQ(read("fs/out"), kDiff);
  r = run({"-p", "a", "big.diff", "fs/new"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not write file \"fs/new\"\n");
  EXPECT_EQ(listing("fs"), std::set<std::string>{"out"});
}

// A file with something mounted on it cannot be renamed over.
TEST_F(OutputTest, MountPointIsRewrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  write("source", "old bytes");
  write("target", "hidden by the mount");
  if (::mount(at("source").c_str(), at("target").c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  }
  const RunResult r = run({"-d", "a", "b", "target"});
  const std::string seen = read("target");
  ::umount2(at("target").c_str(), MNT_DETACH);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(seen, kDiff);
  EXPECT_EQ(read("source"), kDiff);
  EXPECT_EQ(read("target"), "hidden by the mount");
  EXPECT_EQ(hidden(), std::set<std::string>{});
}

// Loops and chains of links longer than the system follows are the
// kernel's to refuse; no link is replaced by a file.
TEST_F(OutputTest, LinksTheKernelRefusesAreLeftAlone) {
  write("real", "untouched");
  fs::create_symlink("loop", at("loop"));
  for (int i = 0; i < 45; ++i) {
    fs::create_symlink(i == 44 ? "real" : "l" + std::to_string(i + 1),
                       at("l" + std::to_string(i)));
  }
  for (const std::string path : {"loop", "l0"}) {
    SCOPED_TRACE(path);
    const RunResult r = run({"-d", "a", "b", path});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "WARNING: Could not open file \"" + path + "\"\n");
    EXPECT_TRUE(fs::is_symlink(at(path)));
  }
  EXPECT_EQ(read("real"), "untouched");
  EXPECT_EQ(hidden(), std::set<std::string>{});
}

// A link that another user planted in a sticky world-writable directory
// is not followed where the kernel protects against that.
TEST_F(OutputTest, PlantedLinkInStickyDirectoryIsNotFollowed) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "planting a link as another user needs root";
  if (readPath("/proc/sys/fs/protected_symlinks").substr(0, 1) != "1") {
    GTEST_SKIP() << "fs.protected_symlinks is off on this machine";
  }
  fs::create_directory(at("private"));
  ASSERT_EQ(::chmod(at("private").c_str(), 0700), 0);
  write("private/secret", "secret bytes");
  fs::create_directory(at("shared"));
  ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
  fs::create_symlink(at("private/secret"), at("shared/out"));
  ASSERT_EQ(::lchown(at("shared/out").c_str(), 65534, 65534), 0);
  const RunResult r = run({"-d", "a", "b", "shared/out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not open file \"shared/out\"\n");
  EXPECT_EQ(read("private/secret"), "secret bytes");
  EXPECT_TRUE(fs::is_symlink(at("shared/out")));
}

// A new file, also one that open would make where a dangling link points,
// appears only once it is complete; an empty path names no file.
TEST_F(OutputTest, NewFilesAppearOnlyWhenComplete) {
  RunOptions limited;
  limited.fileSizeLimit = 16384;
  RunResult r = run({"-p", "a", "big.diff", "fresh"}, limited);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not write file \"fresh\"\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"a", "b", "big.diff"}));

  fs::create_directory(at("sub"));
  fs::create_symlink("sub/target", at("dangling"));
  r = run({"-p", "a", "big.diff", "dangling"}, limited);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not write file \"dangling\"\n");
  EXPECT_EQ(listing("sub"), std::set<std::string>{});
  r = run({"-d", "a", "b", "dangling"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("sub/target"), kDiff);
  EXPECT_TRUE(fs::is_symlink(at("dangling")));
  EXPECT_EQ(statOf("sub/target").st_mode & 07777, 0644u);  // umask 022

  r = run({"-d", "a", "b", ""});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not open file \"\"\n");
  EXPECT_EQ(listing(),
            (std::set<std::string>{"a", "b", "big.diff", "dangling", "sub"}));
}

// Whether the child holds a temporary open in `dir`: an unnamed one shows
// as "dir/#123 (deleted)", a named one as "dir/.tarvex-...".
bool holdsTemporaryIn(pid_t pid, const fs::path& dir) {
  std::error_code error;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    const std::string name = target.filename().string();
    if (!error && target.parent_path() == dir &&
        (name.rfind("#", 0) == 0 || name.rfind(".tarvex-", 0) == 0)) {
      return true;
    }
  }
  return false;
}

bool stillRunning(pid_t pid) {
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// SIGTERM while a large output is written: the output holds its old bytes
// or all of the new ones, and no temporary is left behind. Rewritten in
// place, a file that has begun to change is finished before the signal is
// taken.
TEST_F(OutputTest, InterruptedWriteLeavesNoTemporary) {
  const std::string big = noise(std::size_t{48} << 20, 41);
  write("big", big);
  write("copy.diff", "b:" + std::to_string(big.size()) + ":");
  shareWithUnprivileged();
  fs::create_directory(at("ro"));
  write("ro/out", "old bytes");
  ASSERT_EQ(::chown(at("ro/out").c_str(), unprivilegedUid(), unprivilegedGid()),
            0);
  ASSERT_EQ(::chmod(at("ro").c_str(), 0555), 0);
  write("existing", "old bytes");
  const fs::path work = fs::canonical(work_);
  struct Case {
    std::string output;
    bool inPlace;
  };
  for (const Case& c :
       {Case{"existing", false}, Case{"fresh", false}, Case{"ro/out", true}}) {
    SCOPED_TRACE(c.output);
    RunOptions options;
    options.unprivileged = c.inPlace;
    const fs::path file = work / c.output;
    const pid_t pid = spawn({"-p", "big", "copy.diff", c.output}, options);
    // Caught writing: a temporary is open, or the file has begun to grow.
    const std::function<bool()> writing = [&] {
      if (!c.inPlace) return holdsTemporaryIn(pid, file.parent_path());
      std::error_code error;
      return fs::file_size(file, error) > 9;
    };
    bool caught = false;
    while (!caught && stillRunning(pid)) caught = writing();
    if (caught) ::kill(pid, SIGTERM);
    const RunResult r = collect(pid, options);
    ASSERT_TRUE(caught) << "the run ended before it was seen writing";
    EXPECT_TRUE(WIFSIGNALED(r.waitStatus) && WTERMSIG(r.waitStatus) == SIGTERM)
        << r.waitStatus;
    EXPECT_EQ(r.err, "");
    const std::string now = readPath(file);
    if (c.inPlace) {
      EXPECT_TRUE(now == big) << "in place: " << now.size() << " bytes";
    } else {
      // A missing new file reads as empty.
      EXPECT_TRUE(now == big || now == "old bytes" || now.empty())
          << now.size() << " bytes";
    }
    EXPECT_EQ(hidden(), std::set<std::string>{});
    EXPECT_EQ(hidden("ro"), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace tarvex
