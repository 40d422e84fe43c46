// The watch loop's wait on Windows: a port written into the registry's
// serial-port table (as a driver does when an adapter arrives) ends it.

#include <gtest/gtest.h>

#include "link/port_changes.h"
#include "link/windows_api.h"

namespace vesk::link {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kTable[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr wchar_t kValue[] = L"\\Device\\VeskPortChangesTest";

TEST(Win32PortChanges, APortEnteringTheSerialTableEndsTheWait) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTable, 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    PortChanges changes;
    EXPECT_FALSE(changes.wait(20ms));

    const wchar_t port[] = L"COM42";
    ASSERT_EQ(
        ::RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port),
        ERROR_SUCCESS);
    // Far longer than the notification takes: a wait that ends only by its
    // time-out returns false.
    EXPECT_TRUE(changes.wait(10s));

    ::RegDeleteValueW(key, kValue);
    EXPECT_TRUE(changes.wait(10s));  // and a port leaving it
    ::RegCloseKey(key);
}

}  // namespace
}  // namespace vesk::link
