// The locked-files pair inside real installations of fennik's test package: a child of this program holds a
// DLL at the path where the package puts fennik.dll, and the installation ends it (unattended, or on the
// answer 11 of the installer driver) or is cancelled by the answer 2.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "inst_supp/tests/installer_run.h"

namespace {

using inst_supp_test::ActionEntries;
using inst_supp_test::Installation;
using Texts = std::vector<std::string>;

// The static local is built at the first call, so TestPackage runs once and the tests share one
// package.
const inst_supp_test::Package& Fennik() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"fennik_test_package.msi", FENNIK_PRODUCT_CODE);
  return package;
}

// Compares whole entries, not parts of them: the expected text needs its full
// "DetectLockedFilesCommand::Execute: " prefix.
bool Contains(const Texts& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Each test starts with a live holder of the DLL at held_. The order matters: the file has to be
// in place before the holder loads it, and the holder has to have loaded it before a test starts
// an installation.
class LockedFilesPackage : public testing::Test {
 protected:
  void SetUp() override {
    inst_supp_test::RemoveIfInstalled(Fennik());
    wchar_t programs[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramW6432", programs, MAX_PATH), 0u);
    folder_ = std::wstring(programs) + L"\\dirlink-fennik-tests";
    // The result is ignored because a folder that already exists also makes the call fail; without
    // any folder the CopyFileW assertion below fails.
    CreateDirectoryW(folder_.c_str(), nullptr);
    held_ = folder_ + L"\\fennik.dll";
    // FALSE lets the copy overwrite a fennik.dll left there by an earlier run.
    ASSERT_TRUE(CopyFileW((frame_test::ProgramFolder() + L"\\locked_files_plain.dll").c_str(), held_.c_str(), FALSE));
    holder_ = frame_test::Start(L"\"" + frame_test::ProgramFolder() + L"\\inst_supp_process_holder.exe\" 600000 \"" +
                                held_ + L"\"");
    ASSERT_NE(holder_, nullptr);
    Sleep(500);  // its DLL loaded
    // A wait of 0 only polls: the holder must not have exited already, or there would be no lock
    // to find.
    ASSERT_EQ(frame_test::Wait(holder_, 0), static_cast<DWORD>(STILL_ACTIVE));
  }
  void TearDown() override {
    // The holder goes first, since a DLL it still has loaded cannot be deleted. In a test that
    // passed it has already ended, and the call then changes nothing.
    TerminateProcess(holder_, 1);
    WaitForSingleObject(holder_, 10000);
    CloseHandle(holder_);
    inst_supp_test::RemoveIfInstalled(Fennik());
    DeleteFileW(held_.c_str());
    DeleteFileW(store_.c_str());
  }
  // The store with the common settings; the informer asks only with ENABLE_COMMON_ERRORS "1".
  Installation Run(bool ask, const std::wstring& rules = {}) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    store_ = std::wstring(temp) + L"fennik_locked_store.xml";
    // Written anew for each run, so a second run does not see what the first left in it. The
    // stream is a temporary and closes at the end of this statement, before the installer opens
    // the file.
    std::ofstream(store_, std::ios::binary)
        << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
           "name=\"MsiHiddenProperties\"></property><property name=\"ENABLE_COMMON_ERRORS\">"
        << (ask ? "1" : "0") << "</property></branch></custom_action_data>";
    return inst_supp_test::Install(Fennik(), L"SCENARIO=locked LOCKED_STORE=\"" + store_ + L"\"", rules);
  }
  std::wstring folder_;
  std::wstring held_;
  std::wstring store_;
  HANDLE holder_ = nullptr;
};

TEST_F(LockedFilesPackage, UnattendedTheHolderIsEndedAndTheFileReplaced) {
  const Installation run = Run(false);
  ASSERT_EQ(run.result, 0u) << run.output;
  // Exit code 0 shows that the installation ended the holder: TearDown would give it 1, and a
  // holder still running reads as STILL_ACTIVE.
  EXPECT_EQ(frame_test::Wait(holder_, 10000), 0u);
  const Texts detect = ActionEntries(run, "DetectLockedFiles");
  EXPECT_TRUE(Contains(detect,
                       "DetectLockedFilesCommand::Execute: Unattended mode. Terminate all processes that lock our files"))
      << run.output;
  EXPECT_TRUE(Contains(detect, "DetectLockedFilesCommand::Execute: 1 locks of files are found:")) << run.output;
}

TEST_F(LockedFilesPackage, TheUsersAnswersCancelOrEndTheHolder) {
  const Installation cancelled = Run(true, L"--answer \"INFO~files in use=2\"");
  EXPECT_EQ(cancelled.result, static_cast<DWORD>(ERROR_INSTALL_USEREXIT)) << cancelled.output;
  EXPECT_TRUE(Contains(ActionEntries(cancelled, "DetectLockedFiles"),
                       "DetectLockedFilesCommand::Execute: User chose 'Cancel'"))
      << cancelled.output;
  // Cancelling must spare the holder, and the second run below needs this same process to hold the
  // lock again.
  EXPECT_EQ(frame_test::Wait(holder_, 0), static_cast<DWORD>(STILL_ACTIVE));

  const Installation ended = Run(true, L"--answer \"INFO~files in use=11\"");
  ASSERT_EQ(ended.result, 0u) << ended.output;
  EXPECT_TRUE(Contains(ActionEntries(ended, "DetectLockedFiles"),
                       "DetectLockedFilesCommand::Execute: User chose 'Continue'"))
      << ended.output;
  EXPECT_EQ(frame_test::Wait(holder_, 10000), 0u);
}

}  // namespace
