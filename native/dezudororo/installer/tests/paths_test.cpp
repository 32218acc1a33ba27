#include <gtest/gtest.h>

#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller {
namespace {

TEST(Paths, JoinPath) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    const wchar_t* joined;
  } cases[] = {
      {L"C:\\dir", L"file", L"C:\\dir\\file"}, {L"C:\\dir\\", L"file", L"C:\\dir\\file"},
      {L"C:/dir/", L"file", L"C:/dir/file"},   {L"", L"file", L"file"},
      {L"C:\\dir", L"", L"C:\\dir"},           {L"", L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.joined) << c.a << L" + " << c.b;
}

TEST(Paths, GetParentPath) {
  const struct {
    const wchar_t* path;
    const wchar_t* parent;
  } cases[] = {
      {L"C:/dir/sub/file.exe", L"C:\\dir\\sub"},
      {L"C:\\dir\\file", L"C:\\dir"},
      {L"file.exe", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetParentPath(c.path), c.parent) << c.path;
}

TEST(Paths, JoinRangeAndAssignChar) {
  const std::vector<std::wstring> items = {L"a", L"b", L"c"};
  EXPECT_EQ(JoinRange(items.begin(), items.end(), L", ", L"'"), L"'a', 'b', 'c'");
  EXPECT_EQ(JoinRange(items.begin(), items.begin() + 1, L", ", L""), L"a");
  EXPECT_EQ(JoinRange(items.begin(), items.begin(), L", ", L"'"), L"");
  std::wstring text = L"long text";
  EXPECT_EQ(AssignChar(text, L'x'), L"x");
}

}  // namespace
}  // namespace DezudororoInstaller
