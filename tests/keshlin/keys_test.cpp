// The built-in and system encryptors over the real storage: master key files, the data keys in the
// database, and the credential file, on SQLite and the run's PostgreSQL.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/factory.h"
#include "platform/file.h"
#include "platform/sql/sql.h"
#include "sevrane/aesgcm/aesgcm.h"
#include "sevrane/cryptox/base64.h"
#include "sql/servers.h"

namespace keshlin::encryption {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const platform::Context kCtx = platform::Context::Background();

// One database under test. The storage settings take driverName, while the test's own handle opens
// the same database through rawDriver, and the two names differ for PostgreSQL ("postgres" and
// "pgx").
struct Backend {
  std::string name, driverName, rawDriver;
};
void PrintTo(const Backend& b, std::ostream* os) {
  *os << b.name;
}

// Gives "<missing>" for a file that can't be read, so a comparison fails with readable text
// instead of stopping at the read.
std::string Slurp(const fs::path& path) {
  return platform::ReadFile(path).value_or("<missing>");
}

// Replaces the whole file. The stream is a temporary, so it is flushed and closed before the next
// statement runs, and a following Start() sees the full text.
void Put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own directory and database. Calling Start() again within a test acts as a
// restart: it builds a new encryptor over the same directory, storage and log, with config_ as it
// stands at that moment. Tests use raw_ to look at and change rows without going through the
// storage layer.
class KeysTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / sqltest::Unique("keshlin-keys");
    fs::create_directories(dir_);
    storage::Settings settings;
    settings.Storage.DriverName = GetParam().driverName;
    settings.Storage.AutoMigrateUp = true;
    if (GetParam().name == "sqlite") {
      // The storage gets a bare file name along with dir_, while the raw handle needs the full
      // path to reach the same file.
      settings.Storage.DataSourceName = "creds.db";
      rawDSN_ = (dir_ / "creds.db").string();
    } else {
      rawDSN_ = sqltest::FreshPg(sqltest::Unique("keshkeys"));
      settings.Storage.DataSourceName = rawDSN_;
    }
    store_ = storage::New(kCtx, dir_.string(), "", "", nullptr, settings).value();
    // Opened after the storage, whose AutoMigrateUp is set, so the raw handle meets a migrated
    // database.
    raw_ = platform::sql::Open(GetParam().rawDriver, rawDSN_).value();
    config_.Type = "builtin";
    config_.Builtin.MasterKeyFile = "master.key";
  }
  void TearDown() override {
    (void)store_->Close();
    (void)raw_.Close();
    // Both handles are closed first, because the SQLite file lies in this directory.
    fs::remove_all(dir_);
  }

  platform::Result<std::shared_ptr<Encryptor>> Start(Surroundings surroundings = {}) {
    return New(kCtx, config_, "credentials_store", "node-1", nullptr, dir_.string(), *store_, log_.Logger(),
               std::move(surroundings));
  }

  // Every data key row and the default setting, as one text.
  std::string KeyRows() {
    // The text looks like "ab12cd=<value>;default=ab12cd". Tests cut it by position: characters 0
    // to 5 are the ID and the value runs from 7 up to the first ';'. That names the right key only
    // while a single row is stored, since rows are sorted by ID.
    std::string out;
    auto rows = raw_.QueryContext(kCtx, "SELECT id, value FROM encryption_keys ORDER BY id");
    EXPECT_TRUE(rows);
    // EXPECT_TRUE doesn't leave the function, so the loop checks rows again before using it.
    while (rows && rows->Next()) {
      std::string id, value;
      EXPECT_TRUE(rows->Scan(id, value));
      out += id + "=" + value + ";";
    }
    std::string def;
    // A missing default isn't a failure here; the text just ends after the last key row.
    if (raw_.QueryRowContext(kCtx, "SELECT value FROM settings WHERE id='default_enc_key'").Scan(def))
      out += "default=" + def;
    return out;
  }

  // A failed ASSERT returns from this helper only; the calling test is marked failed but runs on.
  void Exec(const std::string& stmt) { ASSERT_TRUE(raw_.ExecContext(kCtx, stmt)) << stmt; }

  std::vector<std::string> Messages() const {
    // The log is never cleared between starts, so the list holds messages from every Start() of
    // the test and callers search it with Contains.
    std::vector<std::string> out;
    for (const auto& r : log_.Records()) out.push_back(r["msg"]);
    return out;
  }

  fs::path dir_;
  std::string rawDSN_;
  std::shared_ptr<storage::Storage> store_;
  // An in-memory database holds the place until SetUp opens the real one.
  platform::sql::DB raw_ = platform::sql::Open("sqlite3", ":memory:").value();
  env::EncryptionConfig config_;
  monitoring::testing::LogRecords log_;
};

// Uses the same context "tenant" as Open below, so what one seals the other can ask to open. A
// failure is recorded and gives an empty string.
std::string Seal(Encryptor& e, const std::string& plain) {
  auto r = e.Encrypt(kCtx, nullptr, {.Context = "tenant", .PlainData = plain});
  EXPECT_TRUE(r) << r.error().Message();
  return r ? r->CipherData : "";
}

// Returns a failure as text starting with "error: ", so tests can match either the plain text or
// the reason with one comparison.
std::string Open(Encryptor& e, const std::string& sealed) {
  auto r = e.Decrypt(kCtx, nullptr, {.Context = "tenant", .CipherData = sealed});
  return r ? r->PlainData : "error: " + r.error().Message();
}

TEST_P(KeysTest, FirstStartMakesTheKeysAndTheSecondOnlyReadsThem) {
  auto first = Start();
  ASSERT_TRUE(first) << first.error().Message();
  const fs::path keyFile = dir_ / "master.key";
  const std::string keyText = Slurp(keyFile);
  // Base64 of a 32-byte key: 11 groups of 4 characters, padding included, make 44.
  EXPECT_EQ(keyText.size(), 44u);
  EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(dir_ / "master.key.tmp"));
  const std::string rows = KeyRows();
  // KeyRows ends each data key with ';' and the default has none, so one ';' means exactly one
  // data key.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), ';'), 1) << rows;
  EXPECT_THAT(Messages(), ::testing::Contains(::testing::MatchesRegex(
                              "Master key file path: '.*master.key', ID: [0-9a-f]{6}, generated: true")));
  EXPECT_EQ((*first)->Type(), "builtin");
  EXPECT_EQ((*first)->GetHealthStatus().Status, 200);
  const std::string sealed = Seal(**first, "top secret");
  // Sealed text starts with the algorithm and the ID of the data key that sealed it, which is how
  // the right key is found on opening.
  EXPECT_THAT(sealed, StartsWith("AES-256-GCM$" + rows.substr(0, 6) + "$"));
  EXPECT_EQ(Open(**first, sealed), "top secret");

  // An independent AES-GCM opens the stored data key with the file's master key.
  const std::string id = rows.substr(0, 6), value = rows.substr(7, rows.find(';') - 7);
  // The stored value has four parts split by '$': algorithm, master key ID, nonce and ciphertext.
  // Both key IDs are the first six hex digits of the SHA-256 of the raw key. The script runs
  // inside single quotes in the shell, which keeps '$' from being expanded, so the Python text
  // itself must use only double quotes.
  const std::string script = platform::Sprintf(
      "import base64, hashlib\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "mk = base64.b64decode(\"%s\")\n"
      "_, kid, nonce, ct = \"%s\".split(\"$\")\n"
      "assert kid == hashlib.sha256(mk).hexdigest()[:6]\n"
      "dk = AESGCM(mk).decrypt(base64.b64decode(nonce), base64.b64decode(ct), None)\n"
      "print(len(dk), hashlib.sha256(dk).hexdigest()[:6])\n",
      keyText, value);
  // Standard error joins the pipe, so if Python fails, the start of its message lands in line and
  // shows up in the failure output.
  FILE* py = popen(("/usr/bin/python3 -c '" + script + "' 2>&1").c_str(), "r");
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, py), nullptr);
  EXPECT_EQ(pclose(py), 0) << line;
  EXPECT_EQ(std::string(line), "32 " + id + "\n");

  auto second = Start();
  ASSERT_TRUE(second) << second.error().Message();
  // The second start must leave both the key file and the rows exactly as they were, or data
  // sealed earlier would no longer open.
  EXPECT_EQ(Slurp(keyFile), keyText);
  EXPECT_EQ(KeyRows(), rows);
  EXPECT_EQ(Open(**second, sealed), "top secret");
  EXPECT_THAT(Messages(), ::testing::Contains(::testing::MatchesRegex(".*generated: false")));
}

TEST_P(KeysTest, EveryStoredKeyOpensAndOnlyTheDefaultSeals) {
  ASSERT_TRUE(Start());
  const std::string rows = KeyRows();
  // A second data key, sealed under the master key, beside the default.
  const auto master =
      sevrane::aesgcm::AES256MakeKey(sevrane::cryptox::Base64Decode(Slurp(dir_ / "master.key")).value())
          .value();
  const auto extra = sevrane::aesgcm::AES256MakeKey(std::string(32, 'x')).value();
  const std::string sealedExtra = sevrane::aesgcm::AES256GCMEncrypt(master, extra.Data).value();
  // Stored with blanks around its ID, which loading trims.
  Exec("INSERT INTO encryption_keys (id, value) VALUES (' " + extra.ID + " ', '" + sealedExtra + "')");
  auto both = Start();
  ASSERT_TRUE(both) << both.error().Message();
  // Sealed directly with the extra key, because the encryptor itself seals only with the default
  // one.
  const std::string underExtra = sevrane::aesgcm::AES256GCMEncrypt(extra, "old").value();
  EXPECT_EQ(Open(**both, underExtra), "old");
  EXPECT_THAT(Seal(**both, "new"), StartsWith("AES-256-GCM$" + rows.substr(0, 6) + "$"));
  // The prefix is 19 characters: 12 for "AES-256-GCM$", 6 for the ID and 1 for '$'. Swapping only
  // the ID keeps nonce and ciphertext intact, so the error must come from the key lookup.
  EXPECT_THAT(Open(**both, "AES-256-GCM$abcdef$" + underExtra.substr(19)),
              StartsWith("error: aesgcm: cannot find encryption key by ID"));
}

TEST_P(KeysTest, AMissingMasterKeyNeverReplacesStoredDataKeys) {
  ASSERT_TRUE(Start());
  const std::string rows = KeyRows();
  fs::remove(dir_ / "master.key");
  // A fresh master key could not open the stored data keys, so both types must refuse to start and
  // must create no file.
  for (const std::string type : {"builtin", "system"}) {
    config_.Type = type;
    auto again = Start();
    ASSERT_FALSE(again) << type;
    EXPECT_EQ(again.error().Message(), "master key file not found while the database holds data keys: " +
                                           (dir_ / "master.key").string());
    EXPECT_FALSE(fs::exists(dir_ / "master.key"));
    EXPECT_EQ(KeyRows(), rows);
  }
  // A read-only key file is never made, even for an empty store.
  Exec("DELETE FROM encryption_keys");
  // Keys and default both go, so the store looks new and the read-only flag alone decides the
  // outcome.
  Exec("DELETE FROM settings");
  config_.Type = "builtin";
  config_.Builtin.MasterKeyReadOnly = true;
  auto readOnly = Start();
  ASSERT_FALSE(readOnly);
  EXPECT_EQ(readOnly.error().Message(),
            "read-only file with master key not found: " + (dir_ / "master.key").string());
}

TEST_P(KeysTest, BrokenKeyStoresStopTheStart) {
  auto first = Start();
  ASSERT_TRUE(first);
  const std::string id = KeyRows().substr(0, 6);
  // A statement may hold several parts split by "; ". The last case renames the key and the
  // default together, so the default is still found and only the check of the ID against the key
  // itself can fail.
  struct Case {
    std::string name, stmt, want;
  } cases[] = {
      {"no default", "DELETE FROM settings WHERE id='default_enc_key'",
       "got malformed encryption key settings"},
      {"unknown default", "UPDATE settings SET value='abcdef' WHERE id='default_enc_key'",
       "got malformed default encryption key"},
      {"renamed key", "UPDATE encryption_keys SET id='abcdef'; UPDATE settings SET value='abcdef'",
       "identity mismatch for cipher key with id: abcdef"},
  };
  for (const auto& c : cases) {
    // Each case starts from the first start's rows.
    const std::string saved = KeyRows();
    std::string stmt = c.stmt;
    // Runs and cuts off each part up to "; ", leaving the last one for the Exec after the loop.
    // For "A; B" the loop runs A and B remains; a single statement skips the loop.
    for (std::size_t pos; (pos = stmt.find("; ")) != std::string::npos; stmt.erase(0, pos + 2))
      Exec(stmt.substr(0, pos));
    Exec(stmt);
    auto r = Start();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
    Exec("DELETE FROM encryption_keys");
    Exec("DELETE FROM settings");
    // Skips the six-character ID and '=' to get the sealed value, which is put back with its
    // original ID and default for the next case.
    const std::string value = saved.substr(7, saved.find(';') - 7);
    Exec("INSERT INTO encryption_keys (id, value) VALUES ('" + id + "', '" + value + "')");
    Exec("INSERT INTO settings (id, value) VALUES ('default_enc_key', '" + id + "')");
  }
  // Another master key opens none of the stored keys.
  const std::string other = sevrane::cryptox::Base64Encode(std::string(32, 'o'));
  const std::string original = Slurp(dir_ / "master.key");
  Put(dir_ / "master.key", other);
  auto r = Start();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(),
              StartsWith("cannot decrypt cipher key: aesgcm: cannot find encryption key by ID"));
  Put(dir_ / "master.key", original);
  // With the original key back the start works again, so the failed start did no harm to the
  // stored rows.
  ASSERT_TRUE(Start());

  // Type names are matched with case.
  config_.Type = "Builtin";
  auto unknown = Start();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "got unknown encryptor type: Builtin");
}

TEST_P(KeysTest, SystemKeysLiveInTheCredentialFile) {
  config_.Type = "system";
  auto first = Start();
  ASSERT_TRUE(first) << first.error().Message();
  // The system type differs in where the master key is kept; the encryptor it yields still reports
  // "builtin".
  EXPECT_EQ((*first)->Type(), "builtin");
  EXPECT_EQ((*first)->GetHealthStatus().Status, 200);
  const std::string reference = Slurp(dir_ / "master.key");
  ASSERT_THAT(reference, ::testing::MatchesRegex("SystemCredentialsStorage\\|[0-9a-f-]{36}"));
  const fs::path credFile = dir_ / "system-credentials.json";
  EXPECT_EQ(fs::status(credFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const auto entries = nlohmann::json::parse(Slurp(credFile));
  // "SystemCredentialsStorage|" is 25 characters long, so the rest is the entry's ID.
  const auto& entry = entries.at("keyring:Quenlor:" + reference.substr(25));
  EXPECT_EQ(entry.at("type"), 1);
  EXPECT_EQ(entry.at("persist"), 2);
  // The blob is encoded twice: decoding it once gives the 44-character Base64 text that a plain
  // key file would hold, not the raw 32 bytes.
  const std::string keyText = sevrane::cryptox::Base64Decode(entry.at("blob").get<std::string>()).value();
  EXPECT_EQ(keyText.size(), 44u);
  const std::string sealed = Seal(**first, "s");
  auto second = Start();
  ASSERT_TRUE(second);
  EXPECT_EQ(Open(**second, sealed), "s");

  // A reference to a missing entry stops the start and leaves the file.
  Put(dir_ / "master.key", "SystemCredentialsStorage|00000000-0000-4000-8000-000000000000");
  auto missing = Start();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "can't find credentials with specified id: The specified item could not be found in the keyring");
  EXPECT_THAT(Slurp(dir_ / "master.key"), HasSubstr("00000000-0000"));
}

TEST_P(KeysTest, SystemConvertsAPlainKeyFileAndFallsBackWithoutAStore) {
  auto builtin = Start();
  ASSERT_TRUE(builtin);
  const std::string sealed = Seal(**builtin, "old secret");
  const std::string keyText = Slurp(dir_ / "master.key");

  config_.Type = "system";
  auto converted = Start();
  ASSERT_TRUE(converted) << converted.error().Message();
  const std::string reference = Slurp(dir_ / "master.key");
  EXPECT_THAT(reference, StartsWith("SystemCredentialsStorage|"));
  EXPECT_FALSE(fs::exists(dir_ / "master.key.tmp"));
  // Conversion moves the same master key, so the data keys and everything sealed with them still
  // open.
  EXPECT_EQ(Open(**converted, sealed), "old secret");
  const auto entries = nlohmann::json::parse(Slurp(dir_ / "system-credentials.json"));
  EXPECT_EQ(sevrane::cryptox::Base64Decode(
                entries.at("keyring:Quenlor:" + reference.substr(25)).at("blob").get<std::string>())
                .value(),
            keyText);

  // Without a store "system" is "builtin" on the same file, which now holds a reference.
  Surroundings none{.OpenKeyring = []() -> platform::Result<std::unique_ptr<Keyring>> {
    return platform::Fail(ErrKeyringUnavailable);
  }};
  auto fallback = Start(none);
  // The builtin type reads the file as Base64, and the '|' in the reference isn't part of that
  // alphabet.
  ASSERT_FALSE(fallback);
  EXPECT_EQ(fallback.error().Message(),
            "invalid master key file encoding: " + (dir_ / "master.key").string());
  EXPECT_THAT(Messages(), ::testing::Contains("System encryptor not supported, falling back to builtin..."));
  // With the plain key text back in the file, the same fallback starts and opens the old data.
  Put(dir_ / "master.key", keyText);
  auto plain = Start(none);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(Open(**plain, sealed), "old secret");
}

// Runs every test once per backend and uses the backend's name as the test name's suffix, so it
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, KeysTest,
                         ::testing::Values(Backend{"sqlite", "sqlite3", "sqlite3"},
                                           Backend{"postgresql", "postgres", "pgx"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keshlin::encryption
