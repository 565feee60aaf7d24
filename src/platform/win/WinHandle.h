// Owner of one Windows kernel object handle other than an open file (a
// process, a thread): those give NULL, not INVALID_HANDLE_VALUE, on failure.
#pragma once

#include <windows.h>

#include <utility>

namespace quarnel {

class TWinHandle {
public:
    TWinHandle() = default;
    explicit TWinHandle(HANDLE handle) : handle_(handle) {}
    TWinHandle(TWinHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    TWinHandle& operator=(TWinHandle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    TWinHandle(const TWinHandle&) = delete;
    TWinHandle& operator=(const TWinHandle&) = delete;
    ~TWinHandle() { Close(); }

    HANDLE Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    void Close() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

    HANDLE handle_ = nullptr;
};

}  // namespace quarnel
