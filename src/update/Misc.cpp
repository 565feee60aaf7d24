#include "update/Misc.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/FileHandle.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/Process.h"
#include "release/ClientFolder.h"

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

// A Windows program starts with the "MZ" of its DOS header.
bool IsWindowsProgram(const std::string& path) {
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char magic[2] = {};
    return file && ::read(file.Get(), magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// The first executable file of that name in a folder of PATH; empty if none.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        if (folder.empty()) continue;
        const std::string candidate = std::string(folder) + "/" + name;
        if (FileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

std::string ReplaceAll(std::string_view source, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) return std::string(source);
    std::string result;
    result.reserve(source.size());
    size_t from = 0;
    for (size_t at; (at = source.find(pattern, from)) != std::string_view::npos; from = at + pattern.size()) {
        result.append(source.substr(from, at - from));
        result.append(replacement);
    }
    result.append(source.substr(from));
    return result;
}

// A right-to-left scan keyed on the byte under the pattern's last byte: on a
// mismatch there the pattern jumps so that the byte's last occurrence in it
// lines up; any other mismatch moves it on by one.
size_t PosFrom(size_t start, std::string_view text, std::string_view pattern) {
    const size_t m = pattern.size();
    const size_t n = text.size();
    if (m == 0) return 0;
    if (start == 0) start = 1;
    size_t shift[256];
    std::fill(std::begin(shift), std::end(shift), m);
    for (size_t k = m; k >= 1; --k) {
        size_t& entry = shift[static_cast<unsigned char>(pattern[k - 1])];
        if (entry == m) entry = m - k;
    }
    // i and j are 1-based, as the positions returned.
    const char last = pattern[m - 1];
    for (size_t i = start + m - 1; i >= start && i <= n;) {
        const char c = text[i - 1];
        if (c != last) {
            i += shift[static_cast<unsigned char>(c)];
            continue;
        }
        size_t j = m - 1;
        while (j >= 1 && text[i - m + j - 1] == pattern[j - 1]) --j;
        if (j == 0) return i - m + 1;
        ++i;
    }
    return 0;
}

void DeleteDirectory(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return;
    std::filesystem::remove_all(path, error);
}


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

void RunProgram(const std::string& path, const std::vector<std::string>& arguments) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::vector<std::string> argv;
    if (path.ends_with(".sh")) {
        // The shell would start and end quietly on a script that is not there.
        if (DirectoryExists(folder) && !FileExists(path))
            throw EInOutError("Cannot start \"" + path + "\". " + SysErrorMessage(ENOENT));
        argv.push_back("/bin/sh");
    } else if (const std::string wine = IsWindowsProgram(path) ? FindOnPath("wine") : std::string(); !wine.empty()) {
        argv.push_back(wine);
    }
    argv.push_back(path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    StartDetached(folder, argv);
}

}  // namespace quarnel
