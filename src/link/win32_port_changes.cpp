#include <thread>

#include "link/port_changes.h"
#include "link/windows_api.h"

namespace vesk::link {

namespace {
// The serial-port table every COM port driver writes its port into.
constexpr wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
}  // namespace

struct PortChanges::Impl {
    HKEY key = nullptr;
    HANDLE changed = nullptr;
    bool armed = false;

    Impl() {
        changed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The table is created with the first port: without it, watch its
        // parent, which sees it appear.
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, KEY_NOTIFY, &key) !=
                ERROR_SUCCESS &&
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP", 0, KEY_NOTIFY, &key) !=
                ERROR_SUCCESS) {
            key = nullptr;
        }
    }
    ~Impl() {
        if (key != nullptr) ::RegCloseKey(key);
        if (changed != nullptr) ::CloseHandle(changed);
    }

    // One notification per request: ask again before each wait.
    bool arm() {
        if (armed) return true;
        if (key == nullptr || changed == nullptr) return false;
        ::ResetEvent(changed);
        armed = ::RegNotifyChangeKeyValue(key, TRUE,
                                          REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                          changed, TRUE) == ERROR_SUCCESS;
        return armed;
    }
};

PortChanges::PortChanges(std::string /*virtualDir*/, bool /*useUdev*/)
    : impl_(std::make_unique<Impl>()) {}

PortChanges::~PortChanges() = default;

bool PortChanges::wait(std::chrono::milliseconds timeout) {
    if (!impl_->arm()) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    const DWORD r = ::WaitForSingleObject(impl_->changed, static_cast<DWORD>(timeout.count()));
    if (r != WAIT_OBJECT_0) return false;
    // Ask for the next change before the caller lists the ports: a change
    // from here on ends the next wait, an earlier one is in that list.
    impl_->armed = false;
    impl_->arm();
    return true;
}

}  // namespace vesk::link
