// The output writer where a file system has no unnamed temporaries: the
// same results through named ones, and none of them left behind, also when
// a signal ends the run half way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "cli/file_io.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

std::string readPath(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OutputWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvex-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Runs writeOutput in a child, so that its messages and signals stay
  // there; returns the child's wait status.
  int writeInChild(const fs::path& path, const std::string& bytes,
                   pid_t* started = nullptr) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, STDERR_FILENO);
      OutputOptions options;
      options.unnamedTemporaries = false;
      writeOutput(path.c_str(), bytes, options);
      ::_exit(0);
    }
    if (started != nullptr) {
      *started = pid;
      return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  fs::path dir_;
};

TEST_F(OutputWriterTest, NamedTemporariesGiveTheSameResults) {
  const fs::path existing = dir_ / "existing";
  std::ofstream(existing) << "old bytes, longer than the new ones";
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  struct stat st;
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  const ino_t before = st.st_ino;
  EXPECT_EQ(writeInChild(existing, "new"), 0);
  EXPECT_EQ(readPath(existing), "new");
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(st.st_ino, before) << "not replaced";

  const mode_t mask = ::umask(022);
  EXPECT_EQ(writeInChild(dir_ / "fresh", std::string("\0\n", 2)), 0);
  ::umask(mask);
  EXPECT_EQ(readPath(dir_ / "fresh"), std::string("\0\n", 2));
  ASSERT_EQ(::stat((dir_ / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(listing(), (std::set<std::string>{"existing", "fresh"}));
}

// The handler removes the named temporary, then the signal ends the run.
// On a busy machine the run may end before the signal comes, or before it
// is seen writing at all; such a run proves nothing, and goes again.
TEST_F(OutputWriterTest, InterruptedRunLeavesNoNamedTemporary) {
  const std::string big(std::size_t{48} << 20, 'x');
  for (const std::string name : {"existing", "fresh"}) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / name;
    bool caught = false;
    int status = 0;
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::error_code ignored;
      fs::remove(path, ignored);
      if (name == "existing") std::ofstream(path) << "old bytes";
      pid_t pid = 0;
      writeInChild(path, big, &pid);
      caught = false;
      while (!caught) {
        siginfo_t info = {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info,
                     WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0) {
          break;
        }
        for (const std::string& entry : listing()) {
          caught = caught || entry.rfind(".tarvex-", 0) == 0;
        }
      }
      if (caught) ::kill(pid, SIGTERM);
      status = 0;
      ::waitpid(pid, &status, 0);
      const bool ranToTheEnd = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (caught && !ranToTheEnd) break;
    }
    ASSERT_TRUE(caught) << "the run ended before it was seen writing";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::string now = readPath(path);
    EXPECT_TRUE(now == big || now == "old bytes" || now.empty())
        << now.size() << " bytes";
    for (const std::string& entry : listing()) {
      EXPECT_NE(entry.rfind(".tarvex-", 0), 0u) << entry;
    }
  }
}

}  // namespace
}  // namespace tarvex
