#include "support/UpdaterProgram.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quarnel::test {

namespace {

std::string ReadAll(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::string UpdaterProgram() {
    return QUARNEL_UPDATE_PROGRAM;
}

UpdaterRun RunUpdater(const std::string& folder, const std::string& arguments) {
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    const std::string out = parent + "/updater.out", err = parent + "/updater.err";
    // Under the sanitizers a leak report would replace the status, and the
    // updater's leaks are its own tests' business.
    const std::string command = "cd '" + folder + "' && ASAN_OPTIONS=detect_leaks=0 '" QUARNEL_UPDATE_PROGRAM "' " +
                                arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(out), ReadAll(err)};
}

}  // namespace quarnel::test
