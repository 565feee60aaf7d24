// The worker's part in merging the manifest's host entries into the
// system's hosts file: it merges them itself where it may write the file,
// and asks the quarnel-hosts helper to, with the player's permission, where
// it may not.
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/Process.h"
#include "update/GetFilesThr.h"
#include "update/HostsMerge.h"

namespace quarnel {

namespace {

constexpr const char* kHelperName = "quarnel-hosts";
// Asks the desktop session's authentication agent, then runs the helper as root.
constexpr const char* kElevate = "pkexec";

constexpr const char* kApplying = "Applying changes to Hosts";
constexpr const char* kChanged = "Hosts file chamged";

}  // namespace

std::vector<std::string> GFilesThread::FindHostsHelper(const std::vector<std::string>& places) {
    for (const std::string& path : places) {
        if (IsSystemFile(path)) return {kElevate, path};
    }
    return {};
}

std::vector<std::string> GFilesThread::FindHostsHelper() {
    std::vector<std::string> places;
    if (const std::string program = ProgramPath(); !program.empty())
        places.push_back(ExtractFileDir(program) + "/" + kHelperName);
    places.push_back(QUARNEL_HOSTS_HELPER);
    return FindHostsHelper(places);
}

void GFilesThread::PatchHosts(const std::vector<THostEntry>& entries) {
    const auto show = [this](const char* text) {
        StatusText = text;
        ShowStatus();
    };
    const std::string fileName = HostsFileIn(HostsDir);
    // A file that already holds every entry asks nobody for anything.
    if (!MergeHosts(ReadWholeFile(fileName), entries)) return;

    if (MayWrite(fileName)) {
        if (PatchHostsFile(HostsDir, entries, [&] { show(kApplying); })) show(kChanged);
        return;
    }
    show(kApplying);
    int status = -1;
    if (!HostsHelper.empty()) {
        // pkexec answers 126 when the player declines, 127 when nobody may
        // authorise; the helper answers non-zero when it could not merge.
        try {
            status = RunWithInput(HostsHelper, HostLinesText(entries));
        } catch (const EInOutError& e) {
            // No pkexec on this system: the same as no helper.
            LogFailure("cannot start the hosts helper: " + e.Message());
        }
    }
    if (status == 0) {
        show(kChanged);
    } else {
        HostsUnchanged = true;
        if (status > 0) LogFailure("the hosts helper ended with status " + std::to_string(status));
        else if (HostsHelper.empty()) LogFailure("no hosts helper to change the hosts file with");
        show(kHostsUnchanged);
    }
}

}  // namespace quarnel
