#include "support/UpdaterProgram.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/FileSys.h"

namespace quarnel::test {

namespace {

// What the program printed, its lines ending in "\n" alone as its text
// streams end them on POSIX ("\r\n" on Windows).
std::string ReadLines(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
#ifdef _WIN32
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
#endif
    return text;
}

}  // namespace

std::string UpdaterProgram() {
#ifdef _WIN32
    // The build's paths are those of the machine that built it: the program
    // is found from where the tests run.
    return ExtractFileDir(ProgramPath()) + "/" QUARNEL_UPDATE_PROGRAM;
#else
    return QUARNEL_UPDATE_PROGRAM;
#endif
}

UpdaterRun RunUpdater(const std::string& folder, const std::string& arguments) {
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    const std::string out = parent + "/updater.out", err = parent + "/updater.err";
#ifdef _WIN32
    const std::string command = "cd /d \"" + folder + "\" && \"" + UpdaterProgram() + "\" " + arguments + " >\"" +
                                out + "\" 2>\"" + err + "\"";
    const int status = std::system(command.c_str());
#else
    // Under the sanitizers a leak report would replace the status, and the
    // updater's leaks are its own tests' business.
    const std::string command = "cd '" + folder + "' && ASAN_OPTIONS=detect_leaks=0 '" + UpdaterProgram() + "' " +
                                arguments + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    return {status, ReadLines(out), ReadLines(err)};
}

}  // namespace quarnel::test
