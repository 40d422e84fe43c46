/*
 * Turns the string values of a registry key into port entry texts, and tells from such a text
 * whether it names a built-in UART. The listing first asks the key for its value count and longest
 * sizes, then enumerates into two buffers shared by all values. The UART test looks at the text
 * alone.
 */
#include "link/registry_port_enumerator.h"

#include "link/windows_api.h"

namespace vesk::link {

namespace {

// "\Device\" is eight characters; shorter names give an empty device part.
constexpr size_t kDevicePrefix = 8;

// Registry string data may count its terminating NUL in the size, which would otherwise end up
// inside the entry text.
std::string WithoutTrailingNuls(const char* text, DWORD size) {
    std::string s(text, size);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

}  // namespace

std::vector<std::string> RegistryPortEntries(const RegistryPortTable& table) {
    std::vector<std::string> out;
    HKEY root = table.root == RegistryPortTable::Root::LocalMachine ? HKEY_LOCAL_MACHINE
                                                                    : HKEY_CURRENT_USER;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(root, table.subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return out;
    }
    DWORD values = 0;
    DWORD maxName = 0;
    DWORD maxData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                           &maxName, &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return out;
    }
    // Sized from the key's own maxima, so every value is read whole.
    std::string name(maxName + 1, '\0');
    std::string data(maxData + 1, '\0');
    for (DWORD index = 0; index < values; ++index) {
        // RegEnumValueA overwrites both sizes with the lengths it stored, so each pass must
        // restore the full capacity.
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG r = ::RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data.data()), &dataSize);
        // A value that cannot be read is skipped; the others are still listed.
        if (r != ERROR_SUCCESS) continue;
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        const std::string device(name.data(), nameSize);
        out.push_back(WithoutTrailingNuls(data.data(), dataSize) + " #" +
                      (device.size() > kDevicePrefix ? device.substr(kDevicePrefix) : ""));
    }
    ::RegCloseKey(key);
    return out;
}

bool IsBuiltInUartEntry(std::string_view entry) {
    constexpr std::string_view kSerial = " #Serial";
    const size_t at = entry.find(kSerial);
    if (at == std::string_view::npos) return false;
    const std::string_view number = entry.substr(at + kSerial.size());
    // "COM1 #Serial0" leaves "0" and passes; "COM5 #Serial" leaves nothing and "COM5 #Serial2a"
    // leaves "2a", so both fail.
    return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace vesk::link
