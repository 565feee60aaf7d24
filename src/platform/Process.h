// Processes as the rest of the program sees them: starting other programs,
// waiting for one, telling which program a process runs, and this process's
// own standard input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

// Starts the program argv[0] (a path) with the words argv, in folder as its
// current folder, in a session of its own, and returns once it runs. The
// program keeps only the standard streams of this process and is not its
// child, so nothing is left to wait for; this process's current folder stays
// as it is. Raises EInOutError naming the cause when folder cannot be made
// current or the program cannot be executed; nothing runs then.
void StartDetached(const std::string& folder, const std::vector<std::string>& argv);

// The full path of the program that process pid runs; empty when there is
// no such process or it may not be looked at.
std::string ProcessExecutable(int pid);

// Where the system shows that path to a shell script, for a script that has
// to make sure a process id still names the same program.
std::string ProcessExecutableLink(int pid);

// Starts command[0] (looked up on PATH when it holds no "/") with the
// arguments that follow, input on its standard input, this process's standard
// output and error and no other descriptor, and waits for it to end. Returns
// its exit status, or 128 + the signal's number when a signal ended it.
// When output is given, what the program writes to its standard output and
// error goes there instead, replacing what it held, for a caller that tells
// the user why it failed. Raises EInOutError, with the cause, when it cannot
// be started (a program that is not there among them), and
// EInvalidOperation for an empty command.
int RunWithInput(const std::vector<std::string>& command, std::string_view input, std::string* output = nullptr);

// Starts path, a full path, with the words of arguments after it, in the
// folder part of path (up to its last "/") as its current folder, detached
// (StartDetached), and returns at once; a ".sh" file runs through /bin/sh,
// and a Windows program (one that starts with "MZ") through wine when PATH
// has it. Raises EInOutError naming the cause when the folder cannot be made
// current or the program cannot be started; nothing runs then.
void RunProgram(const std::string& path, const std::vector<std::string>& arguments = {});

// This process's id.
int CurrentProcessId();

// The words this program was started with after its own name, as main got
// them, in UTF-8: on Windows read from the system's wide command line, since
// argv holds them in the code page there.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// True when this process's standard error, or its standard output, is a terminal.
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

// Everything up to the end of this process's standard input; raises
// EInOutError, with the cause, when it cannot be read.
std::string ReadStandardInput();

}  // namespace quarnel
