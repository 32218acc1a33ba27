// The required-products check against products really installed under Wine: one upgrade code in English
// (1033) and German (1031). English alone first, then both; the check runs on sessions of copies of the session
// package whose RequiredProducts rows each case writes.
#include <windows.h>

#include <msi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brovin/tests/required_check.h"

namespace {

using namespace brovin_test;
using Lines = std::vector<std::string>;

// The check with one row per language, each described by DESC_<language>.
Check DetectLanguages(const std::vector<std::wstring>& languages) {
  std::vector<std::wstring> rows;
  Properties properties = {{L"CheckRequiredProductsDetails", L"Install first:"}};
  for (const std::wstring& language : languages) {
    rows.push_back(RequiredRow(REQUIRED_UPGRADE_CODE, L"DESC_" + language, language));
    properties.push_back({L"DESC_" + language, L"Product " + language});
  }
  return Detect(rows, properties);
}

class Required : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    TearDownTestSuite();
    RunOrFail(L"msiexec.exe /i \"" + Built(L"brovin_earlier_En.msi") + L"\" /qn");
  }
  static void TearDownTestSuite() { RemoveProducts({REQUIRED_EN, REQUIRED_DE}); }
};

TEST_F(Required, TheInstalledLanguageDecides) {
  ASSERT_EQ(ProductInfo(REQUIRED_EN, INSTALLPROPERTY_LANGUAGE), L"1033");
  const Check english = DetectLanguages({L"1033"});
  EXPECT_EQ(english.result, 0u) << Joined(english.lines);
  EXPECT_TRUE(inst_supp_test::HasLine(english.lines, "TAVRIX:DetectInstalledProduct: completed with product code '" +
                                                         Common::WideToUtf8(REQUIRED_EN) + "'"))
      << Joined(english.lines);
  EXPECT_EQ(english.lines.back(), "DetectRequiredProducts::Detect: completed successfully. Requires nothing.");

  const Check german = DetectLanguages({L"1031"});
  EXPECT_EQ(german.result, static_cast<UINT>(ERROR_INSTALL_FAILURE)) << Joined(german.lines);
  EXPECT_EQ(german.details, L"Install first:\n      Product 1031");

  // Both installed under one upgrade code: each row finds its own, whichever the installer lists first.
  RunOrFail(L"msiexec.exe /i \"" + Built(L"brovin_earlier_De.msi") + L"\" /qn");
  ASSERT_EQ(ProductInfo(REQUIRED_DE, INSTALLPROPERTY_LANGUAGE), L"1031");
  const Check both = DetectLanguages({L"1033", L"1031"});
  EXPECT_EQ(both.result, 0u) << Joined(both.lines);
  const Check other = DetectLanguages({L"1049"});
  EXPECT_EQ(other.details, L"Install first:\n      Product 1049");
}

}  // namespace
