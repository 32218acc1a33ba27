// The Brakmoor storage removal over scripted drive calls: the failed drive listing and the drive types that
// are skipped. Drives Q: and R: do not exist in the test prefix; the real drives are the package test's.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action/brakmoor_storage.h"
#include "testing/layer_scope.h"
#include "testing/override.h"

namespace {

using Lines = std::vector<std::wstring>;

class CapturedTracer final : public CustomActionFramework::TracerImpl {
 public:
  void WriteLine(const std::wstring& line) override { lines.push_back(line.substr(line.find(L"]: ") + 3)); }
  Lines lines;
};

struct FakeDrives {
  static inline DWORD mask = 0;
  static inline DWORD error = 0;
  static inline std::vector<std::wstring> asked;
  static DWORD WINAPI GetLogicalDrives() {
    SetLastError(error);
    return mask;
  }
  static UINT WINAPI GetDriveType(LPCWSTR root) {
    asked.emplace_back(root);
    switch (root[0]) {
      case L'A':
        return DRIVE_REMOVABLE;
      case L'Q':
        return DRIVE_FIXED;
      default:
        return DRIVE_REMOTE;
    }
  }
};

struct DriveTypes : Windows::LayerNT {
  UINT GetDriveTypeW(LPCWSTR root) override { return FakeDrives::GetDriveType(root); }
};

Lines RunCommand(DWORD mask, DWORD error) {
  native_testing::Override drives(BrakmoorStorage::detail::g_drive_calls,
                                  BrakmoorStorage::detail::DriveCalls{&FakeDrives::GetLogicalDrives});
  native_testing::LayerScope<DriveTypes> types;
  FakeDrives::mask = mask;
  FakeDrives::error = error;
  FakeDrives::asked.clear();
  auto tracer = std::make_shared<CapturedTracer>();
  BrakmoorStorage::DeleteBrakmoorStorage(tracer).Execute();
  return tracer->lines;
}

constexpr wchar_t kExecute[] = L"DeleteBrakmoorStorage::Execute: ";

TEST(BrakmoorStorage, AFailedDriveListingIsOneLine) {
  EXPECT_EQ(
      RunCommand(0, ERROR_ACCESS_DENIED),
      (Lines{std::wstring(kExecute) + L"Failed to obtain currently available disk drives with error '5'."}));
  EXPECT_TRUE(FakeDrives::asked.empty());
}

TEST(BrakmoorStorage, OnlyFixedDrivesAreExamined) {
  const DWORD mask = 1u | 1u << (L'Q' - L'A') | 1u << (L'R' - L'A');
  const Lines lines = RunCommand(mask, 0);
  EXPECT_EQ(FakeDrives::asked, (std::vector<std::wstring>{L"A:\\", L"Q:\\", L"R:\\"}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kExecute + std::wstring(L"driveMask = ") + std::to_wstring(mask));
  const std::wstring drive_scope =
      kExecute + std::wstring(L"DeleteBrakmoorStorage::DeleteStorageFromDrive: ");
  EXPECT_EQ(lines[1], drive_scope + L"storagePath = Q:\\Quenlor Brakmoor Storage");
  // The missing folder's error text, never "Success".
  ASSERT_TRUE(lines[2].starts_with(drive_scope)) << lines[2];
  EXPECT_NE(lines[2], drive_scope + L"Success");
  EXPECT_GT(lines[2].size(), drive_scope.size());
}

}  // namespace
