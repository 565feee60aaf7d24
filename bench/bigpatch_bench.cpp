// Makes and applies a patch in frames outside the publish tool and the
// launcher, for files past what a release lists (2 GiB and more).
//
// Usage: bigpatch_bench make OLD NEW PATCH   (PATCH.frames lists the frames)
//        bigpatch_bench apply OLD PATCH OUT
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/FileStream.h"
#include "platform/StagedFile.h"
#include "publish/Parallel.h"
#include "publish/PatchSegments.h"
#include "update/PatchApply.h"

using namespace quarnel;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bigpatch_bench make OLD NEW PATCH | apply OLD PATCH OUT\n");
        return 2;
    }
    const std::string command = argv[1];
    try {
        if (command == "make") {
            // The patch goes through a staged file given PATCH and PATCH.tmp; Commit is reached
            // only after MakeSegmentedPatch returns, so a throw skips it.
            TStagedFile out(argv[4], std::string(argv[4]) + ".tmp");
            const std::vector<TPatchSegment> frames = MakeSegmentedPatch(argv[2], argv[3], out, {}, CoreCount());
            out.Commit();
            // One space-separated line per frame: window text, window length, output length, size,
            // digest; apply reads them back in this order, so both must change together.
            std::ofstream list(std::string(argv[4]) + ".frames");
            int64_t bytes = 0;
            for (const TPatchSegment& f : frames) {
                list << WindowText(f) << ' ' << f.windowLength << ' ' << f.outputLength << ' ' << f.size << ' '
                     << f.digest << '\n';
                bytes += f.size;
            }
            // The printed total is the sum of the frame sizes.
            std::printf("%lld\n", static_cast<long long>(bytes));
            return 0;
        }
        if (command == "apply") {
            std::vector<TPatchSegment> frames;
            std::ifstream list(std::string(argv[3]) + ".frames");
            std::string window;
            // A line that does not parse ends the reading, and the frames read before it are kept.
            for (TPatchSegment f; list >> window >> f.windowLength >> f.outputLength >> f.size >> f.digest;) {
                // ReadWindow turns the window text back into f; a false return becomes a
                // runtime_error, which the catch below turns into exit 1.
                if (!ReadWindow(window, f.windowLength, f)) throw std::runtime_error("unreadable window " + window);
                frames.push_back(f);
            }
            TFileStream patch(argv[3], fmOpenRead);
            TFileStream out(argv[4], fmCreate);
            ApplyPatch(argv[2], frames, patch, out, {});
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // A command other than make or apply exits with 2, as a wrong argument count does.
    return 2;
}
