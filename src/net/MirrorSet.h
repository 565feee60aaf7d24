// The servers a run fetches a release's files from: the origin, then its
// mirrors, each serving the same files under its own base address, and what
// the run has learned of each. A try goes to the server that has brought
// the most bytes a second per transfer under way; a server that fails is set
// aside for the rest of the run and its transfers go on from another.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel {

class TMirrorSet {
public:
    using Clock = std::chrono::steady_clock;

    // bases: base addresses ending in "/", the origin first; repeats are dropped.
    explicit TMirrorSet(std::vector<std::string> bases);

    size_t Count() const { return servers_.size(); }
    const std::string& Base(size_t server) const { return servers_[server].base; }

    // The server for a try, among those not set aside and not in tried
    // (tried[i] for server i; shorter is fine): the one whose tries have
    // brought the most bytes a second, divided among the tries under way
    // there, a server not measured yet counting as the middle one of those
    // measured; the first of equals. nullopt when none is left.
    std::optional<size_t> Pick(const std::vector<bool>& tried);
    // A try on server began, and ended having brought bytes in took.
    void Began(size_t server);
    void Ended(size_t server, int64_t bytes, Clock::duration took);
    // Sets server aside for the rest of the run, unless it is the last one
    // not set aside; the first reason stays. False when it was the last.
    bool SetAside(size_t server, const std::string& reason);
    bool Usable(size_t server) const;
    // Whether a server besides this one is not set aside.
    bool OthersUsable(size_t server) const;
    // "BASE: why" for each server set aside since the last call, for the log.
    std::vector<std::string> TakeNotes();
    // Each server and why it was set aside, "BASE: why", or the base alone
    // for one that was not: what a failure that tried them all tells.
    std::string Tried() const;

private:
    struct TServer {
        std::string base;
        std::string setAside;
        int running = 0;
        int64_t bytes = 0;
        Clock::duration took{};
    };

    mutable std::mutex mutex_;
    std::vector<TServer> servers_;
    std::vector<std::string> notes_;
};

}  // namespace quarnel
