#include "quorvane/internal/app/detail/load_config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/io.h"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorvane-app-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    const fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(LoadConfig, ReadsTheSections) {
  TempDir dir;
  const std::string path = dir.Write("c.yaml", R"(
http:
  port: 8443
  host: 0.0.0.0
  read_timeout: 30s
swagger: true
databases:
  type: sqlite
  dsn: connector.db
directory_service:
  search_result_size_limit: 500
replication:
  export_batch_size: 5000
shutdown_timeout: 10s
unknown: ignored
)");
  auto c = loadConfig(path, zarn::NopUnitConfig());
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->HTTP.Port, 8443);
  EXPECT_EQ(c->HTTP.Host, "0.0.0.0");
  EXPECT_EQ(c->HTTP.ReadTimeout, std::chrono::seconds(30));
  EXPECT_TRUE(c->Swagger);
  EXPECT_EQ(c->Databases.Type, "sqlite");
  EXPECT_EQ(c->DirectoryService.SearchResultSizeLimit, 500);
  EXPECT_EQ(c->Replication.ExportBatchSize, 5000u);
  EXPECT_EQ(c->ShutdownTimeout, std::chrono::seconds(10));

  auto empty = loadConfig(dir.Write("e.yaml", "http:\n  port: 1\n"), zarn::NopUnitConfig());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->ShutdownTimeout.has_value());
}

TEST(LoadConfig, UnitModeTakesPathsUnderTheUnitFolders) {
  TempDir dir;
  dir.Write("etc/morlent/connector.yaml", R"(
tolvik:
  observability:
    skelmar:
      files:
        enabled: true
        filename: connector.log
databases:
  type: sqlite
  dsn: data/connector.db
)");
  unit::Config u = zarn::NopUnitConfig();
  u.IsManaged = true;
  u.Envs.Dirs.Cfg = dir.path() + "/etc/morlent";
  u.Envs.Dirs.Log = dir.path() + "/log/morlent";
  auto c = loadConfig("connector.yaml", u);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Tolvik.Observability.Skelmar.Logger.Files.Filename, dir.path() + "/log/morlent/connector.log");
  // The database path is the storage's to place (under the unit's data folder).
  EXPECT_EQ(c->Databases.DSN, "data/connector.db");
  // Outside unit mode the same relative path is read from the working folder, where it is not.
  EXPECT_FALSE(loadConfig("connector.yaml", zarn::NopUnitConfig()));
}

TEST(LoadConfig, Failures) {
  TempDir dir;
  const std::string cert = dir.Write("cert.pem", "x");
  struct Case {
    std::string yaml;
    std::string error;  // a prefix
  } cases[] = {
      {"http:\n  tls_cert_file: " + cert + "\n", "incomplete TLS configuration"},
      {"http:\n  tls_key_file: " + cert + "\n", "incomplete TLS configuration"},
      {"http:\n  tls_cert_file: " + dir.path() + "/none.pem\n  tls_key_file: " + cert + "\n",
       "TLS certificate file check failed: "},
      {"http:\n  tls_cert_file: " + cert + "\n  tls_key_file: " + dir.path() + "/none.pem\n",
       "TLS key file check failed: "},
      {"http: [1, 2\n", ""},
  };
  for (const auto& c : cases) {
    auto r = loadConfig(dir.Write("c.yaml", c.yaml), zarn::NopUnitConfig());
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
  }
  auto none = loadConfig("", zarn::NopUnitConfig());
  ASSERT_FALSE(none);
}

}  // namespace
}  // namespace quorvane::app
