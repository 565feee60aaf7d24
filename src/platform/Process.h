// Starting other programs.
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

}  // namespace quarnel
