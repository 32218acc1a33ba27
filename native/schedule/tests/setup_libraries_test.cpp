// Library loading with the test lumbrest.dll, the device-bus query through a driver stand-in with the
// descriptors drivers give, and the ANSI copy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "schedule/lib/device_bus.h"
#include "schedule/lib/shared_library.h"
#include "schedule_test_support.h"
#include "setup_test_support.h"

namespace {

using setup_testing::SeamsRestored;
using setup_testing::TestFolder;

const wchar_t* WideField(const Common::Error& error, const char* name) {
  return error.Record()->kind->GetWideTextField(error.Record(), name);
}

const char* NarrowField(const Common::Error& error, const char* name) {
  return error.Record()->kind->GetTextField(error.Record(), name);
}

Common::Error Thrown(auto&& call) {
  try {
    call();
  } catch (const Common::Error& error) {
    return error;
  }
  return {};
}

TEST(ScheduleSharedLibrary, MissingFileIsErrorOneWithTheNameAsGiven) {
  const std::wstring name = L"no_such_library_here.dll";
  const Common::Error error = Thrown([&] { Common::LoadSharedLibrary(name, 0); });
  ASSERT_EQ(Common::Error::GetCode(error), Common::kLibraryLoadErrorCode);
  EXPECT_STREQ(WideField(error, "token"), name.c_str());
  EXPECT_EQ(std::string(error.Record()->kind->GetFieldNames(error.Record())), "token,$module");
  EXPECT_EQ(Common::Error::ToString(error).find(L"Cannot load the dynamic library."), 0u);
  EXPECT_EQ(schedule_testing::WindowsErrorOf(error), 0x8007007Eu);  // module not found
}

TEST(ScheduleSharedLibrary, BareNameResolvesBesideTheProgramAndLooksUpExports) {
  std::unique_ptr<Common::SharedLibrary> library = Common::LoadSharedLibrary(L"lumbrest.dll", 0);
  const std::wstring full = TestFolder() + L"lumbrest.dll";
  EXPECT_EQ(_wcsicmp(library->FileName().c_str(), full.c_str()), 0) << library->FileName();
  EXPECT_NE(library->SymbolAddress("GetDeviceIDByPath"), nullptr);
  EXPECT_EQ(library->SymbolAddress("NoSuchExport"), nullptr);
  const Common::Error error = Thrown([&] { library->CheckedSymbolAddress("NoSuchExport"); });
  ASSERT_EQ(Common::Error::GetCode(error), Common::kLibrarySymbolErrorCode);
  EXPECT_EQ(WideField(error, "token"), library->FileName());
  EXPECT_STREQ(NarrowField(error, "subtoken"), "NoSuchExport");
  EXPECT_EQ(std::string(error.Record()->kind->GetFieldNames(error.Record())), "token,subtoken,$module");
  EXPECT_EQ(schedule_testing::WindowsErrorOf(error), 0x8007007Fu);  // procedure not found
}

TEST(ScheduleSharedLibrary, BareNameIsNotLookedForInTheCurrentFolder) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"dirlink_cwd_library\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW((TestFolder() + L"lumbrest.dll").c_str(), (folder + L"cwd_only.dll").c_str(), FALSE));
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(folder.c_str());
  const Common::Error error = Thrown([] { Common::LoadSharedLibrary(L"cwd_only.dll", 0); });
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(Common::Error::GetCode(error), Common::kLibraryLoadErrorCode);
  DeleteFileW((folder + L"cwd_only.dll").c_str());
  RemoveDirectoryW(folder.c_str());
}

// A storage driver that answers with a descriptor of the given size and bus type, or fails.
struct Driver {
  DWORD size = 0;
  std::uint32_t bus = 0;
  bool fail_first = false;
  bool fail_second = false;
  int calls = 0;
};
Driver* g_driver = nullptr;

BOOL WINAPI DriverQuery(HANDLE, DWORD code, LPVOID, DWORD, LPVOID out, DWORD out_size, LPDWORD returned,
                        LPOVERLAPPED) {
  Driver& driver = *g_driver;
  ++driver.calls;
  if (code != 0x2D1400 || (driver.calls == 1 ? driver.fail_first : driver.fail_second)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  std::vector<unsigned char> descriptor(std::max<DWORD>(driver.size, 32), 0);
  const DWORD version = 40;
  std::memcpy(descriptor.data(), &version, 4);
  std::memcpy(descriptor.data() + 4, &driver.size, 4);
  std::memcpy(descriptor.data() + 28, &driver.bus, 4);
  *returned = std::min<DWORD>(out_size, driver.size);
  std::memcpy(out, descriptor.data(), *returned);
  return TRUE;
}

TEST(ScheduleDeviceBus, BusTypesAndDescriptorFailures) {
  SeamsRestored restored;
  Windows::detail::g_device_calls.DeviceIoControl = DriverQuery;
  const std::wstring device = TestFolder() + L"lumbrest.dll";  // any object that opens stands for the device
  struct Case {
    const char* name;
    Driver driver;
    std::uint32_t code;
    bool removable;
    bool cause;
  };
  const Case cases[] = {
      {"usb", {64, 7}, 0, true, false},
      {"ieee1394", {64, 4}, 0, true, false},
      {"fibre", {64, 6}, 0, true, false},
      {"iscsi", {64, 9}, 0, true, false},
      {"sata", {64, 11}, 0, false, false},
      {"sas", {64, 10}, 0, false, false},
      {"sd", {64, 12}, 0, false, false},
      {"short descriptor", {32, 7}, Windows::kDeviceQueryErrorCode, false, false},
      {"first query fails", {64, 7, true}, Windows::kDeviceQueryErrorCode, false, true},
      {"second query fails", {64, 7, false, true}, Windows::kDeviceQueryErrorCode, false, true},
  };
  for (const Case& c : cases) {
    Driver driver = c.driver;
    g_driver = &driver;
    bool removable = !c.removable;
    const Common::Error error = Windows::IsRemovableBusDevice(device.c_str(), removable);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.name;
    EXPECT_EQ(removable, c.removable) << c.name;
    EXPECT_EQ(schedule_testing::WindowsErrorOf(error) != 0, c.cause) << c.name;
  }
}

TEST(ScheduleDeviceBus, DeviceThatDoesNotOpen) {
  bool removable = true;
  const Common::Error error = Windows::IsRemovableBusDevice(L"\\\\?\\no_such_device_here:", removable);
  EXPECT_EQ(Common::Error::GetCode(error), Windows::kDeviceOpenErrorCode);
  EXPECT_FALSE(removable);
  EXPECT_NE(schedule_testing::WindowsErrorOf(error), 0u);
}

TEST(ScheduleAnsiCopy, EmptyNullAndText) {
  const Windows::AnsiCopy empty(L"");
  EXPECT_EQ(empty.Length(), 1);
  EXPECT_STREQ(empty.Text(), "");
  const Windows::AnsiCopy none(nullptr);
  EXPECT_EQ(none.Length(), 0);
  EXPECT_EQ(none.Text(), nullptr);
  const Windows::AnsiCopy text(L"C:\\Tools\\gravmoth.exe");
  EXPECT_EQ(text.Length(), 22);
  EXPECT_STREQ(text.Text(), "C:\\Tools\\gravmoth.exe");
}

}  // namespace
