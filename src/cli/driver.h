// The command line: argument checks, mode dispatch, usage text.
#ifndef TARVEX_CLI_DRIVER_H_
#define TARVEX_CLI_DRIVER_H_

namespace tarvex {

// Runs one mode from start to end. Returns 1 when the mode completed or
// refused a malformed diff text (reported on standard error, nothing
// written); every other way out (usage, a fatal input) ends the process
// from inside, also with status 1. The status never tells success from
// failure: only standard error does.
int runDriver(int argc, char** argv);

// Prints the usage text on standard output and ends the process with 1.
[[noreturn]] void printUsageAndExit();

}  // namespace tarvex

#endif  // TARVEX_CLI_DRIVER_H_
