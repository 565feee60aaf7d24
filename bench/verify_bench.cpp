// Times CheckFileList over one file section whose every entry matches its
// local file, with the worker's reports handed to a UI thread that serves an
// event loop. Prints the seconds it took; verify_bench.sh compares them with
// md5sum's.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "concurrency/EventLoop.h"
#include "release/ManifestEntry.h"
#include "update/GetFilesThr.h"

#include "QuietView.h"

using namespace quarnel;
using quarnel::bench::QuietView;

namespace {

// Times CheckFileList on one section and reports how many entries it added to PendingFiles.
class VerifyWorker : public GFilesThread {
public:
    VerifyWorker(std::shared_ptr<TMainThreadQueue> mainThread, TUpdateView& view,
                 const std::vector<TFileEntry>& section,
                 double& seconds, int& queued)
        : GFilesThread(std::move(mainThread), view), section_(section), seconds_(seconds), queued_(queued) {}

protected:
    void Execute() override {
        // Cleared first so the count below holds only what this CheckFileList call queued.
        PendingFiles.clear();
        const auto start = std::chrono::steady_clock::now();
        CheckFileList(section_);
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        queued_ = static_cast<int>(PendingFiles.size());
    }

private:
    // References to main's variables, which stay alive until main returns, after the loop has
    // stopped.
    const std::vector<TFileEntry>& section_;
    double& seconds_;
    int& queued_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BASEDIR SECTION\n", argv[0]);
        return 2;
    }
    std::vector<TFileEntry> section;
    std::ifstream in(argv[2]);
    for (std::string line; std::getline(in, line);) section.push_back(ParseFileEntry(line));
    // A read that stops before end of file, including a file that cannot be opened, or a file with
    // no lines is refused with 2.
    if (!in.eof() || section.empty()) {
        std::fprintf(stderr, "cannot read the section %s\n", argv[2]);
        return 2;
    }

    auto loop = std::make_shared<TEventLoop>();
    QuietView view;
    double seconds = 0;
    // Stays -1 if Execute stops before it counts, which also fails the queued != 0 test.
    int queued = -1;
    std::exception_ptr escaped;
    auto worker = std::make_unique<VerifyWorker>(loop, view, section, seconds, queued);
    // Set before Resume, so the worker already has it when Execute starts.
    worker->BaseDir = std::string(argv[1]) + "/";
    // Keeps an exception that escaped Execute and ends the loop, so Run returns once the worker is
    // done.
    worker->OnTerminate = [&](TThread& thread) {
        escaped = thread.FatalException();
        loop->Quit();
    };
    TThread::Resume(std::move(worker));
    loop->Run();
    try {
        if (escaped) std::rethrow_exception(escaped);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "verification failed: %s\n", error.what());
        return 1;
    }
    // Every entry was built to match its local file, so any queued entry fails the run instead of
    // printing a time.
    if (queued != 0) {
        std::fprintf(stderr, "verification queued %d of %d entries that should all match\n", queued,
                     static_cast<int>(section.size()));
        return 1;
    }
    std::printf("%.4f\n", seconds);
}
