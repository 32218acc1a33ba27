// The registration tool's runner: its command lines, masking and errors, the retry loop over a scripted
// runner in the process (no pauses), and real runs of the scripted golvane.exe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dezudororo/tools/golvane/install/custom_action/golvane_tool.h"
#include "dezudororo/tools/golvane/install/custom_action/tests/support.h"
#include "common/pause.h"
#include "testing/override.h"

namespace Registration {
namespace {

using registration_test::CadFixture;
using registration_test::FakeProgress;
using registration_test::ProgressLog;
using registration_test::Thrown;
using registration_test::ToolFolder;
using ::testing::HasSubstr;
using ::testing::Not;

using registration_test::g_pauses;
using registration_test::RecordPause;

// A runner in the process: exit codes and outputs in turn, the last one repeated; every command line kept.
struct ScriptedRunner {
  std::vector<std::pair<std::uint32_t, std::string>> script;
  std::vector<std::wstring> command_lines;
  ProgramRunner Runner() {
    return [this](const std::wstring& command_line, const std::wstring&, const std::wstring&,
                  std::string& output) {
      command_lines.push_back(command_line);
      const auto& entry = script[std::min(command_lines.size(), script.size()) - 1];
      output = entry.second;
      return entry.first;
    };
  }
};

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pauses.clear();
  }

  // The runner over the CustomActionData keys it reads; the tool folder is the scripted one's.
  std::unique_ptr<GolvaneTool> Make(ProgramRunner runner = {}, bool ca_system = false, bool ca_bundle = false,
                                    const std::wstring& pinned = L"", const std::wstring& tag = L"") {
    auto storage = cad_.Make();
    storage->SetToolDir(folder_.Path());
    storage->SetTransportTypeIsCASystem(ca_system);
    storage->SetTransportTypeIsCABundle(ca_bundle);
    storage->SetPinnedPublicKey(pinned);
    storage->SetDeploymentTag(tag);
    return std::make_unique<GolvaneTool>(
        cad_.tracer, *storage,
        [this](std::int32_t ticks) { return std::make_unique<FakeProgress>(progress_, ticks); },
        std::move(runner));
  }

  native_testing::Override<void (*)(DWORD)> pause_{Common::detail::g_pause, &RecordPause};
  ToolFolder folder_;
  CadFixture cad_;
  std::shared_ptr<ProgressLog> progress_ = std::make_shared<ProgressLog>();
};

Common::Credentials User(const std::wstring& user, const std::wstring& password) {
  Common::Credentials credentials;
  credentials.user = user;
  credentials.password = password;
  return credentials;
}

TEST_F(Runner, ArgumentsOfEachOperation) {
  const auto tool = Make({}, false, false, L"", L"tag-1");
  const auto ca_system = Make({}, true, true, L"key");
  const auto ca_bundle = Make({}, false, true, L"key");
  const auto pinned = Make({}, false, false, L"sha256//k");
  struct Case {
    Arguments arguments;
    std::wstring full;
    std::wstring masked;
    std::wstring sanitized;
  };
  const Case cases[] = {
      {tool->CloudArguments(L"brimwald", L"ms.example", User(L"admin", L"cGFzcw=="), L"", true),
       L"-s brimwald -o register -t cloud -a ms.example -u admin -p cGFzcw== --base64 --update "
       L"--deployment-tag "
       L"tag-1 --raw",
       L"-s brimwald -o register -t cloud -a ms.example -u admin -p ****** --base64 --update "
       L"--deployment-tag "
       L"tag-1 --raw",
       L"-s brimwald -o register -t cloud -a ms.example -u admin -p ****** --update --deployment-tag tag-1 "},
      // A token wins over user and password.
      {tool->CloudArguments(L"brimwald", L"", User(L"admin", L"cGFzcw=="), L"tok", false),
       L"-s brimwald -o register -t cloud --token tok --deployment-tag tag-1 --raw",
       L"-s brimwald -o register -t cloud --user [user] --password [password] --deployment-tag tag-1 --raw",
       L"-s brimwald -o register -t cloud --user [user] --password [password] --deployment-tag tag-1 "},
      // A user without a password passes neither.
      {ca_system->OnPremiseArguments(L"prell", L"10.0.0.1:9877", User(L"admin", L""), L"unit", L"", true),
       L"-s prell -o register --update -a 10.0.0.1:9877 --tenant unit --ca-sys --raw",
       L"-s prell -o register --update -a 10.0.0.1:9877 --tenant unit --ca-sys --raw",
       L"-s prell -o register --update -a 10.0.0.1:9877 --tenant unit --ca-sys "},
      {ca_bundle->OnPremiseArguments(L"prell", L"a", User(L"", L"x"), L"", L"tok", false),
       L"-s prell -o register -a a --token tok --ca-bundle --raw",
       L"-s prell -o register -a a --user [user] --password [password] --ca-bundle --raw",
       L"-s prell -o register -a a --user [user] --password [password] --ca-bundle "},
      {pinned->OnPremiseArguments(L"prell", L"a", User(L"u", L"p"), L"", L"", false),
       L"-s prell -o register -a a -u u -p p --base64 --pinnedpubkey sha256//k --raw",
       L"-s prell -o register -a a -u u -p ****** --base64 --pinnedpubkey sha256//k --raw",
       L"-s prell -o register -a a -u u -p ****** --pinnedpubkey sha256//k "},
      // Values with blanks or quotes stay one argument each.
      {tool->OnPremiseArguments(L"prell", L"a", User(L"x -o unregister", L"p w"), L"my \"unit\"", L"", false),
       L"-s prell -o register -a a --tenant \"my \\\"unit\\\"\" -u \"x -o unregister\" -p \"p w\" --base64 "
       L"--deployment-tag tag-1 --raw",
       L"-s prell -o register -a a --tenant \"my \\\"unit\\\"\" -u \"x -o unregister\" -p ****** --base64 "
       L"--deployment-tag tag-1 --raw",
       L""},
      {GolvaneTool::UnregisterArguments(L"zazavir_izodoro"), L"-s zazavir_izodoro -o unregister --raw",
       L"-s zazavir_izodoro -o unregister --raw", L"-s zazavir_izodoro -o unregister "},
      {GolvaneTool::CheckArguments(L""), L"-s vexmor -o check -a \"\" --raw",
       L"-s vexmor -o check -a \"\" --raw", L"-s vexmor -o check -a \"\" "},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(each.arguments.Full(), each.full);
    EXPECT_EQ(each.arguments.Masked(), each.masked);
    if (!each.sanitized.empty()) {
      EXPECT_EQ(each.arguments.Sanitized(), each.sanitized);
    }
  }
}

TEST_F(Runner, RetryableExitsRunEveryAttemptWithAPauseAfterEach) {
  ScriptedRunner scripted{{{2, "connect failed"}}};
  const auto tool = Make(scripted.Runner());
  const Common::Error error = Thrown([&] {
    tool->RegisterCloud(L"brimwald", L"Kelvora Backup Agent", L"ms", User(L"u", L"p"), L"tok", false);
  });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90006u);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to connect to 'Kelvora Backup Agent'.");
  EXPECT_EQ(GetArgumentsField(error),
            L"\"" + tool->GetToolPath() +
                L"\" -s brimwald -o register -t cloud -a ms --user [user] --password "
                L"[password] ");
  EXPECT_EQ(scripted.command_lines.size(), 120u);
  EXPECT_EQ(g_pauses, std::vector<std::uint32_t>(120, 2000));
  // The budget of 0xF000000 ticks is spent after 60 runs of 4,194,304.
  EXPECT_EQ(progress_->updates, std::vector<std::int32_t>(120, 4194304));
  const std::wstring log = cad_.tracer->Text();
  EXPECT_THAT(log, HasSubstr(L"(brimwald) "));
  EXPECT_THAT(log, HasSubstr(L"attempt = 120"));
  EXPECT_THAT(log, Not(HasSubstr(L"tok")));
}

TEST_F(Runner, NotFoundIsRetriedOnPremiseOnly) {
  const std::string not_found = R"(404;{"origin":{"text":"no agent"}})";
  ScriptedRunner on_premise{{{3, not_found}, {0, "200;{}"}}};
  Make(on_premise.Runner())->RegisterOnPremise(L"prell", L"Storage Node", L"a", {}, L"", L"", false);
  EXPECT_EQ(on_premise.command_lines.size(), 2u);
  EXPECT_EQ(g_pauses.size(), 1u);

  ScriptedRunner cloud{{{3, not_found}, {0, "200;{}"}}};
  const auto tool = Make(cloud.Runner());
  const Common::Error error =
      Thrown([&] { tool->RegisterCloud(L"brimwald", L"Kelvora Backup Agent", L"a", {}, L"", false); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90007u);
  EXPECT_EQ(Common::Error::ToString(error), L"Management server error: 'no agent'.");
  EXPECT_EQ(cloud.command_lines.size(), 1u);
}

TEST_F(Runner, UnregistrationGivesUpAfterFourRuns) {
  ScriptedRunner scripted{{{5, "503;"}}};
  const auto tool = Make(scripted.Runner());
  const Common::Error error = Thrown([&] { tool->Unregister(L"prell", L"Storage Node"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90009u);
  EXPECT_EQ(scripted.command_lines.size(), 4u);
  EXPECT_EQ(g_pauses.size(), 4u);
  // 20,971,520 a run: the 0x2800000 ticks are gone after the second.
  EXPECT_EQ(progress_->updates, std::vector<std::int32_t>(4, 20971520));
  EXPECT_EQ(progress_->remains, std::vector<std::int32_t>{0});
}

TEST_F(Runner, ExitCodesToErrors) {
  struct Case {
    std::uint32_t exit;
    std::uint32_t code;
    std::wstring text;
  };
  const Case cases[] = {
      {1, 0x1C90004, L"Invalid command line for the registration tool: '-s prell -o unregister '."},
      {4, 0x1C90008, L"Access to the management server is denied."},
      {7, 0x1C90005, L"The registration tool has returned unknown result code '7'."},
      {0xFFFFFFFF, 0x1C90005, L"The registration tool has returned unknown result code '-1'."},
  };
  for (const Case& each : cases) {
    ScriptedRunner scripted{{{each.exit, "409;{}"}}};
    const auto tool = Make(scripted.Runner());
    const Common::Error error = Thrown([&] { tool->Unregister(L"prell", L"Storage Node"); });
    EXPECT_EQ(Common::Error::GetCode(error), each.code) << each.exit;
    EXPECT_EQ(Common::Error::ToString(error), each.text) << each.exit;
    EXPECT_EQ(scripted.command_lines.size(), 1u) << each.exit;
  }
}

TEST_F(Runner, AValueWithALineBreakIsRefusedBeforeAnyRun) {
  ScriptedRunner scripted{{{0, ""}}};
  const auto tool = Make(scripted.Runner());
  Common::Error error = Thrown([&] {
    tool->RegisterOnPremise(L"prell", L"Storage Node", L"a", User(L"admin\r\n-o unregister", L"p"), L"", L"",
                            false);
  });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90004u);
  error = Thrown([&] { tool->CheckAddresses({L"a", std::wstring(L"b\0c", 3)}, L"Management Server"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90004u);
  EXPECT_TRUE(scripted.command_lines.empty());
}

TEST_F(Runner, CheckAddressesTakesTheFirstThatAnswers) {
  ScriptedRunner scripted;
  auto answers = [&](std::map<std::wstring, std::uint32_t> exits) {
    return [&scripted, exits](const std::wstring& command_line, const std::wstring&, const std::wstring&,
                              std::string& output) -> std::uint32_t {
      scripted.command_lines.push_back(command_line);
      output = "";
      for (const auto& [address, exit] : exits) {
        if (command_line.find(L"-a " + address + L" ") != std::wstring::npos) return exit;
      }
      return 2;
    };
  };
  EXPECT_EQ(Make(answers({{L"A", 2}, {L"B", 0}}))->CheckAddresses({L"A", L"B"}, L"Management Server"), L"B");
  EXPECT_EQ(scripted.command_lines.size(), 2u);
  EXPECT_TRUE(g_pauses.empty());

  EXPECT_EQ(Make(answers({}))->CheckAddresses({}, L"Management Server"), L"");
  EXPECT_EQ(g_pauses.size(), 4u);

  scripted.command_lines.clear();
  g_pauses.clear();
  const auto tool = Make(answers({{L"A", 2}, {L"B", 4}}));
  const Common::Error error = Thrown([&] { tool->CheckAddresses({L"A", L"B"}, L"Management Server"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x1C90008u);
  EXPECT_EQ(GetArgumentsField(error), L"\"" + tool->GetToolPath() + L"\" -s vexmor -o check -a {0} ");
  EXPECT_EQ(scripted.command_lines.size(), 8u);
  EXPECT_EQ(g_pauses.size(), 4u);
}

// The scripted golvane.exe as the child: its arguments as it received them, its output in the log.
TEST_F(Runner, RunsTheToolInItsFolderWithEachValueOneArgument) {
  folder_.Script(L"prell", {"3\t404;{\"origin\":{\"text\":\"no agent\"}}", "0\t200;{\"id\":\"x\"}"});
  Make()->RegisterOnPremise(L"prell", L"Storage Node", L"ms.example", User(L"x -o unregister", L"c2VjcmV0"),
                            L"my unit", L"", true);
  const auto calls = folder_.Calls(L"prell");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"-s", "prell", "-o", "register", "--update", "-a",
                                                "ms.example", "--tenant", "my unit", "-u", "x -o unregister",
                                                "-p", "c2VjcmV0", "--base64", "--raw"}));
  const std::wstring log = cad_.tracer->Text();
  EXPECT_THAT(log, HasSubstr(L"commandWithoutPassword = \"" + folder_.Path() + L"\\golvane.exe\" -s prell"));
  EXPECT_THAT(log, HasSubstr(L"-p ******"));
  EXPECT_THAT(log, Not(HasSubstr(L"c2VjcmV0")));
  EXPECT_THAT(log, HasSubstr(L"exitCode = 3"));
  EXPECT_THAT(log, HasSubstr(L"The command output:\r\n404\n{\n   \"origin\" : \n   {"));
  EXPECT_THAT(log, HasSubstr(L"(prell) "));
  EXPECT_THAT(log, HasSubstr(L"RegisterOnPremise: started."));
}

TEST_F(Runner, AToolThatCannotStartFailsAtOnce) {
  const auto tool = Make();
  DeleteFileW((folder_.Path() + L"\\golvane.exe").c_str());
  const Common::Error error = Thrown([&] { tool->Unregister(L"prell", L"Storage Node"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0xFFFFFFFFu);
  EXPECT_EQ(GetArgumentsField(error), L"\"" + tool->GetToolPath() + L"\" -s prell -o unregister ");
  EXPECT_TRUE(Common::Error::GetInner(error));
  EXPECT_TRUE(g_pauses.empty());
  EXPECT_EQ(progress_->remains.size(), 1u);
}

}  // namespace
}  // namespace Registration
