// The command line end to end: inputs cut from the data become files in a
// private directory, one mode runs through runDriver, and its output file
// is checked against what the engines give for the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "fuzz_support.h"
#include "tarvex/diff.h"
#include "tarvex/diff_text.h"
#include "tarvex/merge.h"
#include "tarvex/patch.h"

using namespace tarvex;

namespace {

// Patch outputs past this are skipped: writing them only costs time.
constexpr std::size_t kOutputCap = std::size_t{1} << 20;

std::filesystem::path makeWorkDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/tarvex-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fuzz::fail("mkdtemp", __FILE__, __LINE__);
  }
  return pattern;
}

// One directory per process, made on first use, removed at a normal exit
// (a crash leaves it behind with the input that caused it). Never
// destroyed, so the exit handler cannot outlive it.
const std::filesystem::path& workDir() {
  static const std::filesystem::path* const dir = [] {
    const auto* made = new std::filesystem::path(makeWorkDir());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(workDir(), ignored);
    });
    return made;
  }();
  return *dir;
}

void writeFile(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  FUZZ_CHECK(!out.fail());
}

std::optional<ByteString> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return ByteString(std::istreambuf_iterator<char>(in),
                    std::istreambuf_iterator<char>());
}

void run(const char* mode, const std::filesystem::path& arg2,
         const std::filesystem::path& arg3,
         const std::filesystem::path& output) {
  std::vector<std::string> args = {"tarvex", mode, arg2.string(), arg3.string(),
                                   output.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A stale output from the last input must not pass for this one's.
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  FUZZ_CHECK(runDriver(static_cast<int>(args.size()), argv.data()) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  const auto [one, two] = fuzz::splitTwo(fuzz::asView(data + 1, size - 1));

  const std::filesystem::path& dir = workDir();
  const std::filesystem::path file1 = dir / "one";
  const std::filesystem::path file2 = dir / "two";
  const std::filesystem::path output = dir / "out";
  writeFile(file1, one);
  writeFile(file2, two);

  if (mode == 0) {
    run("-d", file1, file2, output);
    const std::optional<ByteString> diffText = readFile(output);
    FUZZ_CHECK(diffText.has_value());
    FUZZ_CHECK(applyPatch(one, parseDiff(*diffText)) == two);
    // And back through the patch mode of the tool itself.
    const std::filesystem::path patched = dir / "patched";
    run("-p", file1, output, patched);
    FUZZ_CHECK(readFile(patched) == ByteString(two));
  } else if (mode == 1) {
    const CheckedScript script = parseDiffChecked(two);
    const ByteString expected = applyPatch(one, script.script);
    if (expected.size() > kOutputCap) return 0;
    run("-p", file1, file2, output);
    // A malformed diff is refused and nothing is written.
    if (script.malformedAt) {
      FUZZ_CHECK(!readFile(output).has_value());
    } else {
      FUZZ_CHECK(readFile(output) == expected);
    }
  } else {
    run("-m", file1, file2, output);
    const CheckedScript first = parseDiffChecked(one);
    const CheckedScript second = parseDiffChecked(two);
    if (first.malformedAt || second.malformedAt) {
      FUZZ_CHECK(!readFile(output).has_value());
    } else {
      // Argument 2 is diff1, whose change wins a tie.
      FUZZ_CHECK(readFile(output) ==
                 formatDiff(mergeDiffs(first.script, second.script)));
    }
  }
  return 0;
}
