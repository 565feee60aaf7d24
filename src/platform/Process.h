// Processes as the rest of the program sees them: starting other programs,
// and telling which program a process runs.
#pragma once

#include <string>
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

}  // namespace quarnel
