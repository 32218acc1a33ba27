// The instance-UUID preparation in installer sessions: the value handed on for an install and an update,
// the update's default without a stored value, and a missing string resource.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dezudororo/zentrova/raw/common/config/uuid_custom/custom_action.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "testing/folders.h"
#include "testing/msi/session.h"

namespace {

using inst_supp_test::HasLine;
using inst_supp_test::Session;
using Lines = std::vector<std::string>;

const wchar_t kKey[] = L"Software\\dirlink-test\\UseInstanceUuid";
const wchar_t kEsxKey[] = L"Software\\dirlink-test\\EsxUseInstanceUuid";

void Store(const wchar_t* key, DWORD value) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                            &handle, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(handle, L"UseInstanceUuid", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                 sizeof value);
  RegCloseKey(handle);
}

void Remove(const wchar_t* key) {
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_64KEY, 0);
}

struct UuidCase {
  const char* name;
  UINT (*action)(MSIHANDLE);
  const wchar_t* key;
  bool stored;
  const wchar_t* expected;
  const char* line;
};

TEST(UseInstanceUuidPreparation, InstallUsesOneAndUpdateKeepsTheStoredValue) {
  const UuidCase cases[] = {
      {"install", &UseInstanceUuidCustomAction::UseInstanceUuidPrepnInstall, kKey, true, L"1",
       "UseInstanceUuidPrepn: The value of use_instance_uuid key was set to 1"},
      {"update", &UseInstanceUuidCustomAction::UseInstanceUuidPrepnUpdate, kKey, true, L"0",
       "UseInstanceUuidPrepn: The value of use_instance_uuid key was set to 0"},
      {"update without key", &UseInstanceUuidCustomAction::UseInstanceUuidPrepnUpdate, kKey, false, L"1",
       "The value of use_instance_uuid key was upgraded to 1 by default."},
      {"esx update", &UseInstanceUuidCustomAction::EsxUseInstanceUuidPrepnUpdate, kEsxKey, true, L"0",
       "`anonymous-namespace'::UseInstanceUuidPrepn: The value of use_instance_uuid key was set to 0"},
      {"esx install", &UseInstanceUuidCustomAction::EsxUseInstanceUuidPrepnInstall, kEsxKey, true, L"1",
       "was set to 1"},
  };
  for (const UuidCase& c : cases) {
    SCOPED_TRACE(c.name);
    Remove(c.key);
    if (c.stored) Store(c.key, 0);
    Session session(native_testing::ProgramFolder() + L"\\zentrova_steps.msi", {});
    EXPECT_EQ(c.action(session.handle()), 0u);
    EXPECT_EQ(msi_api::getprop(session.handle(), UseInstanceUuidCustomAction::kValueProperty), c.expected);
    const Lines lines = session.TakeLines();
    EXPECT_TRUE(HasLine(lines, c.line)) << lines.size();
    EXPECT_TRUE(HasLine(lines, "PrepareCA: completed successfully"));
    Remove(c.key);
  }
}

TEST(UseInstanceUuidPreparation, AMissingResourceFailsTheAction) {
  Session session(native_testing::ProgramFolder() + L"\\zentrova_steps.msi", {});
  EXPECT_EQ(UseInstanceUuidCustomAction::RunPreparation(session.handle(), "no_such_key", false, L"Scope"),
            1603u);
  EXPECT_TRUE(HasLine(session.TakeLines(), "Can't get resource no_such_key"));
  EXPECT_EQ(msi_api::getprop(session.handle(), UseInstanceUuidCustomAction::kValueProperty), L"");
}

}  // namespace
