// What the program's commands share about the child processes that run
// their conversions: waiting for one, saying how it ended in the one
// spelling every command uses, removing exactly what a lost child had
// written, and adding the system's reasons to the lines it relayed.
#pragma once

#include <sys/types.h>

#include <string>

namespace tv::cli {

// "SIGSEGV" for SIGSEGV; "signal N" for a signal without a name.
std::string signal_name(int signal_number);

// How a child with this wait status ended: "ended by the signal SIGBUS (Bus
// error)" or "ended with status 3".
std::string how_it_ended(int wait_status);

// The wait status of the child, waited for through interruptions.
int wait_for_child(pid_t pid);

// Removes the temporary output the library made for output in the child
// pid (a file, or a Zarr store's directory), by its exact name: a child
// that ends before its end leaves it.
void remove_temporary_output(const std::string& output, pid_t pid);

// The lines as a child wrote them, each that reports a path the library
// could not read or write followed by the system's reason; a last line
// without its newline gets one.
std::string with_causes(const std::string& lines);

}  // namespace tv::cli
