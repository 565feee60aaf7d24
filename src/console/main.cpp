// quarnel-update: one update run of the client folder it is started in,
// without the window, for operators, scripts and players without a desktop.

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "concurrency/EventLoop.h"
#include "console/ConsoleView.h"
#include "platform/Exceptions.h"
#include "platform/Interrupt.h"
#include "platform/Process.h"
#include "settings/Settings.h"
#include "text/IntConv.h"
#include "text/SafeText.h"
#include "text/Translate.h"
#include "update/GetFilesThr.h"

using namespace quarnel;

namespace {

constexpr const char* kUsage = "usage: quarnel-update [--force] [--verbose] [--limit-rate KB] [-h|--help]\n";
// In the catalog as one text, so that a translation keeps its lines together.
constexpr const char* kHelp =
    "Brings the game client in the current folder (or, when _settings.ini is not\n"
    "there, in the folder of this program) up to the release its _settings.ini\n"
    "points at, as the launcher does at start-up.\n"
    "\n"
    "  --force     check every file, not only the critical ones\n"
    "  --verbose   tell every request, every file installed and every failure's cause;\n"
    "              on a terminal, every status line beside the progress line too\n"
    "  --limit-rate KB\n"
    "              download at most KB kilobytes a second over all transfers\n"
    "              (0: no limit), in place of MaxDownloadRate in _settings.ini\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "\n"
    "Ctrl-C (or SIGTERM) cancels the update: the downloads stop at once, and\n"
    "what they brought stays for the next run to continue. A second Ctrl-C ends\n"
    "the program on the spot.\n"
    "\n"
    "Exit status: 0 when every file is up to date, 1 when the update failed, was\n"
    "cancelled or the hosts file could not be changed, 2 when the settings are\n"
    "missing or wrong. Every run is also told in update.log in the client folder.\n";

// A settings problem ends the program before any run, with status 2.
int SettingsError(const std::string& message) {
    std::fprintf(stderr, "quarnel-update: %s\n", EscapeControls(message).c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool force = false;
    bool verbose = false;
    std::optional<int64_t> limitRate;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--force") == 0) {
            force = true;
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--limit-rate") == 0) {
            int32_t kilobytes = -1;
            if (i + 1 == argc || !TryStrToInt(argv[i + 1], kilobytes) || kilobytes < 0) {
                std::fprintf(stderr, "quarnel-update: %s\n%s", Tr("--limit-rate takes kilobytes a second").c_str(), kUsage);
                return 2;
            }
            limitRate = int64_t{kilobytes} * 1024;
            ++i;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs(Tr(kHelp).c_str(), stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quarnel-update %s\n", QUARNEL_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "quarnel-update: %s\n%s", Tr("unknown argument '%1'", {argv[i]}).c_str(), kUsage);
            return 2;
        }
    }

    try {
        if (!LoadSettings()) {
            std::fputs("ОШИБКА: _settings.ini Не найден!\n", stderr);
            return 2;
        }
        CheckUpdateSettings();
    } catch (const Exception& e) {
        return SettingsError(e.Message());
    }
    auto loop = std::make_shared<TEventLoop>();
    TConsoleView view(stdout, stderr, StandardErrorIsTerminal(), verbose);
    // A player at a terminal follows the progress line; a log or a script
    // gets every status.
    const bool quiet = StandardOutputIsTerminal() && !verbose;
    if (quiet) view.HideStatuses();
    TRunOutcome outcome = TRunOutcome::Failed;
    int32_t revision = 0;
    bool hostsUnchanged = false;
    bool logged = false;
    std::optional<TInterruptWatch> interrupts;
    try {
        auto worker = std::make_unique<GFilesThread>(loop, view);
        worker->UpdatesUrl = (*SettingsList)[UpdatesUrlSlot];
        worker->UpdateKey = UpdateKeySetting();
        worker->ForceFullCheck = force;
        // This program is not the launcher: a new launcher goes in place
        // at once, and nothing ends this run.
        worker->SelfUpdateInPlace = true;
        worker->BackupEnabled = IntegerSetting(CreateBackupSlot);
        worker->LocalRevision = IntegerSetting(AtRevisionSlot);
        ApplyDownloadSettings(*worker);
        if (limitRate) worker->MaxDownloadRate = *limitRate;
        // What the run reached, read while the worker still exists.
        worker->OnTerminate = [&](TThread& thread) {
            const auto& run = static_cast<GFilesThread&>(thread);
            revision = run.LocalRevision;
            outcome = run.Outcome;
            hostsUnchanged = run.HostsUnchanged;
            logged = run.Logged;
            loop->Quit();
        };
        interrupts.emplace([stop = worker->StopSource()]() mutable { stop.request_stop(); });
        TThread::Resume(std::move(worker));
    } catch (const ESettingValue& e) {
        return SettingsError(e.Cause());
    }
    loop->Run();
    loop->Close();
    // The worker's thread is still tearing down; the libraries it used must
    // not see the process exit under it.
    TThread::WaitForAll();
    interrupts.reset();
    view.Finish();
    ReleaseSettings();
    // A hosts file left as it was is a failure too, reported by its own status.
    const bool succeeded = outcome != TRunOutcome::Failed && outcome != TRunOutcome::Cancelled;
    const int status = succeeded && !hostsUnchanged ? 0 : 1;
    view.TellEnd(outcome, revision, status != 0, logged);
    return status;
}
