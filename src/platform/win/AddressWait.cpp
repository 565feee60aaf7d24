/*
 * Waits on a memory word with WaitOnAddress and no timeout; a wake rouses every waiter and ignores
 * the size.
 */
#include "platform/AddressWait.h"

#include <windows.h>

namespace quarnel {

void WaitOnWord(const void* address, const void* value, size_t size) {
    ::WaitOnAddress(const_cast<void*>(address), const_cast<void*>(value), size, INFINITE);
}

void WakeWord(const void* address, size_t) {
    ::WakeByAddressAll(const_cast<void*>(address));
}

}  // namespace quarnel
