#include "cli/progress.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace tarvex {

namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(200);
constexpr std::uint64_t kExactBit = std::uint64_t{1} << 63;

// Carriage return, then erase to the end of the line.
constexpr char kErase[] = "\r\033[K";

// Writes straight to the descriptor: standard error is unbuffered anyway,
// and the line must not interleave with a half-flushed stdio buffer.
void say(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Whether a line is on the terminal now; the signal handler only reads it.
volatile sig_atomic_t lineShown = 0;
struct sigaction previousInt;
struct sigaction previousTerm;

// A run ended by SIGINT or SIGTERM leaves no half line behind: the line is
// erased, then the signal takes its usual effect.
void onInterrupt(int signal) {
  if (lineShown) say(kErase, sizeof kErase - 1);
  ::sigaction(signal, signal == SIGINT ? &previousInt : &previousTerm, nullptr);
  ::raise(signal);
}

void installEraser() {
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  for (auto [signal, previous] :
       {std::pair{SIGINT, &previousInt}, std::pair{SIGTERM, &previousTerm}}) {
    ::sigaction(signal, nullptr, previous);
    if (previous->sa_handler == SIG_DFL) ::sigaction(signal, &action, nullptr);
  }
}

void removeEraser() {
  ::sigaction(SIGINT, &previousInt, nullptr);
  ::sigaction(SIGTERM, &previousTerm, nullptr);
}

// 1234567 as "1,234,567". Built back to front in a buffer: g++ 12 warns
// wrongly about std::string::insert here.
std::string grouped(std::uint64_t n) {
  char buffer[32];
  char* p = buffer + sizeof buffer;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) *--p = ',';
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
    ++digits;
  } while (n != 0);
  return std::string(p, buffer + sizeof buffer);
}

}  // namespace

// Put together with snprintf: g++ 12 at -O3 warns wrongly about chains of
// std::string additions.
std::string progressText(const ProgressState& state) {
  char line[160];
  int n;
  if (state.differKnown && !state.differExact) {
    // The search has not split the inputs yet, so nothing is settled; what
    // it has proved is how many bytes differ at least.
    n = std::snprintf(line, sizeof line,
                      "tarvex: %s, at least %s bytes differ so far, %llu s",
                      state.doing, grouped(state.differ).c_str(),
                      static_cast<unsigned long long>(state.seconds));
  } else {
    const std::uint64_t percent =
        state.total == 0
            ? 0
            : std::min<std::uint64_t>(100, state.done * 100 / state.total);
    std::string differ;
    if (state.differKnown) {
      differ.append(", ").append(grouped(state.differ)).append(" bytes differ");
    }
    n = std::snprintf(line, sizeof line, "tarvex: %s%s, %llu%% %s, %llu s",
                      state.doing, differ.c_str(),
                      static_cast<unsigned long long>(percent), state.share,
                      static_cast<unsigned long long>(state.seconds));
  }
  return std::string(line, static_cast<std::size_t>(std::max(0, n)));
}

ProgressLine::ProgressLine(const char* doing, const char* share)
    : doing_(doing), share_(share) {
  enabled_ = ::isatty(STDERR_FILENO) == 1;
  if (!enabled_) return;
  installEraser();
  try {
    ticker_ = std::thread([this] { tick(); });
  } catch (const std::system_error&) {
    removeEraser();
    enabled_ = false;  // no thread to be had: no progress line, same run
  }
}

ProgressLine::~ProgressLine() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  ticker_.join();
  if (lineShown) say(kErase, sizeof kErase - 1);
  lineShown = 0;
  removeEraser();
}

Progress ProgressLine::sink() {
  if (!enabled_) return {};
  return [this](std::uint64_t done, std::uint64_t total) {
    total_.store(total, std::memory_order_relaxed);
    done_.fetch_add(done, std::memory_order_relaxed);
  };
}

std::function<void(std::uint64_t, bool)> ProgressLine::differingSink() {
  if (!enabled_) return {};
  return [this](std::uint64_t bytes, bool exact) {
    differ_.store((bytes + 1) | (exact ? kExactBit : 0),
                  std::memory_order_relaxed);
  };
}

void ProgressLine::tick() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kEvery, [this] { return stopping_; })) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed < kQuietFor) continue;
    ProgressState state{doing_, share_};
    state.done = done_.load(std::memory_order_relaxed);
    state.total = total_.load(std::memory_order_relaxed);
    const std::uint64_t differ = differ_.load(std::memory_order_relaxed);
    state.differKnown = differ != 0;
    state.differExact = (differ & kExactBit) != 0;
    state.differ = (differ & ~kExactBit) - (differ != 0 ? 1 : 0);
    state.seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    // The text may be shorter than the last one: erase what follows it.
    std::string line(1, '\r');
    line.append(progressText(state)).append("\033[K");
    lineShown = 1;
    say(line.data(), line.size());
  }
}

}  // namespace tarvex
