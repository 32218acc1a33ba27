#include <gtest/gtest.h>

#include <string>

#include "file/dir.h"
#include "file/path.h"

namespace {

using Common::WideString;

std::string Narrow(const WideString& text) {
  return std::string(text.begin(), text.end());
}

struct ResolveCase {
  const wchar_t* base;
  WideString input;
  bool streams;
  bool wildcards;
  const wchar_t* expected;  // null: refused
};

TEST(ResolvePath, Cases) {
  const WideString name255(255, L'n');
  const WideString resolved255 = L"C:\\d\\" + name255 + L"\\";
  const ResolveCase cases[] = {
      {L"", L"C:\\a\\b\\..\\c", false, false, L"C:\\a\\c\\"},
      {L"C:\\dir\\", L"file.txt", false, false, L"C:\\dir\\file.txt\\"},
      {L"C:\\dir\\", L".\\x\\.\\y", false, false, L"C:\\dir\\x\\y\\"},
      {L"C:\\dir\\", L"\\x", false, false, L"C:\\x\\"},
      {L"\\\\srv\\share\\d\\", L"/x", false, false, L"\\\\srv\\share\\x\\"},
      {L"C:\\dir\\", L"D:y", false, false, L"D:\\y\\"},
      {L"C:\\dir\\", L"C:y", false, false, L"C:\\dir\\y\\"},
      {L"C:\\dir\\", L"c:y", false, false, L"C:\\dir\\y\\"},
      {L"C:\\dir\\", L"C:\\y", false, false, L"C:\\y\\"},
      {L"", L"c:y", false, false, L"C:\\y\\"},
      {L"\\\\srv\\share\\", L"C:y", false, false, L"C:\\y\\"},
      {L"C:\\", L"..", false, false, L""},
      {L"C:\\", L"..\\x", false, false, nullptr},
      {L"C:\\a\\b\\", L"..\\..\\x", false, false, L"C:\\x\\"},
      {L"", L"\\\\?\\c:\\Temp", false, false, L"C:\\Temp\\"},
      {L"", L"\\\\?\\c:", false, false, L"C:\\"},
      {L"", L"\\\\?\\UNC\\srv\\share", false, false, L"\\\\srv\\share\\"},
      {L"", L"//?/unc/srv/share/x", false, false, L"\\\\srv\\share\\x\\"},
      {L"", L"\\\\?\\Volume{1}\\x", false, false, L"\\\\?\\Volume{1}\\x\\"},
      {L"", L"\\\\srv\\share", false, false, L"\\\\srv\\share\\"},
      {L"", L"\\\\", false, false, nullptr},
      {L"", L"\\\\?\\", false, false, nullptr},
      {L"", L"C:\\a\\\\\\b//c", false, false, L"C:\\a\\b\\c\\"},
      {L"", L"", false, false, nullptr},
      {L"", L"x", false, false, nullptr},
      {L"", L"\\x", false, false, nullptr},
      {L"C:\\d\\", L"file:s", true, false, L"C:\\d\\file:s\\"},
      {L"C:\\d\\", L"f:s", true, false, L"F:\\s\\"},  // a letter and ":" is a drive first
      {L"C:\\d\\", L":s", true, false, L"C:\\d:s\\"},
      {L"C:\\d\\", L"file:s", false, false, nullptr},
      {L"C:\\d\\", L":s", false, false, nullptr},
      {L"C:\\", L":s", true, false, nullptr},
      {L"C:\\d\\", L"file:", true, false, nullptr},
      {L"C:\\d\\", L"file:s\\t", true, false, nullptr},
      {L"C:\\d\\", L"file:s:t", true, false, nullptr},
      {L"C:\\d\\", L"a<b", false, false, nullptr},
      {L"C:\\d\\", L"a>b", false, false, nullptr},
      {L"C:\\d\\", L"a|b", false, false, nullptr},
      {L"C:\\d\\", L"a\"b", false, false, nullptr},
      {L"C:\\d\\", L"a\u001Fb", false, false, nullptr},
      {L"C:\\d\\", L"*.txt", false, false, nullptr},
      {L"C:\\d\\", L"a?", false, false, nullptr},
      {L"C:\\d\\", L"*.txt", false, true, L"C:\\d\\*.txt\\"},
      {L"C:\\d\\", name255, false, false, resolved255.c_str()},
      {L"C:\\d\\", name255 + L"n", false, false, nullptr},
  };
  for (const ResolveCase& c : cases) {
    WideString result = L"untouched";
    const bool ok = Common::ResolvePath(c.base, c.input.c_str(), result, c.streams, c.wildcards);
    const std::string label = Narrow(c.base) + " + " + Narrow(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << label << " gave " << Narrow(result);
      EXPECT_EQ(Narrow(result), "untouched") << label;
    } else {
      EXPECT_TRUE(ok) << label;
      EXPECT_EQ(Narrow(result), Narrow(c.expected)) << label;
    }
  }
}

TEST(ResolvePath, NullBaseCountsAsEmpty) {
  WideString result;
  EXPECT_TRUE(Common::ResolvePath(nullptr, L"C:\\x", result, false, false));
  EXPECT_EQ(Narrow(result), "C:\\x\\");
  EXPECT_FALSE(Common::ResolvePath(nullptr, L"x", result, false, false));
}

TEST(GetPathRootLength, Forms) {
  const std::pair<const wchar_t*, std::size_t> cases[] = {
      {L"C:\\", 3},
      {L"C:\\a\\b\\", 3},
      {L"\\\\srv\\share\\x\\", 12},
      {L"\\\\?\\C:\\x\\", 7},
      {L"\\\\srv\\", 0},
      {L"\\\\srv\\share", 0},
      {L"ab", 0},
      {L"", 0},
  };
  for (const auto& [path, length] : cases) EXPECT_EQ(Common::GetPathRootLength(path), length) << Narrow(path);
  EXPECT_EQ(Common::GetPathRootLength(nullptr), 0u);
}

TEST(CheckFileName, Cases) {
  const WideString name255(255, L'n');
  const std::tuple<WideString, bool, int> cases[] = {
      {L"", true, 0},        {L".", true, 0},      {L"..", true, 0},
      {L"...", false, 1},    {L"a.txt", false, 1}, {L"a*.txt", true, 2},
      {L"a*.txt", false, 0}, {L"a?", true, 2},     {L"a/b", true, 0},
      {L"a:b", true, 0},     {L"a\\b", true, 0},   {L"a<b", true, 0},
      {L"a>b", true, 0},     {L"a|b", true, 0},    {L"a\"b", true, 0},
      {L"\x01", true, 0},    {name255, false, 1},  {name255 + L"n", false, 0},
  };
  for (const auto& [name, wildcards, expected] : cases) {
    EXPECT_EQ(Common::CheckFileName(name.c_str(), wildcards), expected) << Narrow(name) << " " << wildcards;
  }
  EXPECT_EQ(Common::CheckFileName(nullptr, true), Common::kInvalidFileName);
}

TEST(MapDriveType, Kinds) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, kind_unknown_drive}, {1, kind_unknown_drive}, {2, kind_removable}, {3, kind_fixed},
      {4, kind_remote},        {5, kind_cdrom},         {6, kind_ramdisk},   {7, kind_unknown_drive},
  };
  for (const auto& [type, kind] : cases) EXPECT_EQ(Common::MapDriveType(type), kind) << type;
  EXPECT_EQ(Common::MapDriveType(3), 131u);
  EXPECT_EQ(Common::MapDriveType(0), 137u);
}

}  // namespace
