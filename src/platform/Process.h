// Starting another program and waiting for it, and this process's own
// standard input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// Starts command[0] (looked up on PATH when it holds no "/") with the
// arguments that follow, input on its standard input, this process's standard
// output and error and no other descriptor, and waits for it to end. Returns
// its exit status, or 128 + the signal's number when a signal ended it.
// Raises EInOutError, with the cause, when it cannot be started (a program
// that is not there among them), and EInvalidOperation for an empty command.
int RunWithInput(const std::vector<std::string>& command, std::string_view input);

// Everything up to the end of this process's standard input; raises
// EInOutError, with the cause, when it cannot be read.
std::string ReadStandardInput();

}  // namespace quarnel
