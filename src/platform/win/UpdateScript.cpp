#include "platform/UpdateScript.h"

#include <string_view>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"

namespace quarnel {

namespace {

// Inside double quotes the command interpreter still expands "%" and cannot
// hold a quote; a name with either is refused rather than mangled.
std::string Quoted(std::string_view name) {
    if (name.find_first_of("\"%\r\n") != std::string_view::npos)
        throw EInvalidOperation("Not a name the update script can hold: " + std::string(name));
    return "\"" + std::string(name) + "\"";
}

}  // namespace

void WriteUpdateScript(const std::string& folder, const std::string& name, int launcherPid,
                       std::chrono::seconds delay) {
    if (launcherPid <= 0) throw EInvalidOperation("Not a launcher process id: " + std::to_string(launcherPid));
    const std::string launcher = Quoted(name);
    const size_t slash = name.find_last_of("/\\");
    const std::string image = name.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string script = "@echo off\r\n";
    // Only the launcher's own process is ended, and only while it still runs
    // the launcher's program: its id may have gone to another process.
    script += "taskkill /f /fi \"PID eq " + std::to_string(launcherPid) + "\" /fi \"IMAGENAME eq " + image +
              "\" >nul 2>&1\r\n";
    // ping waits without a console, where timeout refuses to.
    script += "ping -n " + std::to_string(delay.count() + 1) + " 127.0.0.1 >nul\r\n";
    if (FileExists(folder + name + ".New")) {
        script += "del /f /q " + Quoted("files.lst") + " >nul 2>&1\r\n";
        // A move that fails leaves the old executable in place.
        script += "move /y " + Quoted(name + ".New") + " " + launcher + " >nul\r\n";
    }
    script += "start \"\" " + launcher + "\r\n";
    script += "del \"%~f0\"\r\n";
    WriteWholeFile(folder + kUpdateScript, script);
}

}  // namespace quarnel
