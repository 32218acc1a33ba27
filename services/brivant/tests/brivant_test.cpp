/*
 * Opens databases through Brivant::New from literal, YAML and external JSON configurations and
 * checks the driver, pool limits, file placement and error texts that result. Files the tests
 * write go into numbered folders below one root per process; DIRLINK_FOLDER_ROOT names the same
 * root, so application data paths land there too. The tests of external configurations write a
 * database entry, and credentials with a master key where needed, then run ProcessExternalConfig,
 * which rewrites its Config in place, or New. ReplaceDSN is also called directly, with credentials
 * full of the delimiters of each connection grammar.
 */
#include "brivant/brivant.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/yaml.h"
#include "sevrane/cryptox/aesgcm.h"
#include "sevrane/cryptox/base64.h"
#include "test_paths.h"

namespace brivant {
namespace {

namespace fs = std::filesystem;
using platform::Context;

// Every test of this program sees one application data root of its own.
const fs::path& Root() {
  // Creates the folder and exports its path when built, and deletes the whole tree when the
  // process ends normally.
  struct Owned {
    fs::path path = fs::temp_directory_path() / ("brivant-test-" + std::to_string(getpid()));
    Owned() {
      fs::create_directories(path);
      ::setenv("DIRLINK_FOLDER_ROOT", path.c_str(), 1);
    }
    ~Owned() {
      // The error_code overload reports a failed removal instead of throwing; an exception leaving
      // a destructor would end the process.
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  // Built on the first call, so the variable is set only from then on. A test that resolves an
  // application data path must first call Root() or create a Folder.
  static const Owned root;
  return root.path;
}

// A new folder for each default-constructed object: the shared counter gives case-0, case-1 and so
// on, so tests in one process do not meet each other's files. Nothing is deleted with the object;
// the folders go when the root does.
struct Folder {
  fs::path path;
  Folder() : path(Root() / ("case-" + std::to_string(counter++))) { fs::create_directories(path); }
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // code under test opens it.
  void Write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
  static inline int counter = 0;
};

// The credentials and master key files sealed by Node's crypto, in folder.
void SealWithNode(const Folder& folder, const std::string& user, const std::string& password,
                  const std::string& key_id = "key-1") {
  // The credentials travel in the environment, so no shell quoting stands between them and the tool.
  ::setenv("SEAL_USERNAME", user.c_str(), 1);
  ::setenv("SEAL_PASSWORD", password.c_str(), 1);
  // Folder path and key id stand between single quotes for the shell, so neither may contain one.
  const std::string cmd = "node " + test_paths::Source("services/brivant/tests/seal.js") + " '" + folder.path.string() + "' '" + key_id + "'";
  // ASSERT_EQ returns from this helper only; the calling test runs on after a failure here.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// An external configuration with one entry. Both arguments are pasted into the JSON unescaped, so
// a quote or backslash in them would change or break the document.
std::string External(const std::string& driver, const std::string& connection) {
  return R"({"databases": [{"connection_string": ")" + connection + R"(", "dbname": "x", "driver": ")" + driver +
         R"(", "credentials": "credentials.json", "masterkey": "master.key"}]})";
}

// The message of a failed New, or an empty string on success, so one comparison covers both
// outcomes.
std::string NewError(const Config* config) {
  auto db = Brivant::New(Context::Background(), config);
  return db ? "" : db.error().Message();
}

TEST(Brivant, ConfigurationErrors) {
  const Folder f;
  f.Write("none.json", R"({"databases": []})");
  f.Write("bad.json", "{");
  struct Case {
    Config config;
    std::string want;
  };
  // A Config with nothing set is reported as empty, while one with only a DSN already gets as far
  // as the type check. The postgres text fails in parsing, at "port" without "=", so no server is
  // needed. No folder can be made below /proc, even by root, which makes the sqlite case fail for
  // every user.
  const std::vector<Case> cases = {
      {{}, "invalid config: config is empty"},
      {{.Type = "oracle", .DSN = "x"}, "invalid config: unsupported type"},
      {{.DSN = "x"}, "invalid config: unsupported type"},
      {{.Type = "config", .File = (f.path / "missing.json").string()},
       "process external config: open " + (f.path / "missing.json").string() + ": No such file or directory"},
      {{.Type = "config", .File = (f.path / "none.json").string()},
       "process external config: no external database configured"},
      {{.Type = "postgres", .DSN = "host=127.0.0.1 port"},
       "connect: cannot parse the connection string: missing \"=\" after \"port\" in connection info string"},
      {{.Type = "sqlite", .DSN = "/proc/forbidden/x.db"},
       "creating directory /proc/forbidden: mkdir /proc/forbidden: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewError(&c.config), c.want) << c.config.Type << " " << c.config.DSN;
  // A null pointer gives the bare message; the empty Config above gives it behind "invalid config:
  // ".
  EXPECT_EQ(NewError(nullptr), "config is empty");
  const Config bad_json{.Type = "config", .File = (f.path / "bad.json").string()};
  // Only the start is compared, which leaves the parser's own detail after it free to change.
  EXPECT_TRUE(NewError(&bad_json).starts_with("process external config: record: json: parse error")) << NewError(&bad_json);
}

TEST(Brivant, DriversAndParvexKinds) {
  // The configured type and the driver name differ for two rows: sqlite becomes sqlite3 and
  // postgres becomes pgx.
  const std::vector<std::tuple<std::string, std::string, int>> table = {
      {"sqlite", "sqlite3", parvex::SQLite},
      {"postgres", "pgx", parvex::PostgreSQL},
      {"mysql", "mysql", parvex::MySQL},
      {"mssql", "mssql", parvex::MsSQL}};
  for (const auto& [type, driver, kind] : table) {
    const Config c{.Type = type};
    EXPECT_EQ(c.Driver(), driver);
    EXPECT_EQ(c.ParvexType().value(), kind);
  }
  // "config" is a type that New accepts, but it only points to another file: it has no driver of
  // its own, and asking for its kind is an error.
  const Config other{.Type = "config"};
  EXPECT_EQ(other.Driver(), "");
  EXPECT_EQ(other.ParvexType().error().Message(), "unknown parvex type: config");
}

TEST(Brivant, SQLiteFilePlacement) {
  const auto ctx = Context::Background();
  // In memory: no folder at all.
  auto memory = Brivant::New(ctx, Config{.Type = "sqlite", .DSN = ":memory:", .ServiceName = "nowhere"});
  ASSERT_TRUE(memory) << memory.error().Message();
  EXPECT_EQ((*memory)->DriverName(), "sqlite3");
  EXPECT_FALSE(fs::exists(Root() / "var/lib/Quenlor/nowhere"));

  // Relative: under the application data folder, whose missing folders are made without access for others.
  auto relative = Brivant::New(ctx, Config{.Type = "sqlite", .DSN = "sub/app.db", .ServiceName = "morlent"});
  ASSERT_TRUE(relative) << relative.error().Message();
  // SQLite may put off creating the file until something is written, so a table is made before the
  // file is looked for.
  ASSERT_TRUE((*relative)->Requester().ExecContext(ctx, "CREATE TABLE t (id INTEGER)"));
  const fs::path file = Root() / "var/lib/Quenlor/morlent/sub/app.db";
  EXPECT_TRUE(fs::exists(file));
  struct stat st{};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  // Masks out what 0750 allows and expects nothing to remain: 0750 and 0700 give 0, while 0755
  // would leave 0005. An exact comparison would depend on the umask.
  EXPECT_EQ(st.st_mode & 07777 & ~0750u, 0u);
  ASSERT_EQ(::stat((Root() / "var/lib/Quenlor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u);

  // Absolute: unchanged.
  const Folder f;
  // The folder "new" does not exist yet, so this also shows that missing parents of an absolute
  // path are created.
  auto absolute = Brivant::New(ctx, Config{.Type = "sqlite", .DSN = (f.path / "new/abs.db").string(),
                                           .ServiceName = "morlent"});
  ASSERT_TRUE(absolute) << absolute.error().Message();
  ASSERT_TRUE((*absolute)->Requester().ExecContext(ctx, "CREATE TABLE t (id INTEGER)"));
  EXPECT_TRUE(fs::exists(f.path / "new/abs.db"));
}

TEST(Brivant, PoolSettingsFromYaml) {
  const auto ctx = Context::Background();
  // Uses EXPECT because ASSERT contains a plain return, which does not compile in a lambda that
  // returns a value. The handle is moved out to the caller, which keeps it alive for the rest of
  // its expression.
  const auto open = [&](const std::string& yaml) {
    auto config = platform::FromYaml<Config>(yaml);
    EXPECT_TRUE(config) << config.error().Message();
    auto db = Brivant::New(ctx, *config);
    EXPECT_TRUE(db) << db.error().Message();
    return std::move(*db);
  };
  // An explicit null and a key without a value both parse, and both leave the pool at 0.
  EXPECT_EQ(open("type: sqlite\ndsn: \":memory:\"\nmax_open_connections: null\n")->DB().Stats().MaxOpenConnections, 0);
  EXPECT_EQ(open("type: sqlite\ndsn: \":memory:\"\nmax_open_connections:\n")->DB().Stats().MaxOpenConnections, 0);
  EXPECT_EQ(open("type: sqlite\ndsn: \":memory:\"\nmax_open_connections: 3\n")->DB().Stats().MaxOpenConnections, 3);
  // Parsed but not opened. The optional members keep a written 0 apart from a missing key:
  // MaxOpenConnections holds 0, ConnMaxIdleTime holds nothing.
  auto config = platform::FromYaml<Config>(
      "type: sqlite\ndsn: x\nmax_open_connections: 0\nconn_max_lifetime: 30s\nparvex:\n  enable: true\n");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->MaxOpenConnections, std::optional<int>(0));
  EXPECT_EQ(config->ConnMaxLifetime, std::optional<platform::Duration>(std::chrono::seconds(30)));
  EXPECT_FALSE(config->ConnMaxIdleTime.has_value());
  EXPECT_TRUE(config->Parvex.Enable);
}

TEST(Brivant, OptionsThroughParvexAndCloseOnce) {
  const auto ctx = Context::Background();
  int applied = 0;
  // The two options show order as well as number of calls: in list order applied goes 0, 1, 10,
  // whereas the reverse order would end at 1.
  auto db = Brivant::New(ctx, Config{.Type = "sqlite", .DSN = ":memory:", .Parvex = {.Enable = true}},
                         {[&](platform::sql::DB& d) { d.SetMaxOpenConns(1), ++applied; },
                          [&](platform::sql::DB&) { applied *= 10; }});
  ASSERT_TRUE(db) << db.error().Message();
  EXPECT_EQ(applied, 10);
  EXPECT_EQ((*db)->DB().Stats().MaxOpenConnections, 1);
  EXPECT_TRUE((*db)->Close());
  // A second Close succeeds like the first, yet the database stays closed and the next statement
  // fails.
  EXPECT_TRUE((*db)->Close());
  EXPECT_FALSE((*db)->Requester().ExecContext(ctx, "SELECT 1"));
}

// A row target: Fields ties the column names to the members, so the selected columns must carry
// these names.
struct Item {
  std::int64_t ID = 0;
  std::string Name;
  static constexpr auto Fields() { return platform::Fields(platform::Field("id", &Item::ID), platform::Field("name", &Item::Name)); }
};

TEST(Brivant, RequesterOverDatabaseAndTransaction) {
  const auto ctx = Context::Background();
  // Each connection to ":memory:" has its own database, so the pool is held to one; on a second
  // connection the table would not exist.
  auto db = Brivant::New(ctx, Config{.Type = "sqlite", .DSN = ":memory:", .MaxOpenConnections = 1});
  ASSERT_TRUE(db);
  auto req = (*db)->Requester();
  ASSERT_TRUE(req.ExecContext(ctx, "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)"));
  {
    auto tx = (*db)->DB().BeginTx(ctx);
    ASSERT_TRUE(tx);
    // The same requester interface bound to the transaction. The transaction occupies the sole
    // connection, so the statements in this block go through in_tx and not through req.
    auto in_tx = (*db)->Requester(&*tx);
    ASSERT_TRUE(in_tx.ExecContext(ctx, "INSERT INTO items (id, name) VALUES (?, ?), (?, ?)", 1, "a", 2, "b"));
    Item one;
    ASSERT_TRUE(in_tx.GetContext(ctx, one, "SELECT id, name FROM items WHERE id = ?", 2));
    EXPECT_EQ(one.Name, "b");
    // Takes back both inserts. The table stays, as it was created outside the transaction, and the
    // select below finds it empty.
    ASSERT_TRUE(tx->Rollback());
  }
  std::vector<Item> all;
  ASSERT_TRUE(req.SelectContext(ctx, all, "SELECT id, name FROM items"));
  EXPECT_TRUE(all.empty());
  ASSERT_TRUE(req.ExecContext(ctx, "INSERT INTO items (id, name) VALUES (?, ?)", 7, "c"));
  ASSERT_TRUE(req.SelectContext(ctx, all, "SELECT id, name FROM items"));
  ASSERT_EQ(all.size(), 1u);
  // A single-row read without a match is an error, ErrNoRows, while the list read above succeeded
  // with no rows.
  Item none;
  EXPECT_TRUE(platform::Is(req.GetContext(ctx, none, "SELECT id, name FROM items WHERE id = 9").error(),
                           platform::sql::ErrNoRows));
  std::int64_t n = 0;
  ASSERT_TRUE(req.QueryRowxContext(ctx, "SELECT count(*) FROM items").Scan(n));
  EXPECT_EQ(n, 1);
}

TEST(ExternalConfig, SealedByNodeIntoTheConnectionText) {
  const Folder f;
  // The password holds a space, a quote and a backslash, the characters that matter in a
  // keyword/value connection text.
  SealWithNode(f, "svc user", "p@ss w/rd'\\");
  f.Write("db.json", External("postgres", "host=db.example port=5432 user={{username}} password={{password}}"));
  Config c{.Type = "config", .File = (f.path / "db.json").string()};
  ASSERT_TRUE(ProcessExternalConfig(c));
  EXPECT_EQ(c.Type, "postgres");
  // Both values end up in single quotes, with a backslash before the quote and before the
  // backslash of the password, so the space does not end the setting.
  EXPECT_EQ(c.DSN, R"(host=db.example port=5432 user='svc user' password='p@ss w/rd\'\\')");
}

TEST(ExternalConfig, AppDataFolderAndSQLiteEntry) {
  fs::create_directories(Root() / "var/lib/ext");
  // "{appdata}" in the File below stands for var/lib under the root, where this entry is written.
  std::ofstream(Root() / "var/lib/ext/db.json") << External("sqlite3", ":memory:");
  // No key file exists: a SQLite entry reads none.
  auto db = Brivant::New(Context::Background(), Config{.Type = "config", .File = "{appdata}/ext/db.json"});
  ASSERT_TRUE(db) << db.error().Message();
  EXPECT_EQ((*db)->DriverName(), "sqlite3");
}

// Follows the chain of keys: the master key opens the data key, and the data key opens user name
// and password. Each case breaks one link, and the prefix of the error tells which step refused
// it.
TEST(ExternalConfig, RefusedCredentialFiles) {
  // AES-256 takes keys of 32 bytes, and GCM's usual nonce has 12.
  const std::string data_key(32, 'k'), master_key(32, 'm'), nonce(12, 'n');
  const auto b64 = sevrane::cryptox::Base64Encode;
  // A sealed value has four parts separated by "$": algorithm, id of the key, nonce and
  // ciphertext. Base64 has no "$" in its alphabet, so the parts cannot run into each other.
  const auto seal = [&](const std::string& key, const std::string& text, const std::string& id = "k1") {
    return "AES-256-GCM$" + id + "$" + b64(nonce) + "$" + b64(sevrane::cryptox::AESGCMSeal(key, nonce, text).value());
  };
  const std::string good_key = seal(master_key, data_key);
  // The master key file holds a quoted string. Double quotes and, in the first case, backquotes
  // are accepted; bare text is a syntax error.
  const std::string master = "\"" + b64(master_key) + "\"";
  const auto creds = [](const std::string& user, const std::string& password, const std::string& key) {
    return R"({"username": ")" + user + R"(", "password": ")" + password + R"(", "keys": {"k1": ")" + key + R"("}})";
  };
  struct Case {
    std::string name, master, credentials, want;
  };
  // "AES$k1$x" has three parts and fails before a key is looked up. "A$k1$!!$!!" has four and
  // names a known key, so the data key is opened first and the failure comes one step later, under
  // "decryptCredential". The text "short" decodes to 5 bytes, the size that the error names.
  const std::vector<Case> cases = {
      {"ok", "`" + b64(master_key) + "`", creds(seal(data_key, "u"), seal(data_key, "p"), good_key), ""},
      {"unquoted master", b64(master_key), creds(seal(data_key, "u"), seal(data_key, "p"), good_key),
       "loadMasterKey: invalid syntax"},
      {"credentials not JSON", master, "{", "loadCredentials: record: json: parse error"},
      {"short sealed value", master, creds(seal(data_key, "u"), "AES$k1$x", good_key),
       "decryptCredentialKey: invalid sealed value: 3 of at least 4 parts"},
      {"unknown key id", master, creds(seal(data_key, "u"), seal(data_key, "p", "k2"), good_key),
       "decryptCredentialKey: no data key \"k2\" in the credentials"},
      {"wrong master key", "\"" + b64(std::string(32, 'x')) + "\"", creds(seal(data_key, "u"), seal(data_key, "p"), good_key),
       "decryptCredentialKey: cipher: message authentication failed"},
      {"master key of a bad length", "\"" + b64("short") + "\"", creds(seal(data_key, "u"), seal(data_key, "p"), good_key),
       "decryptCredentialKey: crypto/aes: invalid key size 5"},
      {"user sealed under another key", master, creds(seal(master_key, "u"), seal(data_key, "p"), good_key),
       "decryptCredential: cipher: message authentication failed"},
      {"bad base64", master, creds(seal(data_key, "u"), "A$k1$!!$!!", good_key), "decryptCredential: "},
  };
  for (const auto& c : cases) {
    const Folder f;
    // The entry names both files without a folder; they lie beside db.json.
    f.Write("master.key", c.master);
    f.Write("credentials.json", c.credentials);
    f.Write("db.json", External("mysql", "{{username}}:{{password}}@tcp(h:1)/d"));
    Config config{.Type = "config", .File = (f.path / "db.json").string()};
    auto r = ProcessExternalConfig(config);
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
      EXPECT_EQ(config.DSN, "u:p@tcp(h:1)/d");
    } else {
      ASSERT_FALSE(r) << c.name;
      // A prefix is enough, since the last case leaves the decoder's detail open.
      EXPECT_TRUE(r.error().Message().starts_with(c.want)) << c.name << ": " << r.error().Message();
    }
  }
}

// Credentials that contain delimiters must stay inside the setting whose placeholder they replace,
// whichever grammar the text uses.
TEST(ReplaceDSN, EachGrammarKeepsTheCredentialsInTheirSetting) {
  struct Case {
    std::string driver, dsn, user, password, want;
  };
  // URLs get percent-encoding, so "@" becomes %40. Postgres keyword text gets single quotes with
  // backslash escapes, and quotes already around a placeholder are not doubled. The user name
  // "{{password}}" stays as it is, so inserted text is not searched again. MySQL text takes the
  // values verbatim. In mssql text a value goes into braces with "}" doubled, but inside existing
  // double quotes it is the quote that is doubled and "}" stays single.
  const std::vector<Case> cases = {
      {"postgres", "postgres://{{username}}:{{password}}@h:5432/db", "a@b/c", "p@ss/w rd+%?#",
       "postgres://a%40b%2Fc:p%40ss%2Fw%20rd%2B%25%3F%23@h:5432/db"},
      {"postgres", "host=h user={{username}} password={{password}}", "u", "x host=evil'",
       R"(host=h user='u' password='x host=evil\'')"},
      {"postgres", "host=h password='{{password}}' user={{username}}", "{{password}}", "a'b",
       R"(host=h password='a\'b' user='{{password}}')"},
      {"mysql", "{{username}}:{{password}}@tcp(h:3306)/db", "u@x", "p:@tcp(evil:1)/x?",
       "u@x:p:@tcp(evil:1)/x?@tcp(h:3306)/db"},
      {"mssql", "server=h;user id={{username}};password={{password}}", "u;x", "p}w;server=evil",
       "server=h;user id={u;x};password={p}}w;server=evil}"},
      {"mssql", "server=h;password=\"{{password}}\";user id={{username}}", "u", "a\"b}",
       "server=h;password=\"a\"\"b}\";user id={u}"},
      {"mssql", "sqlserver://{{username}}:{{password}}@h?database=d", "u", "p&x=y", "sqlserver://u:p%26x%3Dy@h?database=d"},
  };
  for (const auto& c : cases) {
    auto r = ReplaceDSN(c.driver, c.dsn, c.user, c.password);
    ASSERT_TRUE(r) << c.dsn << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.dsn;
  }
  // A text without placeholders is an error and is not returned unchanged.
  EXPECT_EQ(ReplaceDSN("postgres", "host=h", "u", "p").error().Message(), "no placeholders found");
  // The first colon ends a MySQL user name: "a:b" with password "p" would read as user "a" and
  // password "b:p", so it is refused.
  EXPECT_FALSE(ReplaceDSN("mysql", "{{username}}:{{password}}@tcp(h)/d", "a:b", "p"));
}

}  // namespace
}  // namespace brivant
