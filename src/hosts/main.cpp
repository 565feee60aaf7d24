// quarnel-hosts: merges host entries into the system's hosts file for a
// launcher that may not write it. The launcher starts it through pkexec,
// which asks the player for permission, with the entries on standard input;
// it takes nothing else from its caller, so the file it writes is always
// the system's own.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/Process.h"
#include "text/SafeText.h"
#include "text/Translate.h"
#include "update/HostsMerge.h"

using namespace quarnel;

namespace {

constexpr const char* kHostsDir = "/etc/";
constexpr const char* kUsage = "usage: quarnel-hosts [--check | --check-route | --help | --version] < entries\n";
constexpr const char* kHelp =
    "Adds host entries to the system's hosts file, as the Quarnel launcher\n"
    "asks for them. Standard input holds one entry a line: an address and\n"
    "one or more host names, separated by blanks; anything else is refused\n"
    "and the file stays as it was.\n"
    "\n"
    "  --check        check that the helper works and can read the hosts file,\n"
    "                 and tell what the launcher's way to it lacks (pkexec, the\n"
    "                 polkit service, the helper's polkit action): one line for\n"
    "                 each piece that is missing; the exit status is the helper's\n"
    "  --check-route  the same, and the exit status is 1 when a piece is missing\n"
    "  --help         show this help\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when the file holds every entry (or the check passed), 1\n"
    "when it could not be changed, the input was refused or a piece the check\n"
    "looks for is missing, 2 for a wrong command line.\n";

int Check() {
    const std::string fileName = HostsFileIn(kHostsDir);
    MergeHosts(ReadWholeFile(fileName), ParseHostLines("203.0.113.1 check.invalid\n"));
    std::printf("quarnel-hosts %s: works, %s is readable\n", QUARNEL_VERSION, fileName.c_str());
    return 0;
}

// Runs command with what it prints kept: its status, or nullopt when it is
// not there to run.
std::optional<int> Ask(const std::vector<std::string>& command, std::string& output) {
    try {
        return RunWithInput(command, "", &output);
    } catch (const EInOutError&) {
        return std::nullopt;
    }
}

bool HasLine(std::string_view text, std::string_view line) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (text.substr(0, end) == line) return true;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return false;
}

// The helper, then the launcher's way to it: pkexec, which asks the polkit
// service, which has to know the helper's action. Each piece missing is one
// line. The helper's own state is the status unless the route counts too:
// the package's check runs where no polkit service does.
int CheckRoute(bool routeCounts) {
    bool works = true;
    const auto missing = [&works](const std::string& line) {
        std::printf("quarnel-hosts: %s\n", line.c_str());
        works = false;
    };
    bool helperWorks = true;
    try {
        Check();
    } catch (const Exception& e) {
        missing(e.what());
        helperWorks = false;
    }
    std::string output;
    const std::optional<int> pkexec = Ask({"pkexec", "--version"}, output);
    if (!pkexec) missing(Tr("pkexec is not installed: install it (it comes with polkit)"));
    else if (*pkexec != 0)
        missing(Tr("pkexec does not work (status %1: %2)", {std::to_string(*pkexec), LastLineOf(output)}));
    // Listing the actions needs the service itself, not just its tools.
    const std::optional<int> actions = Ask({"pkaction"}, output);
    if (!actions) {
        missing(Tr("pkaction is not installed, so the polkit service cannot be asked: install polkit"));
    } else if (*actions != 0) {
        missing(Tr("the polkit service cannot be reached (status %1: %2): install and start polkitd",
                   {std::to_string(*actions), LastLineOf(output)}));
    } else if (!HasLine(output, QUARNEL_POLKIT_ACTION)) {
        missing(Tr("the polkit action %1 is not installed: reinstall the launcher's package", {QUARNEL_POLKIT_ACTION}));
    }
    if (works)
        std::printf("quarnel-hosts: the launcher can change %s through pkexec\n", HostsFileIn(kHostsDir).c_str());
    return (routeCounts ? works : helperWorks) ? 0 : 1;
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
        if (std::strcmp(option, "--check") == 0) return CheckRoute(false);
        if (std::strcmp(option, "--check-route") == 0) return CheckRoute(true);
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
