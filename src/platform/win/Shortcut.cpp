/*
 * Puts a shell link to ProgramPath() on the user's desktop. CreateDesktopShortcut opens COM for
 * the call through TComScope and creates the shell link object into a TComPtr. It fills in the
 * target, working folder and description, then saves the link through the object's IPersistFile
 * interface as NAME.lnk in the folder DesktopDirectory gives. The interfaces are declared after
 * the COM scope, so they are released before COM is closed.
 */
#include "platform/Shortcut.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/FileSys.h"
#include "platform/win/WideText.h"

namespace quarnel {

namespace {

// COM initialised for this thread for as long as the object lives.
class TComScope {
public:
    TComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~TComScope() {
        // S_FALSE, returned when the thread already had COM, also counts as success and needs its
        // own CoUninitialize; a failed call, such as a clash of apartment modes, must not be
        // paired with one.
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    TComScope(const TComScope&) = delete;
    TComScope& operator=(const TComScope&) = delete;

private:
    HRESULT result_;
};

// Owner of one COM interface pointer.
template <typename T>
class TComPtr {
public:
    TComPtr() = default;
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    ~TComPtr() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    T* operator->() const { return pointer_; }
    // Hands the address of the held pointer to a call that fills it; the destructor then releases
    // whatever was stored.
    void** OutVoid() { return reinterpret_cast<void**>(&pointer_); }

private:
    T* pointer_ = nullptr;
};

}  // namespace

std::string DesktopDirectory() {
    wchar_t* path = nullptr;
    std::string desktop;
    // The caller frees the buffer whether or not the call succeeded; a failure leaves desktop
    // empty, which falls back to HomeDirectory() + "/Desktop".
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &path))) desktop = NarrowPath(path);
    ::CoTaskMemFree(path);
    return desktop.empty() ? HomeDirectory() + "/Desktop" : desktop;
}

void CreateDesktopShortcut(const std::string& name, const std::string& folder, const std::string& description,
                           const std::string& /*icon*/) {
    if (name.empty()) return;
    const TComScope com;
    TComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.OutVoid())))
        return;
    link->SetPath(Wide(ProgramPath()).c_str());
    link->SetWorkingDirectory(Wide(folder).c_str());
    link->SetDescription(Wide(description).c_str());
    TComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.OutVoid()))) return;
    file->Save(Wide(DesktopDirectory() + "/" + name + ".lnk").c_str(), TRUE);
}

}  // namespace quarnel
