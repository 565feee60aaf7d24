#include "platform/UpdateScript.h"

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/Process.h"

namespace quarnel {

namespace {

// Inside single quotes the shell takes every byte as it is; a quote itself
// closes the quoting, stands escaped, and opens it again.
std::string ShellQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

void WriteUpdateScript(const std::string& folder, const std::string& name, pid_t launcherPid,
                       std::chrono::seconds delay) {
    // kill takes 0 and negative numbers for process groups, -1 for every process the user has.
    if (launcherPid <= 0) throw EInvalidOperation("Not a launcher process id: " + std::to_string(launcherPid));
    // Bare names start with "./": the shell would take a leading "-" for an option.
    const std::string launcher = ShellQuote("./" + name);
    std::string script = "#!/bin/sh\n";
    // The launcher may have ended already and its id gone to another
    // process: only a process that still runs the launcher's program is ended.
    const std::string program = ProcessExecutable(launcherPid);
    if (!program.empty())
        script += "[ \"$(readlink " + ProcessExecutableLink(launcherPid) + ")\" = " + ShellQuote(program) +
                  " ] && kill -s KILL " + std::to_string(launcherPid) + "\n";
    script += "sleep " + std::to_string(delay.count()) + "\n";
    if (FileExists(folder + name + ".New")) {
        script += "rm -f " + ShellQuote(folder + "files.lst") + "\n";
        script += "rm -f " + ShellQuote(folder + name) + "\n";
        script += "mv -f " + ShellQuote("./" + name + ".New") + " " + launcher + "\n";
        // The unpacked file was written as plain data.
        script += "chmod +x " + launcher + "\n";
    }
    script += "nohup " + launcher + " </dev/null >/dev/null 2>&1 &\n";
    script += "rm -f " + ShellQuote(kUpdateScript) + "\n";
    WriteWholeFile(folder + kUpdateScript, script);
}

}  // namespace quarnel
