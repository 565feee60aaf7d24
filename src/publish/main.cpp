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
#include "publish/SigningKey.h"
#include "release/ManifestText.h"
#include "release/ReleaseNames.h"
#include "text/SafeText.h"

using namespace quarnel;

namespace {

constexpr int kFailure = 1;
constexpr int kBadUsage = 2;

std::chrono::sys_seconds Now() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

int Build(const TBuildOptions& options) {
    const TBuildSummary s = BuildRelease(options);
    const double share = s.bytesIn > 0 ? 100.0 * static_cast<double>(s.bytesOut) / static_cast<double>(s.bytesIn) : 0;
    char ratio[16];
    std::snprintf(ratio, sizeof ratio, "%.1f%%", share);
    std::cout << "Built rev " << options.rev << " in " << options.releaseDir << ": " << s.files << " files, "
              << FormatBytes(static_cast<double>(s.bytesIn)) << " in, " << FormatBytes(static_cast<double>(s.bytesOut))
              << " out (" << ratio << "), " << s.compressed << " compressed, " << s.removed << " removed, "
              << FormatDuration(s.seconds) << "\n";
    if (s.expires)
        std::cout << "Signed with key " << s.keyId << "; expires " << FormatExpiry(*s.expires) << " (in "
                  << FormatTimeLeft(*s.expires - Now()) << ")\n";
    else
        std::cout << "Not signed: launchers with UpdateKey refuse it\n";
    return 0;
}

int Check(const std::string& target, const std::string& key) {
    const TCheckReport report = CheckRelease(target, CoreCount(), key);
    // A problem may quote what the server sent.
    for (const std::string& problem : report.problems) std::cout << EscapeControls(problem) << "\n";
    if (!report.problems.empty()) {
        std::cerr << "error: " << report.problems.size() << (report.problems.size() == 1 ? " problem" : " problems")
                  << " in " << target << "\n";
        return kFailure;
    }
    std::cout << "OK: rev " << report.rev << ", " << report.files << " files, "
              << FormatBytes(static_cast<double>(report.bytes)) << " unpacked, all as the manifest lists them\n";
    if (report.expires)
        std::cout << "Signed with key " << TPublicKey::Parse(key).Id() << "; expires " << FormatExpiry(*report.expires)
                  << " (in " << FormatTimeLeft(*report.expires - Now()) << ")\n";
    return 0;
}

int Keygen(const std::string& keyFile) {
    const TSecretKey key = CreateKeyFile(keyFile);
    std::cerr << "Secret key written to " << keyFile << "; give the launchers this public key as UpdateKey:\n";
    std::cout << key.Public().Text() << "\n";
    return 0;
}

int Serve(const std::string& releaseDir, int port) {
    TReleaseServer server(releaseDir);
    if (StandardErrorIsTerminal()) server.LogRequests([](const std::string& line) { std::cerr << line << "\n"; });
    port = server.Bind(port);
    if (!FileExists(releaseDir + "/" + kManifestArchiveName))
        std::cerr << "warning: " << releaseDir << " holds no " << kManifestArchiveName
                  << "; build a release into it, or launchers will find no update\n";
    std::cout << "Serving " << releaseDir << " at http://127.0.0.1:" << port << "/ (Ctrl-C to stop)" << std::endl;
    server.Run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TCommandLine line;
    try {
        line = ParseCommandLine(ProgramArguments(argc, argv));
    } catch (const EUsage& e) {
        std::cerr << "error: " << e.Message() << "\n"
                  << UsageLine(e.Command()) << "\n"
                  << "Try '" << CommandName(e.Command()) << " --help' for more.\n";
        return kBadUsage;
    }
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
            case TCommand::None: break;
        }
    } catch (const EBuildRefused& e) {
        for (const std::string& problem : e.Problems()) std::cerr << "error: " << problem << "\n";
        std::cerr << "error: nothing was written\n";
    } catch (const std::exception& e) {
        std::cerr << "error: " << EscapeControls(e.what()) << "\n";
    }
    return kFailure;
}
