// The three registration commands over fakes of the installer (properties, feature query, progress, the
// informer's answers) and the registration CustomActionData in memory; the calls run the tool through a
// runner in the process, and once through the scripted golvane.exe for all agents at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "dezudororo/tools/golvane/install/custom_action/registration_actions.h"
#include "dezudororo/tools/golvane/install/custom_action/tests/support.h"
#include "common/pause.h"
#include "testing/override.h"

namespace Registration {
namespace {

using registration_test::CadFixture;
using registration_test::FakeApi;
using registration_test::FakeInformer;
using registration_test::FakeProduct;
using registration_test::FakeProgress;
using registration_test::FakeProgressInitializer;
using registration_test::FakeProperties;
using registration_test::ProgressLog;
using registration_test::Thrown;
using registration_test::ToolFolder;
using registration_test::Values;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

void NoPause(DWORD) {}

// Exit codes by agent name (the value after "-s "), each name's list in turn, the last one repeated.
class KeyedRunner {
 public:
  explicit KeyedRunner(std::map<std::wstring, std::vector<std::uint32_t>> exits) : exits_(std::move(exits)) {}
  ProgramRunner Runner() {
    return [this](const std::wstring& command_line, const std::wstring&, const std::wstring&,
                  std::string& output) {
      const std::size_t at = command_line.find(L" -s ") + 4;
      const std::wstring name = command_line.substr(at, command_line.find(L' ', at) - at);
      std::lock_guard<std::mutex> guard(mutex_);
      const std::size_t run = runs_[name]++;
      output = "409;{\"origin\":{\"text\":\"taken\"}}";
      const auto found = exits_.find(name);
      if (found == exits_.end()) return std::uint32_t{0};
      return found->second[std::min(run, found->second.size() - 1)];
    };
  }
  int Runs(const std::wstring& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<int>(runs_[name]);
  }

 private:
  std::mutex mutex_;
  std::map<std::wstring, std::vector<std::uint32_t>> exits_;
  std::map<std::wstring, std::size_t> runs_;
};

class Actions : public ::testing::Test {
 protected:

  // The immediate action over these properties and feature states.
  void RunPrepare(Values properties, std::map<std::wstring, FakeApi::Answer> features) {
    auto access = std::make_shared<FakeProperties>(std::move(properties));
    auto api = std::make_shared<FakeApi>();
    api->features = std::move(features);
    auto msi = std::make_shared<MsiProperties>(access);
    auto resolver = std::make_shared<FeatureStateResolver>(1, access, api, std::make_shared<FakeProduct>(),
                                                           [] { return std::vector<std::wstring>(); });
    Prepare(cad_.tracer, msi, resolver, cad_.Make(), ticks_,
            std::make_shared<AgentsEnumerator>(msi->GetRegistrationEnvironment()))
        .Execute();
  }

  // The deferred registration as its factory builds it, with the runner given.
  void RunRegister(std::shared_ptr<FakeInformer> informer, ProgramRunner runner) {
    auto storage = cad_.Make();
    auto tool = std::make_shared<GolvaneTool>(
        cad_.tracer, *storage,
        [this](std::int32_t ticks) { return std::make_unique<FakeProgress>(progress_, ticks); },
        std::move(runner));
    Register(cad_.tracer, std::move(informer), storage,
             std::make_shared<AgentsEnumerator>(storage->GetRegistrationEnvironment()), tool)
        .Execute();
  }

  void RunUnregister(ProgramRunner runner) {
    auto storage = cad_.Make();
    auto tool = std::make_shared<GolvaneTool>(
        cad_.tracer, *storage,
        [this](std::int32_t ticks) { return std::make_unique<FakeProgress>(progress_, ticks); },
        std::move(runner));
    Unregister(cad_.tracer, storage,
               std::make_shared<AgentsEnumerator>(storage->GetRegistrationEnvironment()), tool)
        .Execute();
  }

  const std::wstring& Key(const std::wstring& name) { return cad_.store->values.at(name); }

  native_testing::Override<void (*)(DWORD)> pause_{Common::detail::g_pause, &NoPause};
  CadFixture cad_;
  std::shared_ptr<FakeProgressInitializer> ticks_ = std::make_shared<FakeProgressInitializer>();
  std::shared_ptr<ProgressLog> progress_ = std::make_shared<ProgressLog>();
};

const Values kOnPremise = {{L"REGISTRATION_ADDRESS", L"ms.example"}, {L"REGISTRATION_LOGIN", L"admin"},
                           {L"REGISTRATION_PASSWORD", L"secret"},    {L"REGISTRATION_TOKEN", L"tok-9"},
                           {L"GOLVANETOOLDIR", L"C:\\Tools\\"},      {L"RegistrationEnvironment", L"Cloud"}};

constexpr FakeApi::Answer kFresh = {0, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};
constexpr FakeApi::Answer kRemoved = {0, INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT};

TEST_F(Actions, PrepareDecidesEachAgentsFate) {
  RunPrepare(kOnPremise, {{L"AgentsCoreComponents", kFresh},
                          {L"StorageServer", {0, INSTALLSTATE_LOCAL, INSTALLSTATE_UNKNOWN}},
                          {L"CatalogBrowser", kRemoved}});
  // "Cloud" is not "cloud": the three on-premise agents, 12 settings and 3 flags each.
  EXPECT_EQ(cad_.store->values.size(), 21u);
  EXPECT_EQ(Key(L"brimwald_WillBeRegistered"), L"1");
  EXPECT_EQ(Key(L"brimwald_WillBeUpdated"), L"0");
  EXPECT_EQ(Key(L"prell_WillBeUpdated"), L"1");
  EXPECT_EQ(Key(L"prell_WillBeRegistered"), L"0");
  EXPECT_EQ(Key(L"zazavir_izodoro_WillBeUnregistered"), L"1");
  EXPECT_EQ(Key(L"Password"), L"c2VjcmV0");
  EXPECT_EQ(Key(L"RegistrationRequired"), L"");
  EXPECT_THAT(ticks_->ticks, ElementsAre(0xF000000, 0xF000000, 0x2800000));
  const std::wstring log = cad_.tracer->Text();
  EXPECT_THAT(log, HasSubstr(L"token = ******"));
  EXPECT_THAT(log, HasSubstr(L"agent.Feature = StorageServer, installed = 3, action = -1"));
  EXPECT_THAT(log, Not(HasSubstr(L"tok-9")));
  EXPECT_THAT(log, Not(HasSubstr(L"c2VjcmV0")));
  EXPECT_THAT(log, Not(HasSubstr(L"secret")));
}

TEST_F(Actions, PrepareCasesByFeatureState) {
  struct Case {
    Values properties;
    FakeApi::Answer state;
    const wchar_t* flags;  // registered, updated, unregistered
  };
  Values no_address = kOnPremise;
  no_address.erase(L"REGISTRATION_ADDRESS");
  Values upgrade = kOnPremise;
  upgrade[L"UPGRADINGPRODUCTCODE"] = L"{1}";
  const Case cases[] = {
      {kOnPremise, kFresh, L"100"},
      {no_address, kFresh, L"000"},
      {kOnPremise, kRemoved, L"001"},
      {upgrade, kRemoved, L"000"},
      {no_address, {0, INSTALLSTATE_LOCAL, INSTALLSTATE_LOCAL}, L"010"},
      {kOnPremise, {0, INSTALLSTATE_LOCAL, INSTALLSTATE_DEFAULT}, L"010"},
      {kOnPremise, {0, INSTALLSTATE_ABSENT, INSTALLSTATE_ADVERTISED}, L"000"},
      {kOnPremise, {0, INSTALLSTATE_ABSENT, INSTALLSTATE_SOURCE}, L"000"},
  };
  for (const Case& each : cases) {
    cad_.store->values.clear();
    RunPrepare(each.properties, {{L"StorageServer", each.state}});
    const std::wstring flags =
        Key(L"prell_WillBeRegistered") + Key(L"prell_WillBeUpdated") + Key(L"prell_WillBeUnregistered");
    EXPECT_EQ(flags, each.flags) << each.state.installed << "/" << each.state.action;
    // Unknown features (1606) get nothing.
    EXPECT_EQ(Key(L"brimwald_WillBeRegistered") + Key(L"brimwald_WillBeUpdated"), L"00");
  }
}

TEST_F(Actions, PrepareOfACloudRunAndWithoutToolFolder) {
  Values cloud = kOnPremise;
  cloud[L"RegistrationEnvironment"] = L"cloud";
  RunPrepare(cloud, {{L"BrimwaldMspComponents", kFresh}});
  EXPECT_EQ(cad_.store->values.size(), 15u);
  EXPECT_EQ(Key(L"brimwald_WillBeRegistered"), L"1");

  cad_.store->values.clear();
  Values no_folder = kOnPremise;
  no_folder.erase(L"GOLVANETOOLDIR");
  const Common::Error error = Thrown([&] { RunPrepare(no_folder, {}); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90002u);
  EXPECT_EQ(Common::Error::ToString(error),
            L"Failed to get the directory where the registration tool is installed.");
  EXPECT_EQ(cad_.store->values.size(), 5u);  // Address, Login, Password, Tenant, Token
  EXPECT_EQ(cad_.store->values.count(L"ToolDir"), 0u);
}

TEST_F(Actions, DeferredWithoutItsPreparationFails) {
  auto storage = cad_.Make();
  const Common::Error error = Thrown([&] { GolvaneTool(cad_.tracer, *storage); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x450005u);
}

TEST_F(Actions, RetryRunsOnlyTheFailedAgents) {
  RunPrepare(kOnPremise,
             {{L"AgentsCoreComponents", kFresh}, {L"StorageServer", kFresh}, {L"CatalogBrowser", kFresh}});
  KeyedRunner runner({{L"prell", {4, 0}}, {L"zazavir_izodoro", {4, 0}}});
  auto informer = std::make_shared<FakeInformer>(std::vector<std::int32_t>{4});
  RunRegister(informer, runner.Runner());
  EXPECT_EQ(runner.Runs(L"brimwald"), 1);
  EXPECT_EQ(runner.Runs(L"prell"), 2);
  EXPECT_EQ(runner.Runs(L"zazavir_izodoro"), 2);
  ASSERT_EQ(informer->questions.size(), 1u);
  const FakeInformer::Question& question = informer->questions.front();
  EXPECT_EQ(question.caption, L"Registration failed");
  EXPECT_EQ(question.kind, 8);
  EXPECT_THAT(question.text,
              HasSubstr(L"Failed to register the following components on the management server:\n- "
                        L"Catalog Service: \"Access to the management server is denied.\"\n- Storage "
                        L"Node: \"Access to the management server is denied.\"\n\nYou can retry"));
  // Each backslash of the command is followed by a zero-width space; the log keeps it unchanged.
  EXPECT_THAT(question.text,
              HasSubstr(L"syntax:\n(for Catalog Service)\n\"C:\\\u200BTools\\\u200Bgolvane.exe\" -s "
                        L"zazavir_izodoro -o register -a ms.example --user [user] --password [password] \n"));
  EXPECT_THAT(question.text, Not(HasSubstr(L"tok-9")));
  const std::wstring log = cad_.tracer->Text();
  EXPECT_THAT(log, HasSubstr(L"Received Retry response. Installation will continue with registration."));
  EXPECT_THAT(log, HasSubstr(L"Storage Node: failed."));
  EXPECT_THAT(log, HasSubstr(L"Storage Node: success."));
  EXPECT_THAT(log, HasSubstr(L"\"C:\\Tools\\golvane.exe\" -s prell"));
  EXPECT_THAT(log, Not(HasSubstr(L"tok-9")));
  // Two result blocks, each with all three agents.
  std::size_t blocks = 0;
  for (std::size_t at = log.find(L"Registration results:"); at != std::wstring::npos;
       at = log.find(L"Registration results:", at + 1)) {
    ++blocks;
  }
  EXPECT_EQ(blocks, 2u);
  EXPECT_THAT(log, HasSubstr(L"Kelvora Backup Agent: success."));
}

TEST_F(Actions, AnswersCancelIgnoreAndNone) {
  RunPrepare(kOnPremise, {{L"StorageServer", kFresh}});
  const auto failing = [] { return KeyedRunner({{L"prell", {7}}}); };
  {
    KeyedRunner runner = failing();
    const Common::Error error = Thrown(
        [&] { RunRegister(std::make_shared<FakeInformer>(std::vector<std::int32_t>{2}), runner.Runner()); });
    EXPECT_EQ(Common::Error::GetCode(error), 0x1C9000Au);
    EXPECT_EQ(Common::Error::ToString(error), L"The installation has been canceled by user.");
  }
  {
    KeyedRunner runner = failing();
    RunRegister(std::make_shared<FakeInformer>(std::vector<std::int32_t>{5}), runner.Runner());
    EXPECT_EQ(runner.Runs(L"prell"), 1);
  }
  // Not asked (-1), registration not required: the installation goes on.
  {
    KeyedRunner runner = failing();
    RunRegister(std::make_shared<FakeInformer>(std::vector<std::int32_t>{}, false), runner.Runner());
    EXPECT_THAT(cad_.tracer->Text(),
                HasSubstr(L"Received unknown response '-1'. Installation will continue"));
  }
  // Registration required ("1" exactly): not asked, or any other answer, fails.
  cad_.store->values[L"RegistrationRequired"] = L"1";
  for (const auto& informer : {std::make_shared<FakeInformer>(std::vector<std::int32_t>{}, false),
                               std::make_shared<FakeInformer>(std::vector<std::int32_t>{1})}) {
    KeyedRunner runner = failing();
    const Common::Error error = Thrown([&] { RunRegister(informer, runner.Runner()); });
    EXPECT_EQ(Common::Error::GetCode(error), 0x1C9000Bu);
    EXPECT_EQ(Common::Error::ToString(error),
              L"The installation has failed because property 'REGISTRATION_REQUIRED' is specified and the "
              L"registration failed.");
  }
}

// Cancel answered to a call's progress ends the action as cancelled, asking nothing.
TEST_F(Actions, ACancelDuringACallEndsTheAction) {
  RunPrepare(kOnPremise, {{L"StorageServer", kFresh}, {L"CatalogBrowser", kFresh}});
  progress_->cancel = true;
  KeyedRunner runner({});
  auto informer = std::make_shared<FakeInformer>(std::vector<std::int32_t>{4});
  Common::Error error = Thrown([&] { RunRegister(informer, runner.Runner()); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x450007u);
  EXPECT_TRUE(informer->questions.empty());
  EXPECT_EQ(runner.Runs(L"prell"), 1);

  cad_.store->values.clear();
  RunPrepare(kOnPremise, {{L"StorageServer", kRemoved}});
  error = Thrown([&] { RunUnregister(runner.Runner()); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x450007u);
}

TEST_F(Actions, NothingToRegisterAsksNothing) {
  RunPrepare(kOnPremise, {});
  KeyedRunner runner({});
  auto informer = std::make_shared<FakeInformer>(std::vector<std::int32_t>{4});
  RunRegister(informer, runner.Runner());
  EXPECT_TRUE(informer->questions.empty());
  EXPECT_THAT(cad_.tracer->Text(), Not(HasSubstr(L"Registration results:")));
}

TEST_F(Actions, SeveralAddressesTakeTheFirstThatAnswers) {
  Values two = kOnPremise;
  two[L"REGISTRATION_ADDRESS"] = L"bad.example;good.example";
  RunPrepare(two, {{L"StorageServer", kFresh}});
  std::vector<std::wstring> command_lines;
  std::mutex mutex;
  RunRegister(
      std::make_shared<FakeInformer>(std::vector<std::int32_t>{}),
      [&](const std::wstring& command_line, const std::wstring&, const std::wstring&, std::string& output) {
        std::lock_guard<std::mutex> guard(mutex);
        command_lines.push_back(command_line);
        output.clear();
        return command_line.find(L"bad.example") != std::wstring::npos ? 2u : 0u;
      });
  ASSERT_EQ(command_lines.size(), 3u);
  EXPECT_THAT(command_lines[2], HasSubstr(L"-s prell -o register -a good.example "));
  EXPECT_THAT(cad_.tracer->Text(), HasSubstr(L"More then one registration address is specified."));
}

TEST_F(Actions, AFailedUnregistrationIsOnlyLogged) {
  RunPrepare(kOnPremise, {{L"StorageServer", kRemoved}, {L"CatalogBrowser", kRemoved}});
  KeyedRunner runner({{L"prell", {4}}});
  RunUnregister(runner.Runner());
  EXPECT_EQ(runner.Runs(L"prell"), 1);
  EXPECT_EQ(runner.Runs(L"zazavir_izodoro"), 1);
  EXPECT_EQ(runner.Runs(L"brimwald"), 0);
  const std::wstring log = cad_.tracer->Text();
  EXPECT_THAT(log, HasSubstr(L"Unregistration results:"));
  EXPECT_THAT(log, HasSubstr(L"Storage Node: failed."));
  EXPECT_THAT(log, HasSubstr(L"Catalog Service: success."));
  EXPECT_THAT(log, HasSubstr(L"Kelvora Backup Agent is not to be unregistered. Skipped."));
}

// All three agents at once through the scripted golvane.exe, each with its thread's mark on its lines.
TEST_F(Actions, AgentsRegisterAtOnceThroughTheTool) {
  ToolFolder folder;
  Values properties = kOnPremise;
  properties[L"GOLVANETOOLDIR"] = folder.Path();
  RunPrepare(properties,
             {{L"AgentsCoreComponents", kFresh}, {L"StorageServer", kFresh}, {L"CatalogBrowser", kFresh}});
  folder.Script(L"prell", {"7\t409;{\"origin\":{\"text\":\"taken\"}}"});
  auto informer = std::make_shared<FakeInformer>(std::vector<std::int32_t>{5});
  RunRegister(informer, {});
  for (const wchar_t* name : {L"brimwald", L"prell", L"zazavir_izodoro"}) {
    const auto calls = folder.Calls(name);
    ASSERT_EQ(calls.size(), 1u) << name;
    EXPECT_EQ(calls[0][3], "register");
    EXPECT_EQ(calls[0][7], "tok-9");
  }
  ASSERT_EQ(informer->questions.size(), 1u);
  EXPECT_THAT(informer->questions[0].text,
              HasSubstr(L"- Storage Node: \"The registration tool has returned unknown result code '7'.\""));
  for (const std::wstring& line : cad_.tracer->Lines()) {
    if (line.find(L"commandWithoutPassword") == std::wstring::npos) continue;
    if (line.find(L"-s prell") != std::wstring::npos) {
      EXPECT_THAT(line, HasSubstr(L"(prell) "));
    }
    if (line.find(L"-s brimwald") != std::wstring::npos) {
      EXPECT_THAT(line, HasSubstr(L"(brimwald) "));
    }
  }
}

TEST(EscapeBackslashes, AZeroWidthSpaceAfterEachBackslash) {
  EXPECT_EQ(EscapeBackslashes(L"C:\\a\\\\b"), L"C:\\\u200Ba\\\u200B\\\u200Bb");
  EXPECT_EQ(EscapeBackslashes(L"plain"), L"plain");
}

}  // namespace
}  // namespace Registration
