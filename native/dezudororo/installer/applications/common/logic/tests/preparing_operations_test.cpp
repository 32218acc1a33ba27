// The preparing stages' option checks and white labelling over the delivered specification with option
// records of the test's own, the real options processor over real command lines and the real checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/options_checks_factory.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/preparing_operations.h"
#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"

namespace {

using namespace HalbrinInstaller;

using ruskel_test::NoHandler;

void AddGroup(const std::shared_ptr<UninstallLogic>& logic, const wchar_t* id, const wchar_t* check,
              const std::vector<const char*>& options) {
  auto unit = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
  unit->SetProperty("id", id);
  unit->SetProperty("options.group", id);
  unit->SetProperty("options.check", check);
  for (const char* option : options) unit->SetProperty(std::string(option) + ".description", L"An option.");
  logic->GetSpecification()->Add(unit);
}

// The issues' texts of a verification of the command line.
std::vector<std::wstring> Verified(const std::wstring& command_line) {
  auto logic = ruskel_test::InitializedLogic(command_line);
  NoHandler handler;
  AddGroup(logic, L"zmq", L"ZMQ_PORT", {"zmq-port", "zmq-other"});
  AddGroup(logic, L"lang", L"LANGUAGE", {"lang-x"});
  AddGroup(logic, L"mystery", L"NO_SUCH_CHECK", {"mystery"});
  InitializeCmdOperation(logic).Execute(handler);
  auto issues = std::make_shared<OptionsIssuesConsumer>();
  VerifyCmdOperation verify(logic, issues);
  EXPECT_EQ(verify.GetName(), "VerifyCmdOperation");
  verify.Execute(handler);
  std::vector<std::wstring> texts;
  for (const auto& issue : issues->GetIssues()) texts.push_back(issue.text);
  return texts;
}

TEST(VerifyCmdOperation, TheChecksOfTheGivenOptionsOnceInByteOrder) {
  const std::wstring bad_port = L"'9x' is an invalid value for parameter 'zmq-port'.";
  const std::wstring bad_language =
      L"'de' is an invalid value for parameter 'language'. The value can be one of the following: 'en', 'ru'.";
  const struct {
    const wchar_t* command_line;
    std::vector<std::wstring> issues;
  } cases[] = {
      // No option of a checked group: the unrecognised tokens only (the bad values are not looked at).
      {L"--zmq-port2 --language=de", {L"Unrecognized command-line parameter '--zmq-port2'."}},
      {L"--zmq-port=9x --lang-x --language=de", {bad_language, bad_port}},
      {L"--lang-x --language=de --zmq-port=9x --zmq-other=1", {bad_language, bad_port}},
      {L"--mystery=1 --zmq-port=9x", {bad_port}},
      {L"--language=de", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Verified(c.command_line), c.issues) << c.command_line;
}

TEST(ResolveWhiteLabelingOperation, TheUninstallersAnswerInTheProductRecord) {
  ruskel_test::Journal journal;
  ruskel_test::LogCapture capture(journal);
  ASSERT_TRUE(capture.ok());
  auto logic = std::make_shared<UninstallLogic>();
  logic->SetPreset(std::make_shared<InstallerPreset>());
  NoHandler handler;
  InitializeUninstallerOperation(logic).Execute(handler);
  const auto product = logic->GetSpecification()->Get(L"product");
  product->SetProperty("settings.whiteLabeling", L"1");
  ResolveWhiteLabelingOperation resolve(logic);
  EXPECT_EQ(resolve.GetName(), "ResolveWhiteLabelingOperation");
  resolve.Execute(handler);
  resolve.Execute(handler);
  EXPECT_EQ(product->GetProperty("settings.whiteLabeling"), L"0");
  std::size_t keys = 0;
  for (const std::string& name : product->GetPropertyNames()) keys += name == "settings.whiteLabeling";
  EXPECT_EQ(keys, 1u);
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"log: resolved white labeling: '0'.",
                                                         "log: resolved white labeling: '0'."}));

  auto empty = std::make_shared<DezudororoInstaller::MemorySpecification>();
  struct EmptyLogic final : UninstallLogic {
    std::shared_ptr<DezudororoInstaller::Specification> specification;
    std::shared_ptr<DezudororoInstaller::Specification> GetSpecification() const override { return specification; }
  };
  auto without = std::make_shared<EmptyLogic>();
  without->specification = empty;
  without->SetPreset(std::make_shared<InstallerPreset>());
  try {
    ResolveWhiteLabelingOperation(without).Execute(handler);
    FAIL() << "no product record";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), DezudororoInstaller::kComponentNotFoundCode);
  }
}

}  // namespace
