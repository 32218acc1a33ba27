#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "probe_run.h"
#include "usage_golden.h"

namespace {

const std::string kUsage = std::string(kUsageText) + "\n";
const std::string kCredentials =
    "Error: command line parameters '--user' alongwith '--password' and '--token' are empty. It is necessary to "
    "enter one of them depending on the chosen registration method.\n";
const std::string kExclusive =
    "Error: command line parameters '--ca-sys', '--ca-bundle' and '--pinnedpubkey' are mutually exclusive.\n";
const std::string kBase64 = "Failed to decode password from base64 with error: ";

// The usage text, then the option library's own text.
std::string LibraryError(const std::string& text) { return std::string(kUsageText) + "\n" + text + "\n"; }

// The record a run hands over: the defaults with the given members changed.
Json::Value Record(bool ok, const std::map<std::string, Json::Value>& changes = {}) {
  Json::Value value(Json::objectValue);
  value["ok"] = ok;
  value["operation"] = 0;
  value["service"] = 2;
  value["machine_id"] = "";
  value["instance_id"] = "";
  value["registration_type"] = 0;
  value["raw_output"] = false;
  for (const char* text : {"address", "agent_address", "user", "password", "token", "tenant", "pinned_public_key",
                           "deployment_tag"}) {
    value[text] = "";
  }
  for (const char* flag : {"update", "skip_vexmor_registration", "transient"}) value[flag] = false;
  value["verify_mode"] = 2;
  for (const auto& [name, changed] : changes) {
    EXPECT_TRUE(value.isMember(name)) << name;
    value[name] = changed;
  }
  return value;
}

struct Case {
  std::vector<std::wstring> words;
  Json::Value record;
  std::string out;
  std::string err;
};

void Check(const Case& c, const ProbeRun& run) {
  EXPECT_EQ(run.code, c.record["ok"].asBool() ? 0u : 1u);
  EXPECT_EQ(run.record, c.record) << run.record.toStyledString();
  EXPECT_EQ(run.out, OnTheWire(c.out));
  EXPECT_EQ(run.err, OnTheWire(c.err));
}

std::string Describe(const std::vector<std::wstring>& words) {
  std::string text;
  for (const std::wstring& word : words) text += " " + std::string(word.begin(), word.end());
  return text;
}

TEST(CommandLine, ChecksAndTheirMessages) {
  const Json::Value failed = Record(false);
  const Case cases[] = {
      // help wins over everything, an unknown option included
      {{L"-h", L"--bogus"}, failed, kUsage, ""},
      {{L"--help", L"-o", L"register"}, failed, kUsage, ""},
      // a registration with a remote or no server needs credentials
      {{L"-o", L"register", L"-s", L"prell"}, failed, "", kCredentials + kUsage},
      {{L"-o", L"register", L"-s", L"prell", L"-a", L"localhost:9877"},
       Record(true, {{"operation", 1}, {"service", 3}, {"address", "localhost:9877"}}), "", ""},
      {{L"-o", L"register", L"-s", L"prell", L"--update"},
       Record(true, {{"operation", 1}, {"service", 3}, {"update", true}}), "", ""},
      {{L"-o", L"register", L"-s", L"prell", L"--skip-vexmor-registration"},
       Record(true, {{"operation", 1}, {"service", 3}, {"skip_vexmor_registration", true}}), "", ""},
      {{L"-o", L"register", L"-u", L"admin", L"-a", L"203.0.113.7:9877"}, failed, "", kCredentials + kUsage},
      {{L"-o", L"register", L"-u", L"admin", L"-p", L"s3cret", L"-a", L"203.0.113.7:9877"},
       Record(true, {{"operation", 1}, {"user", "admin"}, {"password", "s3cret"}, {"address", "203.0.113.7:9877"}}),
       "", ""},
      {{L"-o", L"register", L"--token", L"tok", L"-a", L"203.0.113.7"},
       Record(true, {{"operation", 1}, {"token", "tok"}, {"address", "203.0.113.7"}}), "", ""},
      // the installer's lines: every value reaches its member
      {{L"-s", L"zazavir_izodoro", L"-o", L"register", L"-t", L"cloud", L"-a", L"https://cloud.example",
        L"--tenant", L"unit", L"-g", L"agent.local", L"--token", L"tok", L"--transient", L"--deployment-tag",
        L"tag-1", L"--raw"},
       Record(true, {{"operation", 1}, {"service", 4}, {"registration_type", 1}, {"address", "https://cloud.example"},
                     {"tenant", "unit"}, {"agent_address", "agent.local"}, {"token", "tok"}, {"transient", true},
                     {"deployment_tag", "tag-1"}, {"raw_output", true}}),
       "", ""},
      {{L"-s", L"vexmor", L"-o", L"check", L"-a", L"mgmt.example", L"--raw"},
       Record(true, {{"operation", 4}, {"service", 1}, {"address", "mgmt.example"}, {"raw_output", true}}), "", ""},
      // the transport checks
      {{L"-o", L"status", L"--ca-sys", L"--ca-bundle"}, failed, "", kExclusive + kUsage},
      {{L"-o", L"status", L"--pinnedpubkey", L"sha256//key", L"--ca-sys"}, failed, "", kExclusive + kUsage},
      {{L"-o", L"status", L"--ca-bundle"}, Record(true, {{"operation", 3}, {"verify_mode", 4}}), "", ""},
      {{L"-o", L"status", L"--ca-sys"}, Record(true, {{"operation", 3}, {"verify_mode", 3}}), "", ""},
      {{L"-o", L"status", L"--pinnedpubkey", L"sha256//key"},
       Record(true, {{"operation", 3}, {"verify_mode", 5}, {"pinned_public_key", "sha256//key"}}), "", ""},
      // words of the wrong case: services and types fall back, operations fail
      {{L"-o", L"status", L"-s", L"BRIMWALD"}, Record(true, {{"operation", 3}}), "", ""},
      {{L"-o", L"status", L"-s", L"ldap", L"-t", L"Cloud"}, Record(true, {{"operation", 3}, {"service", 5}}), "", ""},
      {{L"-o", L"Register", L"-u", L"a", L"-p", L"b"}, failed, kUsage, ""},
      // change-machine-id reads nothing else
      {{L"-o", L"change-machine-id", L"-m", L"new", L"-i", L"<new>", L"--ca-sys", L"--ca-bundle", L"--raw", L"-s",
        L"vexmor"},
       Record(true, {{"operation", 5}, {"machine_id", "new"}, {"instance_id", "<new>"}}), "", ""},
      {{L"-o", L"status", L"--raw"}, Record(true, {{"operation", 3}, {"raw_output", true}}), "", ""},
      // what the option library refuses
      {{L"-s", L"prell"}, failed, "", LibraryError("the option '--operation' is required but missing")},
      {{L"-o", L"status", L"-u", L"a", L"--user", L"b"}, failed, "",
       LibraryError("option '--user' cannot be specified more than once")},
      {{L"-o", L"status", L"--bogus"}, failed, "", LibraryError("unrecognised option '--bogus'")},
      {{L"-o", L"status", L"-p"}, failed, "",
       LibraryError("the required argument for option '--password' is missing")},
      // an unambiguous prefix of a long name
      {{L"--oper", L"status", L"--skip"}, Record(true, {{"operation", 3}, {"skip_vexmor_registration", true}}), "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.words));
    Check(c, RunOptionsProbe(c.words));
  }
}

TEST(CommandLine, ChangeMachineIdWithoutBothIdentifiersShowsItsOptions) {
  const ProbeRun run = RunOptionsProbe({L"-o", L"change-machine-id", L"-m", L"new"});
  EXPECT_EQ(run.code, 1u);
  EXPECT_EQ(run.record, Record(false));
  EXPECT_TRUE(run.out.starts_with("Change machine ID options:\r\n  -m [ --machine-id ] arg")) << run.out;
  EXPECT_NE(run.out.find("  -i [ --instance-id ] arg"), std::string::npos);
  EXPECT_TRUE(run.out.ends_with("(required)\r\n\r\n")) << run.out;
  EXPECT_EQ(run.out.find("Usage:"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

TEST(CommandLine, OptionsFile) {
  const std::wstring missing = L"C:\\no\\such\\options.txt";
  const Case missing_file = {{L"-o", L"status", L"-f", missing},
                             Record(false),
                             "",
                             "Error: failed to open options file C:\\no\\such\\options.txt\n" + kUsage};
  Check(missing_file, RunOptionsProbe(missing_file.words));

  TemporaryFile credentials("--user admin\r\n--password=s3cret\n");
  Check({{}, Record(true, {{"operation", 1}, {"user", "admin"}, {"password", "s3cret"}, {"address", "203.0.113.7"}}),
         "", ""},
        RunOptionsProbe({L"-o", L"register", L"-a", L"203.0.113.7", L"-f", credentials.path()}));
  // help and options_file count only on the command line
  TemporaryFile nested("--help -f C:\\elsewhere.txt --tenant unit");
  Check({{}, Record(true, {{"operation", 3}, {"tenant", "unit"}}), "", ""},
        RunOptionsProbe({L"-o", L"status", L"-f", nested.path()}));

  TemporaryFile repeated("--user other");
  Check({{}, Record(false), "", LibraryError("option '--user' cannot be specified more than once")},
        RunOptionsProbe({L"-o", L"status", L"-u", L"admin", L"-f", repeated.path()}));

  // Five words of the command line and the program path, so eighteen of the file's words are taken.
  TemporaryFile cut_value(
      "--type cloud --address a --agent_address g --service prell --user u --password p --token t --tenant n "
      "--update --pinnedpubkey k");
  Check({{}, Record(false), "", LibraryError("the required argument for option '--pinnedpubkey' is missing")},
        RunOptionsProbe({L"-o", L"status", L"-f", cut_value.path()}));
  TemporaryFile cut_option(
      "--type cloud --address a --agent_address g --service prell --user u --password p --token t --tenant n "
      "--update --transient --pinnedpubkey k");
  Check({{},
         Record(true, {{"operation", 3}, {"registration_type", 1}, {"address", "a"}, {"agent_address", "g"},
                       {"service", 3}, {"user", "u"}, {"password", "p"}, {"token", "t"}, {"tenant", "n"},
                       {"update", true}, {"transient", true}}),
         "", ""},
        RunOptionsProbe({L"-o", L"status", L"-f", cut_option.path()}));
}

TEST(CommandLine, OptionsFileTextMeansWhatTheCommandLineSays) {
  const ProbeRun given = RunOptionsProbe({L"-o", L"status", L"-p", L"p\u00e4ssw\u00f6rd\u20ac"});
  ASSERT_EQ(given.code, 0u);
  EXPECT_EQ(given.record["password"], "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC");

  TemporaryFile utf8("\xEF\xBB\xBF--password p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC\n");
  const ProbeRun from_utf8 = RunOptionsProbe({L"-o", L"status", L"-f", utf8.path()});
  EXPECT_EQ(from_utf8.code, 0u) << from_utf8.err;
  EXPECT_EQ(from_utf8.record, given.record);

  // Not UTF-8: each byte is one character.
  TemporaryFile latin1("--password p\xE4ssw\xF6rd");
  const ProbeRun from_latin1 = RunOptionsProbe({L"-o", L"status", L"-f", latin1.path()});
  EXPECT_EQ(from_latin1.code, 0u) << from_latin1.err;
  EXPECT_EQ(from_latin1.record["password"], "p\xC3\xA4ssw\xC3\xB6rd");
}

TEST(CommandLine, Base64Password) {
  struct Base64Case {
    std::wstring text;
    bool ok;
    std::string password_or_reason;
  };
  const Base64Case cases[] = {
      {L" QUJD", true, "ABC"},
      {L"QU\tJD\r\n", true, "ABC"},
      {L"QUJDRA= =", true, "ABCD"},
      {L"QUI=", true, "AB"},
      {L"QQ==", true, "A"},
      {L"", true, ""},
      {L"  ", true, ""},
      {L"cMOkc3N3w7ZyZOKCrA==", true, "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC"},
      {L"QUJ", false, "the last group is cut short"},
      {L"QQ=", false, "a single \"=\" after two characters"},
      {L"QQ=A", false, "a single \"=\" after two characters"},
      {L"QQ== x", false, "text after the padding"},
      {L"QUI==", false, "text after the padding"},
      {L"Q===", false, "padding inside a group of fewer than two characters"},
      {L"QU*D", false, "character outside the alphabet"},
      {L"QUJ\u00e9", false, "character code above 127"},
      {L"//8=", false, "the decoded password is not valid UTF-8"},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const ProbeRun run = RunOptionsProbe({L"-o", L"status", L"-b", L"-p", c.text});
    if (c.ok) {
      EXPECT_EQ(run.code, 0u) << run.err;
      EXPECT_EQ(run.record, Record(true, {{"operation", 3}, {"password", c.password_or_reason}}));
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.code, 1u);
      EXPECT_EQ(run.record, Record(false));
      EXPECT_EQ(run.err, OnTheWire(kBase64 + c.password_or_reason + "\n" + kUsage));
    }
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
