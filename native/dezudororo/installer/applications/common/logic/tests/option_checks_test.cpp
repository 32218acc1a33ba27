// The command-line option checks over the real options processor and real command-line texts, their factory,
// and the issues consumer with its log lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dezudororo/installer/applications/common/logic/options_checks_factory.h"
#include "dezudororo/installer/impl/operations/tests/operations_test_kit.h"

namespace {

using namespace HalbrinInstaller;
using Strings = std::vector<std::wstring>;

// Every option the checks read, all taking a value.
class CheckedOptions final : public OptionsProvider {
 public:
  void GetOptions(std::vector<OptionDescription>& options) override {
    for (const char* name :
         {"agent-account", "agent-account-login", "agent-account-password", "management-server-account",
          "management-server-account-login", "management-server-account-password", "storage-node-account",
          "storage-node-account-login", "storage-node-account-password", "management-server-db",
          "management-server-db-instance", "management-server-db-auth", "add-components", "remove-components",
          "esxi-address", "esxi-login", "esxi-password", "http-proxy", "http-proxy-address", "http-proxy-login",
          "http-proxy-password", "language", "web-server-port", "zmq-port", "registration", "reg-address",
          "reg-login", "reg-password", "reg-token", "reg-tenant", "reg-script", "reg-script-params",
          "reg-transport", "reg-transport-pinned-public-key"}) {
      OptionDescription option;
      option.name = name;
      options.push_back(option);
    }
  }
};

class Collected final : public DezudororoInstaller::IssueConsumer {
 public:
  void Consume(const DezudororoInstaller::Issue& issue) override {
    EXPECT_EQ(issue.kind, 2);
    texts.push_back(issue.text);
  }
  Strings texts;
};

// Components: selectable ones (one supportive, one no longer used), one that is not selectable, a group.
std::shared_ptr<DezudororoInstaller::Specification> Components() {
  auto specification = std::make_shared<DezudororoInstaller::MemorySpecification>();
  const auto add = [&](const wchar_t* id, std::vector<std::pair<std::string, std::wstring>> properties) {
    auto unit = std::make_shared<DezudororoInstaller::SpecificationUnitImpl>();
    unit->SetProperty("id", id);
    for (const auto& [key, value] : properties) unit->SetProperty(key, value);
    specification->Add(unit);
  };
  add(L"agentCore", {{"selection.state", L"1"}});
  add(L"Pellandor", {{"selection.state", L"0"}});
  add(L"helper", {{"selection.state", L"0"}, {"selection.supportive", L"1"}});
  add(L"legacy", {{"selection.state", L"0"}, {"selection.noLongerUsed", L"1"}});
  add(L"product", {});
  add(L"agents", {{"componentGroup.name", L"allAgents"}});
  return specification;
}

std::wstring Exclusive(const char* a, const char* b) {
  return L"Parameter '" + Common::Utf8ToWide(a) + L"' cannot be specified along with parameter '" +
         Common::Utf8ToWide(b) + L"'.";
}
std::wstring RequiredWith(const char* a, const char* b) {
  return L"Parameter '" + Common::Utf8ToWide(a) + L"' must be specified if parameter '" + Common::Utf8ToWide(b) +
         L"' is specified.";
}
std::wstring WithValue(const char* a, const char* t, const char* v, bool required) {
  return L"Parameter '" + Common::Utf8ToWide(a) + (required ? L"' must" : L"' cannot") +
         L" be specified if the value of parameter '" + Common::Utf8ToWide(t) + L"' is '" + Common::Utf8ToWide(v) +
         L"'.";
}
std::wstring Invalid(const char* name, const std::wstring& value) {
  return L"'" + value + L"' is an invalid value for parameter '" + Common::Utf8ToWide(name) + L"'.";
}
std::wstring NoPassword(const std::wstring& user) {
  return L"A password is not specified for user '" + user + L"' in parameter 'management-server-db-auth'.";
}
std::wstring Unknown(const char* option, const std::wstring& item) {
  return L"An unknown component or a group of components ('" + item + L"') is specified in parameter '" +
         Common::Utf8ToWide(option) + L"'.";
}

TEST(OptionChecks, CommandLinesToIssues) {
  const struct {
    const char* check;
    const wchar_t* command_line;
    Strings issues;
  } cases[] = {
      {"AGENT_ACCOUNT", L"--reg-login x", {}},
      {"AGENT_ACCOUNT", L"--agent-account custom",
       {WithValue("agent-account-login", "agent-account", "custom", true),
        WithValue("agent-account-password", "agent-account", "custom", true)}},
      {"AGENT_ACCOUNT", L"--agent-account custom --agent-account-login a --agent-account-password p", {}},
      {"VEXMOR_ACCOUNT", L"--management-server-account-login a",
       {RequiredWith("management-server-account-password", "management-server-account-login")}},
      {"PRELL_ACCOUNT", L"--storage-node-account system --storage-node-account-login a",
       {WithValue("storage-node-account-login", "storage-node-account", "system", false)}},
      {"PRELL_ACCOUNT", L"--storage-node-account other --storage-node-account-login a",
       {Invalid("storage-node-account", L"other")}},
      {"VEXMOR_DB", L"--management-server-db-auth sa: --management-server-db mssql --management-server-db-instance i",
       {NoPassword(L"sa")}},
      {"VEXMOR_DB", L"--management-server-db-auth sa",
       {NoPassword(L"sa"), RequiredWith("management-server-db-instance", "management-server-db-auth")}},
      {"VEXMOR_DB", L"--management-server-db-auth service-account --management-server-db-instance i", {}},
      {"VEXMOR_DB", L"--management-server-db-auth :secret --management-server-db-instance i", {}},
      {"VEXMOR_DB", L"--management-server-db built-in --management-server-db-instance i",
       {WithValue("management-server-db-instance", "management-server-db", "built-in", false)}},
      {"VEXMOR_DB", L"--management-server-db postgresql", {Invalid("management-server-db", L"postgresql")}},
      {"VEXMOR_DB", L"--management-server-db mssql",
       {WithValue("management-server-db-instance", "management-server-db", "mssql", true)}},
      {"COMPONENTS", L"--add-components \"\"", {Invalid("add-components", L"")}},
      {"COMPONENTS", L"--add-components agentCore,nothing --remove-components allAgents,Pellandor",
       {Unknown("add-components", L"nothing")}},
      {"COMPONENTS", L"--remove-components helper,legacy,product",
       {Unknown("remove-components", L"helper"), Unknown("remove-components", L"legacy"),
        Unknown("remove-components", L"product")}},
      {"ESXI", L"--esxi-login a",
       {RequiredWith("esxi-address", "esxi-login"), RequiredWith("esxi-password", "esxi-login")}},
      {"ESXI", L"--esxi-password p --esxi-address h", {RequiredWith("esxi-login", "esxi-address")}},
      {"ESXI", L"--esxi-password p --esxi-address h --esxi-login a", {}},
      {"HTTP_PROXY", L"--http-proxy custom --http-proxy-address h --http-proxy-login a", {}},
      {"HTTP_PROXY", L"--http-proxy custom", {WithValue("http-proxy-address", "http-proxy", "custom", true)}},
      {"HTTP_PROXY", L"--http-proxy manual", {Invalid("http-proxy", L"manual")}},
      {"HTTP_PROXY", L"--http-proxy-password p",
       {RequiredWith("http-proxy-address", "http-proxy-password"), RequiredWith("http-proxy-login", "http-proxy-password")}},
      {"LANGUAGE", L"--language ru", {}},
      {"LANGUAGE", L"--language de",
       {L"'de' is an invalid value for parameter 'language'. The value can be one of the following: 'en', 'ru'."}},
      {"WEB_SERVER_PORT", L"--web-server-port 0", {}},
      {"WEB_SERVER_PORT", L"--web-server-port \"\"", {Invalid("web-server-port", L"")}},
      {"ZMQ_PORT", L"--zmq-port 12a", {Invalid("zmq-port", L"12a")}},
      {"ZMQ_PORT", L"--zmq-port -1", {Invalid("zmq-port", L"-1")}},
      {"REGISTRATION", L"--reg-login a --reg-token t --reg-script s",
       {Exclusive("reg-login", "reg-token"), Exclusive("reg-script", "reg-login"), Exclusive("reg-script", "reg-token"),
        RequiredWith("reg-password", "reg-login")}},
      {"REGISTRATION", L"--registration by-token --reg-login a",
       {WithValue("reg-token", "registration", "by-token", true)}},
      {"REGISTRATION", L"--registration by-credentials",
       {WithValue("reg-login", "registration", "by-credentials", true),
        WithValue("reg-password", "registration", "by-credentials", true)}},
      {"REGISTRATION", L"--registration script", {WithValue("reg-script", "registration", "script", true)}},
      {"REGISTRATION", L"--registration device-flow --reg-token t", {}},
      {"REGISTRATION", L"--registration auto", {Invalid("registration", L"auto")}},
      {"REGISTRATION", L"--reg-script-params x --reg-password p",
       {RequiredWith("reg-login", "reg-password"), RequiredWith("reg-script", "reg-script-params")}},
      {"REGISTRATION", L"--reg-tenant t", {}},
      {"UNRECOGNIZED_OPTIONS", L"/quiet --zmq-port 1 word --unknown=1 -x",
       {L"Unrecognized command-line parameter '/quiet'.", L"Unrecognized command-line parameter 'word'.",
        L"Unrecognized command-line parameter '--unknown=1'.", L"Unrecognized command-line parameter '-x'."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.check << " "
                                    << std::string(c.command_line, c.command_line + wcslen(c.command_line)));
    auto processor = std::make_shared<OptionsProcessor>(c.command_line);
    processor->Add(std::make_shared<CheckedOptions>());
    OptionsChecksFactory factory(processor, Components());
    const std::shared_ptr<DezudororoInstaller::Check> check = factory.Create(c.check);
    ASSERT_NE(check, nullptr);
    Collected collected;
    check->Verify(collected);
    EXPECT_EQ(collected.texts, c.issues);
    Collected again;
    check->Verify(again);
    EXPECT_EQ(again.texts, collected.texts);
  }
}

TEST(OptionChecks, FactoryAndConsumer) {
  auto processor = std::make_shared<OptionsProcessor>(L"--zmq-port x --web-server-port y --language de");
  processor->Add(std::make_shared<CheckedOptions>());
  OptionsChecksFactory factory(processor, Components());
  const struct {
    const char* name;
    bool (*is)(DezudororoInstaller::Check*);
  } makers[] = {
      {"UNRECOGNIZED_OPTIONS", [](DezudororoInstaller::Check* c) { return dynamic_cast<UnrecognizedOptionsCheck*>(c) != nullptr; }},
      {"COMPONENTS", [](DezudororoInstaller::Check* c) { return dynamic_cast<ComponentsOptionsCheck*>(c) != nullptr; }},
      {"LANGUAGE", [](DezudororoInstaller::Check* c) { return dynamic_cast<LanguageOptionsCheck*>(c) != nullptr; }},
      {"REGISTRATION", [](DezudororoInstaller::Check* c) { return dynamic_cast<RegistrationOptionsCheck*>(c) != nullptr; }},
      {"AGENT_ACCOUNT", [](DezudororoInstaller::Check* c) { return dynamic_cast<AccountOptionsCheck*>(c) != nullptr; }},
      {"VEXMOR_ACCOUNT", [](DezudororoInstaller::Check* c) { return dynamic_cast<AccountOptionsCheck*>(c) != nullptr; }},
      {"PRELL_ACCOUNT", [](DezudororoInstaller::Check* c) { return dynamic_cast<AccountOptionsCheck*>(c) != nullptr; }},
      {"HTTP_PROXY", [](DezudororoInstaller::Check* c) { return dynamic_cast<HttpProxyOptionsCheck*>(c) != nullptr; }},
      {"ESXI", [](DezudororoInstaller::Check* c) { return dynamic_cast<EsxiOptionsCheck*>(c) != nullptr; }},
      {"WEB_SERVER_PORT", [](DezudororoInstaller::Check* c) { return dynamic_cast<PortOptionsCheck*>(c) != nullptr; }},
      {"ZMQ_PORT", [](DezudororoInstaller::Check* c) { return dynamic_cast<PortOptionsCheck*>(c) != nullptr; }},
      {"VEXMOR_DB", [](DezudororoInstaller::Check* c) { return dynamic_cast<VexmorDbOptionsCheck*>(c) != nullptr; }},
  };
  for (const auto& maker : makers) {
    const auto first = factory.Create(maker.name);
    const auto second = factory.Create(maker.name);
    ASSERT_NE(first, nullptr) << maker.name;
    EXPECT_NE(first, second) << maker.name;
    EXPECT_TRUE(maker.is(first.get())) << maker.name;
  }
  EXPECT_EQ(factory.Create("language"), nullptr);
  EXPECT_EQ(factory.Create("PORT"), nullptr);

  // The three issues logged as three lines and kept in order.
  ruskel_test::Journal journal;
  ruskel_test::LogCapture capture(journal);
  ASSERT_TRUE(capture.ok());
  OptionsIssuesConsumer issues;
  for (const char* name : {"ZMQ_PORT", "WEB_SERVER_PORT", "LANGUAGE"}) factory.Create(name)->Verify(issues);
  issues.Consume({2, L""});
  const std::vector<DezudororoInstaller::Issue> kept = issues.GetIssues();
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].text, Invalid("zmq-port", L"x"));
  EXPECT_EQ(kept[1].text, Invalid("web-server-port", L"y"));
  EXPECT_EQ(kept[3].text, L"");
  EXPECT_EQ(journal.Entries(),
            (std::vector<std::string>{"log: The command-line options issue: 'x' is an invalid value for parameter 'zmq-port'.",
                                      "log: The command-line options issue: 'y' is an invalid value for parameter 'web-server-port'.",
                                      "log: The command-line options issue: 'de' is an invalid value for parameter 'language'. "
                                      "The value can be one of the following: 'en', 'ru'."}));
  EXPECT_TRUE(issues.HasIssues());
  issues.Clear();
  EXPECT_FALSE(issues.HasIssues());
}

}  // namespace
