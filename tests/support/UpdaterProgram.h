// Runs the console updater as a player would, in a client folder.
#pragma once

#include <string>

namespace quarnel::test {

struct UpdaterRun {
    // The exit status, or -1 when the program did not exit by itself.
    int status = -1;
    std::string out, err;
};

// Where the built quarnel-update is.
std::string UpdaterProgram();

// Runs quarnel-update with arguments (already quoted for the shell, cmd.exe on Windows) in
// folder, its standard streams kept in files of folder's parent.
UpdaterRun RunUpdater(const std::string& folder, const std::string& arguments = "");

}  // namespace quarnel::test
