#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "cli/driver.h"
#include "cli/file_io.h"

int main(int argc, char** argv) {
  // A reader that went away, or a file-size limit, must surface as a failed
  // write that we report and clean up after, not as a death by signal that
  // leaves a temporary behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  tarvex::guardStandardStreams();
  try {
    return tarvex::runDriver(argc, argv);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Nothing has been written yet: the output is always the last step.
  std::fputs("FATAL: Out of memory\n", stderr);
  return 1;
}
