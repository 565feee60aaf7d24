// quarnel-publish: the operator's tool that builds, checks and serves the
// update server's file tree of a client release.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/FileSys.h"
#include "platform/Process.h"
#include "publish/CommandLine.h"
#include "publish/ProgressBar.h"
#include "publish/ReleaseBuild.h"
#include "publish/ReleaseCheck.h"
#include "publish/ReleaseServer.h"
#include "publish/ReleaseSync.h"
#include "publish/SigningKey.h"
#include "release/ManifestText.h"
#include "release/ReleaseNames.h"
#include "text/SafeText.h"
#include "text/Translate.h"

using namespace quarnel;

namespace {

// 2 is returned only for a command line that fails to parse, before any command runs.
constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

// A failure's line on stderr.
void Error(const std::string& message) { std::cerr << Tr("error: %1", {message}) << "\n"; }

// The current time, cut down to whole seconds, for showing the time left before an expiry.
std::chrono::sys_seconds Now() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

int Build(const TBuildOptions& options) {
    const TBuildSummary s = BuildRelease(options);
    // Output as a percentage of input. For example, 200 bytes in and 50 out gives "25.0%". No
    // input gives 0 instead of a division by zero.
    const double share = s.bytesIn > 0 ? 100.0 * static_cast<double>(s.bytesOut) / static_cast<double>(s.bytesIn) : 0;
    char ratio[16];
    std::snprintf(ratio, sizeof ratio, "%.1f%%", share);
    std::cout << Tr("Built rev %1 in %2: %3 files, %4 in, %5 out (%6), %7 compressed, %8 removed, %9",
                    {std::to_string(options.rev), options.releaseDir, std::to_string(s.files),
                     FormatBytes(static_cast<double>(s.bytesIn)), FormatBytes(static_cast<double>(s.bytesOut)), ratio,
                     std::to_string(s.compressed), std::to_string(s.removed), FormatDuration(s.seconds)})
              << "\n";
    // Copies and patches are reported only when the build wrote more than archives.
    if (!options.archivesOnly)
        std::cout << Tr("Objects: %1 copies and %2 patches (%3) written, %4 removed",
                        {std::to_string(s.copies), std::to_string(s.patches),
                         FormatBytes(static_cast<double>(s.patchBytes)), std::to_string(s.objectsRemoved)})
                  << "\n";
    // A build without an expiry is unsigned, and the warning says that launchers holding an
    // UpdateKey will refuse it.
    if (s.expires)
        std::cout << Tr("Signed with key %1; expires %2 (in %3)",
                        {s.keyId, FormatExpiry(*s.expires), FormatTimeLeft(*s.expires - Now())})
                  << "\n";
    else
        std::cout << Tr("Not signed: launchers with UpdateKey refuse it") << "\n";
    return 0;
}

int Check(const std::string& target, const std::string& key) {
    // The check is given the machine's core count.
    const TCheckReport report = CheckRelease(target, CoreCount(), key);
    // A problem may quote what the server sent.
    for (const std::string& problem : report.problems) std::cout << EscapeControls(problem) << "\n";
    if (!report.problems.empty()) {
        Error(report.problems.size() == 1 ? Tr("1 problem in %1", {target})
                                          : Tr("%1 problems in %2", {std::to_string(report.problems.size()), target}));
        return kFailure;
    }
    std::cout << Tr("OK: rev %1, %2 files, %3 unpacked, all as the manifest lists them",
                    {std::to_string(report.rev), std::to_string(report.files),
                     FormatBytes(static_cast<double>(report.bytes))})
              << "\n";
    if (report.objects > 0)
        std::cout << Tr("%1 zstd copies and patches, all as the manifest lists them", {std::to_string(report.objects)})
                  << "\n";
    // The key id comes from the public key text given on the command line. It is shown only when
    // the report carries an expiry.
    if (report.expires)
        std::cout << Tr("Signed with key %1; expires %2 (in %3)",
                        {TPublicKey::Parse(key).Id(), FormatExpiry(*report.expires),
                         FormatTimeLeft(*report.expires - Now())})
                  << "\n";
    return 0;
}

int Sync(const std::string& releaseDir, const std::string& dest, const TS3Options& s3) {
    const TSyncSummary s = SyncRelease(releaseDir, dest, {}, s3);
    std::cout << Tr("Synced %1 to %2: %3 files copied (%4), %5 objects removed, %6",
                    {releaseDir, dest, std::to_string(s.copied), FormatBytes(static_cast<double>(s.bytes)),
                     std::to_string(s.removed), FormatDuration(s.seconds)})
              << "\n";
    return 0;
}

int Keygen(const std::string& keyFile) {
    const TSecretKey key = CreateKeyFile(keyFile);
    // The notice goes to stderr and only the public key to stdout, so redirecting the output
    // captures the key alone.
    std::cerr << Tr("Secret key written to %1; give the launchers this public key as UpdateKey:", {keyFile}) << "\n";
    std::cout << key.Public().Text() << "\n";
    return 0;
}

int Serve(const std::string& releaseDir, int port) {
    TReleaseServer server(releaseDir);
    // Requests are logged only when stderr is a terminal.
    if (StandardErrorIsTerminal()) server.LogRequests([](const std::string& line) { std::cerr << line << "\n"; });
    // The port that Bind returns replaces the requested one, and the address line shows it.
    port = server.Bind(port);
    // A missing manifest archive only warns; the server still starts.
    if (!FileExists(releaseDir + "/" + kManifestArchiveName))
        std::cerr << Tr("warning: %1 holds no %2; build a release into it, or launchers will find no update",
                        {releaseDir, kManifestArchiveName})
                  << "\n";
    // The address goes out whole: the scripts that start a server read it from here.
    std::cout << Tr("Serving %1 at %2 (Ctrl-C to stop)",
                    {releaseDir, "http://127.0.0.1:" + std::to_string(port) + "/"})
              << std::endl;
    // Run blocks while serving; status 0 follows only when it returns.
    server.Run();
    return 0;
}

}  // namespace

// The command line is parsed, then --version or --help is answered, and otherwise one command
// runs. Any exception from a command becomes error lines and status 1.
int main(int argc, char** argv) {
    TCommandLine line;
    try {
        line = ParseCommandLine(ProgramArguments(argc, argv));
    } catch (const EUsage& e) {
        // The message may quote argument text, so its control bytes are escaped.
        Error(EscapeControls(e.Message()));
        std::cerr << UsageLine(e.Command()) << "\n" << Tr("Try '%1 --help' for more.", {CommandName(e.Command())}) << "\n";
        return kBadUsage;
    }
    // --version and --help win over any command; help is shown for the command that was given.
    if (line.version) {
        std::cout << "quarnel-publish " << QUARNEL_VERSION << "\n";
        return 0;
    }
    if (line.help) {
        std::cout << HelpText(line.command);
        return 0;
    }
    try {
        switch (line.command) {
            case TCommand::Build: return Build(line.build);
            case TCommand::Check: return Check(line.checkTarget, line.checkKey);
            case TCommand::Keygen: return Keygen(line.keyFile);
            case TCommand::Serve: return Serve(line.serveDir, line.port);
            case TCommand::Sync: return Sync(line.syncRelease, line.syncDest, line.syncS3);
            // With no command, the switch is left and the failure status is returned.
            case TCommand::None: break;
        }
    } catch (const EBuildRefused& e) {
        // A refused build lists every problem, then states that nothing was written.
        for (const std::string& problem : e.Problems()) Error(EscapeControls(problem));
        Error(Tr("nothing was written"));
    } catch (const std::exception& e) {
        Error(EscapeControls(e.what()));
    }
    return kFailure;
}
