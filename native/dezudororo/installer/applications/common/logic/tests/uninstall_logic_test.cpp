// The uninstall model over the delivered specification in the test program's archive (and the string table
// beside it), the machine model of Wine's installer, and the uninstall-password check against the node peer
// of the protection service on 127.0.0.1:6109, with the service's key made and removed in Wine's registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/registry/tools.h"
#include "dezudororo/common/http/include/http/curl_transport.h"
#include "dezudororo/installer/applications/common/logic/tests/uninstall_test_kit.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/rest_api_client.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/tests/brakmoor_peer.h"
#include "ruskel/message_keys.h"

namespace {

using namespace HalbrinInstaller;
using brakmoor_test::Peer;
using ruskel_test::Hex;

using ruskel_test::NoHandler;

// Runs the two operations in the order the model needs: initialising loads the installation files
// and the specification, and only then can set-up build the mapping, the component expert and the
// mode service. No options or preset are set, so tests using this logic cannot rely on either.
std::shared_ptr<UninstallLogic> MadeLogic() {
  auto logic = std::make_shared<UninstallLogic>();
  NoHandler handler;
  InitializeUninstallerOperation(logic).Execute(handler);
  SetUpOperation(logic).Execute(handler);
  return logic;
}

TEST(UninstallLogic, InitializeAndSetUpFillTheModel) {
  auto logic = std::make_shared<UninstallLogic>();
  EXPECT_EQ(logic->GetSpecification(), nullptr);
  EXPECT_EQ(logic->GetAntiTamperProtectionManagement(), nullptr);
  auto preset = std::make_shared<InstallerPreset>();
  logic->SetPreset(preset);
  EXPECT_EQ(logic->GetPreset(), preset);

  NoHandler handler;
  InitializeUninstallerOperation initialize(logic);
  EXPECT_EQ(initialize.GetName(), "InitializeUninstallerOperation");
  initialize.Execute(handler);
  ASSERT_NE(logic->GetInstallationFiles(), nullptr);
  // Kept so that the second Initialize can be shown to produce a different object. Code that holds
  // this pointer across an Initialize goes on working with the replaced specification.
  const auto first = logic->GetSpecification();
  ASSERT_NE(first, nullptr);
  // The delivered product record already has the password property, with an empty value.
  // GetPassword raises an error when the property is absent, so an untouched password reads as
  // empty and does not fail.
  EXPECT_EQ(first->Get(L"product")->GetProperty(kPasswordKey), L"");
  // Still null here: the component expert belongs to set-up, not to initialisation.
  EXPECT_EQ(logic->GetComponentExpert(), nullptr);

  // A second Initialize replaces the files and the specification.
  initialize.Execute(handler);
  EXPECT_NE(logic->GetSpecification(), first);

  SetUpOperation set_up(logic);
  EXPECT_EQ(set_up.GetName(), "SetUpOperation");
  set_up.Execute(handler);
  ASSERT_NE(logic->GetFeatureToProductMapping(), nullptr);
  ASSERT_NE(logic->GetComponentExpert(), nullptr);
  ASSERT_NE(logic->GetInstallationModeService(), nullptr);
  // Nothing of the family is installed in the prefix: nothing to remove.
  EXPECT_EQ(logic->GetFeatureToProductMapping()->FindProduct(L"Pellandor"), nullptr);
  EXPECT_NE(logic->GetInstallationModeService()->GetMode(L"Tessavin64.msi"), DezudororoInstaller::kModeRemoval);

  // The manager's password is the product record's hidden property.
  const auto manager = logic->GetAntiTamperProtectionManagement();
  ASSERT_NE(manager, nullptr);
  manager->SetPassword(L"typed");
  // Reads the record directly, past the manager, because the property generators take the password
  // from there too. A manager keeping its own copy would fail here.
  EXPECT_EQ(logic->GetSpecification()->Get(L"product")->GetProperty(kPasswordKey), L"typed");
  EXPECT_FALSE(manager->GetError());
  manager->SetError(ruskel_test::ScriptedError(kPasswordIncorrectCode));
  EXPECT_EQ(Common::Error::GetCode(manager->GetError()), kPasswordIncorrectCode);
}

// The two lookups happen at different times. The constructor fetches the product record and fails
// without it, while the password property is looked up on reading, so a manager over a bare record
// can be made and fails only in GetPassword.
TEST(UninstallLogic, TheManagerNeedsTheProductRecord) {
  auto specification = std::make_shared<DezudororoInstaller::MemorySpecification>();
  try {
    AntiTamperProtectionManagementImpl manager(specification);
    // FAIL returns from the test and does not throw, so the catch below cannot take it for the
    // expected error.
    FAIL() << "made";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), DezudororoInstaller::kComponentNotFoundCode);
  }
  auto product = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
  product->SetProperty("id", L"product");
  specification->Add(product);
  AntiTamperProtectionManagementImpl manager(specification);
  try {
    manager.GetPassword();
    FAIL() << "read";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), DezudororoInstaller::kPropertyNotFoundCode);
  }
}

TEST(UninstallLogic, ThePresetsTexts) {
  InstallerPreset preset;
  EXPECT_EQ(preset.GetCaption(), L"Ostrivane Kelvora Backup Cloud Agents Setup");
  EXPECT_EQ(preset.GetWelcomeTitle(), L"Welcome to Kelvora Backup Cloud Agents Setup");
  EXPECT_EQ(preset.GetHelpUrl(), L"https://docs.ostrivane.com/kelvora/agents/help/uninstalling-agents.html");
  EXPECT_EQ(preset.GetUninstallStartLink(), L"");
  EXPECT_FALSE(preset.IsWhiteLabeling());
  EXPECT_FALSE(preset.HidesLogo());
  EXPECT_TRUE(preset.ShowsLanguageSelection());
}

// A logic whose product record lacks the password property.
class NoPasswordLogic final : public UninstallLogic {
 public:
  // Skips both operations and builds a record with nothing but an id. Making the manager succeeds
  // and GetPassword raises kPropertyNotFoundCode, so a run over this logic shows by its outcome
  // whether the check read the password.
  NoPasswordLogic() {
    auto specification = std::make_shared<DezudororoInstaller::MemorySpecification>();
    auto product = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
    product->SetProperty("id", L"product");
    specification->Add(product);
    manager_ = std::make_shared<AntiTamperProtectionManagementImpl>(specification);
  }
  std::shared_ptr<AntiTamperProtectionManagement> GetAntiTamperProtectionManagement() const override {
    return manager_;
  }

 private:
  // Held as a member so that each call returns the same manager: the error stored through one call
  // has to be there when Run reads it through another.
  std::shared_ptr<AntiTamperProtectionManagement> manager_;
};

class PasswordCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created before any request is made and released by hand in TearDownTestSuite, after the
    // shared logic has gone. The logic is built once for the suite, so its password and last error
    // carry over between tests, and Run sets both anew.
    curl_ = new Http::Curl::GlobalInitializer();
    logic_ = MadeLogic();
  }
  static void TearDownTestSuite() {
    logic_.reset();
    delete curl_;
  }
  void SetUp() override { ASSERT_TRUE(capture_.ok()); }
  void TearDown() override {
    // Whether this key exists decides how a failed state request is treated, so a key left behind
    // would change the outcome of the next test.
    Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, AntiTamperProtection::kProtectionServiceKey);
  }

  // The strict run's error code (0 on success) and the code the non-strict run keeps.
  struct Outcome {
    std::string strict;
    std::string kept;
    bool operator==(const Outcome&) const = default;
  };
  // Executes the check twice over the same logic, strict and then non-strict, and gathers both
  // codes. Each call therefore sends two state requests, plus two validations when a non-empty
  // password is required.
  Outcome Run(const std::wstring& password, std::shared_ptr<UninstallLogic> logic = logic_) {
    // Only the shared logic receives the password. Another logic keeps its record as it was built,
    // which NoPasswordLogic depends on, and the argument is then ignored.
    if (logic == logic_) logic->GetAntiTamperProtectionManagement()->SetPassword(password);
    NoHandler handler;
    Outcome outcome{Hex(0), Hex(0)};
    // Journal checks made after a Run see the entries of that Run alone, from both of its
    // executions.
    journal_.Clear();
    try {
      CheckAntiTamperProtectionOperation(logic, true).Execute(handler);
    } catch (const Common::Error& error) {
      outcome.strict = Hex(Common::Error::GetCode(error));
    }
    // A successful check leaves the manager's error as it is. Without this reset, a failure from
    // an earlier Run would be reported as the code kept by this one.
    logic->GetAntiTamperProtectionManagement()->SetError(Common::Error());
    CheckAntiTamperProtectionOperation(logic, false).Execute(handler);
    outcome.kept = Hex(Common::Error::GetCode(logic->GetAntiTamperProtectionManagement()->GetError()));
    return outcome;
  }
  // Compares the whole entry, prefix included, so a line with further text around the message does
  // not count.
  bool Logged(const std::string& line) {
    for (const std::string& entry : journal_.Entries()) {
      if (entry == "log: " + line) return true;
    }
    return false;
  }
  static void InstallService() {
    ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, AntiTamperProtection::kProtectionServiceKey, L"Start",
                                       Common::RegValueData(2u), false));
  }

  ruskel_test::Journal journal_;
  // Has to follow journal_: members are initialised in declaration order and destroyed in reverse,
  // so the capture refers to a journal that exists for its whole life.
  ruskel_test::LogCapture capture_{journal_};
  static inline Http::Curl::GlobalInitializer* curl_ = nullptr;
  static inline std::shared_ptr<UninstallLogic> logic_;
};

const std::string kNone = Hex(0);

TEST_F(PasswordCheck, AServiceThatCannotBeAskedIsPassedOverOnlyWhenNotInstalled) {
  // No peer is listening at first, so the request fails in the transport. Once the peer answers
  // 500, the same step fails with kConnectErrorCode instead, and both codes must follow the same
  // rule about the registry key.
  const std::string transfer = Hex(Http::Curl::kTransferErrorCode);
  EXPECT_EQ(Run(L""), (Outcome{kNone, kNone}));
  EXPECT_TRUE(Logged("Failed to connect to Brakmoor service."));
  InstallService();
  // The wrong password plays no part: the state request fails before the password is read, and
  // with the key present that failure is raised.
  EXPECT_EQ(Run(L"wrong"), (Outcome{transfer, transfer}));
  EXPECT_FALSE(Logged("Failed to connect to Brakmoor service."));

  Peer peer;
  peer.Script(500, "down", "x");
  const std::string refused = Hex(AntiTamperProtection::kConnectErrorCode);
  EXPECT_EQ(Run(L""), (Outcome{refused, refused}));
  Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, AntiTamperProtection::kProtectionServiceKey);
  EXPECT_EQ(Run(L""), (Outcome{kNone, kNone}));
  EXPECT_TRUE(Logged("Failed to connect to Brakmoor service."));
  // The second line is the error's whole text.
  const std::vector<std::string> lines = journal_.Entries();
  bool texted = false;
  // Searched as a substring because the full error text holds more than this message, which Logged
  // would not match.
  for (const std::string& line : lines) texted = texted || line.find("Failed to connect to service.") != std::string::npos;
  EXPECT_TRUE(texted);
}

TEST_F(PasswordCheck, TheStateAndThePassword) {
  Peer peer;
  peer.Script(200, "{\"passwordProtectionEnabled\":false}", "s3cret");
  EXPECT_EQ(Run(L""), (Outcome{kNone, kNone}));
  EXPECT_TRUE(Logged("Anti-tamper password is not required."));
  // Not required: the password is never read.
  EXPECT_EQ(Run(L"", std::make_shared<NoPasswordLogic>()), (Outcome{kNone, kNone}));

  // With the key present, a failed state request is raised and not passed over, so the empty
  // outcomes expected below can only mean that the password was accepted.
  InstallService();
  peer.Script(200, "{\"passwordProtectionEnabled\":true}", "s3cret");
  const std::size_t before = peer.Requests().size();
  EXPECT_EQ(Run(L""), (Outcome{Hex(kPasswordEmptyCode), Hex(kPasswordEmptyCode)}));
  // Two executions make one state request each, hence plus 2. Had the empty password been sent for
  // validation, the count would have risen by 4.
  EXPECT_EQ(peer.Requests().size(), before + 2) << "a validation was asked for";
  EXPECT_EQ(Run(L"wrong"), (Outcome{Hex(kPasswordIncorrectCode), Hex(kPasswordIncorrectCode)}));
  EXPECT_EQ(Run(L"s3cret"), (Outcome{kNone, kNone}));
  const std::string missing = Hex(DezudororoInstaller::kPropertyNotFoundCode);
  EXPECT_EQ(Run(L"", std::make_shared<NoPasswordLogic>()), (Outcome{missing, missing}));

  const std::wstring russian = L"\x043f\x0430\x0440\x043e\x043b\x044c";
  // The peer expects the password as UTF-8, where each of the six letters takes two bytes: U+043F
  // becomes D0 BF.
  peer.Script(200, "{\"passwordProtectionEnabled\":true}", "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
  EXPECT_EQ(Run(russian), (Outcome{kNone, kNone}));

  // A failing validation is no excuse, unlike the same status on the state request.
  peer.Script(200, "{\"passwordProtectionEnabled\":true}", "s3cret", 500);
  const std::string refused = Hex(AntiTamperProtection::kConnectErrorCode);
  // CheckPassword is called outside the inner try of the check, so its connect error is never
  // weighed against the registry key.
  EXPECT_EQ(Run(L"s3cret"), (Outcome{refused, refused}));

  // Neither the password nor its hash reaches the log, the transport's debug lines included.
  const std::string hash = AntiTamperProtection::CalculateHash(
      "s3cret", {Ruskel::Msg::AntiTamperConnectFailed, Ruskel::Msg::AntiTamperUnexpectedResponse,
                 Ruskel::Msg::AntiTamperParseFailed, Ruskel::Msg::AntiTamperHashFailed});
  for (const std::string& entry : journal_.Entries()) {
    EXPECT_EQ(entry.find("s3cret"), std::string::npos) << entry;
    EXPECT_EQ(entry.find(hash.substr(7)), std::string::npos) << entry;
    // Bcrypt hashes of this form begin with this marker, so a hash with another salt than the one
    // computed above is caught as well.
    EXPECT_EQ(entry.find("$2a$"), std::string::npos) << entry;
  }
}

}  // namespace
