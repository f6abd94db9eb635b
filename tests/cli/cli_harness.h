// The harness of the end-to-end tests: the built executable runs as a
// child process in a fresh directory, and its standard output, standard
// error, exit status and the files it leaves behind are checked byte for
// byte.
#ifndef TARVEX_TESTS_CLI_CLI_HARNESS_H_
#define TARVEX_TESTS_CLI_CLI_HARNESS_H_

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tarvex/version.h"

namespace tarvex::testing_cli {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define TARVEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEX_TEST_ASAN 1
#endif
#endif

inline const std::string kUsage =
    "tarvex " TARVEX_VERSION
    "\n"
    "Usage: tarvex -[dpmh] {arguments...}\n"
    "  -d file1 file2 output   Diff file2 against file1. \n"
    "  -p file1 diff  output   Patch file1 with the file (diff).\n"
    "  -m diff1 diff2 output   Merge diff1 and diff2 to produce a new diff.\n"
    "  -h                      Print this message.\n"
    "\n"
    "The parameter (output) may be -, in which case any output is written to "
    "stdout.\n";

// The user an unprivileged run is made as: nobody when the suite runs as
// root, else the suite's own user, who is unprivileged already.
inline uid_t unprivilegedUid() {
  return ::geteuid() == 0 ? 65534 : ::geteuid();
}
inline gid_t unprivilegedGid() {
  return ::geteuid() == 0 ? 65534 : ::getegid();
}

enum class Stdout { kCapture, kClosed, kDevFull };

struct RunOptions {
  Stdout stdoutMode = Stdout::kCapture;
  std::optional<rlim_t> addressSpaceLimit;
  std::optional<rlim_t> fileSizeLimit;
  // Run as unprivilegedUid(), so that permission checks and process limits
  // bite when the suite runs as root.
  bool unprivileged = false;
  std::optional<rlim_t> processLimit;
  // A descriptor of the test's to stand as the child's standard output
  // (instead of the captured file), and one to hand over as descriptor 9.
  int stdoutFd = -1;
  int extraFd = -1;
};

struct RunResult {
  int waitStatus = 0;
  std::string out;
  std::string err;
};

// Status 1 is the only status the tool may end with; a signal or any other
// code is a fault.
inline testing::AssertionResult endedWithStatus1(const RunResult& r) {
  if (WIFEXITED(r.waitStatus) && WEXITSTATUS(r.waitStatus) == 1) {
    return testing::AssertionSuccess();
  }
  if (WIFSIGNALED(r.waitStatus)) {
    return testing::AssertionFailure()
           << "killed by signal " << WTERMSIG(r.waitStatus);
  }
  return testing::AssertionFailure()
         << "exit status " << WEXITSTATUS(r.waitStatus);
}

inline std::string readPath(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writePath(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Deterministic bytes of every value, NUL and high bytes included.
inline std::string noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// Waits for a child, killing it if it outlives the deadline so a hung run
// fails the test instead of stalling the suite.
inline int reap(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "child " << pid << " timed out";
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Each test gets a directory of its own: `work` is the tool's working
// directory, and the captured streams live beside it so that listing `work`
// shows exactly what the tool left there.
class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvex-cli-XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }

  void TearDown() override {
    std::error_code ignored;
    // Directories a test made read-only must not keep their files.
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                        ignored);
      }
    }
    fs::remove_all(root_, ignored);
  }

  fs::path at(const std::string& name) const { return work_ / name; }
  std::string read(const std::string& name) const { return readPath(at(name)); }
  void write(const std::string& name, const std::string& bytes) const {
    writePath(at(name), bytes);
  }

  // Names in `dir` (relative to the work directory), hidden ones included,
  // so a leftover temporary shows up.
  std::set<std::string> listing(const std::string& dir = ".") const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_ / dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Lets the unprivileged user into the test's directories and gives it
  // the named files (relative to the work directory).
  void shareWithUnprivileged(const std::vector<std::string>& give = {}) const {
    fs::permissions(root_, fs::perms::all);
    fs::permissions(work_, fs::perms::all);
    for (const std::string& name : give) {
      ASSERT_EQ(
          ::lchown(at(name).c_str(), unprivilegedUid(), unprivilegedGid()), 0)
          << name;
    }
  }

  // The executable a child runs. An unprivileged child gets a copy inside
  // the test's own directory: the build tree may lie where that user
  // cannot reach (a clone under a home of mode 0700).
  std::string toolFor(const RunOptions& options) const {
    if (!options.unprivileged || ::geteuid() != 0) return TARVEX_BINARY;
    const fs::path copy = root_ / "bin" / "tarvex";
    if (!fs::exists(copy)) {
      fs::create_directories(copy.parent_path());
      fs::copy_file(TARVEX_BINARY, copy);
      fs::permissions(copy.parent_path(), static_cast<fs::perms>(0755));
      fs::permissions(copy, static_cast<fs::perms>(0755));
      fs::permissions(root_, static_cast<fs::perms>(0755),
                      fs::perm_options::add);
    }
    return copy;
  }

  // Starts the tool; collect() waits for it.
  pid_t spawn(const std::vector<std::string>& args,
              const RunOptions& options = {}) const {
    // Everything the child touches is prepared here: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<std::string> owned = {toolFor(options)};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string outPath = root_ / "stdout";
    const std::string errPath = root_ / "stderr";
    const std::string workPath = work_;

    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return -1;
    }
    if (pid == 0) {
      if (::chdir(workPath.c_str()) != 0) ::_exit(126);
      // The tool must ignore these itself, and take these as they come; do
      // not let ours leak through.
      struct sigaction dfl = {};
      dfl.sa_handler = SIG_DFL;
      for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(s, &dfl, nullptr);
      }
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::umask(022);
      const int in = ::open("/dev/null", O_RDONLY);
      int out;
      if (options.stdoutFd >= 0) {
        out = ::dup(options.stdoutFd);
      } else if (options.stdoutMode == Stdout::kDevFull) {
        out = ::open("/dev/full", O_WRONLY);
      } else {
        out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      }
      const int err =
          ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      for (int fd : {in, out, err}) {
        if (fd > 2) ::close(fd);
      }
      if (options.extraFd >= 0 && ::dup2(options.extraFd, 9) != 9) {
        ::_exit(126);
      }
      if (options.stdoutMode == Stdout::kClosed) ::close(1);
      if (options.unprivileged && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0) {
          ::_exit(126);
        }
      }
      if (options.processLimit) {
        const rlimit lim = {*options.processLimit, *options.processLimit};
        if (::setrlimit(RLIMIT_NPROC, &lim) != 0) ::_exit(126);
      }
      if (options.addressSpaceLimit) {
        const rlimit lim = {*options.addressSpaceLimit,
                            *options.addressSpaceLimit};
        if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(126);
      }
      if (options.fileSizeLimit) {
        const rlimit lim = {*options.fileSizeLimit, *options.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(126);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  RunResult collect(pid_t pid, const RunOptions& options = {}) const {
    RunResult result;
    result.waitStatus = reap(pid, std::chrono::seconds(120));
    result.out = options.stdoutMode == Stdout::kCapture && options.stdoutFd < 0
                     ? readPath(root_ / "stdout")
                     : "";
    result.err = readPath(root_ / "stderr");
    return result;
  }

  RunResult run(const std::vector<std::string>& args,
                const RunOptions& options = {}) const {
    return collect(spawn(args, options), options);
  }

  fs::path root_;
  fs::path work_;
};

}  // namespace tarvex::testing_cli

#endif  // TARVEX_TESTS_CLI_CLI_HARNESS_H_
