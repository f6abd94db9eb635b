// End-to-end tests of the command line, the inputs and the results: the
// built executable runs as a child process (see cli_harness.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "cli/cli_harness.h"

namespace tarvex {
namespace {

using namespace std::string_literals;
using namespace testing_cli;

// ---------------------------------------------------------------------------
// Argument checks and messages.

struct MessageCase {
  std::vector<std::string> args;
  std::string stdoutText;
};

TEST_F(CliTest, ArgumentChecksPrintMessagesAndTouchNoFiles) {
  const std::string insufficient = "Insufficient arguments.\n" + kUsage;
  const std::string unknown = "Unknown mode.\n" + kUsage;
  const std::vector<MessageCase> cases = {
      {{}, kUsage},
      {{"-h"}, kUsage},
      {{"-h", "a", "b", "c"}, kUsage},
      {{"-h", "a", "b", "c", "d", "e"}, kUsage},
      {{"-d"}, insufficient},
      {{"-d", "a", "b"}, insufficient},
      {{"-d", "a", "b", "c", "d"}, insufficient},
      {{"-p", "a"}, insufficient},
      {{"-p", "a", "b", "c", "d"}, insufficient},
      {{"-m", "a", "b"}, insufficient},
      {{"-m", "a", "b", "c", "d"}, insufficient},
      {{"-D", "a", "b", "c"}, unknown},
      {{"-dp", "a", "b", "c"}, unknown},
      {{"--d", "a", "b", "c"}, unknown},
      {{"d", "a", "b", "c"}, unknown},
      {{"-d ", "a", "b", "c"}, unknown},
      {{"", "a", "b", "c"}, unknown},
      {{"-H"}, unknown},
      {{"-x"}, unknown},
  };
  // Real inputs, so a check that wrongly let a mode run would leave "c".
  write("a", "abc");
  write("b", "abd");
  for (const MessageCase& c : cases) {
    std::string label;
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    SCOPED_TRACE(label);
    const RunResult r = run(c.args);
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out, c.stdoutText);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(), (std::set<std::string>{"a", "b"}));
  }
}

struct MissingInputCase {
  std::vector<std::string> args;
  std::string named;
};

// Argument 3 is read first, so it is the one named when both are missing.
TEST_F(CliTest, MissingInputIsFatalAndNamesTheFirstOneRead) {
  write("a", "abc");
  write("d", "b:3:");
  const std::vector<MissingInputCase> cases = {
      {{"-d", "x", "y", "out"}, "y"}, {{"-d", "a", "y", "out"}, "y"},
      {{"-d", "x", "a", "out"}, "x"}, {{"-p", "x", "y", "out"}, "y"},
      {{"-p", "a", "y", "out"}, "y"}, {{"-p", "x", "d", "out"}, "x"},
      {{"-m", "x", "y", "out"}, "y"}, {{"-m", "d", "y", "out"}, "y"},
      {{"-m", "x", "d", "out"}, "x"}, {{"-d", "a", "no/such", "-"}, "no/such"},
  };
  for (const MissingInputCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const RunResult r = run(c.args);
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "FATAL: Could not open file \"" + c.named + "\"\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"a", "d"}));
  }
}

// ---------------------------------------------------------------------------
// Completed runs.

struct DiffCase {
  std::string oldBytes;
  std::string newBytes;
  std::string diffText;
};

// Each diff is checked exactly, then patched back to prove it carries
// every byte through the files unchanged.
TEST_F(CliTest, DiffWritesExactTextAndPatchRestoresTheNewFile) {
  const std::vector<DiffCase> cases = {
      {"", "", "b:0:"},
      {"abc", "abc", "b:3:"},
      {"\r\n\x1a\0"s, "\r\n\x1a\0"s, "b:4:"},
      {"abcdef", "abXYZdef", "b:2:a:1:3:XYZ:b:3:"},
      {"a\0b"s, "a\xff\0b"s, "b:1:a:0:1:\xff:b:2:"},
      {"", "x:\n\0"s, "a:0:4:x:\n\0:"s},
      {"\x80\x81\0"s, "", "a:3:0::"},
  };
  for (const DiffCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.diffText));
    write("old", c.oldBytes);
    write("new", c.newBytes);
    RunResult r = run({"-d", "old", "new", "out.diff"});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read("out.diff"), c.diffText);

    r = run({"-p", "old", "out.diff", "patched"});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read("patched"), c.newBytes);
    EXPECT_EQ(listing(),
              (std::set<std::string>{"old", "new", "out.diff", "patched"}));
  }
}

TEST_F(CliTest, RoundTripOfLargeBinaryFiles) {
  const std::string base = noise(60000, 7);
  std::string changed = base;
  changed.replace(50, 10, std::string(300, '\0'));
  changed.insert(20000, noise(999, 8));
  changed.erase(40000, 5000);
  changed.append("\xff\xfe"s);
  write("old", base);
  write("new", changed);
  RunResult r = run({"-d", "old", "new", "d"});
  ASSERT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  r = run({"-p", "old", "d", "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(read("out") == changed) << "patched file differs";
}

// Two diffs of one base, changes far apart: the merged diff carries both,
// whichever order the diffs come in.
TEST_F(CliTest, MergeOfTwoDiffsCarriesBothChanges) {
  const std::string base = noise(8000, 3);
  std::string first = base;
  first.replace(100, 11, "FIRST");
  std::string second = base;
  second.erase(7500, 10);
  second.insert(7000, "SECOND");
  std::string both = base;
  both.erase(7500, 10);
  both.insert(7000, "SECOND");
  both.replace(100, 11, "FIRST");
  write("base", base);
  write("v1", first);
  write("v2", second);
  ASSERT_TRUE(endedWithStatus1(run({"-d", "base", "v1", "d1"})));
  ASSERT_TRUE(endedWithStatus1(run({"-d", "base", "v2", "d2"})));
  for (const auto& [a, b] : {std::pair{"d1", "d2"}, std::pair{"d2", "d1"}}) {
    SCOPED_TRACE(std::string(a) + " then " + b);
    RunResult r = run({"-m", a, b, "merged"});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out + r.err, "");
    r = run({"-p", "base", "merged", "out"});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_TRUE(read("out") == both) << "merged patch lost a change";
  }
}

// ---------------------------------------------------------------------------
// Malformed diff texts are refused: a message, and nothing written.

std::string malformedMessage(const std::string& path, std::size_t offset) {
  return "FATAL: Malformed diff file \"" + path + "\" at offset " +
         std::to_string(offset) + "\n";
}

struct MalformedPatchCase {
  std::string diffText;
  std::size_t offset;
  std::string output;
};

// Whatever the output is, it is left as it was: not created, not emptied,
// and nothing reaches standard output.
TEST_F(CliTest, PatchWithAMalformedDiffWritesNothing) {
  const std::string kept = noise(16384, 41);
  const std::vector<MalformedPatchCase> cases = {
      {"b:2:a:1:3:XYZ:b:3:\n", 18, "-"},
      {"b:2:a:1:3:XYZ:b:3:\n", 18, "out"},
      {"b:2:a:1:3:XYZ:b:3:\n", 18, "existing"},
      {"b:6:\n", 4, "existing"},
      {"b:1:a:1:5:abc:", 4, "-"},
      {"b:1:a:1:5:abc:", 4, "existing"},
      {"x", 0, "out"},
      {"b:4:a:0:" + std::string(40, '9') + ":z:", 4, "existing"},
      // Cut short in the middle of a replace text.
      {"b:2:a:0:16384:" + kept.substr(0, 5000), 4, "existing"},
  };
  write("src", "abcdef");
  for (const MalformedPatchCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.diffText.substr(0, 40)) + " to " +
                 c.output);
    write("d", c.diffText);
    write("existing", kept);
    const RunResult r = run({"-p", "src", "d", c.output});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, malformedMessage("d", c.offset));
    EXPECT_TRUE(read("existing") == kept) << "existing output was changed";
    EXPECT_EQ(listing(), (std::set<std::string>{"d", "existing", "src"}));
  }
}

// The case that lost data: a file patched in place with a diff that an
// editor saved with a final line break.
TEST_F(CliTest, InPlacePatchWithAMalformedDiffKeepsTheFile) {
  const std::string original = noise(16384, 43);
  std::string changed = original;
  changed.replace(100, 3, "new");
  write("f", original);
  write("f2", changed);
  ASSERT_TRUE(endedWithStatus1(run({"-d", "f", "f2", "f.diff"})));
  write("f.diff", read("f.diff") + "\n");
  const std::size_t end = read("f.diff").size() - 1;
  const RunResult r = run({"-p", "f", "f.diff", "f"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, malformedMessage("f.diff", end));
  EXPECT_TRUE(read("f") == original) << "f was changed";
  EXPECT_EQ(listing(), (std::set<std::string>{"f", "f.diff", "f2"}));
}

struct MalformedMergeCase {
  std::string first;   // argument 2
  std::string second;  // argument 3, read first
  std::string named;
  std::size_t offset;
};

// Either side malformed refuses the whole merge; with both, the message
// names argument 3, which is read first.
TEST_F(CliTest, MergeWithAMalformedDiffWritesNothing) {
  write("good", "b:2:a:1:3:XYZ:b:3:");
  write("bad", "b:2:a:1:3:XYZ:b:3:\n");
  write("worse", "b:1:a:1:5:abc:");
  const std::vector<MalformedMergeCase> cases = {
      {"good", "bad", "bad", 18},    {"bad", "good", "bad", 18},
      {"bad", "worse", "worse", 4},  {"worse", "bad", "bad", 18},
      {"good", "worse", "worse", 4},
  };
  for (const MalformedMergeCase& c : cases) {
    for (const std::string output : {"-", "existing"}) {
      SCOPED_TRACE(c.first + " and " + c.second + " to " + output);
      write("existing", "old merge");
      const RunResult r = run({"-m", c.first, c.second, output});
      EXPECT_TRUE(endedWithStatus1(r));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, malformedMessage(c.named, c.offset));
      EXPECT_EQ(read("existing"), "old merge");
      EXPECT_EQ(listing(),
                (std::set<std::string>{"bad", "existing", "good", "worse"}));
    }
  }
}

// Zero bytes are the empty script, not a malformed text: what merging two
// empty diffs writes, and what patches anything to nothing.
TEST_F(CliTest, ZeroByteDiffIsTheEmptyScript) {
  write("empty", "");
  write("good", "b:2:a:1:3:XYZ:b:3:");
  write("src", "abcdef");
  write("out", "old bytes");
  RunResult r = run({"-m", "empty", "empty", "merged"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("merged"), "");
  r = run({"-p", "src", "merged", "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("out"), "");
  for (const auto& [a, b] :
       {std::pair{"good", "empty"}, std::pair{"empty", "good"}}) {
    SCOPED_TRACE(std::string(a) + " then " + b);
    r = run({"-m", a, b, "-"});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out, "b:2:a:1:3:XYZ:b:3:");
    EXPECT_EQ(r.err, "");
  }
}

// The diff is judged only once every input is read, so a missing input is
// reported exactly as it is with a good diff.
TEST_F(CliTest, MissingInputIsReportedBeforeAMalformedDiff) {
  write("bad", "b:3:\n");
  const std::vector<MissingInputCase> cases = {
      {{"-p", "x", "bad", "out"}, "x"},
      {{"-m", "x", "bad", "out"}, "x"},
      {{"-m", "bad", "y", "out"}, "y"},
  };
  for (const MissingInputCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const RunResult r = run(c.args);
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "FATAL: Could not open file \"" + c.named + "\"\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"bad"}));
  }
}

TEST_F(CliTest, OutputDashGoesToStandardOutput) {
  write("a", "abc");
  write("b", "abcdef");
  write("empty", "");
  RunResult r = run({"-d", "a", "b", "-"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "b:3:a:0:3:def:");
  EXPECT_EQ(r.err, "");
  // An empty script patches to nothing: no bytes, and no file named "-".
  r = run({"-p", "a", "empty", "-"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(listing(), (std::set<std::string>{"a", "b", "empty"}));
}

// Only the single hyphen means standard output; as an input it is a file,
// and standard input (here /dev/null) is never read.
TEST_F(CliTest, HyphenPathsOtherThanOutputDashAreFiles) {
  write("-", "abc");
  write("b", "abcdef");
  fs::create_directory(at("sub"));
  for (const std::string out : {"--", "-x", "sub/-"}) {
    SCOPED_TRACE(out);
    const RunResult r = run({"-d", "-", "b", out});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read(out), "b:3:a:0:3:def:");
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"-", "--", "-x", "b", "sub"}));
}

// Inputs are read in full before the output is opened, so an output may
// name an input: a diff over its own new file, then a patch in place.
TEST_F(CliTest, OutputMayBeAnInput) {
  write("old", "abcdef");
  write("new", "abXYZdef");
  RunResult r = run({"-d", "old", "new", "new"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("new"), "b:2:a:1:3:XYZ:b:3:");
  r = run({"-p", "old", "new", "old"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("old"), "abXYZdef");
  EXPECT_EQ(listing(), (std::set<std::string>{"old", "new"}));
}

TEST_F(CliTest, ExistingOutputIsReplacedWhole) {
  write("a", "abc");
  write("empty", "");
  write("out", std::string(5000, 'z'));
  RunResult r = run({"-d", "a", "a", "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("out"), "b:3:");
  // An empty result leaves an empty file, not the old bytes.
  r = run({"-p", "a", "empty", "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(fs::is_regular_file(at("out")));
  EXPECT_EQ(read("out"), "");
  EXPECT_EQ(listing(), (std::set<std::string>{"a", "empty", "out"}));
}

// The replacement goes through a temporary, which must not change the
// mode an existing file had or give a new file anything but the umask's.
TEST_F(CliTest, OutputPermissionsAreKept) {
  write("a", "abc");
  write("kept", "old bytes");
  fs::permissions(at("kept"), static_cast<fs::perms>(0640));
  RunResult r = run({"-d", "a", "a", "kept"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("kept"), "b:3:");
  EXPECT_EQ(fs::status(at("kept")).permissions(), static_cast<fs::perms>(0640));

  r = run({"-d", "a", "a", "fresh"});  // The child runs with umask 022.
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(read("fresh"), "b:3:");
  EXPECT_EQ(fs::status(at("fresh")).permissions(),
            static_cast<fs::perms>(0644));
}

// A file made read-only must not be written, although its directory would
// let us rename over it. A file of another owner that we may write is
// rewritten in place: it keeps its owner, and the kernel drops the
// set-user-ID bit as it does for any write by someone else.
TEST_F(CliTest, PermissionsOfAnExistingOutputAreRespected) {
  write("old", "abc");
  write("new", "abd");
  write("locked", "keep");
  shareWithUnprivileged({"locked"});
  ASSERT_EQ(::chmod(at("locked").c_str(), 0444), 0);
  RunOptions asUser;
  asUser.unprivileged = true;
  RunResult r = run({"-d", "old", "new", "locked"}, asUser);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "WARNING: Could not open file \"locked\"\n");
  EXPECT_EQ(read("locked"), "keep");
  EXPECT_EQ(listing(), (std::set<std::string>{"locked", "new", "old"}));

  if (::geteuid() != 0) return;  // the rest needs a file of another owner
  write("tool", "old tool");
  ASSERT_EQ(::chmod(at("tool").c_str(), 04777), 0);
  r = run({"-d", "old", "new", "tool"}, asUser);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read("tool"), "b:2:a:1:1:d:");
  struct stat st;
  ASSERT_EQ(::stat(at("tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(st.st_uid, 0u);
}

// A diff large enough to share its work among threads still completes,
// on one thread, where the system grants none.
TEST_F(CliTest, NoThreadsToBeHadStillDiffs) {
#ifdef TARVEX_TEST_ASAN
  // LeakSanitizer needs a thread of its own at exit, which the limit denies.
  GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
  shareWithUnprivileged();
  write("a", noise(20000, 31));
  write("b", noise(20000, 32));
  RunOptions limited;
  limited.unprivileged = true;
  limited.processLimit = 1;
  RunResult r = run({"-d", "a", "b", "d"}, limited);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  r = run({"-p", "a", "d", "back"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(read("back"), read("b"));
}

TEST_F(CliTest, SymlinkOutputReplacesItsTarget) {
  write("a", "abc");
  fs::create_directory(at("sub"));
  write("sub/real", "old contents, longer than the new ones");
  fs::create_symlink("real", at("sub/link"));
  const RunResult r = run({"-d", "a", "a", "sub/link"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(fs::is_symlink(at("sub/link")));
  EXPECT_EQ(fs::read_symlink(at("sub/link")), "real");
  EXPECT_EQ(read("sub/real"), "b:3:");
  EXPECT_EQ(listing("sub"), (std::set<std::string>{"link", "real"}));
  EXPECT_EQ(listing(), (std::set<std::string>{"a", "sub"}));
}

// A FIFO can be neither sized by seeking nor replaced by renaming: it is
// read to its end as an input and written straight into as an output.
// A large input is mapped, not copied. If someone cuts it short while we
// hold it, touching the lost pages raises SIGBUS: that must end the run as
// a failed read of that file, not as a crash. Diff mode reads "big" (the
// third argument) first and then blocks on the FIFO, and only then is
// "big" truncated, so the order of events is fixed.
TEST_F(CliTest, MappedInputCutShortIsAFailedRead) {
  write("big", noise(4 << 20, 21));
  ASSERT_EQ(::mkfifo(at("in").c_str(), 0600), 0);
  const std::string inPath = at("in");
  const std::string bigPath = at("big");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(inPath.c_str(), O_WRONLY);
    if (fd < 0 || ::truncate(bigPath.c_str(), 0) != 0) ::_exit(1);
    if (::write(fd, "some bytes", 10) != 10) ::_exit(1);
    ::_exit(0);
  }
  const RunResult r = run({"-d", "in", "big", "out"});
  ::kill(writer, SIGKILL);
  int writerStatus = 0;
  ::waitpid(writer, &writerStatus, 0);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "FATAL: Could not read file \"big\"\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"big", "in"}));
}

// Counts at the ends of the 32-bit range and a huge run of digits are read
// and applied without overflow; the reader stays linear in the text.
TEST_F(CliTest, ExtremeCountsAndEndlessDigits) {
  write("src", "abcdef");
  struct Case {
    std::string diff;
    std::string patched;
  };
  const std::vector<Case> cases = {
      {"b:2147483647:", "abcdef"},
      {"b:-2147483648:", "abcdef"},
      {"b:2:b:-2147483648:a:0:1:X:", "abcdefX"},
      {"a:2147483647:1:X:a:2147483647:1:Y:b:1:", "X"},
      {"b:99999999999999999999:", "abcdef"},
      {"b:" + std::string(32 << 20, '9') + ":", "abcdef"},
  };
  for (const Case& c : cases) {
    write("d", c.diff);
    const RunResult r = run({"-p", "src", "d", "out"});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read("out"), c.patched) << c.diff.substr(0, 40);
  }
  // Without the closing colon the digits are a record cut short.
  fs::remove(at("out"));
  write("d", "b:" + std::string(32 << 20, '9'));
  const RunResult digits = run({"-p", "src", "d", "out"});
  EXPECT_TRUE(endedWithStatus1(digits));
  EXPECT_EQ(digits.out, "");
  EXPECT_EQ(digits.err, malformedMessage("d", 0));
  EXPECT_FALSE(fs::exists(at("out")));
  // Merging scripts with extreme counts ends and writes a readable text.
  write("d1", "b:2147483647:a:-2147483648:1:X:");
  write("d2", "a:-2147483648:0::b:2147483647:");
  const RunResult r = run({"-m", "d1", "d2", "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(read("out"), "a:-2147483648:0::b:2147483647:a:-2147483648:1:X:");
}

TEST_F(CliTest, FifoInputAndOutputAreStreamed) {
  const std::string data = noise(300000, 11);  // Several pipe buffers.
  write("same", data);
  ASSERT_EQ(::mkfifo(at("in").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(at("sink").c_str(), 0600), 0);
  const std::string inPath = at("in");
  const std::string sinkPath = at("sink");
  const std::string caught = root_ / "caught";

  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(inPath.c_str(), O_WRONLY);
    std::size_t done = 0;
    while (fd >= 0 && done < data.size()) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    const int in = ::open(sinkPath.c_str(), O_RDONLY);
    const int out = ::open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buffer[4096];
    ssize_t n;
    while (in >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0) {
      if (::write(out, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
    }
    ::_exit(0);
  }
  const RunResult r = run({"-d", "in", "same", "sink"});
  // The reader ends when the tool closes the FIFO; children a faulty run
  // left blocked are killed when their time is up.
  reap(reader, std::chrono::seconds(30));
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(readPath(caught), "b:300000:");
  EXPECT_TRUE(fs::is_fifo(at("sink")));
  EXPECT_EQ(listing(), (std::set<std::string>{"in", "same", "sink"}));
}

// ---------------------------------------------------------------------------
// Inputs that cannot be read whole.

TEST_F(CliTest, DirectoryInputIsFatal) {
  write("a", "abc");
  fs::create_directory(at("dir"));
  const RunResult r = run({"-d", "a", "dir", "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "FATAL: Could not read file \"dir\"\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"a", "dir"}));
}

// Files in sysfs claim a size of a page but deliver only a few bytes: the
// one regular-file input that comes up short without racing a writer.
TEST_F(CliTest, ShortReadIsFatal) {
  const char* path = "/sys/devices/system/cpu/online";
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) <= readPath(path).size()) {
    GTEST_SKIP() << path << " does not read short here";
  }
  write("a", "abc");
  const RunResult r = run({"-d", "a", path, "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "FATAL: Could not read file \""s + path + "\"\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"a"}));
}

// Sparse, so the 2 GiB cost no disk.
TEST_F(CliTest, InputOf2GiBIsTooLarge) {
  write("a", "abc");
  write("big", "");
  ASSERT_EQ(::truncate(at("big").c_str(), off_t{1} << 31), 0);
  const RunResult r = run({"-d", "a", "big", "out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "FATAL: File too large \"big\"\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"a", "big"}));
}

// ---------------------------------------------------------------------------
// Outputs that cannot be written.

TEST_F(CliTest, OutputInMissingDirectoryWarns) {
  write("a", "abc");
  const RunResult r = run({"-d", "a", "a", "nodir/out"});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "WARNING: Could not open file \"nodir/out\"\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"a"}));
}

struct WriteFailureCase {
  std::string output;
  Stdout stdoutMode;
};

TEST_F(CliTest, FailedWriteWarns) {
  write("a", "abc");
  const std::vector<WriteFailureCase> cases = {
      {"/dev/full", Stdout::kCapture},
      {"-", Stdout::kDevFull},
      {"-", Stdout::kClosed},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.output + " stdout mode " +
                 std::to_string(static_cast<int>(c.stdoutMode)));
    const RunResult r =
        run({"-d", "a", "a", c.output}, {c.stdoutMode, {}, {}, false, {}});
    EXPECT_TRUE(endedWithStatus1(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "WARNING: Could not write file \"" + c.output + "\"\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"a"}));
  }
}

// The new contents exceed the file-size limit: the write into the
// temporary fails, and the file being patched in place must survive it.
TEST_F(CliTest, FileSizeLimitLeavesInPlaceTargetUntouched) {
  const std::string original = noise(1000, 5);
  write("f", original);
  write("f.diff", "b:1000:a:0:100000:" + std::string(100000, 'n') + ":");
  const RunResult r = run({"-p", "f", "f.diff", "f"},
                          {Stdout::kCapture, {}, rlim_t{16384}, false, {}});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "WARNING: Could not write file \"f\"\n");
  EXPECT_TRUE(read("f") == original) << "f was changed";
  EXPECT_EQ(listing(), (std::set<std::string>{"f", "f.diff"}));
}

// Each pair of records copies the whole 1 MiB source (a negative count
// takes all that remains) and then moves the position back to 0, so the
// patch asks for 3 GiB of output under a 512 MiB address-space limit.
TEST_F(CliTest, OutOfMemoryIsFatalAndWritesNothing) {
#ifdef TARVEX_TEST_ASAN
  // ASan reserves terabytes of shadow address space up front, so a binary
  // built with it cannot even start under an address-space limit.
  GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
  write("src", noise(1 << 20, 9));
  std::string diffText;
  for (int i = 0; i < 3000; ++i) diffText += "b:-1048576:a:1048576:0::";
  write("d", diffText);
  const RunResult r = run({"-p", "src", "d", "out"},
                          {Stdout::kCapture, rlim_t{512} << 20, {}, false, {}});
  EXPECT_TRUE(endedWithStatus1(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "FATAL: Out of memory\n");
  EXPECT_EQ(listing(), (std::set<std::string>{"src", "d"}));
}

}  // namespace
}  // namespace tarvex
