// The removable-drive counter over a table of drives standing in for the machine's (drive types, bus answers
// and volume names; the expected hashes are zlib's, written by rdcounter_oracle.py), the device ids of a test
// removable-drive library, and one real run on Wine's drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/assert.h"
#include "schedule/lib/lumbrest.h"
#include "schedule/lib/rdcounter.h"
#include "schedule_test_support.h"
#include "testing/folders.h"
#include "testing/override.h"

namespace {

using namespace SchedulerVer3;

struct Drive {
  UINT type;
  int bus;  // 1 removable bus, 0 not, -1 the query fails
  std::wstring name;  // empty: no volume name
};
std::map<wchar_t, Drive> g_drives;

// name -> hash as zlib computes it
std::vector<std::pair<std::string, std::uint32_t>> Oracle() {
  std::ifstream file(DIRLINK_RDCOUNTER_ORACLE);
  std::vector<std::pair<std::string, std::uint32_t>> rows;
  std::string name;
  std::uint32_t hash = 0;
  while (file >> name >> hash) rows.emplace_back(name, hash);
  return rows;
}
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

DWORD WINAPI FakeDrives() {
  DWORD mask = 0;
  for (const auto& [letter, drive] : g_drives) mask |= 1u << (letter - L'A');
  return mask;
}
UINT WINAPI FakeType(LPCWSTR root) {
  const auto found = g_drives.find(root[0]);
  return found != g_drives.end() && std::wstring(root + 1) == L":\\" ? found->second.type : DRIVE_NO_ROOT_DIR;
}
BOOL WINAPI FakeName(LPCWSTR root, LPWSTR name, DWORD size) {
  const auto found = g_drives.find(root[0]);
  if (found == g_drives.end() || found->second.name.empty() || size < found->second.name.size() + 1) return FALSE;
  wcscpy(name, found->second.name.c_str());
  return TRUE;
}
Common::Error FakeBus(const wchar_t* device, bool& removable) {
  removable = false;
  const Drive& drive = g_drives.at(device[4]);
  EXPECT_EQ(std::wstring(device + 5), L":");
  if (drive.bus < 0) return Common::MakeError(COMMON_ERROR_SITE, 0x141389);
  removable = drive.bus == 1;
  return Common::Error();
}

std::vector<Common::Error> g_traced;

class RemovableDrives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::wstring library = native_testing::ProgramFolder() + L"\\report_lumbrest.dll";
    ASSERT_TRUE(RemovableDriveLibrary::Load(library.c_str()));
  }
  void SetUp() override {
    detail::g_volume_calls = {FakeDrives, FakeType, FakeName, FakeBus};
    oracle_ = Oracle();
    ASSERT_EQ(oracle_.size(), 6u);
    g_drives = {{L'A', {DRIVE_REMOVABLE, 0, Wide(oracle_[0].first)}},
                {L'B', {DRIVE_REMOVABLE, 0, Wide(oracle_[3].first)}},
                {L'C', {DRIVE_FIXED, 0, Wide(oracle_[1].first)}},
                {L'E', {DRIVE_FIXED, 1, Wide(oracle_[2].first)}},
                {L'F', {DRIVE_FIXED, 1, Wide(oracle_[2].first)}},
                {L'H', {DRIVE_FIXED, -1, L"\\\\?\\Volume{should-not-count}\\"}},
                {L'R', {DRIVE_CDROM, 0, L"\\\\?\\Volume{cd}\\"}},
                {L'X', {DRIVE_REMOVABLE, 0, L""}}};
    g_traced.clear();
    Common::SetTraceErrorHandler([](void*, int level, const Common::Error& error) {
      if (level == 4) g_traced.push_back(error);
    });
  }
  void TearDown() override {
    Common::SetTraceErrorHandler(nullptr);
  }
  native_testing::Override<VolumeCalls> saved_{detail::g_volume_calls};
  std::vector<std::pair<std::string, std::uint32_t>> oracle_;
};

TEST_F(RemovableDrives, HashesOfRemovableAndUsbVolumes) {
  for (const auto& [name, hash] : oracle_) EXPECT_EQ(VolumeHash(name), hash) << name;
  ScheduleHashArray hashes{};
  ScheduleRDCounterGetAllDrivesHashes(&hashes);
  std::vector<std::uint32_t> expected = {oracle_[0].second, oracle_[2].second, oracle_[3].second};
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(hashes.count, 3u) << "removable A and B, the USB volume at E and F once; not SATA, CD or H";
  EXPECT_EQ(std::vector<std::uint32_t>(hashes.values, hashes.values + hashes.count), expected);
  ASSERT_EQ(g_traced.size(), 1u) << "the failed bus query of H";
  EXPECT_EQ(Common::Error::GetCode(g_traced[0]), kBusTypeErrorCode);
  EXPECT_EQ(Common::Error::GetCode(Common::Error::GetInner(g_traced[0])), 0x141389u);

  // No removable drive: count 0, the block kept.
  std::uint32_t* block = hashes.values;
  const std::uint32_t capacity = hashes.capacity;
  g_drives = {{L'C', {DRIVE_FIXED, 0, Wide(oracle_[1].first)}}};
  ScheduleRDCounterGetAllDrivesHashes(&hashes);
  EXPECT_EQ(hashes.count, 0u);
  EXPECT_EQ(hashes.values, block);
  EXPECT_EQ(hashes.capacity, capacity);
  ScheduleFreeMemory(hashes.values);
  ScheduleRDCounterGetAllDrivesHashes(nullptr);
}

TEST_F(RemovableDrives, HashByLetterAnswersForTheLastLetterOfAVolume) {
  std::uint32_t hash = 7;
  EXPECT_EQ(ScheduleRDCounterGetHashByLetter('E', &hash), 0);
  EXPECT_EQ(hash, 7u);
  EXPECT_EQ(ScheduleRDCounterGetHashByLetter('F', &hash), 1);
  EXPECT_EQ(hash, oracle_[2].second);
  EXPECT_EQ(ScheduleRDCounterGetHashByLetter('A', &hash), 1);
  EXPECT_EQ(hash, oracle_[0].second);
  hash = 7;
  for (const char letter : {'a', 'f', 'C', 'H', 'R', 'X', 'Z'}) {
    EXPECT_EQ(ScheduleRDCounterGetHashByLetter(letter, &hash), 0) << letter;
  }
  EXPECT_EQ(hash, 7u);
}

TEST_F(RemovableDrives, DeviceIdsSortedAndUnique) {
  // An earlier result is freed and its block reused.
  ScheduleStringArray ids{};
  ids.elements = static_cast<ScheduleString*>(ScheduleAllocMemory(4 * sizeof(ScheduleString)));
  ids.capacity = 4;
  ids.count = 1;
  ids.elements[0] = {static_cast<char*>(ScheduleAllocMemory(4)), 4, 3};
  std::memcpy(ids.elements[0].data, "old", 4);
  ScheduleString* block = ids.elements;
  ScheduleRDCounterGetAllDrivesDeviceIDs(&ids);
  ASSERT_EQ(ids.count, 2u);
  EXPECT_EQ(ids.elements, block);
  EXPECT_STREQ(ids.elements[0].data, "USBSTOR\\DISK_A");
  EXPECT_EQ(ids.elements[0].length, 14u);
  EXPECT_STREQ(ids.elements[1].data, "USBSTOR\\DISK_F");
  for (std::uint32_t i = 0; i < ids.count; ++i) ScheduleFreeMemory(ids.elements[i].data);
  ScheduleFreeMemory(ids.elements);
}

TEST(RemovableDrivesOnWine, HashByPathOfTheSystemVolume) {
  wchar_t name[256] = L"";
  // Wine's mount manager may still be starting when several programs start the prefix's services at once.
  for (int tries = 0; tries < 50 && !GetVolumeNameForVolumeMountPointW(L"C:\\", name, 256); ++tries) Sleep(100);
  ASSERT_NE(name[0], 0);
  std::string narrow;
  for (const wchar_t* c = name; *c != 0; ++c) narrow.push_back(static_cast<char>(*c));
  std::uint32_t hash = 0;
  ASSERT_EQ(ScheduleRDCounterGetHashByPath(L"C:\\windows\\system32", &hash), 1);
  EXPECT_EQ(hash, VolumeHash(narrow));
  EXPECT_EQ(ScheduleRDCounterGetHashByPath(nullptr, &hash), 0);
  ScheduleHashArray hashes{};
  ScheduleRDCounterGetAllDrivesHashes(&hashes);  // the real calls run; Wine's drives are fixed ones
  ScheduleFreeMemory(hashes.values);
}

}  // namespace
