// The runtime check over test DLLs named ucrtbase.dll with chosen version resources, each in a folder given
// as the system folder through the version calls' table, and once over Wine's own system folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "dezudororo/installer/applications/common/logic/vc_redist_2017_utils.h"
#include "dezudororo/installer/applications/common/logic/vc_redist_installation_result_handler.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"
#include "testing/folders.h"
#include "testing/override.h"

namespace {

using namespace HalbrinInstaller;

// The version calls are plain function pointers without a context argument, so the fake can learn
// its folder only from a global.
std::wstring g_folder;
HRESULT WINAPI FakeFolder(HWND, int, HANDLE, DWORD, LPWSTR path) {
  wcscpy(path, g_folder.c_str());
  return S_OK;
}
HRESULT WINAPI FailingFolder(HWND, int, HANDLE, DWORD, LPWSTR) { return E_ACCESSDENIED; }
// Reports success but gives a length of 40 bytes, less than the 52 of a VS_FIXEDFILEINFO. Code
// that trusted the return value alone would go on to read the fields.
BOOL WINAPI ShortRecord(LPCVOID block, LPCWSTR, LPVOID* value, PUINT length) {
  *value = const_cast<void*>(block);
  *length = 40;
  return TRUE;
}

class RuntimeCheck : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(capture_.ok()); }
  // The handler's outcome for the exit code with the folder as the system folder.
  std::string Outcome(std::uint32_t code, const wchar_t* variant) {
    g_folder = native_testing::ProgramFolder() + L"\\" + variant;
    // Replaces this one entry and leaves the others, so a fake query_value set by a test before
    // the call stays in force.
    detail::g_version_calls.get_folder_path = FakeFolder;
    journal_.Clear();
    try {
      VcRedistInstallationResultHandler(L"Failed to install the {0}. Result code is '{1}'.")
          .OnOperationFinished(L"vc_redist.x64.exe", code);
    } catch (const Common::Error& error) {
      return ruskel_test::Hex(Common::Error::GetCode(error));
    }
    return "none";
  }
  // Logged at the information level ("log: ").
  bool LoggedCode(std::uint32_t code) {
    for (const std::string& entry : journal_.Entries()) {
      // rfind with position 0 is a prefix test: the entry has to start with the information
      // level's mark, not merely contain it.
      if (entry.rfind("log: ", 0) == 0 && entry.find("Failed to retrieve version") != std::string::npos &&
          code == kFileVersionFailedCode)
        return true;
    }
    return false;
  }

  native_testing::Override<detail::VersionCalls> saved_{detail::g_version_calls};
  ruskel_test::Journal journal_;
  ruskel_test::LogCapture capture_{journal_};
};

// Exit codes 0 and 1638 leave the verdict to the DLL's version. 1602 and 1603 fail even with
// ucrt_exact, which passes under 0, so there the error comes from the exit code itself.
TEST_F(RuntimeCheck, ExitCodesAndTheRuntimesVersion) {
  const std::string missing = ruskel_test::Hex(kRuntimeMissingCode);
  const struct {
    std::uint32_t code;
    const wchar_t* variant;
    std::string outcome;
  } cases[] = {
      {0, L"ucrt_exact", "none"},
      {1638, L"ucrt_exact", "none"},
      {1638, L"ucrt_below", missing},
      {0, L"ucrt_none", missing},
      {0, L"ucrt_file_above", missing},    // file version above, product version below
      {0, L"ucrt_product_above", "none"},  // the other way round
      {3010, L"ucrt_none", "0x0062753D"},
      {1602, L"ucrt_exact", "0x00627539"},
      {1603, L"ucrt_exact", "0x00627536"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(c.code, c.variant), c.outcome) << c.code << " " << Common::WideToUtf8(c.variant);
    // An absent DLL is an ordinary answer and leaves no log entry, unlike a version that cannot be
    // read.
    if (c.variant == std::wstring(L"ucrt_none")) EXPECT_TRUE(journal_.Entries().empty()) << "logged";
  }
  try {
    VcRedistInstallationResultHandler(L"Failed to install the {0}. Result code is '{1}'.")
        .OnOperationFinished(L"vc_redist.x64.exe", 1603);
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to install the vc_redist.x64.exe. Result code is '1603'.");
  }
}

TEST_F(RuntimeCheck, UnreadableVersionsAreLoggedAndCountAsMissing) {
  // The ucrt_exact folder would pass with the real call, so the missing code below is due to the
  // short record alone.
  detail::g_version_calls.query_value = ShortRecord;
  EXPECT_EQ(Outcome(0, L"ucrt_exact"), ruskel_test::Hex(kRuntimeMissingCode));
  EXPECT_TRUE(LoggedCode(kFileVersionFailedCode));
  try {
    GetFileVersion(native_testing::ProgramFolder() + L"\\ucrt_exact\\ucrtbase.dll");
    FAIL() << "read";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), kFileVersionFailedCode);
    // The query itself succeeded, so there is no system error to attach. The failing folder call
    // below does carry its HRESULT as the inner error.
    EXPECT_EQ(Common::Error::GetInner(error).Record(), nullptr) << "a cause";
  }
  // Puts the real calls back first, so that the folder lookup is the only one that fails.
  detail::g_version_calls = saved_.saved();
  detail::g_version_calls.get_folder_path = FailingFolder;
  try {
    GetSystemDir();
    FAIL() << "a folder";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), kSystemFolderFailedCode);
    EXPECT_NE(Common::Error::GetInner(error).Record(), nullptr) << "no HRESULT";
  }
}

TEST_F(RuntimeCheck, VersionsAndTheRealSystemFolder) {
  const Common::Version exact = GetFileVersion(native_testing::ProgramFolder() + L"\\ucrt_product_above\\ucrtbase.dll");
  // The value is the product version, not the file version: this DLL's file version is the lower
  // one. It lies just above the required 10.0.10240.0, by 1 in the last part.
  EXPECT_EQ(exact.Compare(Common::Version(10, 0, 10240, 1)), 0);
  try {
    GetFileVersion(native_testing::ProgramFolder() + L"\\ucrt_none\\ucrtbase.dll");
    FAIL() << "found";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), kFileNotFoundCode);
  }
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // Windows paths ignore case, and the two calls may spell the folder differently.
  EXPECT_EQ(_wcsicmp(GetSystemDir().c_str(), system), 0);
  // Wine's own ucrtbase.dll, whatever its version.
  const Common::Version wine = GetFileVersion(GetSystemDir() + L"\\ucrtbase.dll");
  // The limit is inclusive. Computing the expectation from the DLL keeps the test independent of
  // the version Wine ships.
  EXPECT_EQ(IsUcrtInstalled(), wine.Compare(Common::Version(10, 0, 10240, 0)) >= 0);
}

}  // namespace
