// The worker's replacement of the launcher's own executable.
#include "net/HttpClient.h"
#include "platform/Process.h"
#include "platform/UpdateScript.h"
#include "support/BZip2.h"
#include "support/md5.h"
#include "update/GetFilesThr.h"
#include "release/ManifestEntry.h"
#include "release/ManifestPath.h"
#include "platform/Exceptions.h"
#include "text/Translate.h"

namespace quarnel {

void GFilesThread::SelfUpdate(const TFileEntry& entry) {
    const std::string executable = LocalPath(BaseDir, entry.path);
    if (DigestToHex(DigestFile(executable)) == entry.md5) return;
    const int32_t size = entry.size.Bytes();

    const std::string archive = ArchiveName(entry.md5);
    const std::string url = ArchiveUrl(entry);
    if (!DownloadBody(url, archive, true, BZ2MaxCompressedSize(size), entry.path)) {
        InstallFailed = true;
        return;
    }
    const TExpectedContent expected = TExpectedContent::Entry(size, entry.md5, StrongDigestFor(entry));
    try {
        if (SelfUpdateInPlace) {
            // Not the launcher: nothing runs from the executable's file, so
            // the new one takes its place at once and the run goes on.
            UnpackFile(archive, executable, expected);
            Log(Tr("installed the new launcher %1", {entry.path}));
            return;
        }
        UnpackFile(archive, executable + ".New", expected);
        WriteUpdateScript(BaseDir, executable.substr(BaseDir.size()), LauncherPid, ScriptDelay);
        RunProgram(BaseDir + kUpdateScript);
        Log(Tr("started the swap to the new launcher %1", {entry.path}));
    } catch (const std::exception& e) {
        // The executable stays: here the system would let a running
        // program's file be deleted, and the player keep no launcher.
        LogFailure(Tr("cannot update the launcher %1: %2", {entry.path, e.what()}));
        Fail(Tr("%1 could not be installed: %2", {entry.path, e.what()}));
        StatusText = "Update Failed";
        InstallFailed = true;
    }
}

}  // namespace quarnel
