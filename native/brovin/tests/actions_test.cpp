// brovin's exports called in this process with sessions of its 32-bit test package: the custom-action data
// set-up and clean-up and the placeholder action.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testing/folders.h"

namespace {

using Action = UINT(WINAPI*)(MSIHANDLE);

class BrovinActions : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring folder = native_testing::ProgramFolder();
    library = LoadLibraryW((folder + L"\\brovin.dll").c_str());
    ASSERT_NE(library, nullptr) << GetLastError();
    init = Bind("CADataInit");
    done = Bind("CADataDone");
    null_action = Bind("NullCustomAction");
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    ASSERT_EQ(MsiOpenPackageW((folder + L"\\brovin_session.msi").c_str(), &session), static_cast<UINT>(ERROR_SUCCESS));
  }
  void TearDown() override {
    if (session != 0) MsiCloseHandle(session);
    if (library != nullptr) FreeLibrary(library);
  }
  Action Bind(const char* name) {
    return reinterpret_cast<Action>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  }
  std::wstring Property(const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD length = 1024;
    MsiGetPropertyW(session, name, value, &length);
    return value;
  }

  HMODULE library = nullptr;
  MSIHANDLE session = 0;
  Action init = nullptr;
  Action done = nullptr;
  Action null_action = nullptr;
};

std::string ReadFile(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(BrovinActions, TheNullActionTouchesNothing) {
  ASSERT_NE(null_action, nullptr);
  EXPECT_EQ(null_action(session), 0u);
  EXPECT_EQ(null_action(0), 0u);
  EXPECT_EQ(null_action(0x7FFF), 0u);
}

TEST_F(BrovinActions, InitFillsTheStoreAndDoneDeletesIt) {
  ASSERT_NE(init, nullptr);
  ASSERT_NE(done, nullptr);
  MsiSetPropertyW(session, L"ZIP_DIR", L"C:\\zip");
  ASSERT_EQ(init(session), 0u);
  // The announced value: the file's path, then the digest of each branch as written.
  const std::wstring announced = Property(L"MsiSuppCustomActionData");
  const std::wstring storage = announced.substr(0, announced.find(L'|'));
  ASSERT_FALSE(storage.empty());
  EXPECT_NE(announced.find(L"|00000000-0000-0000-0000-000000000000="), std::wstring::npos);
  EXPECT_EQ(Property(L"CADataDoneCommitCA"), announced);
  EXPECT_EQ(Property(L"CADataDoneRollbackCA"), announced);
  // The ten properties in the nil branch, in order; unset ones empty. The library holds the file without
  // sharing until it is unloaded; loaded again it finds the file through the property.
  FreeLibrary(library);
  const std::string text = ReadFile(storage);
  library = LoadLibraryW((native_testing::ProgramFolder() + L"\\brovin.dll").c_str());
  ASSERT_NE(library, nullptr);
  done = Bind("CADataDone");
  init = Bind("CADataInit");
  const std::size_t branch = text.find("<branch id=\"00000000-0000-0000-0000-000000000000\">");
  ASSERT_NE(branch, std::string::npos) << text;
  std::size_t at = branch;
  for (const char* expected :
       {"<property name=\"Manufacturer\">dirlink</property>", "<property name=\"ProductCode\">{",
        "<property name=\"ProductName\">dirlink brovin tests</property>",
        "<property name=\"ProductShortName\">brovin-tests</property>", "<property name=\"SourceDir\"",
        "<property name=\"ZIP_DIR\">C:\\zip</property>", "<property name=\"ALLUSERS\">",
        "<property name=\"ENABLE_COMMON_ERRORS\"", "<property name=\"CURRENT_LANGUAGE\"",
        "<property name=\"MsiHiddenProperties\">Secret</property>"}) {
    const std::size_t found = text.find(expected, at);
    EXPECT_NE(found, std::string::npos) << expected << "\n" << text;
    if (found != std::string::npos) at = found;
  }

  EXPECT_EQ(done(session), 0u);
  EXPECT_EQ(GetFileAttributesW(storage.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Property(L"MsiSuppCustomActionData"), L"");
  // Again, with no store left: still 0, and nothing stays behind.
  EXPECT_EQ(done(session), 0u);
  EXPECT_EQ(Property(L"MsiSuppCustomActionData"), L"");
  // A second set-up in the same process makes a new file.
  ASSERT_EQ(init(session), 0u);
  const std::wstring again = Property(L"MsiSuppCustomActionData");
  const std::wstring second = again.substr(0, again.find(L'|'));
  EXPECT_NE(GetFileAttributesW(second.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(done(session), 0u);
  EXPECT_EQ(GetFileAttributesW(second.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A temporary folder that does not exist: no store can be made, so 1603, nothing announced and no file.
TEST_F(BrovinActions, InitWithoutATemporaryFolderFails) {
  ASSERT_NE(init, nullptr);
  wchar_t saved[MAX_PATH] = {};
  const DWORD had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH);
  const std::wstring missing = native_testing::TempFolder() + L"\\brovin-no-such-folder";
  SetEnvironmentVariableW(L"TMP", missing.c_str());
  const UINT result = init(session);
  SetEnvironmentVariableW(L"TMP", had != 0 ? saved : nullptr);
  EXPECT_EQ(result, static_cast<UINT>(ERROR_INSTALL_FAILURE));
  EXPECT_EQ(Property(L"MsiSuppCustomActionData"), L"");
  EXPECT_EQ(Property(L"CADataDoneCommitCA"), L"");
  EXPECT_EQ(GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
