// The PCI device list over a scripted SetupAPI (Wine's enumerator offers one synthetic device only) and the
// real one; the SMBIOS walkers over fixture bytes and the table Wine makes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/assert.h"
#include "core/restore_aw/pci_enum.h"
#include "core/smbios/smbios.h"
#include "testing/override.h"

namespace {

using RestoreAw::PciDevice;

// The scripted devices: per member its hardware IDs and compatible IDs ("" for none); a property answer of
// another error where one is set.
struct FakeBus {
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> devices;
  DWORD enumerate_error = ERROR_NO_MORE_ITEMS;  // the answer after the last device
  DWORD property_error = 0;                     // non-zero: every size query fails with it
  bool open_fails = false;
  bool destroyed = false;
};
FakeBus* g_bus = nullptr;
HDEVINFO const kSet = reinterpret_cast<HDEVINFO>(0x5E7);

HDEVINFO WINAPI FakeGetClassDevs(const GUID* guid, PCSTR enumerator, HWND, DWORD flags) {
  EXPECT_EQ(guid, nullptr);
  EXPECT_STREQ(enumerator, "PCI");
  EXPECT_EQ(flags, static_cast<DWORD>(DIGCF_ALLCLASSES));
  if (g_bus->open_fails) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return kSet;
}

BOOL WINAPI FakeEnum(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device) {
  EXPECT_EQ(set, kSet);
  EXPECT_EQ(device->cbSize, 32u);
  if (index >= g_bus->devices.size()) {
    SetLastError(g_bus->enumerate_error);
    return FALSE;
  }
  device->DevInst = index;
  return TRUE;
}

BOOL WINAPI FakeProperty(HDEVINFO, PSP_DEVINFO_DATA device, DWORD property, PDWORD, PBYTE buffer, DWORD size,
                         PDWORD required) {
  const auto& entry = g_bus->devices.at(device->DevInst);
  const std::vector<std::string>& ids = property == SPDRP_HARDWAREID ? entry.first : entry.second;
  std::string multi;
  for (const std::string& id : ids) multi += id + '\0';
  if (multi.empty()) return TRUE;  // an empty property
  multi += '\0';
  if (g_bus->property_error != 0) {
    SetLastError(g_bus->property_error);
    return FALSE;
  }
  *required = static_cast<DWORD>(multi.size());
  if (buffer == nullptr || size < multi.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, multi.data(), multi.size());
  return TRUE;
}

BOOL WINAPI FakeDestroy(HDEVINFO set) {
  EXPECT_EQ(set, kSet);
  g_bus->destroyed = true;
  return TRUE;
}

std::vector<std::uint32_t> g_traced;
void RecordTrace(void*, int level, const Common::Error& error) {
  EXPECT_EQ(level, 3);
  g_traced.push_back(Common::Error::GetCode(error));
}

class PciBus : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bus = &bus_;
    g_traced.clear();
    Common::SetTraceErrorHandler(RecordTrace);
  }
  void TearDown() override {
    Common::SetTraceErrorHandler(nullptr);
    g_bus = nullptr;
  }
  std::vector<PciDevice> Enumerate(bool expected) {
    std::vector<PciDevice> devices;
    EXPECT_EQ(RestoreAw::EnumPciDevices(devices), expected);
    return devices;
  }

  FakeBus bus_;
  native_testing::Override<RestoreAw::SetupApiCalls> api_{
      RestoreAw::detail::g_setup_api_calls,
      RestoreAw::SetupApiCalls{FakeGetClassDevs, FakeEnum, FakeProperty, FakeDestroy}};
};

TEST(PciIds, FieldsOfOneIdentifier) {
  struct Case {
    const char* id;
    PciDevice expected;
    bool kept;
  } cases[] = {
      {"PCI\\VEN_80EE&DEV_CAFE&SUBSYS_00000000&REV_00", {0x80EE, 0xCAFE, 0, 0, 0}, true},
      {"PCI\\VEN_80EE&DEV_CAFE", {0x80EE, 0xCAFE, 0, 0, 0}, true},
      {"PCI\\VEN_8086&DEV_1E31&SUBSYS_21FA17AA&REV_04", {0x8086, 0x1E31, 0, 0x21FA17AA, 4}, true},
      {"PCI\\VEN_8086&DEV_1E31&CC_0C0330", {0x8086, 0x1E31, 0x0C03, 0, 0}, true},
      {"PCI\\VEN_8086&DEV_1e31&CC_0C03", {0x8086, 0x1E31, 0x0C03, 0, 0}, true},
      {"PCI\\VEN_8086&CC_0C0330", {}, false},  // a class-only compatible ID
      {"PCI\\CC_0C03", {}, false},
      {"PCI\\VEN_0000&DEV_0000&SUBSYS_00000000&REV_00", {}, false},  // Wine's synthetic device
  };
  for (const Case& c : cases) {
    std::vector<PciDevice> devices;
    RestoreAw::ParsePciHardwareIds({c.id}, devices);
    ASSERT_EQ(devices.size(), c.kept ? 1u : 0u) << c.id;
    if (c.kept) EXPECT_EQ(devices[0], c.expected) << c.id;
  }
  EXPECT_EQ(RestoreAw::ParseHwIdField("REV_", "PCI\\VEN_1&DEV_2"), 0u);
  EXPECT_EQ(RestoreAw::ParseHwIdField("SUBSYS_", "SUBSYS_FFFFFFFFF"), 0xFFFFFFFFu);  // held at 32 bits
}

TEST_F(PciBus, DistinctSortedRecordsOfEveryDevice) {
  bus_.devices = {
      {{"PCI\\VEN_80EE&DEV_CAFE&SUBSYS_00000000&REV_00", "PCI\\VEN_80EE&DEV_CAFE"}, {"PCI\\VEN_80EE&CC_0880"}},
      {{"PCI\\VEN_1AB8&DEV_4005"}, {}},
      {{"PCI\\VEN_80EE&DEV_CAFE"}, {"PCI\\VEN_80EE&DEV_CAFE&CC_088000"}},  // one duplicate, one new class
  };
  const std::vector<PciDevice> devices = Enumerate(true);
  const std::vector<PciDevice> expected = {
      {0x1AB8, 0x4005, 0, 0, 0}, {0x80EE, 0xCAFE, 0, 0, 0}, {0x80EE, 0xCAFE, 0x0880, 0, 0}};
  EXPECT_EQ(devices, expected);
  EXPECT_TRUE(bus_.destroyed);
  EXPECT_TRUE(g_traced.empty());
}

TEST_F(PciBus, FailuresAreTracedAndShortenTheList) {
  bus_.open_fails = true;
  EXPECT_TRUE(Enumerate(false).empty());
  EXPECT_EQ(g_traced, std::vector<std::uint32_t>{RestoreAw::kPciEnumerationFailed});

  g_traced.clear();
  bus_.open_fails = false;
  bus_.devices = {{{"PCI\\VEN_1AB8&DEV_4005"}, {"PCI\\VEN_1AB8&DEV_4006"}}};
  bus_.property_error = ERROR_INVALID_DATA;  // both properties of the device fail; the walk goes on
  bus_.enumerate_error = ERROR_INVALID_HANDLE;  // and ends with an error
  EXPECT_TRUE(Enumerate(false).empty());
  EXPECT_EQ(g_traced, std::vector<std::uint32_t>(3, RestoreAw::kPciEnumerationFailed));
  EXPECT_TRUE(bus_.destroyed);
}

TEST(PciBusOnWine, TheRealEnumerationEnds) {
  // Wine's one synthetic device names vendor 0: no record, and nothing crashes on the way.
  std::vector<PciDevice> devices;
  const bool found = RestoreAw::EnumPciDevices(devices);
  EXPECT_EQ(found, !devices.empty());
  for (const PciDevice& device : devices) EXPECT_NE(device.vendor, 0);
}

// A type 0 structure with one string, then a type 1 structure (manufacturer 1, product 2, version 0,
// serial 3) with three strings, then the end-of-table structure.
std::vector<std::uint8_t> SampleTable() {
  std::vector<std::uint8_t> data = {0, 5, 0, 0, 1, 'B', 'I', 'O', 'S', 0, 0};
  const std::vector<std::uint8_t> system = {1, 8, 1, 0, 1, 2, 0, 3};
  data.insert(data.end(), system.begin(), system.end());
  for (const char* text : {"Maker", "Box", "SN-1"}) data.insert(data.end(), text, text + std::strlen(text) + 1);
  data.push_back(0);
  const std::vector<std::uint8_t> end = {127, 4, 2, 0, 0, 0};
  data.insert(data.end(), end.begin(), end.end());
  return data;
}

TEST(Smbios, StructuresAndStrings) {
  const std::vector<std::uint8_t> data = SampleTable();
  const std::uint8_t* end = data.data() + data.size();
  const std::uint8_t* system = SMBIOS::FindStructure(data.data(), data.size(), 0, 1);
  ASSERT_EQ(system, data.data() + 11);
  EXPECT_EQ(SMBIOS::GetString(system, end, system[4], "-"), "Maker");
  EXPECT_EQ(SMBIOS::GetString(system, end, system[5], "-"), "Box");
  EXPECT_EQ(SMBIOS::GetString(system, end, system[6], "-"), "-");  // number 0
  EXPECT_EQ(SMBIOS::GetString(system, end, system[7], "-"), "SN-1");
  EXPECT_EQ(SMBIOS::GetString(system, end, 4, "-"), "-");  // past the string set
  EXPECT_EQ(SMBIOS::FindStructure(data.data(), data.size(), 0, 127), end - 6);
  EXPECT_EQ(SMBIOS::FindStructure(data.data(), data.size(), 0, 4), nullptr);
  EXPECT_EQ(SMBIOS::FindStructure(data.data(), data.size(), 1, 1), nullptr);  // a count of one structure
  EXPECT_EQ(SMBIOS::FindStructure(data.data(), data.size(), 2, 1), system);
}

TEST(Smbios, WalksStopAtTheEndOfTheData) {
  const std::vector<std::uint8_t> data = SampleTable();
  // The type 1 structure's formatted area past the end of a cut table.
  EXPECT_EQ(SMBIOS::FindStructure(data.data(), 15, 0, 1), nullptr);
  // A string set without its closing pair of zeros.
  EXPECT_EQ(SMBIOS::FindStructure(data.data(), 9, 0, 1), nullptr);
  // A string that runs to the end of the data is cut there.
  const std::vector<std::uint8_t> open = {1, 8, 1, 0, 1, 0, 0, 0, 'A', 'B'};
  EXPECT_EQ(SMBIOS::GetString(open.data(), open.data() + open.size(), 1, "-"), "AB");
  EXPECT_EQ(SMBIOS::GetString(open.data(), open.data() + open.size(), 2, "-"), "-");
  EXPECT_EQ(SMBIOS::FindStructure(open.data(), 3, 0, 1), nullptr);  // fewer than 4 bytes
}

UINT WINAPI FakeFirmwareTable(DWORD provider, DWORD id, PVOID buffer, DWORD size) {
  EXPECT_EQ(provider, SMBIOS::kRawSmbiosProvider);
  EXPECT_EQ(id, 0u);
  // A header announcing more data than follows: the data is cut to what was read.
  std::vector<std::uint8_t> raw = {0, 3, 4, 0, 0xFF, 0, 0, 0};
  const std::vector<std::uint8_t> data = SampleTable();
  raw.insert(raw.end(), data.begin(), data.end());
  if (buffer != nullptr && size >= raw.size()) std::memcpy(buffer, raw.data(), raw.size());
  return static_cast<UINT>(raw.size());
}

TEST(Smbios, LoaderErrors) {
  SMBIOS::Table table;
  {
    native_testing::Override missing(
        SMBIOS::detail::g_firmware_table_calls.find_function,
        +[]() -> SMBIOS::GetSystemFirmwareTableFunction { return nullptr; });
    EXPECT_EQ(Common::Error::GetCode(SMBIOS::LoadTable(table)), SMBIOS::kFirmwareTableMissing);
  }
  {
    native_testing::Override refused(
        SMBIOS::detail::g_firmware_table_calls.find_function,
        +[]() -> SMBIOS::GetSystemFirmwareTableFunction {
          return [](DWORD, DWORD, PVOID, DWORD) -> UINT {
            SetLastError(ERROR_INVALID_FUNCTION);
            return 0;
          };
        });
    const Common::Error error = SMBIOS::LoadTable(table);
    EXPECT_EQ(Common::Error::GetCode(error), SMBIOS::kFirmwareTableFailed);
    EXPECT_EQ(error.Record()->kind->GetNumberField(error.Record(), "LastError"),
              static_cast<std::uint64_t>(ERROR_INVALID_FUNCTION));
  }
  {
    native_testing::Override scripted(
        SMBIOS::detail::g_firmware_table_calls.find_function,
        +[]() -> SMBIOS::GetSystemFirmwareTableFunction { return FakeFirmwareTable; });
    ASSERT_FALSE(SMBIOS::LoadTable(table));
    EXPECT_EQ(table.data, SampleTable());
    EXPECT_EQ(table.count, 0u);
  }
}

TEST(Smbios, TheRealTableHasASystemStructure) {
  SMBIOS::Table table;
  const Common::Error error = SMBIOS::LoadTable(table);
  ASSERT_FALSE(error) << Common::FormatErrorChain(error).size();
  EXPECT_FALSE(table.data.empty());
  EXPECT_NE(SMBIOS::FindStructure(table.data.data(), table.data.size(), table.count, 1), nullptr);
}

}  // namespace
