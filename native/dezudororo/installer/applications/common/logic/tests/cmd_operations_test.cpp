// The bootstrapper options and the command-line operations over real command lines and the delivered
// specification, with a record of options of the test's own added to it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"
#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"

namespace {

using namespace HalbrinInstaller;

using ruskel_test::NoHandler;

// The delivered specification with one options record: a switch and a value option that name real
// properties (the key with dots of its own), one without a dot and one naming no record.
std::shared_ptr<UninstallLogic> LogicFor(const std::wstring& command_line) {
  auto logic = ruskel_test::InitializedLogic(command_line);
  NoHandler handler;
  auto unit = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
  const std::pair<const char*, const wchar_t*> fields[] = {
      {"id", L"testOptions"},
      {"options.group", L"Test"},
      {"delete-all.description", L"Deletes the settings."},
      {"delete-all.valueType", L"none"},
      {"delete-all.property", L"product.settings.deleteAllSettings"},
      {"address.description", L"The address."},
      {"address.property", L"registration.settings.address"},
      {"nodot.description", L"No dot."},
      {"nodot.property", L"nodot"},
      {"stranger.description", L"No record."},
      {"stranger.property", L"nowhere.settings.x"},
      {"nokey.description", L"No key."},
      {"nokey.property", L"product.settings.none"}};
  for (const auto& [key, value] : fields) unit->SetProperty(key, value);
  logic->GetSpecification()->Add(unit);
  // The delivered default is "1": cleared, so that what the option writes shows.
  logic->GetSpecification()->Get(L"product")->SetProperty("settings.deleteAllSettings", L"0");
  InitializeCmdOperation initialize(logic);
  EXPECT_EQ(initialize.GetName(), "InitializeCmdOperation");
  initialize.Execute(handler);
  return logic;
}

std::wstring Property(const std::shared_ptr<UninstallLogic>& logic, const wchar_t* id, const char* key) {
  return logic->GetSpecification()->Get(id)->GetProperty(key);
}

TEST(ApplyCmdOperation, GivenOptionsWriteTheirProperties) {
  const struct {
    const wchar_t* command_line;
    const wchar_t* delete_all;
    const wchar_t* address;
    std::uint32_t code;
    const wchar_t* message;
  } cases[] = {
      {L"--quiet --log-dir=C:\\logs --language=ru", L"0", L"https://cloud.kelvora.example", 0, L""},
      {L"--delete-all", L"1", L"https://cloud.kelvora.example", 0, L""},
      {L"--address=https://a.example/x \"--delete-all\"", L"1", L"https://a.example/x", 0, L""},
      {L"--address \"\"", L"0", L"", 0, L""},
      {L"--address=x --nodot=1", L"0", L"x", kSettingsNotFoundCode,
       L"Settings that have ID 'nodot' are not found in the repository."},
      {L"--stranger=1", L"0", L"https://cloud.kelvora.example", kSettingsNotFoundCode,
       L"Settings that have ID 'nowhere.settings.x' are not found in the repository."},
      {L"--nokey=1", L"0", L"https://cloud.kelvora.example", kSettingsNotFoundCode,
       L"Settings that have ID 'product.settings.none' are not found in the repository."},
  };
  for (const auto& c : cases) {
    auto logic = LogicFor(c.command_line);
    ASSERT_TRUE(logic->GetOptions()->GetUnrecognizedOptions().empty()) << c.command_line;
    NoHandler handler;
    std::uint32_t code = 0;
    std::wstring message;
    ApplyCmdOperation apply(logic);
    EXPECT_EQ(apply.GetName(), "ApplyCmdOperation");
    try {
      apply.Execute(handler);
    } catch (const Common::Error& error) {
      code = Common::Error::GetCode(error);
      message = Common::Error::ToString(error);
    }
    EXPECT_EQ(code, c.code) << c.command_line;
    EXPECT_EQ(message, c.message) << c.command_line;
    EXPECT_EQ(Property(logic, L"product", "settings.deleteAllSettings"), c.delete_all) << c.command_line;
    EXPECT_EQ(Property(logic, L"registration", "settings.address"), c.address) << c.command_line;
  }
}

TEST(BootstrapperOptionsProvider, TheFourOptions) {
  std::vector<OptionDescription> options(1);
  BootstrapperOptionsProvider().GetOptions(options);
  ASSERT_EQ(options.size(), 4u);
  const struct {
    const char* name;
    OptionValueType type;
    const wchar_t* value;
  } expected[] = {{"help", OptionValueType::None, L""},
                  {"quiet", OptionValueType::None, L""},
                  {"log-dir", OptionValueType::String, L"<path>"},
                  {"language", OptionValueType::String, L"<code>"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(options[i].name, expected[i].name);
    EXPECT_EQ(options[i].valueType, expected[i].type) << options[i].name;
    EXPECT_EQ(TextOf(options[i].valueDescription), expected[i].value) << options[i].name;
    EXPECT_EQ(options[i].group, "#");
    EXPECT_EQ(TextOf(options[i].groupDescription), L"Setup program parameters");
    EXPECT_TRUE(options[i].property.empty());
    EXPECT_TRUE(options[i].check.empty());
    EXPECT_FALSE(options[i].hidden);
  }
  EXPECT_EQ(TextOf(options[0].description), L"Shows this page.");
  EXPECT_EQ(TextOf(options[2].description), L"Path to a folder where the installation logs will be saved.");
  EXPECT_EQ(TextOf(options[3].description),
            L"Language that the product and its components will use.\n\nSupported values:"
            L"\n      en - English\n      ru - \x0420\x0443\x0441\x0441\x043a\x0438\x0439");
}

TEST(UninstallOptionsProvider, TheBootstrapperOptionsThenTheHiddenStatus) {
  std::vector<OptionDescription> options;
  UninstallOptionsProvider().GetOptions(options);
  ASSERT_EQ(options.size(), 5u);
  EXPECT_EQ(options[0].name, "help");
  EXPECT_FALSE(options[3].hidden);
  const OptionDescription& status = options[4];
  EXPECT_EQ(status.name, "status");
  EXPECT_EQ(status.valueType, OptionValueType::String);
  EXPECT_EQ(TextOf(status.valueDescription), L"<path>");
  EXPECT_EQ(TextOf(status.description), L"Path to a file where the setup program will store status information.");
  EXPECT_EQ(status.group, "#");
  EXPECT_EQ(TextOf(status.groupDescription), L"Setup program parameters");
  EXPECT_TRUE(status.property.empty());
  EXPECT_TRUE(status.check.empty());
  EXPECT_TRUE(status.hidden);

  // Hidden, still accepted on the command line.
  auto processor = std::make_shared<OptionsProcessor>(L"--quiet --status C:\\out\\status.json");
  processor->Add(std::make_shared<UninstallOptionsProvider>());
  EXPECT_TRUE(processor->GetUnrecognizedOptions().empty());
  EXPECT_EQ(processor->GetOption("status"), L"C:\\out\\status.json");
}

TEST(InitializeCmdOperation, MakesTheSpecificationsOptionsKnown) {
  auto logic = LogicFor(L"--delete-all --address=x");
  EXPECT_TRUE(logic->GetOptions()->HasOption("delete-all"));
  EXPECT_EQ(logic->GetOptions()->GetOption("address"), L"x");
  EXPECT_NE(logic->GetOptions()->GetHelpText().find(L"Deletes the settings."), std::wstring::npos);
}

}  // namespace
