/*
 * Checks the property generators through the factory, with an in-memory specification and small
 * fakes for the component expert and the installation mode. A test builds records, hands them with
 * a plan and a mode to Generated or ErrorCode, and compares the outcome with expected "NAME=value"
 * texts or an error code. Both helpers build a fresh factory per call and generate for the package
 * "p.msi", so the records under test have to name that package wherever a generator filters by it.
 * The comparisons cover the order of the properties and the hidden flag as well as names and
 * values.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "dezudororo/installer/impl/msi_properties/generators.h"
#include "dezudororo/installer/impl/msi_properties/msi_properties.h"

namespace DezudororoInstaller {
namespace {

using Keys = std::vector<std::pair<std::string, std::wstring>>;

// The id is an ordinary property of the record, and FakeExpert reads it back to find the record's
// plan. An id here must therefore match the key used in a test's plan map exactly.
Unit Record(const std::wstring& id, const Keys& keys) {
  auto unit = std::make_shared<SpecificationUnitImpl>();
  unit->SetProperty("id", id);
  for (const auto& [key, value] : keys) unit->SetProperty(key, value);
  return unit;
}

// The units are added in the order given. Tests with several records, such as the service account
// one, expect the properties in that same order.
std::shared_ptr<MemorySpecification> Spec(std::initializer_list<Unit> units) {
  auto spec = std::make_shared<MemorySpecification>();
  for (const Unit& unit : units) spec->Add(unit);
  return spec;
}

// The plan by record id: installed state, action, target state.
struct Plan {
  // The constants below fill these by position, so a change of the field order silently changes
  // what every one of them means.
  int installed, action, target;
};

// Answers the three plan questions from a fixed map, so a test decides directly what happens to
// each record.
class FakeExpert final : public ComponentExpert {
 public:
  explicit FakeExpert(std::map<std::wstring, Plan> plans) : plans_(std::move(plans)) {}
  int GetInstalledState(const Unit& unit) override { return Of(unit).installed; }
  int GetAction(const Unit& unit) override { return Of(unit).action; }
  int GetTargetState(const Unit& unit) override { return Of(unit).target; }

 private:
  // A record without a plan counts as absent, kept and still absent, so a test lists just the
  // records that matter to it. With an empty map every feature is absent both before and after the
  // run.
  Plan Of(const Unit& unit) {
    const auto plan = plans_.find(unit->GetProperty("id"));
    return plan == plans_.end() ? Plan{kFeatureAbsent, kActionKeep, kFeatureAbsent} : plan->second;
  }
  std::map<std::wstring, Plan> plans_;
};

// Gives the chosen mode to "p.msi" alone. A generator that asked about another package would get
// kModeNothing, and the tests of the mode-dependent properties would notice.
class FixedModes final : public InstallationModeService {
 public:
  explicit FixedModes(int mode) : mode_(mode) {}
  int GetMode(const std::wstring& package) override { return package == L"p.msi" ? mode_ : kModeNothing; }

 private:
  int mode_;
};

// Installed state, action and target state, in that order: here the feature is present now and
// gone after the run.
constexpr Plan kRemoved{kFeaturePresent, kActionRemove, kFeatureAbsent};
constexpr Plan kKept{kFeaturePresent, kActionKeep, kFeaturePresent};
constexpr Plan kAdded{kFeatureAbsent, kActionInstall, kFeaturePresent};
// Differs from kKept in the action alone. The ESX, web server and feature tests use the pair to
// show that the action counts, not just the two states.
constexpr Plan kUpgraded{kFeaturePresent, kActionUpgrade, kFeaturePresent};
constexpr Plan kAbsent{kFeatureAbsent, kActionKeep, kFeatureAbsent};

// "NAME=value" per property, a hidden one as "NAME=*value".
std::vector<std::wstring> Texts(const MsiProperties& properties) {
  // The star stands before the value, so one string comparison also checks the hidden flag. A
  // hidden empty value reads "NAME=*", which differs from a plain empty one, "NAME=".
  std::vector<std::wstring> texts;
  for (const MsiProperty& property : properties) {
    texts.push_back(property.name + L"=" + (property.hidden ? L"*" : L"") + property.value);
  }
  return texts;
}

// The name must be one the factory has a maker for, because the created generator is used without
// a null check. Without plans every feature is absent, and the default mode is removal, so tests
// of a fresh installation must pass kModeFresh.
std::vector<std::wstring> Generated(const std::string& name, std::shared_ptr<Specification> spec,
                              std::map<std::wstring, Plan> plans = {}, int mode = kModeRemoval) {
  // Factory mode 0 is the ordinary one, in which "EXTERNAL_UI" gives its property.
  CommonMsiPropertiesGeneratorsFactory factory(0, std::move(spec), std::make_shared<FakeExpert>(std::move(plans)),
                                               std::make_shared<FixedModes>(mode));
  return Texts(factory.Create(name)->Generate(L"p.msi"));
}

// Runs the same path as Generated and returns the code of the Common::Error it raises, or 0 when
// nothing is raised. An exception of another type passes through and fails the test.
std::uint32_t ErrorCode(const std::string& name, std::shared_ptr<Specification> spec,
                        std::map<std::wstring, Plan> plans = {}, int mode = kModeRemoval) {
  try {
    Generated(name, std::move(spec), std::move(plans), mode);
  } catch (const Common::Error& error) {
    return error.Record()->code;
  }
  return 0;
}

using Texts_ = std::vector<std::wstring>;

// Ties each name to its class, then checks unknown names, the suppressed mode and the lifetime of
// a generator.
TEST(MsiPropertiesFactory, MakesEveryGeneratorByItsName) {
  auto spec = Spec({});
  CommonMsiPropertiesGeneratorsFactory factory(0, spec, std::make_shared<FakeExpert>(std::map<std::wstring, Plan>{}),
                                               std::make_shared<FixedModes>(kModeRemoval));
  // The class cannot be deduced from the arguments, hence the explicit operator() calls below. An
  // unknown name gives null, the cast of null is null, and the check is false rather than a crash.
  // Comparing the two pointers proves that a call does not hand out a shared instance.
  const auto is = [&]<typename Generator>(const char* name) {
    const auto first = factory.Create(name);
    const auto second = factory.Create(name);
    return dynamic_cast<Generator*>(first.get()) != nullptr && first != second;
  };
  EXPECT_TRUE(is.operator()<VexmorMsiPropertiesGenerator>("VEXMOR"));
  EXPECT_TRUE(is.operator()<AntiTamperPasswordMsiPropertiesGenerator>("ANTI_TAMPER_PASSWORD"));
  EXPECT_TRUE(is.operator()<DeleteAllSettingsMsiPropertiesGenerator>("DELETE_ALL_SETTINGS"));
  EXPECT_TRUE(is.operator()<EsxMsiPropertiesGenerator>("ESX"));
  EXPECT_TRUE(is.operator()<ExternalUIMsiPropertiesGenerator>("EXTERNAL_UI"));
  EXPECT_TRUE(is.operator()<FeaturesMsiPropertiesGenerator>("FEATURES"));
  EXPECT_TRUE(is.operator()<HttpProxyMsiPropertiesGenerator>("HTTP_PROXY"));
  EXPECT_TRUE(is.operator()<LanguageMsiPropertiesGenerator>("LANGUAGE"));
  EXPECT_TRUE(is.operator()<RegistrationMsiPropertiesGenerator>("REGISTRATION"));
  EXPECT_TRUE(is.operator()<ScriptRegistrationMsiPropertiesGenerator>("SCRIPT_REGISTRATION"));
  EXPECT_TRUE(is.operator()<SuppressRebootMsiPropertiesGenerator>("SUPPRESS_REBOOT"));
  EXPECT_TRUE(is.operator()<TargetDirMsiPropertiesGenerator>("TARGET_DIR"));
  EXPECT_TRUE(is.operator()<WebServerMsiPropertiesGenerator>("WEB_SERVER"));
  EXPECT_TRUE(is.operator()<WhiteLabelingMsiPropertiesGenerator>("WHITE_LABELING"));
  EXPECT_TRUE(is.operator()<WinServiceMsiPropertiesGenerator>("WIN_SERVICE"));
  // The lookup is exact, so the lower-case form of a known name finds nothing.
  EXPECT_EQ(factory.Create("features"), nullptr);
  EXPECT_EQ(factory.Create(""), nullptr);

  EXPECT_EQ(Texts(factory.Create("EXTERNAL_UI")->Generate(L"p.msi")), Texts_{L"ENABLE_COMMON_ERRORS=1"});
  // The null expert and modes are enough here because "EXTERNAL_UI" needs neither of them.
  CommonMsiPropertiesGeneratorsFactory suppressed(1, spec, nullptr, nullptr);
  EXPECT_TRUE(suppressed.Create("EXTERNAL_UI")->Generate(L"p.msi").empty());

  // A generator outlives its factory.
  std::shared_ptr<MsiPropertiesGenerator> kept;
  {
    // The specification is a temporary held by the factory alone, so after the block the
    // generator's own shared pointer is what keeps it alive. A generator holding a plain reference
    // would read freed memory in the check that follows.
    CommonMsiPropertiesGeneratorsFactory scoped(0, Spec({Record(L"product", {{"settings.language", L"ru"}})}), nullptr,
                                                nullptr);
    kept = scoped.Create("LANGUAGE");
  }
  EXPECT_EQ(Texts(kept->Generate(L"p.msi")), Texts_{L"CURRENT_LANGUAGE=ru"});
}

// The uninstaller's list over its kind of specification: one package whose two features are removed.
TEST(MsiPropertiesFactory, RunsTheUninstallersListInOrder) {
  // Several listed generators are meant to stay silent. There is no registration or proxy record,
  // the mode is removal rather than fresh so the target directory is left out, and agentCore is
  // being removed so its service account is not written.
  auto spec = Spec({
      Record(L"msiPropertiesGenerators",
             {{"generators", L"ANTI_TAMPER_PASSWORD;DELETE_ALL_SETTINGS;EXTERNAL_UI;FEATURES;HTTP_PROXY;LANGUAGE;"
                             L"REGISTRATION;SCRIPT_REGISTRATION;SUPPRESS_REBOOT;TARGET_DIR;WHITE_LABELING;WIN_SERVICE;"
                             L"SUPPRESS_REBOOT;features"}}),
      Record(L"product", {{"settings.language", L"en"},
                          {"settings.targetDir", L""},
                          {"settings.antiTamperPassword", L"secret"},
                          {"settings.deleteAllSettings", L"1"},
                          {"settings.whiteLabeling", L"0"}}),
      Record(L"agentCore", {{"msi.package", L"p.msi"},
                            {"msi.feature", L"AgentCore"},
                            {"settings.serviceUser.account", L"system"},
                            {"msi.property.useSystemAccount", L"Brimwald_USE_SYSTEM_ACCOUNT"}}),
      Record(L"Pellandor", {{"msi.package", L"p.msi"}, {"msi.feature", L"Pellandor"}}),
  });
  CommonMsiPropertiesGeneratorsFactory factory(
      0, spec, std::make_shared<FakeExpert>(std::map<std::wstring, Plan>{{L"agentCore", kRemoved}, {L"Pellandor", kRemoved}}),
      std::make_shared<FixedModes>(kModeRemoval));
  std::vector<std::wstring> texts;
  // The list names SUPPRESS_REBOOT twice, and the second one adds its property again: duplicates
  // are not merged. The final "features" has no maker and is skipped.
  for (const std::wstring& name : SplitList(spec->Get(L"msiPropertiesGenerators")->GetProperty("generators"))) {
    // Copying character by character is enough because the names in this list are plain ASCII.
    const auto generator = factory.Create(std::string(name.begin(), name.end()));
    if (generator == nullptr) continue;
    for (const std::wstring& text : Texts(generator->Generate(L"p.msi"))) texts.push_back(text);
  }
  // Both features of the package go, so the removal is written as "ALL" instead of the list
  // "AgentCore,Pellandor".
  EXPECT_EQ(texts, (Texts_{L"ANTI_TAMPER_PASSWORD=*secret", L"DELETE_ALL_SETTINGS=1", L"ENABLE_COMMON_ERRORS=1",
                           L"REMOVE=ALL", L"CURRENT_LANGUAGE=en", L"REBOOT=ReallySuppress", L"WHITE_LABELING=0",
                           L"REBOOT=ReallySuppress"}));
}

// Starts from a complete set of keys and lets a test change single ones. Both addresses are
// present and differ, so the expected text shows which one a mode has read.
Keys Registration(const std::wstring& mode, Keys more) {
  Keys keys{{"settings.mode", mode},       {"settings.address", L"cloud.example:443"},
            {"settings.dcAddress", L"dc.example:8443"},
            {"settings.login", L"admin"},  {"settings.password", L"pw"},
            {"settings.accessToken", L""}, {"settings.regToken", L""}};
  // A key already in the set is overwritten in place, and a new one is appended. For example,
  // "settings.regToken" replaces the empty default, while "settings.tenant" is added at the end.
  for (auto& [key, value] : more) {
    bool replaced = false;
    for (auto& entry : keys) {
      if (entry.first == key) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) keys.emplace_back(key, value);
  }
  return keys;
}

// The registration applies through agentCore, which belongs to the package, carries the key
// "registration" (its empty value is enough) and is selected. With "0" as the selection nothing is
// generated.
std::shared_ptr<MemorySpecification> RegistrationSpec(const Keys& keys, const std::wstring& selected = L"1") {
  return Spec({Record(L"registration", keys),
               Record(L"agentCore", {{"msi.package", L"p.msi"}, {"registration", L""}, {"selection.state", selected}})});
}

// By credentials the address comes from "settings.address", by token from "settings.dcAddress". A
// registration token wins over an access token, and either one replaces login and password. By
// token the access token is ignored, so only the address remains when there is no registration
// token.
TEST(RegistrationGenerator, ModesCredentialsAndOptions) {
  const struct {
    const char* label;
    Keys keys;
    // The password "pw" is the bytes 70 77 in hex, which gives "cHc=" in Base64. The tokens are
    // written as they are, but both kinds of secret are marked hidden.
    Texts_ expected;
  } cases[] = {
      {"by credentials", Registration(L"by-credentials", {}),
       {L"REGISTRATION_ADDRESS=cloud.example:443", L"REGISTRATION_LOGIN=admin", L"REGISTRATION_PASSWORD_ENCODED=*cHc="}},
      {"no password, another machine", Registration(L"by-credentials", {{"settings.password", L""}, {"settings.address", L"host.invalid:443"}}),
       {L"REGISTRATION_ADDRESS=host.invalid:443"}},
      {"no password, this machine", Registration(L"by-credentials", {{"settings.password", L""},
                                                                       {"settings.address", L"localhost:443"},
                                                                       {"settings.tenant", L"t1"}}),
       {L"REGISTRATION_ADDRESS=localhost:443", L"REGISTRATION_TENANT=t1"}},
      {"no password, access token", Registration(L"by-credentials", {{"settings.password", L""}, {"settings.accessToken", L"acc"}}),
       {L"REGISTRATION_ADDRESS=cloud.example:443", L"REGISTRATION_TOKEN=*acc"}},
      {"both tokens", Registration(L"by-credentials", {{"settings.accessToken", L"acc"}, {"settings.regToken", L"reg"}}),
       {L"REGISTRATION_ADDRESS=cloud.example:443", L"REGISTRATION_TOKEN=*reg"}},
      {"by token without one", Registration(L"by-token", {{"settings.accessToken", L"acc"}}), {L"REGISTRATION_ADDRESS=dc.example:8443"}},
      {"by token", Registration(L"by-token", {{"settings.regToken", L"reg"}}),
       {L"REGISTRATION_ADDRESS=dc.example:8443", L"REGISTRATION_TOKEN=*reg"}},
      {"empty address", Registration(L"by-credentials", {{"settings.address", L""}}), {}},
      {"other mode", Registration(L"script", {}), {}},
      {"mode letter case", Registration(L"By-Token", {{"settings.regToken", L"reg"}}), {}},
      {"options", Registration(L"by-token", {{"settings.regToken", L"reg"},
                                             {"settings.tenant", L""},
                                             {"settings.alternativeAddresses", L""},
                                             {"settings.transport", L"https-pinned-public-key"},
                                             {"settings.transport.pinnedPublicKey", L"sha256//AAA="},
                                             {"settings.deploymentTag", L"blue"}}),
       {L"REGISTRATION_ADDRESS=dc.example:8443", L"REGISTRATION_TOKEN=*reg", L"REGISTRATION_REQUIRED=1",
        L"REGISTRATION_PINNED_PUBLIC_KEY=sha256//AAA=", L"REGISTRATION_DEPLOYMENT_TAG=blue"}},
      {"system CAs", Registration(L"by-token", {{"settings.regToken", L"r"}, {"settings.transport", L"https-ca-system"}}),
       {L"REGISTRATION_ADDRESS=dc.example:8443", L"REGISTRATION_TOKEN=*r", L"REGISTRATION_CA_SYSTEM=1"}},
      {"CA bundle", Registration(L"by-token", {{"settings.regToken", L"r"}, {"settings.transport", L"https-ca-bundle"}}),
       {L"REGISTRATION_ADDRESS=dc.example:8443", L"REGISTRATION_TOKEN=*r", L"REGISTRATION_CA_BUNDLE=1"}},
      {"plain https", Registration(L"by-token", {{"settings.regToken", L"r"}, {"settings.transport", L"https"}}),
       {L"REGISTRATION_ADDRESS=dc.example:8443", L"REGISTRATION_TOKEN=*r"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Generated("REGISTRATION", RegistrationSpec(c.keys)), c.expected) << c.label;
  }
  // No selected record of the package takes part: nothing, the record complete as it is.
  EXPECT_TRUE(Generated("REGISTRATION", RegistrationSpec(Registration(L"by-credentials", {}), L"0")).empty());
  // The registration record alone is not enough: without a component record that refers to it,
  // nothing is generated.
  EXPECT_TRUE(Generated("REGISTRATION", Spec({Record(L"registration", Registration(L"by-credentials", {}))})).empty());
  // Required keys.
  EXPECT_EQ(ErrorCode("REGISTRATION", RegistrationSpec({{"settings.mode", L"by-token"}})), kPropertyNotFoundCode);
  // This transport needs its key, so leaving out "settings.transport.pinnedPublicKey" is an error
  // and not a silently dropped property.
  EXPECT_EQ(ErrorCode("REGISTRATION", RegistrationSpec(Registration(L"by-token", {{"settings.regToken", L"r"},
                                                                                  {"settings.transport", L"https-pinned-public-key"}}))),
            kPropertyNotFoundCode);
}

// Whether the host before the last ":" is this machine, by Wine's resolver and interface list: with this
// machine credentials are not needed, and the deployment tag follows the address.
TEST(RegistrationGenerator, ThisMachineByTheResolver) {
  // The extra element is for the terminating null, which MAX_COMPUTERNAME_LENGTH does not count.
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  // Passed in as the capacity of the buffer including the null, and set by the call to the length
  // without it.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // An assertion and not an expectation, because the cases below are built from the name and would
  // mean nothing without it.
  ASSERT_TRUE(GetComputerNameW(name, &size));
  const struct {
    std::wstring address;
    bool local;
  } cases[] = {
      {L"localhost:443", true},      {L"127.0.0.1:443", true},   {L"127.0.0.1", true},
      {L"::1:443", true},            {L"::ffff:127.0.0.1:9", true},
      {L"[::1]:443", true},  // the host "[::1]": Wine's resolver takes the bracketed form
      {std::wstring(name) + L":443", true}, {L"host.invalid:443", false}, {L"203.0.113.7:443", false},
  };
  for (const auto& c : cases) {
    const auto texts = Generated("REGISTRATION", RegistrationSpec(Registration(L"by-credentials", {{"settings.password", L""},
                                                                                             {"settings.address", c.address},
                                                                                             {"settings.deploymentTag", L"d"}})));
    // For this machine the result is the address and the deployment tag, two properties. For
    // another machine without a password or token the address stands alone and the tag is dropped.
    EXPECT_EQ(texts.size() == 2, c.local) << std::string(c.address.begin(), c.address.end());
  }
}

// Covers the script mode: the three properties it gives, the inputs that give none, and the path
// helper.
TEST(ScriptRegistrationGenerator, ScriptPathsAndKeys) {
  const Keys script{{"settings.mode", L"script"},
                    {"settings.script", L"C:\\scripts\\register.ps1"},
                    {"settings.scriptParams", L"-Quiet"},
                    {"settings.scriptBinary", L"powershell.exe"}};
  // Only the file name of the script is passed on: "C:\\scripts\\register.ps1" becomes
  // "register.ps1". The order is binary, file name, parameters, whatever the order of the keys.
  EXPECT_EQ(Generated("SCRIPT_REGISTRATION", RegistrationSpec(script)),
            (Texts_{L"POST_INSTALL_SCRIPT_BINARY=powershell.exe", L"POST_INSTALL_SCRIPT_FILE_NAME=register.ps1",
                    L"POST_INSTALL_SCRIPT_PARAMS=-Quiet"}));
  // A missing "settings.scriptBinary" is not an error, it just leaves the script out. The mode is
  // different: without it the last check of this group expects an error.
  EXPECT_TRUE(Generated("SCRIPT_REGISTRATION", RegistrationSpec(Keys{{"settings.mode", L"script"},
                                                              {"settings.script", L"x"},
                                                              {"settings.scriptParams", L""}}))
                  .empty());
  EXPECT_TRUE(Generated("SCRIPT_REGISTRATION", RegistrationSpec(Keys{{"settings.mode", L"script"},
                                                              {"settings.script", L""},
                                                              {"settings.scriptParams", L""},
                                                              {"settings.scriptBinary", L""}}))
                  .empty());
  EXPECT_TRUE(Generated("SCRIPT_REGISTRATION", RegistrationSpec(Registration(L"by-token", {}))).empty());
  EXPECT_EQ(ErrorCode("SCRIPT_REGISTRATION", RegistrationSpec(Keys{{"settings.script", L"x"}})), kPropertyNotFoundCode);

  // Trailing separators are dropped before the last component is taken, so "C:/a/b.cmd//" gives
  // "b.cmd". A path of separators alone, or an empty one, gives an empty name.
  const struct {
    const wchar_t* path;
    const wchar_t* name;
  } paths[] = {{L"C:\\scripts\\run\\", L"run"}, {L"C:/a/b.cmd//", L"b.cmd"}, {L"run.cmd", L"run.cmd"},
               {L"dir\\", L"dir"},              {L"\\", L""},                 {L"", L""}};
  for (const auto& c : paths) EXPECT_EQ(LastPathComponent(c.path), c.name) << c.path;
}

// Puts the given features into "p.msi" and adds a feature of another package. "Q" must not appear
// in a result, and its presence must not turn "REMOVE=ALL" into a list.
std::shared_ptr<MemorySpecification> Features(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> records) {
  auto spec = std::make_shared<MemorySpecification>();
  for (const auto& [id, feature] : records) spec->Add(Record(id, {{"msi.package", L"p.msi"}, {"msi.feature", feature}}));
  spec->Add(Record(L"other", {{"msi.package", L"q.msi"}, {"msi.feature", L"Q"}}));
  return spec;
}

// Installed and upgraded features go to ADDLOCAL and removed ones to REMOVE. Kept ones are
// reinstalled only when nothing else changes: with one removed and one kept there is no REINSTALL.
TEST(FeaturesGenerator, PlanToFeatureProperties) {
  // Two records share the feature "A", for the case where one name comes up twice; it is then
  // listed twice. The record "c" has no plan in the first case and counts as absent, so it does
  // not prevent "ALL".
  const auto spec = Features({{L"a", L"A"}, {L"b", L"B"}, {L"c", L"C"}, {L"a2", L"A"}});
  const struct {
    const char* label;
    std::map<std::wstring, Plan> plans;
    Texts_ expected;
  } cases[] = {
      {"all removed", {{L"a", kRemoved}, {L"b", kRemoved}, {L"a2", kRemoved}}, {L"REMOVE=ALL"}},
      {"one removed, one kept", {{L"a", kRemoved}, {L"b", kKept}}, {L"REMOVE=A"}},
      {"added and removed", {{L"c", kAdded}, {L"b", kRemoved}, {L"a", kUpgraded}}, {L"ADDLOCAL=A,C", L"REMOVE=B"}},
      {"kept only", {{L"b", kKept}, {L"a", kKept}}, {L"REINSTALL=A,B"}},
      {"twice the same name", {{L"a", kAdded}, {L"a2", kAdded}}, {L"ADDLOCAL=A,A"}},
      {"absent only", {{L"a", kAbsent}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Generated("FEATURES", spec, c.plans), c.expected) << c.label;
  // A record of the package without "msi.feature" is passed over without an error.
  EXPECT_TRUE(Generated("FEATURES", Spec({Record(L"x", {{"msi.package", L"p.msi"}})})).empty());
  EXPECT_EQ(Generated("SUPPRESS_REBOOT", Spec({})), Texts_{L"REBOOT=ReallySuppress"});
}

TEST(ProductSettingGenerators, ValuesAndModes) {
  // These settings are all read from the record with the id "product".
  const auto product = [](Keys keys) { return Spec({Record(L"product", keys)}); };
  // The quote in the password and the trailing backslash in the directory must come out unchanged,
  // since quoting belongs to the command line and not to the generators.
  const Keys full{{"settings.antiTamperPassword", L"p\"w"},
                  {"settings.language", L"ru"},
                  {"settings.targetDir", L"C:\\Program Files\\Q\\"},
                  {"settings.deleteAllSettings", L"1"},
                  {"settings.whiteLabeling", L"1"}};
  EXPECT_EQ(Generated("ANTI_TAMPER_PASSWORD", product(full)), Texts_{L"ANTI_TAMPER_PASSWORD=*p\"w"});
  EXPECT_EQ(Generated("LANGUAGE", product(full)), Texts_{L"CURRENT_LANGUAGE=ru"});
  EXPECT_EQ(Generated("WHITE_LABELING", product(full)), Texts_{L"WHITE_LABELING=1"});
  EXPECT_EQ(Generated("DELETE_ALL_SETTINGS", product(full), {}, kModeRemoval), Texts_{L"DELETE_ALL_SETTINGS=1"});
  // The setting is "1" here too, so it is the mode alone that holds the property back.
  EXPECT_TRUE(Generated("DELETE_ALL_SETTINGS", product(full), {}, kModeModification).empty());
  EXPECT_EQ(Generated("TARGET_DIR", product(full), {}, kModeFresh), Texts_{L"TARGETDIR=C:\\Program Files\\Q\\"});
  EXPECT_TRUE(Generated("TARGET_DIR", product(full), {}, kModeRemoval).empty());

  // An empty value counts as not set for most of these settings, and "0" does the same for
  // "settings.deleteAllSettings".
  const Keys empty{{"settings.antiTamperPassword", L""},
                   {"settings.language", L""},
                   {"settings.targetDir", L""},
                   {"settings.deleteAllSettings", L"0"},
                   {"settings.whiteLabeling", L""}};
  for (const char* name : {"ANTI_TAMPER_PASSWORD", "LANGUAGE", "DELETE_ALL_SETTINGS"}) {
    EXPECT_TRUE(Generated(name, product(empty)).empty()) << name;
  }
  EXPECT_TRUE(Generated("TARGET_DIR", product(empty), {}, kModeFresh).empty());
  // White labeling is written whenever its key exists: "1" gives 1, and anything else tested,
  // empty or "yes", gives 0.
  EXPECT_EQ(Generated("WHITE_LABELING", product(empty)), Texts_{L"WHITE_LABELING=0"});
  EXPECT_EQ(Generated("WHITE_LABELING", product({{"settings.whiteLabeling", L"yes"}})), Texts_{L"WHITE_LABELING=0"});

  // Optional keys and a missing record give nothing; a missing required key raises.
  for (const char* name : {"WHITE_LABELING", "DELETE_ALL_SETTINGS"}) EXPECT_TRUE(Generated(name, product({})).empty());
  // Without the product record there is nothing to read and no error. The next loop has the record
  // but not the key, and there the same password and language generators raise.
  for (const char* name : {"ANTI_TAMPER_PASSWORD", "LANGUAGE", "WHITE_LABELING"}) EXPECT_TRUE(Generated(name, Spec({})).empty());
  for (const char* name : {"ANTI_TAMPER_PASSWORD", "LANGUAGE"}) {
    EXPECT_EQ(ErrorCode(name, product({})), kPropertyNotFoundCode) << name;
  }
  EXPECT_EQ(ErrorCode("TARGET_DIR", product({}), {}, kModeFresh), kPropertyNotFoundCode);
  // Outside a fresh installation the missing directory key does no harm, so a removal does not
  // need it.
  EXPECT_TRUE(Generated("TARGET_DIR", product({}), {}, kModeRemoval).empty());
}

// The record names its own installer properties, here with the id as prefix: "S" gives
// "S_USE_SYSTEM_ACCOUNT". All four names are present, so the result shows which of them the
// account kind selects.
Unit Service(const std::wstring& id, const std::wstring& account, Keys more = {}) {
  Keys keys{{"msi.package", L"p.msi"},
            {"settings.serviceUser.account", account},
            {"msi.property.useSystemAccount", id + L"_USE_SYSTEM_ACCOUNT"},
            {"msi.property.createNewAccount", id + L"_CREATE_NEW_ACCOUNT"},
            {"msi.property.serviceUserName", id + L"_SERVICE_USERNAME"},
            {"msi.property.servicePassword", id + L"_SERVICE_PASSWORD"}};
  keys.insert(keys.end(), more.begin(), more.end());
  return Record(id, keys);
}

// An account is written for features that are present after the run, whether kept, added or
// upgraded.
TEST(ServiceAccountGenerator, AccountsOfFeaturesThatStay) {
  const auto spec = Spec({Service(L"S", L"system"), Service(L"N", L"new"),
                          Service(L"C", L"custom", {{"settings.serviceUser.login", L""}, {"settings.serviceUser.password", L""}}),
                          Service(L"D", L"domain", {{"settings.serviceUser.login", L"corp\\svc"},
                                                    {"settings.serviceUser.password", L"a\"b"}})});
  // The kinds "custom" and "domain" both give a user name and a password. Empty ones are still
  // written, and the empty password stays hidden, which is why the text ends in "=*".
  EXPECT_EQ(Generated("WIN_SERVICE", spec, {{L"S", kKept}, {L"N", kAdded}, {L"C", kUpgraded}, {L"D", kKept}}),
            (Texts_{L"S_USE_SYSTEM_ACCOUNT=1", L"N_CREATE_NEW_ACCOUNT=1", L"C_SERVICE_USERNAME=", L"C_SERVICE_PASSWORD=*",
                    L"D_SERVICE_USERNAME=corp\\svc", L"D_SERVICE_PASSWORD=*a\"b"}));
  // "S" is being removed, and "N" and "C" have no plan and count as absent, so only "D" is left.
  EXPECT_EQ(Generated("WIN_SERVICE", spec, {{L"S", kRemoved}, {L"D", kKept}}),
            (Texts_{L"D_SERVICE_USERNAME=corp\\svc", L"D_SERVICE_PASSWORD=*a\"b"}));
  EXPECT_TRUE(Generated("WIN_SERVICE", spec).empty());
  // Only the key of the account kind found is needed.
  EXPECT_EQ(Generated("WIN_SERVICE", Spec({Record(L"S", {{"msi.package", L"p.msi"},
                                                   {"settings.serviceUser.account", L"system"},
                                                   {"msi.property.useSystemAccount", L"X"}})}),
                {{L"S", kKept}}),
            Texts_{L"X=1"});
  // The account kind "new" needs "msi.property.createNewAccount". The name for the system account
  // is there but does not help, so the missing key raises.
  EXPECT_EQ(ErrorCode("WIN_SERVICE", Spec({Record(L"S", {{"msi.package", L"p.msi"},
                                                         {"settings.serviceUser.account", L"new"},
                                                         {"msi.property.useSystemAccount", L"X"}})}),
                      {{L"S", kKept}}),
            kPropertyNotFoundCode);
}

// The package and the selection sit on the proxy record itself, unlike the registration, which
// depends on a separate component record.
std::shared_ptr<MemorySpecification> Proxy(Keys keys, const std::wstring& selected = L"1") {
  keys.emplace_back("msi.package", L"p.msi");
  keys.emplace_back("selection.state", selected);
  return Spec({Record(L"httpProxy", keys)});
}

Keys ProxyKeys(const std::wstring& address, const std::wstring& login, const std::wstring& password,
               const std::wstring& internal) {
  return {{"settings.mode", L"manual"},
          {"settings.address", address},
          {"settings.login", login},
          {"settings.password", password},
          {"settings.useForInternalCommunications", internal}};
}

// The address is split at the first colon, so "fe80:1:2" becomes the host "fe80" and the port
// "1:2". A password is written only together with a login, and only "1" switches on the use for
// internal communications. An empty host counts as a disabled proxy even in manual mode.
TEST(HttpProxyGenerator, ModesAndAddresses) {
  const struct {
    const char* label;
    Keys keys;
    Texts_ expected;
  } cases[] = {
      {"full", ProxyKeys(L"proxy.local:3128", L"u", L"пароль", L"1"),
       {L"HTTP_PROXY_ADDRESS=proxy.local", L"HTTP_PROXY_PORT=3128", L"HTTP_PROXY_LOGIN=u",
        L"HTTP_PROXY_PASSWORD_ENCODED=*0L/QsNGA0L7Qu9GM", L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS=1"}},
      {"none", {{"settings.mode", L"none"}, {"settings.address", L"proxy.local:3128"}}, {L"HTTP_PROXY_DISABLED=1"}},
      {"empty host", ProxyKeys(L":3128", L"u", L"p", L"1"), {L"HTTP_PROXY_DISABLED=1"}},
      {"empty address", ProxyKeys(L"", L"", L"", L""), {L"HTTP_PROXY_DISABLED=1"}},
      {"no port, password without login", ProxyKeys(L"proxy.local", L"", L"p", L""),
       {L"HTTP_PROXY_ADDRESS=proxy.local", L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS=0"}},
      {"login without password, port with colons", ProxyKeys(L"fe80:1:2", L"u", L"", L"yes"),
       {L"HTTP_PROXY_ADDRESS=fe80", L"HTTP_PROXY_PORT=1:2", L"HTTP_PROXY_LOGIN=u",
        L"HTTP_PROXY_USE_FOR_INTERNAL_COMMUNICATIONS=0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Generated("HTTP_PROXY", Proxy(c.keys)), c.expected) << c.label;
  // An unselected record gives nothing at all, not even HTTP_PROXY_DISABLED.
  EXPECT_TRUE(Generated("HTTP_PROXY", Proxy(ProxyKeys(L"proxy.local:1", L"", L"", L""), L"0")).empty());
  EXPECT_TRUE(Generated("HTTP_PROXY", Spec({})).empty());
  // In manual mode the other keys must exist even though the address is empty and the proxy would
  // end up disabled. Mode "none" above gets by without them.
  EXPECT_EQ(ErrorCode("HTTP_PROXY", Proxy({{"settings.mode", L"manual"}, {"settings.address", L""}})),
            kPropertyNotFoundCode);
}

TEST(ComponentSettingGenerators, DatabaseEsxAndWebServer) {
  const auto server = [](Keys keys) {
    keys.emplace_back("msi.package", L"p.msi");
    return Spec({Record(L"managementServer", keys)});
  };
  // The auth value is "user:password", so "sa:pa\"ss" gives the user "sa" and the password pa"ss,
  // encoded as "cGEic3M=".
  const Keys mssql{{"settings.db", L"mssql"},
                   {"settings.db.driver", L"ODBC 17"},
                   {"settings.db.instance", L".\\SQL"},
                   {"settings.db.auth", L"sa:pa\"ss"},
                   {"settings.zmqPort", L"5555"}};
  EXPECT_EQ(Generated("VEXMOR", server(mssql), {{L"managementServer", kKept}}),
            (Texts_{L"SQL_DRIVER=ODBC 17", L"SQL_INSTANCE=.\\SQL", L"SQL_USER_NAME=sa", L"SQL_PASSWORD_ENCODED=*cGEic3M=",
                    L"ZMQ_PORT=5555"}));
  EXPECT_TRUE(Generated("VEXMOR", server(mssql), {{L"managementServer", kRemoved}}).empty());
  // The auth value "service-account" gives neither a user name nor a password. Empty driver,
  // instance and port values are still written, so their properties appear with nothing after the
  // "=".
  EXPECT_EQ(Generated("VEXMOR", server({{"settings.db", L"mssql"}, {"settings.db.driver", L""}, {"settings.db.instance", L""},
                                  {"settings.db.auth", L"service-account"}, {"settings.zmqPort", L""}}),
                {{L"managementServer", kAdded}}),
            (Texts_{L"SQL_DRIVER=", L"SQL_INSTANCE=", L"ZMQ_PORT="}));
  // Another database kind needs none of the SQL keys, and the port is written regardless of the
  // kind.
  EXPECT_EQ(Generated("VEXMOR", server({{"settings.db", L"pgsql"}, {"settings.zmqPort", L"5555"}}), {{L"managementServer", kAdded}}),
            Texts_{L"ZMQ_PORT=5555"});
  EXPECT_EQ(ErrorCode("VEXMOR", server({{"settings.db", L"mssql"}}), {{L"managementServer", kAdded}}),
            kPropertyNotFoundCode);

  const auto esx = [](const std::wstring& password) {
    return Spec({Record(L"esx", {{"msi.package", L"p.msi"},
                                 {"settings.esxServer.host", L"esx.local"},
                                 {"settings.esxServer.user", L"root"},
                                 {"settings.esxServer.password", password}})});
  };
  EXPECT_EQ(Generated("ESX", esx(L"a\"b"), {{L"esx", kAdded}}),
            (Texts_{L"SET_ESX_SERVER=1", L"ESX_HOST=esx.local", L"ESX_USER=root", L"ESX_PASSWORD=*a\"b"}));
  // An empty password switches the ESX setup off: the host and user are left out although both are
  // set.
  EXPECT_EQ(Generated("ESX", esx(L""), {{L"esx", kAdded}}), Texts_{L"SET_ESX_SERVER=0"});
  EXPECT_TRUE(Generated("ESX", esx(L"x"), {{L"esx", kUpgraded}}).empty());

  const auto web = Spec({Record(L"web", {{"msi.package", L"p.msi"}, {"settings.webServer.port", L"8080"}})});
  EXPECT_EQ(Generated("WEB_SERVER", web, {{L"web", kAdded}}), Texts_{L"WEB_SERVER_PORT=8080"});
  // The web server port is written for an upgrade as well as an installation, unlike the ESX
  // settings, but not for a feature that is merely kept.
  EXPECT_EQ(Generated("WEB_SERVER", web, {{L"web", kUpgraded}}), Texts_{L"WEB_SERVER_PORT=8080"});
  EXPECT_TRUE(Generated("WEB_SERVER", web, {{L"web", kKept}}).empty());
}

// The rows of the table come from the included file, which is pasted inside the braces and so must
// hold only pairs of a value and its encoded form.
TEST(EncodedPasswords, Base64OfTheUtf8Bytes) {
  const struct {
    const wchar_t* value;
    const wchar_t* encoded;
  } cases[] = {
#include "base64_values.inc"
  };
  for (const auto& c : cases) EXPECT_EQ(EncodePassword(c.value), c.encoded);
}

}  // namespace
}  // namespace DezudororoInstaller
