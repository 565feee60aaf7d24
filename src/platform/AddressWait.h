// Waiting on an atomic word until another thread changes it and wakes the
// waiters: std::atomic's wait and notify_all, done by the system itself on
// every platform. Where the system has no such call the standard library
// shares one queue among many words, and there it can lose a wake-up.
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

namespace quarnel {

// Blocks while the word at address holds the size bytes at value, until
// WakeWord(address); it may also return early, so the caller checks again.
void WaitOnWord(const void* address, const void* value, size_t size);
void WakeWord(const void* address, size_t size);

template <typename T>
    requires(sizeof(T) == 4 || sizeof(T) == 8)
void WaitWhileEquals(const std::atomic<T>& word, std::type_identity_t<T> value) {
    static_assert(sizeof(std::atomic<T>) == sizeof(T) && std::atomic<T>::is_always_lock_free);
    WaitOnWord(&word, &value, sizeof(T));
}

template <typename T>
    requires(sizeof(T) == 4 || sizeof(T) == 8)
void WakeAll(std::atomic<T>& word) {
    WakeWord(&word, sizeof(T));
}

}  // namespace quarnel
