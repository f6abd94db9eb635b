// Every byte of file traffic the tool does: inputs are read whole, the one
// output is written whole, last.
#ifndef TARVEX_CLI_FILE_IO_H_
#define TARVEX_CLI_FILE_IO_H_

#include "edit_script.h"

namespace tarvex {

// The whole contents of `path`. Regular files are read at their size;
// pipes, FIFOs and devices are read to their end. Does not return when the
// input cannot be opened, cannot be read in full or is 2^31 bytes or more:
// it reports the fault on standard error and ends the process with
// status 1.
ByteString readWholeFile(const char* path);

// Writes `bytes` to `path`, or to standard output when the path is "-".
// An existing regular file is replaced atomically through a temporary in
// its directory, so a failed write leaves the old contents as they were.
// Failures are reported as warnings on standard error; the run goes on.
void writeOutput(const char* path, ByteView bytes);

// Keeps descriptors 0 to 2 from being handed out to our own files when the
// caller started us with one of them closed, and remembers that standard
// output was closed so that output to "-" is reported as failed.
void guardStandardStreams();

}  // namespace tarvex

#endif  // TARVEX_CLI_FILE_IO_H_
