// The worker's part in merging the manifest's host entries into the
// system's hosts file: it merges them itself where it may write the file,
// and asks the quarnel-hosts helper to, with the player's permission, where
// it may not.
#include "platform/FileIO.h"
#include "platform/FileSys.h"
#include "platform/Process.h"
#include "text/SafeText.h"
#include "text/Translate.h"
#include "update/GetFilesThr.h"
#include "update/HostsMerge.h"

namespace quarnel {

namespace {

constexpr const char* kHelperName = "quarnel-hosts";
// Asks the desktop session's authentication agent, then runs the helper as root.
constexpr const char* kElevate = "pkexec";

constexpr const char* kApplying = "Applying changes to Hosts";
constexpr const char* kChanged = "Hosts file chamged";

// pkexec's own answers; any other status is the helper's.
constexpr int kDismissed = 126;
constexpr int kNotAuthorized = 127;

// A status and, when there is one, what the program said last.
std::string Ending(int status, const std::string& said) {
    return "status " + std::to_string(status) + (said.empty() ? "" : ": " + said);
}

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
    const std::string cause = RunHostsHelper(HostLinesText(entries));
    if (cause.empty()) {
        show(kChanged);
        return;
    }
    HostsUnchanged = true;
    hostsCause_ = cause;
    std::string lines;
    for (const THostEntry& entry : entries) lines += (lines.empty() ? "" : ", ") + entry.address + " " + entry.host;
    LogFailure(Tr("host entries not added: %1", {lines}));
    show(kHostsUnchanged);
}

std::string GFilesThread::RunHostsHelper(const std::string& input) {
    const std::string addByHand = Tr("or add the host entries from update.log to the hosts file as administrator");
    if (HostsHelper.empty()) {
        LogFailure(Tr("no hosts helper to change the hosts file with"));
        return Tr("The hosts helper quarnel-hosts is not installed: reinstall the launcher's package, %1", {addByHand});
    }
    const std::string& elevate = HostsHelper.front();
    int status = 0;
    std::string output;
    try {
        status = RunWithInput(HostsHelper, input, &output);
    } catch (const EInOutError& e) {
        LogFailure(Tr("cannot start the hosts helper: %1", {e.Message()}));
        return Tr("%1 is not installed: install it (it comes with polkit), %2", {elevate, addByHand});
    }
    const std::string said = LastLineOf(output);
    if (status == 0) {
        if (!said.empty()) Log(said);
        return {};
    }
    LogFailure(output.empty() ? Tr("the hosts helper ended with %1", {Ending(status, said)})
                              : Tr("the hosts helper ended with %1; it wrote: %2",
                                   {Ending(status, said), EscapeControls(output)}));
    switch (status) {
        case kDismissed:
            return Tr("The request for the administrator's password was dismissed: run the update again and confirm "
                      "it, %1",
                      {addByHand});
        case kNotAuthorized:
            return Tr("%1 got no permission (%2): start the polkit service and an authentication agent in your "
                      "session, %3",
                      {elevate, Ending(status, said), addByHand});
        default:
            return Tr("The hosts helper quarnel-hosts failed (%1): tell the game's service, %2",
                      {Ending(status, said), addByHand});
    }
}

}  // namespace quarnel
