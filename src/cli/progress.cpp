#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace tarvex {

namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kEvery = std::chrono::milliseconds(200);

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

}  // namespace

ProgressLine::ProgressLine(const char* what) : what_(what) {
  enabled_ = ::isatty(STDERR_FILENO) == 1;
  if (!enabled_) return;
  try {
    ticker_ = std::thread([this] { tick(); });
  } catch (const std::system_error&) {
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
  // Carriage return, then erase to the end of the line.
  if (shown_) say("\r\033[K", 4);
}

Progress ProgressLine::sink() {
  if (!enabled_) return {};
  return [this](std::uint64_t done, std::uint64_t total) {
    total_.store(total, std::memory_order_relaxed);
    done_.fetch_add(done, std::memory_order_relaxed);
  };
}

void ProgressLine::tick() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kEvery, [this] { return stopping_; })) {
    if (std::chrono::steady_clock::now() - start < kQuietFor) continue;
    const std::uint64_t total = total_.load(std::memory_order_relaxed);
    const std::uint64_t done = done_.load(std::memory_order_relaxed);
    const unsigned percent =
        total == 0 ? 0
                   : static_cast<unsigned>(
                         std::min<std::uint64_t>(100, done * 100 / total));
    char line[64];
    const int n =
        std::snprintf(line, sizeof line, "\rtarvex: %u%% %s", percent, what_);
    if (n > 0) say(line, static_cast<std::size_t>(n));
    shown_ = true;
  }
}

}  // namespace tarvex
