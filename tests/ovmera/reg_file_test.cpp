// reg.yml through the registration manager, every written file read again by PyYAML, an independent reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ovmera/internal/etc/manager.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "peer.h"

namespace ovmera::etc {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Keeps every line, as "LEVEL message".
class RecordingLogger final : public log::Logger {
 public:
  log::Level Level() const override { return log::Level::Debug; }
  void SetLevel(log::Level) override {}
  // No derived logger is handed out, so only lines logged directly on this object end up in
  // lines_.
  std::shared_ptr<log::Logger> WithField(std::string_view, const log::FieldValue&) const override {
    return nullptr;
  }
  // Hands out a copy taken under the lock, so a caller can walk the lines while other threads go
  // on logging.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(const std::string& line) const {
    const auto all = Lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 protected:
  // The override is const, which is why the mutex and the list are mutable. The level name comes
  // first, so a test looks for the whole text, such as "INFO migrating registration".
  void Print(log::Level level, std::string_view message) const override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(log::upperCaseLevel(level)) + " " + std::string(message));
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> lines_;
};

// Each test gets a home of its own, named after the process id and the test, so test processes
// running side by side do not share a reg.yml. The logger is new for each test as well, so lines
// recorded by one test are not seen by the next.
class RegFile : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = stdfs::temp_directory_path() / ("reg-file-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would bring its old reg.yml into this
    // test.
    stdfs::remove_all(home_);
    stdfs::create_directories(home_);
    fs::Init();  // settles the layout once; the home below then stays
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against some other
    // home.
    ASSERT_TRUE(fs::SetHome(home_.string()));
  }
  void TearDown() override {
    const std::string path = fs::DataFile("reg.yml");
    // Whatever the test left in reg.yml is a file other readers must be able to read.
    if (stdfs::exists(path)) PyYaml();
    stdfs::remove_all(home_);
  }

  // reg.yml as PyYAML reads it, as JSON.
  json PyYaml() {
    // The path goes in as an argument, read as sys.argv[1], so it needs no quoting inside the
    // script. Types survive the trip through JSON: a text written without its quotes comes back as
    // a number or a boolean and fails the comparison in the test.
    const auto run = platform::http::testing::RunProgram(
        {"python3", "-c",
         "import json, sys, yaml\nprint(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))",
         fs::DataFile("reg.yml")});
    EXPECT_EQ(run.status, 0) << run.out;
    // The function returns a value, so it cannot use ASSERT. It records the failure and returns a
    // null json instead of parsing Python's error text.
    if (run.status != 0) return {};
    return json::parse(run.out);
  }
  // The raw bytes, for checks that parsing would hide, such as quotes and line endings. A missing
  // file gives an empty string.
  std::string File() {
    std::ifstream in(fs::DataFile("reg.yml"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces the whole file. The folder is made first because the home starts out empty, and the
  // temporary stream is closed at the end of its statement, so the content is on disk when the
  // function returns.
  void Write(const std::string& name, const std::string& content) {
    stdfs::create_directories(stdfs::path(fs::DataFile(name)).parent_path());
    std::ofstream(fs::DataFile(name), std::ios::binary) << content;
  }
  // Managers made in one test share logger_, so their lines add up, while files_ is replaced on
  // each call.
  Manager MakeManager(bool readOnly = false) {
    files_ = std::make_shared<storage::FileStorage>(readOnly);
    return Manager(files_, logger_);
  }

  stdfs::path home_;
  std::shared_ptr<storage::FileStorage> files_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

// Accepts the lower-case text form of a version 4 UUID. Position 14 is the first digit of the
// third group (8 + 1 + 4 + 1), where the version stands. The length is tested first, so that s[14]
// exists.
bool IsUUID(const std::string& s) {
  if (s.size() != 36 || s[14] != '4') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison covers both errors: a dash missing from its place and a dash where a digit
    // belongs.
    if (dash != (s[i] == '-')) return false;
    // The cast matters because the character functions are undefined for negative values, which a
    // plain char above 127 can have.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    if (std::isupper(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Follows a new agent in the order it starts: EnsureID writes a file of version 0, then the
// manager raises it to version 1, and a second load has nothing left to do.
TEST_F(RegFile, NoFileGetsIdentifiersThenTheFirstReloadMigrates) {
  storage::FileStorage files(false);
  auto id = EnsureID(files);
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_TRUE(IsUUID(*id)) << *id;
  json first = PyYaml();
  EXPECT_EQ(first["id"], *id);
  EXPECT_TRUE(IsUUID(first["resource"].get<std::string>()));
  EXPECT_NE(first["resource"], first["id"]);
  EXPECT_EQ(first["version"], 0);
  EXPECT_EQ(first["registration"]["server"], "");
  // On a json that is not const, operator[] adds a missing key as null, so this holds for a
  // written null and for an absent key alike. The next check uses contains, which tells the two
  // apart.
  EXPECT_TRUE(first["registration"]["installer_version"].is_null());
  EXPECT_FALSE(first["registration"].contains("metadata"));

  // The file holds the client secret: 0600 in a 0700 folder.
  struct stat st {};
  ASSERT_EQ(stat(fs::DataFile("reg.yml").c_str(), &st), 0);
  // st_mode also carries the file type; the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(stdfs::path(fs::DataFile("reg.yml")).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Known identifiers are kept.
  EXPECT_EQ(EnsureID(files).value(), *id);

  Manager manager = MakeManager();
  auto data = manager.loadAndMigrateRegistration();
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(data->Version, 1);
  EXPECT_EQ(data->ID, *id);
  EXPECT_TRUE(logger_->Has("INFO migrating registration"));
  EXPECT_TRUE(logger_->Has("INFO migrating registration from version 0 to 1"));
  EXPECT_TRUE(logger_->Has("INFO migrating registration successfully completed"));
  EXPECT_EQ(PyYaml()["version"], 1);
  // The migrated record is also the one the manager now holds in memory, not just the returned
  // one.
  EXPECT_EQ(manager.GetRegistration().Version, 1);

  // Version 1 is returned without a write.
  const std::string before = File();
  stdfs::remove(fs::DataFile("reg.yml") + ".keep");
  // Equal content alone would not reveal a rewrite with the same bytes; the modification time
  // does.
  const auto mtime = stdfs::last_write_time(fs::DataFile("reg.yml"));
  auto again = manager.loadAndMigrateRegistration();
  ASSERT_TRUE(again);
  EXPECT_EQ(File(), before);
  EXPECT_EQ(stdfs::last_write_time(fs::DataFile("reg.yml")), mtime);
}

// With id present and resource absent, EnsureID has to keep the one and make the other, rather
// than start a new pair.
TEST_F(RegFile, OnlyTheMissingIdentifierIsMade) {
  Write("reg.yml", "id: 11111111-2222-4333-8444-555555555555\n");
  storage::FileStorage files(false);
  EXPECT_EQ(EnsureID(files).value(), "11111111-2222-4333-8444-555555555555");
  json file = PyYaml();
  EXPECT_EQ(file["id"], "11111111-2222-4333-8444-555555555555");
  EXPECT_TRUE(IsUUID(file["resource"].get<std::string>()));
}

// Files of the older layout: both ZeroMQ keys, the gateway key an unquoted text starting with "!".
const std::string kVersion0 =
    "registration:\n"
    "  iscloud: true\n"
    "  server: https://cloud.example\n"
    "  tenantid: t1\n"
    "  timezone: \"+0300\"\n"
    "  zeromqgateway:\n"
    "    addresses:\n"
    "    - tcp://zmq.example:5555\n"
    "    publickey: !x9Q+4v&a/Lk#gT0*Vw2eH5rY8uI1oP3sD6fG7jK\n"
    "  zeromqclient:\n"
    "    publickey: \"rD8cXq2vNm4bLk7jHg1fDs5aPo9iUy3tRe6wQz0E\"\n"
    "oauth:\n"
    "  idp:\n"
    "    addr: https://idp.example\n"
    "    name: cloud\n"
    "  client:\n"
    "    id: client-1\n"
    "    secret: s3cr3t-value\n"
    "id: 11111111-2222-4333-8444-555555555555\n"
    "resource: 66666666-7777-4888-9999-000000000000\n";

// Expects text with bare LF endings; an input that already has CR LF would end up with two CRs.
std::string WithCRLF(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// The repair and the migration are separate steps. EnsureID puts quotes around the gateway key,
// since YAML takes an unquoted leading "!" as a tag and not as text, and the manager then moves
// both keys to their new places. Each round writes the old layout afresh, so the CR LF round does
// not start from the migrated file.
TEST_F(RegFile, OlderLayoutIsRepairedAndMigrated) {
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    Write("reg.yml", crlf ? WithCRLF(kVersion0) : kVersion0);
    storage::FileStorage files(false);
    auto id = EnsureID(files);
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(*id, "11111111-2222-4333-8444-555555555555");
    const std::string repaired = File();
    EXPECT_NE(repaired.find(crlf ? "publickey: \"!x9Q+4v&a/Lk#gT0*Vw2eH5rY8uI1oP3sD6fG7jK\"\r\n"
                                 : "publickey: \"!x9Q+4v&a/Lk#gT0*Vw2eH5rY8uI1oP3sD6fG7jK\"\n"),
              std::string::npos)
        << repaired;
    // Only the repaired line changed.
    EXPECT_EQ(repaired.size(), (crlf ? WithCRLF(kVersion0) : kVersion0).size() + 2);

    Manager manager = MakeManager();
    auto data = manager.loadAndMigrateRegistration();
    ASSERT_TRUE(data) << data.error().Message();
    // In this notation a list of pairs that start with a text becomes an object, and the inner
    // braces around the single address make an array of one. The key's name also changes, from
    // publickey to public_key.
    const json expectedGateway = {{"addresses", {"tcp://zmq.example:5555"}},
                                  {"public_key", "!x9Q+4v&a/Lk#gT0*Vw2eH5rY8uI1oP3sD6fG7jK"}};
    EXPECT_EQ(data->Registration.Metadata, json({{"zmq_gateway", expectedGateway}}));
    EXPECT_EQ(data->Registration.ClientMetadata,
              json({{"zmq_agent_public_key", "rD8cXq2vNm4bLk7jHg1fDs5aPo9iUy3tRe6wQz0E"}}));

    // The checks above looked at the record in memory; these look at what was written.
    json file = PyYaml();
    EXPECT_EQ(file["version"], 1);
    EXPECT_EQ(file["registration"]["metadata"]["zmq_gateway"], expectedGateway);
    EXPECT_EQ(file["registration"]["client_metadata"]["zmq_agent_public_key"],
              "rD8cXq2vNm4bLk7jHg1fDs5aPo9iUy3tRe6wQz0E");
    EXPECT_FALSE(file["registration"].contains("zeromqgateway"));
    EXPECT_FALSE(file["registration"].contains("zeromqclient"));
    // PyYAML reads an unquoted +0300 as an octal number and would return 192, so equality with the
    // text proves that the quotes were written.
    EXPECT_EQ(file["registration"]["timezone"], "+0300");
    EXPECT_EQ(file["registration"]["iscloud"], true);
    EXPECT_EQ(file["oauth"]["client"]["secret"], "s3cr3t-value");
    EXPECT_EQ(file["oauth"]["idp"]["addr"], "https://idp.example");

    // No line of the log shows the secret.
    for (const auto& line : logger_->Lines()) EXPECT_EQ(line.find("s3cr3t-value"), std::string::npos) << line;
  }
}

// Three files refused at different stages: a version above the supported one, text that is not
// YAML, and valid YAML with a value that does not parse.
TEST_F(RegFile, RefusedFiles) {
  storage::FileStorage files(false);
  Write("reg.yml", "version: 2\nid: x\nresource: y\n");
  Manager manager = MakeManager();
  auto high = manager.loadAndMigrateRegistration();
  ASSERT_FALSE(high);
  EXPECT_EQ(high.error().Message(), "version of registration is too high (2)");

  // A file that the repair cannot mend fails to start.
  Write("reg.yml", "id: [unclosed\n");
  auto broken = EnsureID(files);
  ASSERT_FALSE(broken);
  // Only the prefix is compared, because what follows is the parser's own wording.
  EXPECT_TRUE(broken.error().Message().starts_with("ensuring ID: loading agent ID: "))
      << broken.error().Message();
  // A failed repair must leave the user's file byte for byte as it was.
  EXPECT_EQ(File(), "id: [unclosed\n");

  // 1.2 has two parts where a semantic version needs three. Writing this file also replaces the
  // broken one, which PyYaml would fail on in TearDown.
  Write("reg.yml", "registration:\n  installer_version: 1.2\nid: x\nresource: y\n");
  auto version = manager.loadRegData();
  ASSERT_FALSE(version);
  EXPECT_NE(version.error().Message().find("invalid semantic version format"), std::string::npos)
      << version.error().Message();
  EXPECT_TRUE(version.error().Message().starts_with("loading registration data: "));
  stdfs::remove(fs::DataFile("reg.yml"));
}

TEST_F(RegFile, ReadOnlyStorageKeepsTheMigrationInMemory) {
  Write("reg.yml", kVersion0);
  storage::FileStorage writable(false);
  // The repair has to be written to disk, so it needs a writable storage before the read-only
  // manager takes over.
  ASSERT_TRUE(EnsureID(writable));  // the repair
  const std::string before = File();

  Manager manager = MakeManager(/*readOnly=*/true);
  auto data = manager.loadAndMigrateRegistration();
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(data->Version, 1);
  EXPECT_TRUE(data->Registration.Metadata.contains("zmq_gateway"));
  // Being unable to store is a warning here and not an error: the caller still gets the migrated
  // record, for this run only.
  EXPECT_TRUE(
      logger_->Has("WARN migrating registration: registration data cannot be stored: storage is read-only"));
  EXPECT_EQ(File(), before);

  // A failed store leaves the cache as it was.
  EXPECT_FALSE(manager.storeRegData(*data));
  // The empty ID shows that the earlier load did not fill the cache either, although it returned a
  // complete record.
  EXPECT_EQ(manager.GetRegistration().ID, "");

  // Identifiers cannot be made without writing.
  stdfs::remove(fs::DataFile("reg.yml"));
  storage::FileStorage readOnly(true);
  auto id = EnsureID(readOnly);
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Message().starts_with("ensuring ID: storing id: ")) << id.error().Message();
}

// The texts are picked to be misread when written without quotes: "true" as a boolean, "+0300" as
// a number, and "!k: #v", which holds a tag mark, a key separator and the start of a comment. They
// must come back unchanged both through PyYAML and through the manager's own loader.
TEST_F(RegFile, StoredRecordsReadBackEverywhere) {
  Manager manager = MakeManager();
  reg::Data data;
  data.ID = "11111111-2222-4333-8444-555555555555";
  data.Registration.Server = "https://cloud.example";
  data.Registration.Timezone = "+0300";
  data.Registration.Units = {{"morlent"}, {"true"}};
  // cleanBuild turns the slash and the space into hyphens and the double dot into one, which gives
  // feature-x-7.9, the part after the plus sign in the file.
  data.Registration.InstallerVersion = kit::Version{1, 12, 0, cleanBuild("feature/x 7..9"), ""};
  data.Registration.Metadata = json::parse(R"({"zmq_gateway":{"addresses":[],"public_key":"!k: #v"},"n":5})");
  data.Registration.OauthClientSecret = "proposed-secret";
  data.Oauth.Client.Secret = "0123";
  ASSERT_TRUE(manager.storeRegData(data));
  // The version is set on the stored record, so the cache says 1 while the caller's data still
  // says 0.
  EXPECT_EQ(manager.GetRegistration().Version, 1);
  EXPECT_EQ(data.Version, 0);  // the caller's record is not changed

  json file = PyYaml();
  EXPECT_EQ(file["registration"]["installer_version"], "1.12.0+feature-x-7.9");
  EXPECT_EQ(file["registration"]["timezone"], "+0300");
  EXPECT_EQ(file["registration"]["units"], json::parse(R"([{"name":"morlent"},{"name":"true"}])"));
  EXPECT_EQ(file["registration"]["metadata"]["zmq_gateway"]["public_key"], "!k: #v");
  EXPECT_EQ(file["registration"]["metadata"]["n"], 5);
  EXPECT_EQ(file["oauth"]["client"]["secret"], "0123");
  // The search covers the whole file and not one key, so the proposed secret must not turn up
  // under any name.
  EXPECT_EQ(File().find("proposed-secret"), std::string::npos);

  auto back = manager.loadRegData();
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Registration.InstallerVersion, data.Registration.InstallerVersion);
  EXPECT_EQ(back->Registration.Metadata["zmq_gateway"]["public_key"], "!k: #v");
  EXPECT_EQ(back->Oauth.Client.Secret, "0123");
  EXPECT_EQ(back->Registration.Timezone, "+0300");
}

TEST_F(RegFile, InstallerVersionFile) {
  struct Case {
    std::string content;
    std::optional<kit::Version> version;
  };
  // Keys must match exactly: "MAJOR_VERSION " with a space before the equals sign is ignored, so
  // that file gives 0.5.0 and not 2.5.0. Unknown keys and lines without "=" are skipped, absent
  // numbers stay 0, and a CR at the end of a line is dropped. A number that is negative or not a
  // number at all refuses the whole file, shown here as nullopt.
  const Case cases[] = {
      {"MAJOR_VERSION=1\nMINOR_VERSION=12\nPATCH_VERSION=0\nBUILD_NUMBER=1624\n",
       kit::Version{1, 12, 0, "1624", ""}},
      {"MAJOR_VERSION=1\r\nMINOR_VERSION=12\r\nPATCH_VERSION=3\r\nBUILD_NUMBER=1624\r\n",
       kit::Version{1, 12, 3, "1624", ""}},
      {"MAJOR_VERSION = 2\nMINOR_VERSION=5\nOTHER=1\nA=B=C\nno equals\n", kit::Version{0, 5, 0, "", ""}},
      {"BUILD_NUMBER=release/7+x", kit::Version{0, 0, 0, "release-7-x", ""}},
      {"MAJOR_VERSION=one\n", std::nullopt},
      {"MAJOR_VERSION=-1\n", std::nullopt},
  };
  Manager manager = MakeManager();
  for (const auto& c : cases) {
    Write("installer.version", c.content);
    EXPECT_EQ(manager.installerVersion(), c.version) << c.content;
  }
  EXPECT_TRUE(logger_->Has("WARN loading installer version: parsing \"one\": invalid syntax"));
  // The file of the last case is still there and is refused, so the default version is printed,
  // without a plus sign because its build is empty.
  EXPECT_EQ(manager.installerVersion().value_or(kit::Version{}).String(), "0.0.0");

  stdfs::remove(fs::DataFile("installer.version"));
  EXPECT_FALSE(manager.installerVersion());
  EXPECT_TRUE(logger_->Has("WARN loading installer version: file with version doesn't exist"));
  EXPECT_TRUE(logger_->Has("DEBUG loading installer version from file " + fs::DataFile("installer.version")));
}

// The server sends four parts with dots. The fourth becomes the build, so 1.12.0.1624 prints as
// 1.12.0+1624. Three parts, or a part that is not a number, give no version and a warning.
TEST_F(RegFile, ServerVersionText) {
  Manager manager = MakeManager();
  EXPECT_EQ(manager.agentVersionFromString("1.12.0.1624"), (kit::Version{1, 12, 0, "1624", ""}));
  EXPECT_EQ(manager.agentVersionFromString("1.12.0.1624")->String(), "1.12.0+1624");
  EXPECT_FALSE(manager.agentVersionFromString("1.12.1624"));
  EXPECT_TRUE(
      logger_->Has("WARN convert installer version from agent-manager: wrong version format, got 1.12.1624, "
                   "but should be x.y.z.k"));
  EXPECT_FALSE(manager.agentVersionFromString("1.x.0.1624"));
  EXPECT_TRUE(
      logger_->Has("WARN convert installer version from agent-manager: parsing \"x\": invalid syntax"));
}

TEST(CleanBuild, Texts) {
  EXPECT_EQ(cleanBuild("1624"), "1624");
  EXPECT_EQ(cleanBuild("a/b c"), "a-b-c");
  // Dots at either end go and a run of dots becomes one, since semantic versioning allows no empty
  // identifier between dots.
  EXPECT_EQ(cleanBuild(".x..y."), "x.y");
  // The letter takes two bytes in UTF-8 and each byte is replaced on its own, hence two hyphens.
  EXPECT_EQ(cleanBuild("ß"), "--");
  EXPECT_EQ(cleanBuild(""), "");
  // The rule behind the examples: whatever goes in, a result that is not empty must be accepted
  // after "1.0.0+".
  for (const char* build : {"a/b", "..", "+", "rc.1-x", "\xff"}) {
    const std::string clean = cleanBuild(build);
    // With nothing after the plus sign the text would not be a semantic version, so an empty
    // result is not tried.
    if (clean.empty()) continue;
    EXPECT_TRUE(kit::ParseSemanticVersion("1.0.0+" + clean)) << build;
  }
}

}  // namespace
}  // namespace ovmera::etc
