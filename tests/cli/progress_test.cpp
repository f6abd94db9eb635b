// The progress line: its wording, seen on a terminal during a long diff,
// erased at the end and when a signal ends the run, absent when standard
// error is a file.
#include "cli/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tarvex {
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

TEST(ProgressText, SaysWhatIsKnownInPlainWords) {
  struct Case {
    ProgressState state;
    std::string text;
  };
  ProgressState searching{"diffing", "settled"};
  searching.differKnown = true;
  searching.differ = 18304;
  searching.seconds = 12;
  ProgressState settling = searching;
  settling.differ = 1036610;
  settling.differExact = true;
  settling.done = 42;
  settling.total = 100;
  settling.seconds = 20;
  ProgressState patching{"patching", "written"};
  patching.done = 5;
  patching.total = 7;
  patching.seconds = 3;
  ProgressState nothingYet{"diffing", "settled"};
  const std::vector<Case> cases = {
      {searching, "tarvex: diffing, at least 18,304 bytes differ so far, 12 s"},
      {settling, "tarvex: diffing, 1,036,610 bytes differ, 42% settled, 20 s"},
      {patching, "tarvex: patching, 71% written, 3 s"},
      {nothingYet, "tarvex: diffing, 0% settled, 0 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText(c.state), c.text);
}

class ProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvex-progress-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // A byte in every eight changed, on one processor: a diff of a few
    // seconds. Both sides are longer than the 256 KiB up to which the
    // engine's LCS columns would find the many differences much faster.
    std::mt19937 rng(3);
    std::string a(300 * 1024, '\0');
    for (char& c : a) c = static_cast<char>(rng());
    std::string b = a;
    for (std::size_t i = 0; i < b.size(); i += 8) {
      b[i] = static_cast<char>(rng());
    }
    writeFile(dir_ + "/a", a);
    writeFile(dir_ + "/b", b);
  }
  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Starts `tarvex -d a b out` pinned to one processor, with standard error
  // on a new pseudo-terminal (whose other end `terminal` receives) or on a
  // file.
  pid_t startDiff(int* terminal) {
    const std::string out = dir_ + "/out";
    const std::string errFile = dir_ + "/err";
    const pid_t pid = terminal != nullptr
                          ? ::forkpty(terminal, nullptr, nullptr, nullptr)
                          : ::fork();
    if (pid == 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<std::size_t>(std::max(0, sched_getcpu())), &one);
      sched_setaffinity(0, sizeof one, &one);
      if (terminal == nullptr) {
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
    return pid;
  }

  // Reads the terminal until the child closes it; with `interruptAfter`,
  // sends SIGINT once that much has arrived.
  static std::string readTerminal(int terminal, pid_t pid,
                                  const std::string& interruptAfter = "") {
    std::string seen;
    bool sent = false;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO once the child has closed the terminal
      seen.append(buffer, static_cast<std::size_t>(n));
      if (!sent && !interruptAfter.empty() &&
          seen.find(interruptAfter) != std::string::npos) {
        ::kill(pid, SIGINT);
        sent = true;
      }
    }
    ::close(terminal);
    return seen;
  }

  std::string dir_;
};

// Every line is one of the two forms, the lower bound never falls and
// stays at or below the exact count, and the last thing written erases
// the line.
TEST_F(ProgressTest, ShownOnATerminalAndErasedAtTheEnd) {
  int terminal = -1;
  const pid_t pid = startDiff(&terminal);
  const std::string err = readTerminal(terminal, pid);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_FALSE(readFile(dir_ + "/out").empty());
  ASSERT_GE(err.size(), 4u);
  EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
  const std::regex searching(
      "tarvex: diffing, at least ([0-9,]+) bytes differ so far, [0-9]+ s"
      "\033\\[K");
  const std::regex settling(
      "tarvex: diffing, ([0-9,]+) bytes differ, [0-9]+% settled, [0-9]+ s"
      "\033\\[K");
  auto number = [](std::string digits) {
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return std::stoull(digits);
  };
  unsigned long long bound = 0;
  unsigned long long exact = 0;
  int lines = 0;
  std::stringstream parts(err);
  for (std::string part; std::getline(parts, part, '\r');) {
    if (part.empty() || part == "\033[K") continue;
    ++lines;
    std::smatch m;
    if (std::regex_match(part, m, searching)) {
      EXPECT_EQ(exact, 0u) << "a bound after the exact count: " << part;
      EXPECT_GE(number(m[1]), bound) << part;
      bound = number(m[1]);
    } else if (std::regex_match(part, m, settling)) {
      if (exact == 0) exact = number(m[1]);
      EXPECT_EQ(number(m[1]), exact) << part;
    } else {
      ADD_FAILURE() << "unexpected line: " << testing::PrintToString(part);
    }
  }
  EXPECT_GT(lines, 0);
  if (exact != 0) {
    EXPECT_LE(bound, exact);
  }
}

TEST_F(ProgressTest, ErasedWhenAnInterruptEndsTheRun) {
  int terminal = -1;
  const pid_t pid = startDiff(&terminal);
  const std::string err = readTerminal(terminal, pid, "tarvex: diffing");
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the diff ended before the line showed";
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  ASSERT_GE(err.size(), 4u);
  EXPECT_EQ(err.substr(err.size() - 4), "\r\033[K");
}

TEST_F(ProgressTest, AbsentWhenStandardErrorIsAFile) {
  const pid_t pid = startDiff(nullptr);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(readFile(dir_ + "/err"), "");
  EXPECT_FALSE(readFile(dir_ + "/out").empty());
}

}  // namespace
}  // namespace tarvex
