// The upgrade client: the framing of the tool's output and the dispatch of its messages in process, and whole
// runs of the stand-in tool registered where fennik's resources point.
#include <windows.h>

#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/messages.h"
#include "dezudororo/tools/upgrade/client/upgrade_client.h"
#include "dezudororo/tools/upgrade/client/tests/upgrade_test_support.h"

namespace DezudororoUpgrade {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using upgrade_test::Codes;
using upgrade_test::Payload;

class Collected final : public JsonConsumer {
 public:
  void Consume(const Json::Value& message) override { keys.push_back(message.get("k", "?").asString()); }
  std::vector<std::string> keys;
};

struct FramingCase {
  const char* name;
  std::vector<std::string> writes;
  std::vector<std::string> delivered;
};

TEST(JsonStream, FramesObjectsOutOfTheOutput) {
  const std::string big(kMaxMessageBytes, 'x');
  const std::string deep = std::string(kMaxMessageDepth, '{') + std::string(kMaxMessageDepth, '}');
  const FramingCase cases[] = {
      {"text around a brace in a string", {"noise\r\n{\"k\":\"a}b\"}\ntrailing"}, {"a}b"}},
      {"escaped quote", {"{\"k\":\"x\\\"}y\"}"}, {"x\"}y"}},
      {"escaped backslash ends the string", {"{\"k\":\"x\\\\\"}"}, {"x\\"}},
      {"two objects in one write", {"{\"k\":\"1\"}{\"k\":\"2\"}"}, {"1", "2"}},
      {"one object over three writes", {"{\"k\"", ":\"sp", "lit\"}"}, {"split"}},
      {"nested object", {"{\"k\":\"n\",\"in\":{\"a\":{}}}"}, {"n"}},
      {"array root dropped", {"[1,2,\"}\"]"}, {}},
      {"unparsable object dropped", {"{\"k\": nope}{\"k\":\"ok\"}"}, {"ok"}},
      {"oversized object dropped", {"{\"k\":\"" + big + "\"}", "{\"k\":\"after\"}"}, {"after"}},
      {"object nested too deep dropped", {"{\"k\":\"deep\",\"d\":" + deep + "}{\"k\":\"after\"}"}, {"after"}},
  };
  for (const FramingCase& test : cases) {
    auto collected = std::make_shared<Collected>();
    JsonStream stream(collected);
    for (const std::string& write : test.writes) {
      std::uint32_t written = 0;
      stream.Write(write.data(), static_cast<std::uint32_t>(write.size()), written);
      EXPECT_EQ(written, write.size()) << test.name;
    }
    EXPECT_EQ(collected->keys, test.delivered) << test.name;
    EXPECT_FALSE(stream.HasError()) << test.name;
  }
}

std::string Hex(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", code);
  return text;
}

std::string Scope(const ActionId& action) {
  return action.Workflow + "::" + action.Action;
}

std::string CodeOf(const Common::Error& error) {
  return error ? Hex(Common::Error::GetCode(error)) : "ok";
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '#';
  return out;
}

// Every call as one text.
class Recorder final : public IpcControl, public IpcCompletionTrap {
 public:
  void OnCompletion(std::uint32_t status, const Common::Error& error) override {
    Add("completion " + std::to_string(status) + " " + CodeOf(error));
  }
  void OnInit(const ActionId& action) override { Add("init " + Scope(action)); }
  void OnSkip(const ActionId& action, const Common::Error& error) override {
    Add("skip " + Scope(action) + " " + CodeOf(error));
  }
  void OnBegin(const ActionId& action, const std::wstring& details) override {
    Add("begin " + Scope(action) + " " + Narrow(details));
  }
  void OnEnd(const ActionId& action, std::uint32_t status, const Common::Error& error) override {
    Add("end " + Scope(action) + " " + std::to_string(status) + " " + CodeOf(error));
  }
  void OnProgress(const ActionId& action, const Progress& progress) override {
    Add("progress " + Scope(action) + " " + std::to_string(progress.current) + "/" +
        std::to_string(progress.total));
  }
  void OnMessage(const ActionId& action, const std::wstring& details) override {
    Add("message " + Scope(action) + " " + Narrow(details));
  }
  void OnIssue(const ActionId& action, const Common::Error& error) override {
    Add("issue " + Scope(action) + " " + CodeOf(error));
  }
  void OnCompletion(const Common::Error& result) override { Add("trap " + CodeOf(result)); }

  std::vector<std::string> Take() {
    const std::lock_guard<std::mutex> lock(lock_);
    return std::move(calls_);
  }

 private:
  void Add(std::string call) {
    const std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back(std::move(call));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

struct DispatchCase {
  std::string message;
  std::vector<std::string> calls;
};

TEST(IpcBridge, DispatchesByCtrlType) {
  const std::string payload =
      Payload(Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x1230007, "from the tool"));
  const std::string who = "\"Action\":\"stop\",\"Workflow\":\"dulbrant\"";
  const DispatchCase cases[] = {
      {"{}", {}},
      {"{\"CtrlType\":0," + who + "}", {}},
      {"{\"CtrlType\":9," + who + "}", {}},
      {"{\"CtrlType\":-5," + who + "}", {}},
      {"{\"CtrlType\":\"five\"," + who + "}", {}},
      {"{\"CtrlType\":5," + who + "}", {"init dulbrant::stop"}},
      {"{\"CtrlType\":5,\"Action\":\"stop\"}", {}},
      {"{\"CtrlType\":5,\"Action\":[1],\"Workflow\":\"w\"}", {}},
      {"{\"CtrlType\":2," + who + ",\"Details\":\"caf\xc3\xa9\"}", {"message dulbrant::stop caf#"}},
      {"{\"CtrlType\":2," + who + "}", {}},
      {"{\"CtrlType\":7," + who + ",\"Details\":\"go\"}", {"begin dulbrant::stop go"}},
      {"{\"CtrlType\":3," + who + ",\"ProgressCurrent\":5,\"ProgressTotal\":10}", {"progress dulbrant::stop 5/10"}},
      {"{\"CtrlType\":3," + who + ",\"ProgressCurrent\":5}", {}},
      {"{\"CtrlType\":3," + who + ",\"ProgressCurrent\":\"5\",\"ProgressTotal\":10}", {}},
      {"{\"CtrlType\":4," + who + ",\"ErrorPayload\":\"" + payload + "\"}", {"issue dulbrant::stop 0x1230007"}},
      {"{\"CtrlType\":4," + who + "}", {}},
      {"{\"CtrlType\":4," + who + ",\"ErrorPayload\":\"not base64!\"}", {}},
      {"{\"CtrlType\":4," + who + ",\"ErrorPayload\":\"\"}", {}},
      {"{\"CtrlType\":6," + who + "}", {"skip dulbrant::stop ok"}},
      {"{\"CtrlType\":6," + who + ",\"ErrorPayload\":\"" + payload + "\"}", {"skip dulbrant::stop 0x1230007"}},
      {"{\"CtrlType\":8," + who + ",\"CompletionStatus\":1}", {"end dulbrant::stop 1 ok"}},
      {"{\"CtrlType\":8," + who + ",\"CompletionStatus\":2,\"ErrorPayload\":\"" + payload + "\"}",
       {"end dulbrant::stop 2 0x1230007"}},
      {"{\"CtrlType\":8," + who + ",\"CompletionStatus\":3}", {}},
      {"{\"CtrlType\":8," + who + "}", {}},
      {"{\"CtrlType\":1}", {"completion 0 ok", "trap ok"}},
      {"{\"CtrlType\":1,\"CompletionStatus\":\"soon\"}", {"completion 0 ok", "trap ok"}},
      {"{\"CtrlType\":1,\"CompletionStatus\":1}", {"completion 1 0x28C0004", "trap 0x28C0004"}},
      {"{\"CtrlType\":1,\"CompletionStatus\":2}", {}},
      {"{\"CtrlType\":1,\"CompletionStatus\":2,\"ErrorPayload\":\"" + payload + "\"}",
       {"completion 2 0x1230007", "trap 0x1230007"}},
      {"{\"CtrlType\":1,\"CompletionStatus\":3}", {"completion 3 0x28C0003", "trap 0x28C0003"}},
      {"{\"CtrlType\":1,\"CompletionStatus\":4}", {}},
  };
  for (const DispatchCase& test : cases) {
    auto recorder = std::make_shared<Recorder>();
    JsonStream stream(std::make_shared<IpcBridge>(recorder, *recorder));
    stream.Write(test.message.data(), static_cast<std::uint32_t>(test.message.size()));
    EXPECT_EQ(recorder->Take(), test.calls) << test.message;
  }
}

TEST(IpcBridge, CompletionTextsComeFromTheCatalogue) {
  Json::Value message;
  message["CtrlType"] = 1;
  std::uint32_t status = 0;
  Common::Error result;
  message["CompletionStatus"] = 1;
  ASSERT_TRUE(ReadCompletion(message, status, result));
  EXPECT_EQ(Common::Error::ToString(result), L"Some actions failed during upgrade tool execution.");
  EXPECT_STREQ(result.Record()->location.function, "DezudororoUpgrade::ReadCompletion");
  message["CompletionStatus"] = 3;
  ASSERT_TRUE(ReadCompletion(message, status, result));
  EXPECT_EQ(Common::Error::ToString(result), L"Upgrade tool interrupted by explicit request from client side.");
}

TEST(LaunchParameters, CommandLine) {
  LaunchParameters plain;
  plain.workflows = {"brimwald", "dulbrant", ""};
  EXPECT_THAT(plain.BuildCommandLine(L"C:\\tool.exe"),
              ElementsAre(L"C:\\tool.exe", L"--workflow=brimwald", L"--workflow=dulbrant", L"--workflow="));

  LaunchParameters full;
  full.workflows = {"prell"};
  full.stage = "after-start";
  full.logging_gate = -1;
  full.previous_version = "15.0.1";
  full.argv = {{"zeta", "1"}, {"alpha", "caf\xc3\xa9"}};
  EXPECT_THAT(full.BuildCommandLine(L"t"),
              ElementsAre(L"t", L"--workflow=prell", L"--stage=after-start", L"--logging-gate=4294967295",
                          L"--previous-version=15.0.1", L"--argv=alpha:caf\u00e9", L"--argv=zeta:1"));
}

class UpgradeRun : public ::testing::Test {
 protected:
  // The stand-in's lines; the run's result.
  Common::Error Run(const std::string& script, LaunchParameters parameters = {}) {
    tool_.Script(script);
    if (parameters.workflows.empty()) parameters.workflows = {"brimwald"};
    return LaunchUpgradeTool(parameters, recorder_)->Wait();
  }

  upgrade_test::StandInTool tool_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(UpgradeRun, SuccessAnsweredWithZero) {
  LaunchParameters parameters;
  parameters.workflows = {"brimwald", "prell"};
  parameters.previous_version = "1.2";
  const Common::Error result =
      Run("out {\"CtrlType\":5,\"Action\":\"a\",\"Workflow\":\"brimwald\"}\\n\n"
          "out {\"CtrlType\":1,\"Compl\nout etionStatus\":0}\n"
          "wait 0\nexit 0\n",
          parameters);
  EXPECT_FALSE(result) << Common::FormatErrorChain(result).c_str();
  EXPECT_THAT(recorder_->Take(), ElementsAre("init brimwald::a", "completion 0 ok"));
  const std::string recorded = tool_.Recorded();
  EXPECT_THAT(recorded, HasSubstr("upgrade_tool_standin.exe --workflow=brimwald --workflow=prell "
                                  "--previous-version=1.2\n"));
  EXPECT_EQ(recorded.substr(recorded.rfind('\n') + 1), "0");
}

TEST_F(UpgradeRun, ResultsWithExitDetails) {
  const Common::Error tool_error = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x1230007, "aborted here");
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::uint32_t> codes;
    std::string exit_code;
    std::wstring standard_error;
  } cases[] = {
      {"no completion", "err \nexit 0\n", {0x28C0005, 0x28C0002}, "0", L"<none>"},
      {"some actions failed", "out {\"CtrlType\":1,\"CompletionStatus\":1}\nerr failed\\r\\n\\r\\n\nexit 0\n",
       {0x28C0004, 0x28C0002}, "0", L"failed"},
      {"aborted without payload", "out {\"CtrlType\":1,\"CompletionStatus\":2}\nexit 0\n", {0x28C0005, 0x28C0002},
       "0", L"<none>"},
      {"aborted with the tool's error",
       "out {\"CtrlType\":1,\"CompletionStatus\":2,\"ErrorPayload\":\"" + Payload(tool_error) +
           "\"}\nerr \\r\\n\\r\\n\nexit -7\n",
       {0x1230007, 0x28C0002}, "-7", L"\r\n\r\n"},
      {"success then a failing exit", "out {\"CtrlType\":1}\nerr line one\\nline two\\x00ignored\nexit 5\n",
       {0x28C0002}, "5", L"line one\nline two"},
  };
  for (const Case& test : cases) {
    const Common::Error result = Run(test.script);
    EXPECT_EQ(Codes(result), test.codes) << test.name << "\n" << Common::FormatErrorChain(result).c_str();
    const Common::Error details = upgrade_test::Innermost(result);
    ASSERT_EQ(Common::Error::GetCode(details), kExitDetailsErrorCode) << test.name;
    EXPECT_STREQ(upgrade_test::TextField(details, "ExitCode"), test.exit_code.c_str()) << test.name;
    EXPECT_EQ(upgrade_test::WideField(details, "Stderr"), test.standard_error) << test.name;
    EXPECT_EQ(Common::Error::ToString(details), L"At exit details") << test.name;
    recorder_->Take();
  }
}

TEST_F(UpgradeRun, CancelWritesOne) {
  tool_.Script(
      "out {\"CtrlType\":5,\"Action\":\"a\",\"Workflow\":\"w\"}\n"
      "wait 1\nout {\"CtrlType\":1,\"CompletionStatus\":3}\nwait 0\nexit 0\n");
  LaunchParameters parameters;
  parameters.workflows = {"w"};
  const std::shared_ptr<UpgradeToolControl> run = LaunchUpgradeTool(parameters, recorder_);
  run->Cancel();
  const Common::Error result = run->Wait();
  EXPECT_EQ(Codes(result), (std::vector<std::uint32_t>{kInterruptedErrorCode, kExitDetailsErrorCode}));
  const std::string recorded = tool_.Recorded();
  EXPECT_EQ(recorded.substr(recorded.rfind('\n') + 1), "10");
}

TEST_F(UpgradeRun, ToolThatCannotBeFound) {
  Common::DeleteRegValueIfExists(HKEY_LOCAL_MACHINE, upgrade_test::kToolKey, upgrade_test::kToolValue);
  try {
    GetUpgradeToolFullPath();
    ADD_FAILURE() << "found";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Codes(error).front(), kToolLocationErrorCode);
    EXPECT_EQ(Common::Error::ToString(error), L"Cannot resolve upgrade tool location.");
    EXPECT_EQ(Codes(error).size(), 2u) << Common::FormatErrorChain(error).c_str();
  }
  Common::WriteRegValue(HKEY_LOCAL_MACHINE, upgrade_test::kToolKey, upgrade_test::kToolValue,
                        std::wstring(L"C:\\no\\such\\tool.exe"), false);
  try {
    LaunchUpgradeTool(LaunchParameters{}, recorder_);
    ADD_FAILURE() << "started";
  } catch (const Common::Error& error) {
    const std::vector<std::uint32_t> codes = Codes(error);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[0], kToolLocationErrorCode);
    EXPECT_EQ(codes[1], 0x25E0002u) << Common::FormatErrorChain(error).c_str();
  }
}

}  // namespace
}  // namespace DezudororoUpgrade
