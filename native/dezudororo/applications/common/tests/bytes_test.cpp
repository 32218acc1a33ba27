#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "dezudororo/applications/common/tests/trace_capture.h"
#include "dezudororo/applications/include/common/bytes_as.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/hash.h"
#include "dezudororo/applications/include/common/registry/registry_utils.h"
#include "dezudororo/applications/include/common/string/utf8.h"
#include "testing/folders.h"
#include "testing/linux_run.h"
#include "testing/thrown.h"

namespace AppBackup {
namespace {

using app_backup_test::TextField;
using native_testing::Thrown;
using native_testing::WindowsErrorOf;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

// What the judge script says about bytes written to a file of this test.
std::string Judge(const std::string& mode, const std::string& bytes) {
  const std::string path = "/tmp/app_backup_" + mode + "_" + std::to_string(GetCurrentProcessId()) + ".bin";
  {
    std::ofstream file("Z:" + path, std::ios::binary);
    file << bytes;
  }
  const std::string answer = native_testing::RunLinux("python3 " + native_testing::CloneLinuxPath(MD5_JUDGE) + " " + mode + " " + path);
  DeleteFileA(("Z:" + path).c_str());
  return answer;
}

TEST(ByteViews, WideStringsAndGuids) {
  const char bytes[] = {'a', 0, 'b', 0, 'c', 0};
  EXPECT_EQ(Detail::ContainerInterpreter<std::wstring>::Reinterpret(bytes, 6), L"abc");
  EXPECT_EQ(Detail::ContainerInterpreter<std::wstring>::Reinterpret(bytes, 0), L"");
  const Common::Error odd =
      Thrown([&] { Detail::ContainerInterpreter<std::wstring>::Reinterpret(bytes, 5); });
  ASSERT_EQ(Common::Error::GetCode(odd), kExpressionTestCode);
  EXPECT_STREQ(TextField(odd, "Expression"), "!(size % sizeof(ValueType))");

  std::vector<std::uint8_t> image(16);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(Common::Guid::ToString(Detail::Interpreter<Common::Guid>::Reinterpret(image)),
            "04030201-0605-0807-090A-0B0C0D0E0F10");
  image.pop_back();
  const Common::Error short_list = Thrown([&] { Detail::Interpreter<Common::Guid>::Reinterpret(image); });
  ASSERT_EQ(Common::Error::GetCode(short_list), kExpressionTestCode);
  EXPECT_STREQ(TextField(short_list, "Expression"), "size == sizeof(Common::Guid)");
}

TEST(ByteViews, DerivedGuidsAgainstPython) {
  Common::Guid guid;
  ASSERT_TRUE(Common::Guid::Parse(guid, "6A2E5C3B-9D41-4F07-8B1E-2C4D6E8F0A1B"));
  const Common::Guid original = guid;
  DeriveGuidFromName(guid, L"");
  EXPECT_EQ(Common::Guid::ToString(guid), Common::Guid::ToString(original));

  for (const std::wstring& name :
       {std::wstring(L"First Storage Group"), std::wstring(L"Base \u00e9\u4e2d")}) {
    guid = original;
    DeriveGuidFromName(guid, name);
    const std::string image(reinterpret_cast<const char*>(&original), sizeof original);
    EXPECT_EQ(Common::Guid::ToString(guid), Judge("guid", image + Core::ConvertToUtf8(name)));
    Common::Guid again = original;
    DeriveGuidFromName(again, name);
    EXPECT_EQ(Common::Guid::ToString(again), Common::Guid::ToString(guid));
  }
}

TEST(Text, ConvertFromUtf8) {
  EXPECT_EQ(ConvertFromUtf8("\xC3\xA9"), L"\u00e9");
  EXPECT_EQ(ConvertFromUtf8(std::string("a\0\xC3\xA9", 4)), std::wstring(L"a\0\u00e9", 3));
  EXPECT_EQ(ConvertFromUtf8(""), L"");
  const Common::Error bad = Thrown([] { ConvertFromUtf8("\xC3"); });
  EXPECT_EQ(Common::Error::GetCode(bad), kUtf8ConversionCode);
  EXPECT_EQ(Common::Error::ToString(bad), L"Failed to convert the string from UTF8 to UCS2.");
}

TEST(ErrorBuilders, TextsOfTheArguments) {
  const std::int32_t access_denied = static_cast<std::int32_t>(0x80070005u);
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_BSTR;
  const struct {
    Common::Error error;
    const wchar_t* text;
  } cases[] = {
      {MakeErrorFromMessage(COMMON_ERROR_SITE, 0x15D0100, L"Search failed: {0} for '{1}' under '{2}'.",
                            access_denied, std::wstring(L"(cn=x)"), std::wstring(L"dc=example")),
       L"Search failed: -2147024891 for '(cn=x)' under 'dc=example'."},
      {MakeErrorFromMessage(COMMON_ERROR_SITE, 0x15D0101, L"[{0}] [{1}] [{2}] [{3}]",
                            static_cast<const wchar_t*>(nullptr), -1, 42, L"wide"),
       L"[] [-1] [42] [wide]"},
      {MakeErrorFromMessage(COMMON_ERROR_SITE, 0x15D0102, L"Item '{0}' has type {1}.", std::wstring(L"cn"),
                            variant),
       L"Item 'cn' has type 8."},
      {MakeErrorFromMessage(COMMON_ERROR_SITE, 0x15D0103, L"Unknown format {0}{1}.", 7),
       L"Unknown format 7{1}."},
  };
  for (const auto& c : cases) EXPECT_EQ(Common::Error::ToString(c.error), c.text);

  const Common::Error fetch = MakeErrorFromMessageWithWindowsError(
      COMMON_ERROR_SITE, 0x15D0104, L"Fetch {0}, {1}.", ERROR_ACCESS_DENIED, std::wstring(L"cn"), 10);
  EXPECT_EQ(Common::Error::ToString(fetch), L"Fetch cn, 10.");
  EXPECT_EQ(WindowsErrorOf(fetch), 0x80070005u);
  EXPECT_EQ(
      WindowsErrorOf(MakeErrorWithWindowsError(COMMON_ERROR_SITE, 0x15D0105, L"t", ERROR_FILE_NOT_FOUND)),
      0x80070002u);
  EXPECT_EQ(WindowsErrorOf(MakeErrorWithWindowsError(COMMON_ERROR_SITE, 0x15D0105, L"t", E_FAIL)),
            0x80004005u);
}

TEST(Md5, DigestsOfTheRfcSuiteAndOfPython) {
  const struct {
    const char* input;
    const char* digest;
  } suite[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : suite) {
    const std::vector<std::uint8_t> bytes(c.input, c.input + std::strlen(c.input));
    EXPECT_EQ(Hex(GetMd5Hash(bytes)), c.digest) << c.input;
  }
  EXPECT_EQ(GetMd5Hash(nullptr, 0).size(), 16u);

  std::string block(100000, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 % 251);
  EXPECT_EQ(Hex(GetMd5Hash(block.data(), block.size())), Judge("md5", block));
}

TEST(Md5, FourGibibytesAreRefused) {
  const char byte = 0;
  const Common::Error error = Thrown([&] { GetMd5Hash(&byte, 0x100000000ull); });
  ASSERT_EQ(Common::Error::GetCode(error), kValueOutOfRangeCode);
  EXPECT_EQ(Common::Error::ToString(error),
            L"Value 4294967296 is out of range. Source type size: 8; Target type size: 4.");
  EXPECT_STREQ(error.Record()->location.function, "AppBackup::GetMd5Hash");
  EXPECT_FALSE(Thrown([] { NarrowToUInt32(COMMON_ERROR_SITE, 4294967295ull); }));
  EXPECT_EQ(Common::Error::GetCode(Thrown([] { NarrowToUInt32(COMMON_ERROR_SITE, 4294967296ull); })),
            kValueOutOfRangeCode);
}

TEST(RegistryRoots, Branches) {
  EXPECT_EQ(Registry::Impl::ConvertToRegistryRootType(0), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(Registry::Impl::ConvertToRegistryRootType(1), HKEY_CLASSES_ROOT);
  EXPECT_EQ(Registry::Impl::ConvertToRegistryRootType(2), HKEY_CURRENT_USER);
  EXPECT_EQ(Registry::Impl::ConvertToRegistryRootType(3), HKEY_USERS);
  for (const std::int32_t branch : {4, -1}) {
    const Common::Error error = Thrown([&] { Registry::Impl::ConvertToRegistryRootType(branch); });
    ASSERT_EQ(Common::Error::GetCode(error), kUnknownRegistryBranchCode);
    EXPECT_EQ(Common::Error::ToString(error),
              L"The registry's branch type '" + std::to_wstring(branch) + L"' is unknown.");
    EXPECT_STREQ(error.Record()->location.function, "AppBackup::Registry::Impl::ConvertToRegistryRootType");
  }
}

}  // namespace
}  // namespace AppBackup
