// Helpers of brovin's tests on installer sessions: copies of a built test package changed by statements,
// sessions over them that name the test program's store, and commands that must succeed.
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "testing/folders.h"
#include "testing/msi/session.h"

namespace brovin_test {

inline void RunOrFail(const std::wstring& command) {
  ASSERT_EQ(frame_test::Run(command).exit_code, 0u) << Common::WideToUtf8(command);
}

// A file of the program folder (the built packages).
inline std::wstring Built(const std::wstring& name) { return native_testing::ProgramFolder() + L"\\" + name; }

// An installed product's information; empty when it has none.
inline std::wstring ProductInfo(const wchar_t* product, const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  MsiGetProductInfoW(product, name, value, &size);
  return value;
}

// The products removed where installed.
inline void RemoveProducts(std::initializer_list<const wchar_t*> products) {
  for (const wchar_t* product : products) {
    if (MsiQueryProductStateW(product) == INSTALLSTATE_DEFAULT) {
      frame_test::Run(std::wstring(L"msiexec.exe /x ") + product + L" /qn");
    }
  }
}

// A copy of the package of the program folder with the statements run on it.
inline std::wstring NewPackage(const std::vector<std::wstring>& statements, const wchar_t* from = L"brovin_session.msi") {
  static int count = 0;
  // Named by the process too: test programs run side by side.
  const std::wstring copy = native_testing::TempFolder() + L"\\brovin_new_" + std::to_wstring(GetCurrentProcessId()) +
                            L"_" + std::to_wstring(++count) + L".msi";
  EXPECT_TRUE(CopyFileW((native_testing::ProgramFolder() + L"\\" + from).c_str(), copy.c_str(), FALSE));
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

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

// A session before costing (cost true: after it), with the process's store announced.
inline std::unique_ptr<inst_supp_test::Session> OpenSession(const std::wstring& package, Properties properties = {},
                                                            bool cost = false) {
  properties.insert(properties.begin(), {ca_data::kAnnouncedProperty, inst_supp_test::ProcessStore()});
  return std::make_unique<inst_supp_test::Session>(package, properties, cost);
}

inline std::wstring Property(const inst_supp_test::Session& session, const wchar_t* name) {
  return msi_api::getprop(session.handle(), name);
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace brovin_test
