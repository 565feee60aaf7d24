/*
 * Waits until a 4- or 8-byte word changes, and wakes every waiter on a word, through std::atomic
 * wait and notify_all. Any size other than 4 is treated as 8.
 */
#include "platform/AddressWait.h"

#include <cstdint>
#include <cstring>

namespace quarnel {

// Linux's futex makes the standard library's own wait sound.
void WaitOnWord(const void* address, const void* value, size_t size) {
    if (size == 4) {
        uint32_t old;
        // memcpy reads the expected value without assuming that value is aligned.
        std::memcpy(&old, value, sizeof old);
        static_cast<const std::atomic<uint32_t>*>(address)->wait(old, std::memory_order_acquire);
    } else {
        uint64_t old;
        std::memcpy(&old, value, sizeof old);
        static_cast<const std::atomic<uint64_t>*>(address)->wait(old, std::memory_order_acquire);
    }
}

void WakeWord(const void* address, size_t size) {
    auto* word = const_cast<void*>(address);
    if (size == 4)
        static_cast<std::atomic<uint32_t>*>(word)->notify_all();
    else
        static_cast<std::atomic<uint64_t>*>(word)->notify_all();
}

}  // namespace quarnel
