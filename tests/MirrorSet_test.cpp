/*
 * Checks which mirror TMirrorSet::Pick chooses for a table of per-server observations, one table
 * row per case. PickAmong turns each Seen into calls on a fresh set. A measured server gets one
 * Began/Ended pair, then a Began for each try still running. Set-aside marks come after every
 * server's tries, and Pick is then asked with the tried flags.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/MirrorSet.h"

using namespace quarnel;
using namespace std::chrono_literals;

namespace {

// What the run has learned of one server by the time it picks.
struct Seen {
    // Bytes brought, and in how long, by its tries that ended; none: never measured.
    int64_t bytes = 0;
    std::chrono::milliseconds took{0};
    // Each becomes a Began call with no Ended, added after any measured try.
    int running = 0;
    bool setAside = false;
};

// Bases are named by index, so server i of the table is index i in the set. The set-aside case
// passes {true}, shorter than the server list, which marks only server 0 as tried.
std::optional<size_t> PickAmong(const std::vector<Seen>& servers, const std::vector<bool>& tried = {}) {
    std::vector<std::string> bases;
    for (size_t i = 0; i < servers.size(); ++i) bases.push_back("http://s" + std::to_string(i) + "/");
    TMirrorSet set(bases);
    for (size_t i = 0; i < servers.size(); ++i) {
        if (servers[i].took > 0ms) {
            // Began precedes Ended so that the measured try was under way. {1000, 1000ms} records
            // 1000 bytes over one second.
            set.Began(i);
            set.Ended(i, servers[i].bytes, servers[i].took);
        }
        for (int k = 0; k < servers[i].running; ++k) set.Began(i);
    }
    for (size_t i = 0; i < servers.size(); ++i)
        if (servers[i].setAside) set.SetAside(i, "test");
    return set.Pick(tried);
}

}  // namespace

TEST(MirrorSet, EachTryGoesToTheFastestShareAndAnUnmeasuredServerCountsAsTheMiddleOne) {
    const struct {
        const char* what;
        std::vector<Seen> servers;
        std::vector<bool> tried;
        std::optional<size_t> picked;
    } cases[] = {
        {"nothing measured: the fewest tries under way", {{0, 0ms, 2}, {0, 0ms, 1}, {0, 0ms, 2}}, {}, 1},
        {"nothing measured, all alike: the first", {{}, {}, {}}, {}, 0},
        {"the fastest measured", {{1000, 1000ms}, {9000, 1000ms}, {5000, 1000ms}}, {}, 1},
        {"a fast one shares with its tries under way", {{1000, 1000ms, 0}, {9000, 1000ms, 9}}, {}, 0},
        // Before, a server without an ended try took every pick, however
        // many tries it had under way already.
        {"an unmeasured one with tries under way yields to a measured one",
         {{8000, 1000ms, 0}, {0, 0ms, 3}, {4000, 1000ms, 0}}, {}, 0},
        {"an unmeasured idle one takes its first share", {{8000, 1000ms, 1}, {0, 0ms, 0}}, {}, 1},
        {"unmeasured counts as the middle of those measured, not the fastest",
         {{9000, 1000ms, 0}, {1000, 1000ms, 0}, {5000, 1000ms, 0}, {0, 0ms, 1}}, {}, 0},
        {"a server tried or set aside is not picked", {{9000, 1000ms}, {1000, 1000ms}, {5000, 1000ms, 0, true}},
         {true}, 1},
        {"none left", {{9000, 1000ms}}, {true}, std::nullopt},
    };
    // k.what is streamed into the failure message so that a failing case is named.
    for (const auto& k : cases) EXPECT_EQ(PickAmong(k.servers, k.tried), k.picked) << k.what;
}
