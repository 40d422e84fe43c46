#include "link/system_host.h"
#include "link/windows_api.h"

namespace vesk::link {

std::string HostName() {
    // The DNS host name, as gethostname gives it on Linux; wide, so a name in
    // any language survives.
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &length) || length == 0)
        return "station";
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), nullptr, 0,
                                            nullptr, nullptr);
    if (bytes <= 0) return "station";
    std::string out(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), out.data(), bytes, nullptr,
                          nullptr);
    return out;
}

std::tm UtcCalendar(std::time_t seconds) {
    std::tm t{};
    ::gmtime_s(&t, &seconds);
    return t;
}

}  // namespace vesk::link
