// The progress line: seen on a terminal during a long diff, absent when
// standard error is a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvex-progress-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Unrelated inputs on one processor: a diff of a few seconds.
    std::mt19937 rng(3);
    std::string a(40 * 1024, '\0');
    std::string b(40 * 1024, '\0');
    for (char& c : a) c = static_cast<char>(rng());
    for (char& c : b) c = static_cast<char>(rng());
    writeFile(dir_ + "/a", a);
    writeFile(dir_ + "/b", b);
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Runs `tarvex -d a b out` pinned to one processor, with standard error
  // on a new pseudo-terminal (`terminal`) or on a file; returns what
  // standard error received.
  std::string runDiff(bool terminal) {
    const std::string out = dir_ + "/out";
    const std::string errFile = dir_ + "/err";
    int master = -1;
    const pid_t pid =
        terminal ? ::forkpty(&master, nullptr, nullptr, nullptr) : ::fork();
    if (pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<std::size_t>(std::max(0, sched_getcpu())), &one);
      sched_setaffinity(0, sizeof one, &one);
      if (!terminal) {
        const int fd =
            ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDERR_FILENO);
      }
      const std::string a = dir_ + "/a";
      const std::string b = dir_ + "/b";
      ::execl(TARVEX_BINARY, TARVEX_BINARY, "-d", a.c_str(), b.c_str(),
              out.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string seen;
    if (terminal) {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed the terminal
        seen.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(master);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    if (!terminal) seen = readFile(errFile);
    return seen;
  }

  std::string dir_;
};

TEST_F(ProgressTest, ShownOnATerminalAndErasedAtTheEnd) {
  const std::string err = runDiff(true);
  EXPECT_EQ(err.rfind("\rtarvex: ", 0), 0u) << err;
  EXPECT_NE(err.find("% settled"), std::string::npos) << err;
  // The last thing written erases the line.
  ASSERT_GE(err.size(), 4u);
  EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
  EXPECT_FALSE(readFile(dir_ + "/out").empty());
}

TEST_F(ProgressTest, AbsentWhenStandardErrorIsAFile) {
  EXPECT_EQ(runDiff(false), "");
  EXPECT_FALSE(readFile(dir_ + "/out").empty());
}

}  // namespace
