// quarnel-hosts: merges host entries into the system's hosts file for a
// launcher that may not write it. The launcher starts it through pkexec,
// which asks the player for permission, with the entries on standard input;
// it takes nothing else from its caller, so the file it writes is always
// the system's own.
#include <cstdio>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/Process.h"
#include "update/HostsMerge.h"

using namespace quarnel;

namespace {

constexpr const char* kHostsDir = "/etc/";
constexpr const char* kUsage = "usage: quarnel-hosts [--check | --help | --version] < entries\n";
constexpr const char* kHelp =
    "Adds host entries to the system's hosts file, as the Quarnel launcher\n"
    "asks for them. Standard input holds one entry a line: an address and\n"
    "one or more host names, separated by blanks; anything else is refused\n"
    "and the file stays as it was.\n"
    "\n"
    "  --check     check that the helper works and can read the hosts file\n"
    "  --help      show this help\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 when the file holds every entry, 1 when it could not be\n"
    "changed or the input was refused, 2 for a wrong command line.\n";

int Check() {
    const std::string fileName = HostsFileIn(kHostsDir);
    MergeHosts(ReadWholeFile(fileName), ParseHostLines("203.0.113.1 check.invalid\n"));
    std::printf("quarnel-hosts %s: works, %s is readable\n", QUARNEL_VERSION, fileName.c_str());
    return 0;
}

int Merge() {
    const std::vector<THostEntry> entries = ParseHostLines(ReadStandardInput());
    if (PatchHostsFile(kHostsDir, entries)) {
        std::printf("quarnel-hosts: %s changed\n", HostsFileIn(kHostsDir).c_str());
    } else {
        std::printf("quarnel-hosts: %s already holds every entry\n", HostsFileIn(kHostsDir).c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* option = argc == 2 ? argv[1] : "";
    try {
        if (std::strcmp(option, "") == 0) return Merge();
        if (std::strcmp(option, "--check") == 0) return Check();
        if (std::strcmp(option, "--help") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(option, "--version") == 0) {
            std::printf("quarnel-hosts %s\n", QUARNEL_VERSION);
            return 0;
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "quarnel-hosts: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "quarnel-hosts: unknown argument '%s'\n%s", option, kUsage);
    return 2;
}
