// Test helper: a copy of one of the test packages in the temporary folder with SQL statements run on it and
// committed, for cases that need other rows than the package has.
//
//   const std::wstring copy = brovin_test::EditedCopy(L"brovin_session.msi", {L"DELETE FROM `Upgrade`"});
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "testing/folders.h"

namespace brovin_test {

inline std::wstring EditedCopy(const std::wstring& package, const std::vector<std::wstring>& statements) {
  static int count = 0;
  const std::wstring copy = native_testing::TempFolder() + L"\\brovin_copy_" + std::to_wstring(++count) + L".msi";
  EXPECT_TRUE(CopyFileW((native_testing::ProgramFolder() + L"\\" + package).c_str(), copy.c_str(), FALSE));
  MSIHANDLE database = 0;
  EXPECT_EQ(MsiOpenDatabaseW(copy.c_str(), MSIDBOPEN_TRANSACT, &database), 0u);
  for (const std::wstring& sql : statements) {
    MSIHANDLE view = 0;
    EXPECT_EQ(MsiDatabaseOpenViewW(database, sql.c_str(), &view), 0u) << Common::WideToUtf8(sql);
    EXPECT_EQ(MsiViewExecute(view, 0), 0u) << Common::WideToUtf8(sql);
    MsiViewClose(view);
    MsiCloseHandle(view);
  }
  EXPECT_EQ(MsiDatabaseCommit(database), 0u);
  MsiCloseHandle(database);
  return copy;
}

}  // namespace brovin_test
