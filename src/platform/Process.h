// Processes as the rest of the program sees them: starting other programs,
// waiting for one, telling which program a process runs, and this process's
// own standard input.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"

namespace quarnel {

// Why a program could not be started, in the terms a user can act on.
enum class TStartCause {
    Missing,       // the program, or the folder it is to run in, is not there
    Unrunnable,    // a file this system cannot execute: not its format, or a Windows program without wine
    NotPermitted,  // the file may not be executed
    Other,
};

// A program that could not be started. what() names the program and gives
// the system's text, for the log; the cause and the system's code (errno, or
// GetLastError() on Windows) let a caller tell the user what to do.
class EStartError : public EInOutError {
public:
    EStartError(const std::string& message, std::string program, TStartCause cause, int error)
        : EInOutError(message), program_(std::move(program)), cause_(cause), error_(error) {}
    const std::string& Program() const { return program_; }
    TStartCause Cause() const { return cause_; }
    int Error() const { return error_; }

private:
    std::string program_;
    TStartCause cause_;
    int error_;
};

// Starts the program argv[0] (a path) with the words argv, in folder as its
// current folder, in a session of its own, and returns once it runs. The
// program keeps only the standard streams of this process and is not its
// child, so nothing is left to wait for; this process's current folder stays
// as it is. Raises EStartError naming the cause when folder cannot be made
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
// has it. Raises EStartError naming the cause when the folder cannot be made
// current or the program cannot be started (a Windows program without wine
// is Unrunnable); nothing runs then.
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
