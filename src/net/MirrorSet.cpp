#include "net/MirrorSet.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace quarnel {

TMirrorSet::TMirrorSet(std::vector<std::string> bases) {
    for (std::string& base : bases) {
        if (std::ranges::none_of(servers_, [&](const TServer& server) { return server.base == base; }))
            servers_.push_back({std::move(base), {}, 0, 0, {}});
    }
}

std::optional<size_t> TMirrorSet::Pick(const std::vector<bool>& tried) {
    const std::lock_guard lock(mutex_);
    const auto rateOf = [](const TServer& server) {
        return static_cast<double>(server.bytes) / std::chrono::duration<double>(server.took).count();
    };
    // A server not measured yet is taken to be as fast as the middle one of
    // those measured: it gets its share of the tries, and so its measure,
    // while its tries under way count against it as any server's do. Were
    // it taken as faster than all, a slow one would get every try until its
    // first ended.
    std::vector<double> measured;
    for (const TServer& server : servers_)
        if (server.setAside.empty() && server.took != Clock::duration::zero()) measured.push_back(rateOf(server));
    double unmeasured = 1;
    if (!measured.empty()) {
        const auto middle = measured.begin() + static_cast<std::ptrdiff_t>(measured.size() / 2);
        std::ranges::nth_element(measured, middle);
        unmeasured = *middle;
    }
    std::optional<size_t> best;
    double bestScore = -1;
    for (size_t i = 0; i < servers_.size(); ++i) {
        const TServer& server = servers_[i];
        if (!server.setAside.empty() || (i < tried.size() && tried[i])) continue;
        const double rate = server.took == Clock::duration::zero() ? unmeasured : rateOf(server);
        const double score = rate / (server.running + 1);
        if (score > bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

void TMirrorSet::Began(size_t server) {
    const std::lock_guard lock(mutex_);
    ++servers_[server].running;
}

void TMirrorSet::Ended(size_t server, int64_t bytes, Clock::duration took) {
    const std::lock_guard lock(mutex_);
    TServer& entry = servers_[server];
    --entry.running;
    // Small files tell of the round trip more than of the line; all of them
    // together tell of both.
    entry.bytes += bytes;
    entry.took += std::max(took, Clock::duration(std::chrono::milliseconds(1)));
}

bool TMirrorSet::SetAside(size_t server, const std::string& reason) {
    const std::lock_guard lock(mutex_);
    TServer& entry = servers_[server];
    if (!entry.setAside.empty()) return true;
    const auto usable = std::ranges::count_if(servers_, [](const TServer& s) { return s.setAside.empty(); });
    if (usable <= 1) return false;
    entry.setAside = reason.empty() ? "failed" : reason;
    notes_.push_back(entry.base + ": " + entry.setAside);
    return true;
}

bool TMirrorSet::Usable(size_t server) const {
    const std::lock_guard lock(mutex_);
    return servers_[server].setAside.empty();
}

bool TMirrorSet::OthersUsable(size_t server) const {
    const std::lock_guard lock(mutex_);
    for (size_t other = 0; other < servers_.size(); ++other)
        if (other != server && servers_[other].setAside.empty()) return true;
    return false;
}

std::vector<std::string> TMirrorSet::TakeNotes() {
    const std::lock_guard lock(mutex_);
    return std::exchange(notes_, {});
}

std::string TMirrorSet::Tried() const {
    const std::lock_guard lock(mutex_);
    std::string text;
    for (const TServer& server : servers_) {
        if (!text.empty()) text += "; ";
        text += server.setAside.empty() ? server.base : server.base + ": " + server.setAside;
    }
    return text;
}

}  // namespace quarnel
