// The temporary folder given in its short form comes back in its long form.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "dezudororo/common/file_utils/file_utils.h"

namespace {

// Makes a folder with a long name, puts its short form into TMP and TEMP, and expects
// QueryDirectoryFullPathByID(2) to answer with the long form and a closing backslash.
TEST(SpecialFolders, ShortTemporaryFolderComesBackLong) {
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring long_form =
      std::wstring(temp) + L"golvane long folder name " + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(long_form.c_str(), nullptr));
  wchar_t short_form[MAX_PATH + 1] = {};
  ASSERT_GT(GetShortPathNameW(long_form.c_str(), short_form, MAX_PATH), 0u);
  // Without a tilde no short name was made, and the comparison at the end would prove nothing.
  ASSERT_NE(std::wstring(short_form).find(L'~'), std::wstring::npos) << short_form;

  wchar_t old_tmp[MAX_PATH + 1] = {}, old_temp[MAX_PATH + 1] = {};
  GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH);
  GetEnvironmentVariableW(L"TEMP", old_temp, MAX_PATH);
  SetEnvironmentVariableW(L"TMP", short_form);
  SetEnvironmentVariableW(L"TEMP", short_form);
  const std::wstring found = FileUtils::QueryDirectoryFullPathByID(2);
  // The variables are put back before the result is checked, so a mismatch does not leave them
  // changed.
  SetEnvironmentVariableW(L"TMP", old_tmp);
  SetEnvironmentVariableW(L"TEMP", old_temp);
  RemoveDirectoryW(long_form.c_str());
  EXPECT_EQ(found, long_form + L"\\");
}

}  // namespace
