// The CustomAction layer over a capturing tracer, an in-memory store and scripted installer properties.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace CustomAction {
namespace {

using Lines = std::vector<std::wstring>;

bool Lookup(const std::map<std::wstring, std::wstring>& values, const std::wstring& name, std::wstring& value) {
  auto it = values.find(name);
  if (it == values.end()) return false;
  value = it->second;
  return true;
}

class Capture final : public Tracer {
 public:
  void Write(const std::wstring& line) override { lines.push_back(line); }
  Lines lines;
};

class MemoryData final : public CustomActionData {
 public:
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    return Lookup(values, name, value);
  }
  bool SetProperty(const std::wstring& name, const std::wstring& value) override {
    if (refuse) return false;
    values[name] = value;
    return true;
  }
  bool RemoveProperty(const std::wstring& name) override { return values.erase(name), true; }
  bool Flush() override { return false; }
  bool GetTail(std::wstring&) override { return false; }

  std::map<std::wstring, std::wstring> values;
  bool refuse = false;
};

class Session final : public PropertyStorageApi {
 public:
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    return Lookup(values, name, value);
  }
  bool SetProperty(const std::wstring& name, const std::wstring& value) override { return values[name] = value, true; }
  std::map<std::wstring, std::wstring> values;
};

template <typename Body>
Common::Error Raised(Body body) {
  try {
    body();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

TEST(CustomActionLayer, PrefixingTracersNestAndLinesAreWrittenOnceWhole) {
  auto capture = std::make_shared<Capture>();
  std::shared_ptr<Tracer> wrapped = CreateTracerWithPrefix(capture, L"Wrapped: ");
  std::unique_ptr<Tracer> tracer = CreateTracerWithPrefix(wrapped, L"Outer: ");
  {
    TraceHandle line = TraceLine(*tracer, "port ");
    TraceHandle copy = line;
    line << L"8080" << std::string(" \xD0\x9F") << std::wstring(L"!");
    EXPECT_TRUE(capture->lines.empty());
  }
  EXPECT_EQ(capture->lines, (Lines{L"Wrapped: Outer: port 8080 \x041F!"}));
}

TEST(CustomActionLayer, CheckRequiredWritesTheExpressionLine) {
  Capture tracer;
  int value = 0;
  CheckRequired(&value, Common::MakeError(COMMON_ERROR_SITE, 1), tracer, "F", "p.get()");
  EXPECT_TRUE(tracer.lines.empty());
  const Common::Error error =
      Raised([&] { CheckRequired(nullptr, Common::MakeError(COMMON_ERROR_SITE, 7), tracer, "F", "p.get()"); });
  EXPECT_EQ(Common::Error::GetCode(error), 7u);
  EXPECT_EQ(tracer.lines, (Lines{L"F: p.get() is false"}));
}

class Throwing final : public Command {
 public:
  explicit Throwing(Common::Error error) : error_(std::move(error)) {}
  void Execute() override {
    if (error_) throw error_;
  }

 private:
  Common::Error error_;
};

class OneCommand final : public CommandFactory {
 public:
  explicit OneCommand(Common::Error error) : error_(std::move(error)) {}
  std::unique_ptr<Command> CreateCommand() override { return std::make_unique<Throwing>(error_); }

 private:
  Common::Error error_;
};

TEST(CustomActionLayer, RunnerGivesZeroOr1603WithOneLineForTheChain) {
  Capture tracer;
  OneCommand fine{Common::Error()};
  EXPECT_EQ(BaseCustomActionLogic(tracer, fine).Execute(), 0u);
  EXPECT_EQ(tracer.lines, (Lines{L"execution started", L"completed successfully"}));

  tracer.lines.clear();
  Common::Error chain = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x1234, L"outer text");
  Common::Error::SetCause(chain, Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x5678, L"inner text"));
  OneCommand failing{chain};
  EXPECT_EQ(BaseCustomActionLogic(tracer, failing).Execute(), 1603u);
  ASSERT_EQ(tracer.lines.size(), 2u);
  EXPECT_EQ(tracer.lines[0], L"execution started");
  EXPECT_EQ(tracer.lines[1].rfind(L"an error has been thrown:\n\n", 0), 0u) << tracer.lines[1];
  EXPECT_NE(tracer.lines[1].find(L"outer text"), std::wstring::npos);
  EXPECT_NE(tracer.lines[1].find(L"inner text"), std::wstring::npos);
  EXPECT_EQ(tracer.lines[1].back(), L'\n');
}

TEST(CustomActionLayer, ConstructorsCheckTheirParts) {
  auto tracer = std::make_shared<Capture>();
  auto data = std::make_shared<MemoryData>();
  auto session = std::make_shared<Session>();
  const struct {
    const char* label;
    std::function<void()> make;
    std::uint32_t code;
    const wchar_t* line;
  } cases[] = {
      {"factory without tracer", [] { MsiCADataFactory(nullptr, 1, GUID{}); }, kNoTracerErrorCode, nullptr},
      {"input without tracer", [&] { CADataInputTraced(nullptr, data, session, L""); }, kNoTracerErrorCode, nullptr},
      {"input without data", [&] { CADataInputTraced(tracer, nullptr, session, L""); }, kNoDataErrorCode,
       L"CustomAction::CADataInputTraced::CADataInputTraced: Database.get() is false"},
      {"input without properties", [&] { CADataInputTraced(tracer, data, nullptr, L""); }, kNoPropertiesErrorCode,
       L"CustomAction::CADataInputTraced::CADataInputTraced: PropertiesFromCMD.get() is false"},
      {"output without data", [&] { CADataOutputTraced(tracer, nullptr, L""); }, kNoDataErrorCode,
       L"CustomAction::CADataOutputTraced::CADataOutputTraced: Database.get() is false"},
  };
  for (const auto& c : cases) {
    tracer->lines.clear();
    const Common::Error error = Raised(c.make);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.label;
    EXPECT_EQ(tracer->lines, c.line == nullptr ? Lines{} : Lines{c.line}) << c.label;
  }
  EXPECT_EQ(Common::Error::ToString(Raised(cases[0].make)), L"An internal error.");
  EXPECT_EQ(Common::Error::ToString(Raised(cases[2].make)), L"Failed to open the custom action data.");
}

TEST(CustomActionLayer, TracedInputAndOutputLinesWithAHiddenName) {
  auto tracer = std::make_shared<Capture>();
  auto data = std::make_shared<MemoryData>();
  auto session = std::make_shared<Session>();
  session->values = {{L"Password", L"s3cret"}, {L"Port", L"8080"}};
  CADataInputTraced input(tracer, data, session, L"Password;Token");
  input.RememberInputProperty(L"Port");
  input.RememberInputProperty(L"Password");
  input.SetProperty(L"Password", L"n3w");
  CADataOutputTraced output(tracer, data, L"Password");
  EXPECT_EQ(output.GetProperty(L"Password"), L"n3w");
  EXPECT_EQ(data->values[L"Password"], L"n3w");
  EXPECT_EQ(tracer->lines, (Lines{
                               L"Custom action data for input created successfully",
                               L"RememberInputProperty: started for property 'Port'",
                               L"RememberInputProperty: Property 'Port' value is '8080'",
                               L"RememberInputProperty: Property 'Port' is set successfully",
                               L"RememberInputProperty: started for property 'Password'",
                               L"RememberInputProperty: Property 'Password' value is '******'",
                               L"RememberInputProperty: Property 'Password' is set successfully",
                               L"SetProperty: started for property 'Password' and value '******'",
                               L"SetProperty: Property 'Password' is set successfully",
                               L"Custom action data for output created successfully",
                               L"GetProperty: started for property 'Password'",
                               L"GetProperty: Property 'Password' value is '******'",
                           }));
  for (const std::wstring& line : tracer->lines) EXPECT_EQ(line.find(L"s3cret"), std::wstring::npos) << line;
}

TEST(CustomActionLayer, TracedFailuresNameTheProperty) {
  auto tracer = std::make_shared<Capture>();
  auto data = std::make_shared<MemoryData>();
  auto session = std::make_shared<Session>();
  CADataInputTraced input(tracer, data, session, L"");
  CADataOutputTraced output(tracer, data, L"");
  const struct {
    std::function<void()> call;
    std::uint32_t code;
    const wchar_t* text;
    const wchar_t* line;
  } cases[] = {
      {[&] { output.GetProperty(L"X"); }, kGetPropertyErrorCode, L"Failed to get property 'X'.",
       L"GetProperty: Failed to get property 'X'"},
      {[&] { input.RememberInputProperty(L"Y"); }, kGetPropertyErrorCode, L"Failed to get property 'Y'.",
       L"RememberInputProperty: Failed to get property 'Y'"},
      {[&] {
         data->refuse = true;
         input.SetProperty(L"Z", L"1");
       },
       kSetPropertyErrorCode, L"Failed to set property 'Z'.", L"SetProperty: Failed to set property 'Z'"},
  };
  for (const auto& c : cases) {
    tracer->lines.clear();
    const Common::Error error = Raised(c.call);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.line;
    EXPECT_EQ(Common::Error::ToString(error), c.text);
    ASSERT_FALSE(tracer->lines.empty());
    EXPECT_EQ(tracer->lines.back(), c.line);
  }
  data->refuse = false;
  input.SetProperty(L"Z", L"");  // usable after a failure; an empty value is a value
  EXPECT_EQ(output.GetProperty(L"Z"), L"");
}

}  // namespace
}  // namespace CustomAction
