/*
 * Writes made-up values into a registry key and compares the strings RegistryPortEntries makes of
 * them, then checks IsBuiltInUartEntry on strings of the same form. The fixture starts each test
 * with an emptied key and removes it afterwards. put() writes through the open handle, while
 * entries() finds the table again by its root and path, so both must name the same key.
 */
#include "link/registry_port_enumerator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/windows_api.h"

namespace vesk::link::test {
namespace {

using ::testing::UnorderedElementsAre;

// A serial-port table of the test's own under HKEY_CURRENT_USER. Windows lists
// values in the order they were written, Wine by name: the tests take either.
class RegistryTableTest : public ::testing::Test {
protected:
    static constexpr const char* kKey = "Software\\VESK BootTool tests\\SERIALCOMM";

    // A run that stopped before TearDown leaves its values behind, and they would be listed as
    // extra ports.
    void SetUp() override {
        ::RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
        ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // googletest calls TearDown even when SetUp has failed, and key_ may then still be null.
        if (key_ != nullptr) ::RegCloseKey(key_);
        ::RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    }
    void put(const std::string& name, const std::string& data) {
        // REG_SZ data is stored with its terminating zero, so "COM1" is written as 5 bytes.
        ASSERT_EQ(::RegSetValueExA(key_, name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>(data.size() + 1)),
                  ERROR_SUCCESS);
    }
    std::vector<std::string> entries() const {
        return RegistryPortEntries({RegistryPortTable::Root::CurrentUser, kKey});
    }

    HKEY key_ = nullptr;
};

TEST_F(RegistryTableTest, EachValueIsOnePortNamedByItsDataThenItsDevice) {
    put("\\Device\\Serial0", "COM1");
    put("\\Device\\Silabser0", "COM7");
    EXPECT_THAT(entries(), UnorderedElementsAre("COM1 #Serial0", "COM7 #Silabser0"));
}

TEST_F(RegistryTableTest, ShortAndLongNamesAreListedWhole) {
    const std::string longDevice = "\\Device\\VCP_Virtual_Serial_Port_Driver_0";
    put("\\Dev", "COM9");
    put(longDevice, "COM123456789012345678901234567890");
    put("\\Device\\NonString", "COM2");
    const DWORD number = 5;
    ASSERT_EQ(::RegSetValueExA(key_, "\\Device\\Dword", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    // "\Dev" is shorter than the 8 characters of "\Device\", so nothing follows its hash;
    // substr(8) cuts that prefix off the long name. NonString holds text and is listed, while the
    // REG_DWORD value is left out.
    EXPECT_THAT(entries(),
                UnorderedElementsAre("COM9 #", "COM2 #NonString",
                                     "COM123456789012345678901234567890 #" + longDevice.substr(8)));
}

TEST_F(RegistryTableTest, AnEmptyOrMissingTableListsNothing) {
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(
        RegistryPortEntries({RegistryPortTable::Root::CurrentUser, "Software\\VESK none"}).empty());
}

// The device must be "Serial" followed by digits: Serial12 passes, but a bare Serial, SerialX and
// Silabser0 do not.
TEST(BuiltInUartTest, OnlyTheSystemSerialDriversDevicesAreBuiltIn) {
    const struct {
        const char* entry;
        bool builtIn;
    } cases[] = {
        {"COM1 #Serial0", true},  {"COM2 #Serial12", true},   {"COM7 #Silabser0", false},
        {"COM5 #SerialX", false}, {"COM3 #VCP0", false},      {"COM4 #", false},
        {"COM9 #Serial", false},  {"COM8 #USBSER000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsBuiltInUartEntry(c.entry), c.builtIn) << c.entry;
}

}  // namespace
}  // namespace vesk::link::test
