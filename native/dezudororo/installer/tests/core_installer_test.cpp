// The custom-DLL core inside installations run by msiexec: the test DLL in its three resource variants.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "dezudororo/serialize/base64.h"
#include "inst_supp/msi_supp/serialized_object.h"
#include "testing/msi/installer_run.h"

namespace {

using inst_supp_test::Installation;
using inst_supp_test::Package;

const Package& Good() {
  static const Package package = inst_supp_test::TestPackage(L"dezudororo_core_good.msi", GOOD_PRODUCT);
  return package;
}
const Package& None() {
  static const Package package = inst_supp_test::TestPackage(L"dezudororo_core_none.msi", NONE_PRODUCT);
  return package;
}
const Package& Bad() {
  static const Package package = inst_supp_test::TestPackage(L"dezudororo_core_bad.msi", BAD_PRODUCT);
  return package;
}

bool Has(const Installation& run, const std::string& text) { return run.output.find(text) != std::string::npos; }

std::size_t Count(const Installation& run, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = run.output.find(text); at != std::string::npos; at = run.output.find(text, at + 1)) ++count;
  return count;
}

class CoreInstallTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const Package* package : {&Good(), &None(), &Bad()}) inst_supp_test::RemoveIfInstalled(*package);
  }
};

TEST_F(CoreInstallTest, PreparationCopiesPropertiesWritesSpecialOnesAndRunsTheHandler) {
  const Installation run = inst_supp_test::Msiexec(Good(), L"SCENARIO=prepare");
  EXPECT_EQ(run.result, 0u) << run.output;
  EXPECT_TRUE(Has(run, "prepare handler ran"));
  EXPECT_TRUE(Has(run, "check: ProductName=dirlink core tests")) << run.output;
  EXPECT_FALSE(Has(run, "check: SCENARIO="));  // set on the command line, not a row of the table
  EXPECT_TRUE(Has(run, "check: Manufacturer=dirlink"));
  EXPECT_TRUE(Has(run, "check: Port=8080"));
  EXPECT_TRUE(Has(run, "check: B0BF282B-4503-4d06-9577-089A45F807D4=1"));
  const std::string key = "check: DD880A57-691E-4c33-9965-04C73C2D2154=";
  const std::size_t at = run.output.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string path = run.output.substr(at + key.size(), run.output.find('\n', at) - at - key.size());
  EXPECT_NE(path.find("dirlink-core-tests"), std::string::npos) << path;
  EXPECT_NE(path.find("dezudororo_core_actions_good.dll"), std::string::npos) << path;
}

TEST_F(CoreInstallTest, PreparationWhoseConditionDiffersSkipsTheHandlerButWritesEverything) {
  const Installation run = inst_supp_test::Msiexec(Good(), L"SCENARIO=skip");
  EXPECT_EQ(run.result, 0u) << run.output;
  EXPECT_FALSE(Has(run, "prepare handler ran"));
  EXPECT_TRUE(Has(run, "check: ProductName=dirlink core tests")) << run.output;
  EXPECT_TRUE(Has(run, "check: Port missing"));
  EXPECT_TRUE(Has(run, "check: B0BF282B-4503-4d06-9577-089A45F807D4=1"));  // flushed although skipped
  EXPECT_TRUE(Has(run, "check: DD880A57-691E-4c33-9965-04C73C2D2154="));
}

TEST_F(CoreInstallTest, WithoutTheResourceInstallHandlersRunAndPreparationsFail) {
  const Installation run = inst_supp_test::Msiexec(None(), L"SCENARIO=plain");
  // The install handler ran and succeeded; the preparation could not read its condition.
  EXPECT_EQ(Count(run, "plain handler ran"), 1u) << run.output;
  EXPECT_EQ(run.result, 1603u);
  EXPECT_EQ(Count(run, "custom_dll_core\\common line: "), 1u);
  EXPECT_TRUE(Has(run, "Error 0x624e20: An internal error.")) << run.output;
}

TEST_F(CoreInstallTest, AResourceThatIsNoGuidFailsEvenAPlainHandler) {
  const Installation run = inst_supp_test::Msiexec(Bad(), L"SCENARIO=plain");
  EXPECT_TRUE(Has(run, "plain handler ran"));  // the failure comes at the flush, after the handler
  EXPECT_EQ(run.result, 1603u);
  EXPECT_TRUE(Has(run, "MsiHandlerWrapperImpl Error 0x624e23: Broken package.")) << run.output;
}

TEST_F(CoreInstallTest, AStdExceptionIsLoggedAtTheCatchSiteAndFails) {
  const Installation run = inst_supp_test::Msiexec(Good(), L"SCENARIO=throw");
  EXPECT_EQ(run.result, 1603u);
  EXPECT_TRUE(Has(run, "custom_dll_core\\common line: ")) << run.output;
  EXPECT_TRUE(Has(run, "MsiHandlerWrapperImpl std::exception: \"x\"")) << run.output;
}

TEST_F(CoreInstallTest, AStdExceptionIsReportedAsAFatalErrorMarker) {
  const Installation run = inst_supp_test::Install(Good(), L"SCENARIO=marked");
  EXPECT_EQ(run.result, 1603u) << run.output;
  const std::string prefix = "{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error ";
  const std::size_t at = run.output.find("INFO: " + prefix);
  ASSERT_NE(at, std::string::npos) << run.output;
  const std::size_t begin = at + 6 + prefix.size();
  std::string text = run.output.substr(begin, run.output.find_first_of(" \r\n", begin) - begin);
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(Serialization::detail::DecodeBase64(bytes, text)) << text;
  Common::Error error;
  msi_supp::DeserializeObject(bytes, error);
  EXPECT_EQ(Common::Error::GetCode(error), 0x00624E20u);
  EXPECT_EQ(Common::Error::ToString(error), L"An internal error.");
}

TEST_F(CoreInstallTest, TheUserExitCodeGives1602WithoutALine) {
  const Installation run = inst_supp_test::Msiexec(Good(), L"SCENARIO=exit");
  EXPECT_EQ(run.result, 1602u);
  EXPECT_FALSE(Has(run, "custom_dll_core\\common line: "));
}

TEST_F(CoreInstallTest, CustomActionLayerInAnInstallation) {
  const Installation run = inst_supp_test::Msiexec(Good(), L"SCENARIO=layer");
  EXPECT_EQ(run.result, 0u) << run.output;
  // The factory without a tracer fails before any line of the layer.
  const std::size_t refused = run.output.find("layer: 0xDC0017 An internal error.");
  ASSERT_NE(refused, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Custom action data for"), run.output.find("Custom action data for", refused));
  EXPECT_TRUE(Has(run, "SetProperty: started for property 'Password' and value '******'"));
  EXPECT_FALSE(Has(run, "v4lue'"));
  EXPECT_TRUE(Has(run, "layer stored: v4lue"));
  EXPECT_TRUE(Has(run, "GetProperty: Failed to get property 'X'"));
  EXPECT_TRUE(Has(run, "layer: 0xDC0018 Failed to get property 'X'."));
}

}  // namespace
