// The self-update's swap script, which replaces the launcher's executable
// once the launcher has ended.
#pragma once

#include <chrono>
#include <string>

namespace quarnel {

#ifdef _WIN32
inline constexpr const char* kUpdateScript = "Update.bat";
#else
inline constexpr const char* kUpdateScript = "Update.sh";
#endif

// Writes the script folder + kUpdateScript (folder ends in "/"), which
// ends the launcher process launcherPid if it still runs the program it runs
// now, waits delay, and, when
// folder + name + ".New" exists now, puts that file in the place of
// folder + name and deletes files.lst; then it starts name again and deletes
// itself. name is relative to folder, and the script expects folder to be its
// current folder (RunProgram sees to that). Raises EInOutError when the file
// cannot be written, and EInvalidOperation for a launcherPid that would make
// kill reach a whole process group.
void WriteUpdateScript(const std::string& folder, const std::string& name, int launcherPid,
                       std::chrono::seconds delay = std::chrono::seconds(2));

}  // namespace quarnel
