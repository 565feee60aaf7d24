// Small string, file and process helpers shared by the update engine.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

namespace quarnel {

// Replaces every occurrence of pattern, left to right and without overlap;
// an empty pattern is never found.
std::string ReplaceAll(std::string_view source, std::string_view pattern, std::string_view replacement);

// The 1-based position of the leftmost occurrence of pattern in text that
// begins at or after position start (a start below 1 counts as 1), or 0 when
// there is none. Bytes compare exactly; an empty pattern is never found.
size_t PosFrom(size_t start, std::string_view text, std::string_view pattern);

// Deletes the folder with everything in it, if it is a folder; symbolic
// links inside are removed, never followed. Failures are ignored.
void DeleteDirectory(const std::string& path);

// Writes the shell script folder + "Update.sh" (folder ends in "/"), which
// ends the launcher process launcherPid if it still runs the program it runs
// now, waits delay, and, when
// folder + name + ".New" exists now, puts that file in the place of
// folder + name and deletes files.lst; then it starts name again and deletes
// itself. name is relative to folder, and the script expects folder to be its
// current folder (RunProgram sees to that). Raises EInOutError when the file
// cannot be written, and EInvalidOperation for a launcherPid that would make
// kill reach a whole process group.
void WriteUpdateScript(const std::string& folder, const std::string& name, pid_t launcherPid,
                       std::chrono::seconds delay = std::chrono::seconds(2));

// Starts path, a full path, with the words of arguments after it, in the
// folder part of path (up to its last "/") as its current folder, detached
// (StartDetached), and returns at once; a ".sh" file runs through /bin/sh,
// and a Windows program (one that starts with "MZ") through wine when PATH
// has it. Raises EInOutError naming the cause when the folder cannot be made
// current or the program cannot be started; nothing runs then.
void RunProgram(const std::string& path, const std::vector<std::string>& arguments = {});

}  // namespace quarnel
