#include "korvish/korvish.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace korvish {
namespace {

class Korvish : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvish-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Error(const std::string& driver, const std::string& cs) {
    auto r = ReparseConnectionString(driver, cs, dir_.string());
    return r ? "" : r.error().Message();
  }
  std::filesystem::path dir_;
};

TEST_F(Korvish, DriversCalledDirectly) {
  EXPECT_EQ(ReparseConnectionString("sqlite3", " data/creds.db ", "/srv/var").value(),
            (std::vector<DatabaseConfig>{{"sqlite3", "creds", "/srv/var/data/creds.db", "", ""}}));
  EXPECT_EQ(ReparseConnectionString("sqlite3", ":memory:", "/srv/var").value(),
            (std::vector<DatabaseConfig>{{"sqlite3", ":memory:", ":memory:", "", ""}}));
  EXPECT_EQ(ReparseConnectionString("mysql", "u:p@tcp(db)/x", "/srv").value()[0].ConnectionString,
            "u:p@tcp(db)/x");
  EXPECT_EQ(ReparseConnectionString("mssql", "odbc:server=db;", "/srv").value()[0].ConnectionString,
            "odbc:server=db;");
  EXPECT_EQ(ReparseConnectionString("mssql", "server=db;database=x", "/srv").value()[0].ConnectionString,
            "server=db;database=x");
  EXPECT_EQ(ReparseConnectionString("mssql", "server=db;", "/srv").error().Message(),
            "korvish: can't read configuration given in connection-string: server=db;, error: got empty "
            "database name "
            "in configuration for MSSQL server");
  EXPECT_EQ(ReparseConnectionString("  ", "x", "/srv").error().Message(), "korvish: driver name is empty");
  EXPECT_EQ(ReparseConnectionString("sqlite3", " ", "/srv").error().Message(),
            "korvish: connection-string is empty");
  EXPECT_EQ(ReparseConnectionString("sqlite3", "x.db", "srv").error().Message(),
            "fspaths: got not abs directory for path builder: 'srv'");
}

TEST_F(Korvish, ConfigurationFilesWithPlainCredentials) {
  Write("conf/creds.json", R"({"username":"sa","password":"p;w}d"})");
  Write("conf/pg.json", R"({"username":"u s","password":"a@b:c/d%"})");
  Write("conf/db.json", R"({"databases":[
    {"driver":"mssql","dbname":"creds","connection_string":"server=db;","credentials":"creds.json"},
    {"driver":"postgres","connection_string":"postgres://{{username}}:{{password}}@db/creds","credentials":"pg.json"},
    {"driver":"config","connection_string":"conf/more.json"}]})");
  Write("conf/more.json", R"({"databases":[{"driver":"sqlite3","connection_string":"{tmp}/k.sqlite"}]})");
  const auto configs = ReparseConnectionString("config", "conf/db.json", dir_.string()).value();
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs[0],
            (DatabaseConfig{"mssql", "creds", "server=db;database=creds;user id=sa;password={p;w}}d};", "sa",
                            "p;w}d"}));
  EXPECT_EQ(configs[1].ConnectionString, "postgres://u%20s:a%40b%3Ac%2Fd%25@db/creds");
  EXPECT_EQ(configs[2].ConnectionString, std::filesystem::temp_directory_path().string() + "/k.sqlite");
  EXPECT_EQ(configs[2].DatabaseName, "k");
}

TEST_F(Korvish, FailuresOfConfigurationFiles) {
  const std::string wrap = "korvish: can't read configuration given in connection-string: ";
  Write("a.json", R"({"databases":[{"driver":"config","connection_string":"b.json"}]})");
  Write("b.json", R"({"databases":[{"driver":"config","connection_string":"a.json"}]})");
  EXPECT_EQ(Error("config", "a.json"),
            wrap + "a.json, error: configuration file '" + Path("a.json") + "' refers back to itself");
  Write("empty.json", R"({"databases":[]})");
  EXPECT_EQ(Error("config", "empty.json"),
            "korvish: empty configuration list is produced from connection-string: empty.json");
  Write(
      "nokey.json",
      R"({"databases":[{"driver":"postgres","connection_string":"x","masterkey":"mk.json","credentials":"c.json"}]})");
  EXPECT_EQ(Error("config", "nokey.json"),
            wrap + "nokey.json, error: file not found: '" + Path("mk.json") + "'");
  Write("nocreds.json",
        R"({"databases":[{"driver":"postgres","connection_string":"x","credentials":"c.json"}]})");
  EXPECT_EQ(Error("config", "nocreds.json"),
            wrap + "nocreds.json, error: file not found: '" + Path("c.json") + "'");
  Write("bad.json", R"({"databases":[)");
  EXPECT_TRUE(Error("config", "bad.json").starts_with(wrap + "bad.json, error: record: json: parse error"));
  EXPECT_TRUE(Error("config", "missing.json").starts_with(wrap + "missing.json, error: open "));
  // The same file twice in a row is no cycle.
  Write("twice.json", R"({"databases":[{"driver":"config","connection_string":"empty2.json"},
                                      {"driver":"config","connection_string":"empty2.json"}]})");
  Write("empty2.json", R"({"databases":[{"driver":"sqlite3","connection_string":":memory:"}]})");
  EXPECT_EQ(ReparseConnectionString("config", "twice.json", dir_.string())->size(), 2u);
}

TEST_F(Korvish, SQLServerValuesThatTheGrammarWouldReadOtherwiseAreBraced) {
  struct Case {
    std::string password, item;
  } cases[] = {
      {"plain", "password=plain;"}, {"a;b", "password={a;b};"},     {"{x", "password={{x};"},
      {"x}y", "password={x}}y};"},  {" pad ", "password={ pad };"}, {"tab\t", "password={tab\t};"},
  };
  for (const auto& c : cases) {
    Write("c.json", "{\"username\":\"sa\",\"password\":" + nlohmann::json(c.password).dump() + "}");
    Write("d.json", R"({"databases":[{"driver":"mssql","dbname":"db","connection_string":"server=h;",)"
                    R"("credentials":"c.json"}]})");
    const auto configs = ReparseConnectionString("config", "d.json", dir_.string()).value();
    EXPECT_EQ(configs[0].ConnectionString, "server=h;database=db;user id=sa;" + c.item) << c.password;
  }
}

TEST(MaskConnectionString, HidesEveryFormOfPassword) {
  struct Case {
    std::string driver, in, out;
  } cases[] = {
      {"mysql", "test:p@ss:w/rd@tcp(db:3306)/creds", "test:*****@tcp(db:3306)/creds"},
      {"mysql", "test@tcp(db)/creds", "test@tcp(db)/creds"},
      {"mysql", "tcp(db)/creds?x=1", "tcp(db)/creds?x=1"},
      {"postgres", "postgres://u:s3cr%40t@db:5432/creds?sslmode=disable",
       "postgres://u:*****@db:5432/creds?sslmode=disable"},
      {"postgres", "host=db user=u password=s3cret dbname=c", "host=db user=u password=***** dbname=c"},
      {"postgres", R"(host=db password='s3 \' cr' dbname=c)", "host=db password=***** dbname=c"},
      {"mssql", R"(server=db;pwd="a;""b";x=1)", "server=db;pwd=*****;x=1"},
      {"mssql", "server=db;user id=sa;Password=x;database=c",
       "server=db;user id=sa;Password=*****;database=c"},
      {"mssql", "server=db;password={a;b}}c;d};database=c", "server=db;password=*****;database=c"},
      {"mssql", "server=db;password= {a;b};app={x;y}", "server=db;password=*****;app={x;y}"},
      {"mssql", "sqlserver://sa:x@db:1433?database=c", "sqlserver://sa:*****@db:1433?database=c"},
      {"sqlite3", "/var/lib/creds.db", "/var/lib/creds.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskConnectionString(c.driver, c.in), c.out) << c.in;
}

TEST(WithMySQLAccount, ReplacesOrPrefixesTheAccount) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"old:secret@tcp(db:3306)/creds?parseTime=true", "test:p@ss:w/rd@tcp(db:3306)/creds?parseTime=true"},
      {"old@unix(/run/mysqld.sock)/creds", "test:p@ss:w/rd@unix(/run/mysqld.sock)/creds"},
      {"a:p@ss:w/rd@tcp(db)/creds", "test:p@ss:w/rd@tcp(db)/creds"},
      {"tcp(db:3306)/creds", "test:p@ss:w/rd@tcp(db:3306)/creds"},
      {"/creds", "test:p@ss:w/rd@/creds"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithMySQLAccount(c.in, "test", "p@ss:w/rd"), c.out) << c.in;
}

TEST_F(Korvish, ErrorsCarryTheSettingMasked) {
  const std::string error = Error("mssql", "server=db;user id=sa;password=Hunter2;");
  EXPECT_EQ(error,
            "korvish: can't read configuration given in connection-string: server=db;user id=sa;"
            "password=*****;, error: got empty database name in configuration for MSSQL server");
}

// The sealed files are written by an independent AES-GCM implementation.
TEST_F(Korvish, SealedCredentials) {
  const std::string script =
      "import base64, hashlib, json, os, sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "def seal(key, data):\n"
      "  n = os.urandom(12)\n"
      "  return \"AES-256-GCM$\" + hashlib.sha256(key).hexdigest()[:6] + \"$\" + "
      "base64.b64encode(n).decode() + \"$\" + "
      "base64.b64encode(AESGCM(key).encrypt(n, data, None)).decode()\n"
      "d = sys.argv[1]\n"
      "master, data = os.urandom(32), os.urandom(32)\n"
      "json.dump(base64.b64encode(master).decode(), open(d + \"/master.json\", \"w\"))\n"
      "json.dump({\"username\": seal(data, b\"sealed user\"), \"password\": seal(data, b\"p@ss\"), "
      "\"keys\": {\"k1\": seal(master, data)}}, open(d + \"/sealed.json\", \"w\"))\n"
      "json.dump({\"username\": seal(master, b\"u\"), \"password\": seal(master, b\"p\"), \"keys\": {}}, "
      "open(d + \"/by-master.json\", \"w\"))\n";
  Write("seal.py", script);
  ASSERT_EQ(std::system(("python3 " + Path("seal.py") + " " + dir_.string()).c_str()), 0);
  Write("db.json",
        R"({"databases":[{"driver":"postgres","connection_string":"postgres://{{username}}:{{password}}@h/d",
                       "masterkey":"master.json","credentials":"sealed.json"}]})");
  const auto configs = ReparseConnectionString("config", "db.json", dir_.string()).value();
  EXPECT_EQ(configs[0].Username, "sealed user");
  EXPECT_EQ(configs[0].Password, "p@ss");
  EXPECT_EQ(configs[0].ConnectionString, "postgres://sealed%20user:p%40ss@h/d");
  // Values sealed under the master key itself are refused: the ring holds only the data keys.
  Write("db2.json", R"({"databases":[{"driver":"postgres","connection_string":"x","masterkey":"master.json",
                        "credentials":"by-master.json"}]})");
  EXPECT_NE(Error("config", "db2.json").find("aesgcm: cannot find encryption key by ID: '"),
            std::string::npos);
  Write("short.json", "\"c2hvcnQ=\"");
  Write("db3.json", R"({"databases":[{"driver":"postgres","connection_string":"x","masterkey":"short.json",
                        "credentials":"sealed.json"}]})");
  EXPECT_NE(Error("config", "db3.json").find("aesgcm: got invalid aes256 key size"), std::string::npos);
}

}  // namespace
}  // namespace korvish
