// The registration CustomActionData through the framework's traced writer and reader over a store in memory,
// and the agent tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/tokens.h"
#include "dezudororo/tools/golvane/install/custom_action/cad_storage.h"
#include "dezudororo/tools/golvane/install/custom_action/tests/support.h"

namespace Registration {
namespace {

using registration_test::CapturedTracer;
using ::testing::HasSubstr;
using ::testing::Not;

using Storage = registration_test::CadFixture;

TEST(CadStorage, KeysWrittenAndReadBackWithSecretsMaskedBothWays) {
  Storage storage;
  auto writer = storage.Make();
  writer->SetAddress(L"a;b");
  writer->SetLogin(L"admin");
  writer->SetPassword(L"cGFzc3dvcmQ=");
  writer->SetTenant(L"unit");
  writer->SetToken(L"tok-123");
  writer->SetToolDir(L"C:\\tools");
  writer->SetRegistrationEnvironment(L"Cloud");
  writer->SetRegistrationRequired(L" 1");
  writer->SetTransportTypeIsCASystem(true);
  writer->SetTransportTypeIsCABundle(false);
  writer->SetPinnedPublicKey(L"sha256//k");
  writer->SetDeploymentTag(L"run-7");
  writer->SetWillBeRegistered(L"zazavir_izodoro", true);
  writer->SetWillBeUpdated(L"zazavir_izodoro", false);
  writer->SetWillBeUnregistered(L"zazavir_izodoro", false);
  EXPECT_EQ(storage.store->values.at(L"zazavir_izodoro_WillBeRegistered"), L"1");
  EXPECT_EQ(storage.store->values.at(L"TransportTypeIsCABundle"), L"0");

  auto reader = storage.Make();
  EXPECT_EQ(reader->GetAddresses(), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(reader->GetLogin(), L"admin");
  EXPECT_EQ(reader->GetPassword(), L"cGFzc3dvcmQ=");
  EXPECT_EQ(reader->GetTenant(), L"unit");
  EXPECT_EQ(reader->GetToken(), L"tok-123");
  EXPECT_EQ(reader->GetToolDir(), L"C:\\tools");
  EXPECT_EQ(reader->GetRegistrationEnvironment(), L"Cloud");
  EXPECT_FALSE(reader->IsRegistrationRequired());  // " 1" is not "1"
  EXPECT_TRUE(reader->TransportTypeIsCASystem());
  EXPECT_FALSE(reader->TransportTypeIsCABundle());
  EXPECT_EQ(reader->GetPinnedPublicKey(), L"sha256//k");
  EXPECT_EQ(reader->GetDeploymentTag(), L"run-7");
  EXPECT_TRUE(reader->WillBeRegistered(L"zazavir_izodoro"));
  EXPECT_FALSE(reader->WillBeUpdated(L"zazavir_izodoro"));

  const std::wstring log = storage.tracer->Text();
  EXPECT_THAT(log, HasSubstr(L"propertyName = Token, value = ******"));
  EXPECT_THAT(log, HasSubstr(L"propertyName = Password, value = ******"));
  EXPECT_THAT(log, HasSubstr(L"propertyName = Login, value = admin"));
  EXPECT_THAT(log, Not(HasSubstr(L"tok-123")));
  EXPECT_THAT(log, Not(HasSubstr(L"cGFzc3dvcmQ=")));
}

TEST(CadStorage, AddressesKeepEmptyPieces) {
  for (const auto& [text, expected] :
       std::vector<std::pair<std::wstring, std::vector<std::wstring>>>{{L"", {}},
                                                                       {L"a", {L"a"}},
                                                                       {L"a;", {L"a", L""}},
                                                                       {L";", {L"", L""}},
                                                                       {L" a ; b", {L" a ", L" b"}}}) {
    Storage storage;
    storage.Make()->SetAddress(text);
    EXPECT_EQ(storage.Make()->GetAddresses(), expected) << text;
    EXPECT_EQ(Common::Split(text, L";"), expected) << text;
  }
}

TEST(CadStorage, AMissingKeyIsTheFrameworksError) {
  Storage storage;
  try {
    storage.Make()->GetToolDir();
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 0x450005u);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to get property 'ToolDir'.");
  }
}

class Names final : public AgentConsumer {
 public:
  void OnAgent(const Agent& agent) override {
    seen.push_back(agent.Name + L"/" + agent.DisplayName + L"/" + agent.Feature);
    if (agent.Name == stop_at) throw Common::MakeError(COMMON_ERROR_SITE, 0x1C90001);
  }
  std::vector<std::wstring> seen;
  std::wstring stop_at;
};

TEST(AgentsEnumerator, TablesByEnvironment) {
  Names cloud;
  AgentsEnumerator(L"cloud").Enumerate(cloud);
  EXPECT_EQ(cloud.seen, (std::vector<std::wstring>{L"brimwald/Kelvora Backup Agent/BrimwaldMspComponents"}));
  const std::vector<std::wstring> on_premise = {L"brimwald/Kelvora Backup Agent/AgentsCoreComponents",
                                                L"prell/Storage Node/StorageServer",
                                                L"zazavir_izodoro/Catalog Service/CatalogBrowser"};
  for (const std::wstring environment : {L"", L"Cloud", L"onprem"}) {
    Names names;
    AgentsEnumerator(environment).Enumerate(names);
    EXPECT_EQ(names.seen, on_premise) << environment;
  }
  Names stopped;
  stopped.stop_at = L"prell";
  EXPECT_THROW(AgentsEnumerator(L"").Enumerate(stopped), Common::Error);
  EXPECT_EQ(stopped.seen.size(), 2u);
}

}  // namespace
}  // namespace Registration
