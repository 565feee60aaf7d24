// Processes as the rest of the program sees them.
#pragma once

#include <string>

namespace quarnel {

// The full path of the program that process pid runs; empty when there is
// no such process or it may not be looked at.
std::string ProcessExecutable(int pid);

// Where the system shows that path to a shell script, for a script that has
// to make sure a process id still names the same program.
std::string ProcessExecutableLink(int pid);

}  // namespace quarnel
