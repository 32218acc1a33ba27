// SQL Server has no server here: its connection candidates, masked logging, attempt rounds against a closed
// port, and the shape of its migration batches.
#include "keshlin/internal/storage/sql/mssql/mssql.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/sql/mssql/detail/resolve.h"
#include "platform/sql/migrate.h"

namespace keshlin::storage::sql::mssql {
namespace {

using ::testing::HasSubstr;

const platform::Context kCtx = platform::Context::Background();

platform::Result<std::vector<std::string>> TwoAddresses(std::string_view host) {
  if (host == "db.local") return std::vector<std::string>{"10.0.0.1", "fd00::2"};
  return platform::Failf("lookup %s: no such host", host);
}

TEST(MsSQLCandidates, OneForEachAddressOfAServerWithoutUser) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"server=db.local;database=creds;password=p",
       {"server=10.0.0.1;database=creds;password=p", "server=fd00::2;database=creds;password=p"}},
      {"Server=db.local\\SQLEXPRESS;database=x;",
       {"server=10.0.0.1\\SQLEXPRESS;database=x;", "server=fd00::2\\SQLEXPRESS;database=x;"}},
      {"server=db.local;User Id=sa;password=p", {"server=db.local;User Id=sa;password=p"}},
      {"user id=sa;server=db.local", {"user id=sa;server=db.local"}},
      {"database=x;password=p", {"database=x;password=p"}},
      {"sqlserver://db.local:1433?database=x",
       {"sqlserver://10.0.0.1:1433?database=x", "sqlserver://[fd00::2]:1433?database=x"}},
      {"sqlserver://db.local?database=x",
       {"sqlserver://10.0.0.1?database=x", "sqlserver://[fd00::2]?database=x"}},
      {"sqlserver://sa:p@db.local:1433", {"sqlserver://sa:p@db.local:1433"}},
  };
  for (const auto& c : cases) {
    auto got = detail::ResolveConnectionString(c.in, TwoAddresses);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(MsSQLCandidates, LookupAndURLFailures) {
  auto ado = detail::ResolveConnectionString("server=nowhere\\inst;database=x", TwoAddresses);
  ASSERT_FALSE(ado);
  EXPECT_EQ(ado.error().Message(),
            "failed to resolve ip addresses for server nowhere. Error: lookup nowhere: no such host");
  auto url = detail::ResolveConnectionString("sqlserver://nowhere:1433", TwoAddresses);
  ASSERT_FALSE(url);
  EXPECT_THAT(url.error().Message(), HasSubstr("failed to resolve ip addresses for server nowhere."));
  auto bad = detail::ResolveConnectionString("sqlserver://[bad", TwoAddresses);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "failed to parse url connection string");
  // The system's resolver, for a name every machine has.
  auto local = detail::ResolveServerAddress("localhost");
  ASSERT_TRUE(local) << local.error().Message();
  EXPECT_FALSE(local->empty());
}

TEST(MsSQLCandidates, PasswordsAreMasked) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"server=h;user id=sa;password=s3cret;database=d", "server=h;user id=sa;password=*****;database=d"},
      {"Server=h; PWD = s3cret", "Server=h; PWD =*****"},
      {"server=h;database=d", "server=h;database=d"},
      {"sqlserver://sa:s3cret@h:1433?database=d", "sqlserver://sa:*****@h:1433?database=d"},
      {"sqlserver://h:1433", "sqlserver://h:1433"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::MaskPassword(c.in), c.out) << c.in;
}

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(MsSQLOpen, TwoRoundsAgainstAClosedPortEachEndWithAWarningAndAPause) {
  const std::string dsn =
      "sqlserver://sa:s3cret@127.0.0.1:" + std::to_string(ClosedPort()) + "?database=creds";
  monitoring::testing::LogRecords log;
  const auto start = std::chrono::steady_clock::now();
  auto conn = Open(kCtx, log.Logger(), dsn, true, 4, 2, "1h", 2, "300ms", false, {});
  ASSERT_FALSE(conn);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600)) << "two pauses";
  EXPECT_THAT(conn.error().Message(), HasSubstr("cannot connect to 127.0.0.1:"));

  std::vector<std::string> lines;
  for (const auto& r : log.Records()) {
    EXPECT_THAT(r.dump(), ::testing::Not(HasSubstr("s3cret")));
    lines.push_back(r["level"].get<std::string>() + " " + r["msg"].get<std::string>());
  }
  const std::string candidate = "sqlserver://sa:*****@127.0.0.1:";
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("INFO 1 mssql conn strings resolved: [" + candidate));
  EXPECT_THAT(lines[1], ::testing::StartsWith("INFO mssql connection failed for " + candidate));
  EXPECT_THAT(lines[1], HasSubstr(", err=sqlserver: cannot connect to 127.0.0.1:"));
  EXPECT_EQ(lines[2], "WARN Cannot open mssql db. Retry after 0 sec. (2 attempts left)");
  EXPECT_THAT(lines[3], ::testing::StartsWith("INFO mssql connection failed for " + candidate));
  EXPECT_EQ(lines[4], "WARN Cannot open mssql db. Retry after 0 sec. (1 attempts left)");
}

TEST(MsSQLOpen, AMalformedIntervalFailsBeforeAnyAttempt) {
  monitoring::testing::LogRecords log;
  auto conn = Open(kCtx, log.Logger(), "server=127.0.0.1;user id=sa", false, 1, 1, "", 1, "soon", false, {});
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Message(), "malformed connAttemptsInterval value 'soon'");
  EXPECT_TRUE(log.Records().empty());
}

TEST(MsSQLMigrations, EveryStatementIsABatchOfItsOwn) {
  for (const std::string set : {"dravel", "default"}) {
    const std::string folder = std::string(kMigrationsFolder) + "/" + set;
    const auto names = AssetDir(folder).value();
    for (const auto& name : names) {
      const std::string text = Asset(folder + "/" + name).value();
      auto m = platform::sql::migrate::Parse(name, text);
      ASSERT_TRUE(m) << name << ": " << m.error().Message();
      std::size_t batches = 0;
      for (std::size_t at = 0; (at = text.find("-- +migrate StatementBegin", at)) != std::string::npos; ++at)
        ++batches;
      EXPECT_EQ(m->Up.size(), batches) << set << "/" << name;
      EXPECT_GT(batches, 0u);
    }
  }
  // The keys that the widening gives their own names, whatever they were called before.
  for (const std::string file : {"dravel/5.sql", "default/4.sql"}) {
    const std::string text = Asset(std::string(kMigrationsFolder) + "/" + file).value();
    for (const char* key : {"credentials_pk", "external_ids_pk", "external_ids_fk", "hashes_and_keks_fk"}) {
      EXPECT_THAT(text, HasSubstr("ADD CONSTRAINT " + std::string(key))) << file;
    }
  }
}

}  // namespace
}  // namespace keshlin::storage::sql::mssql
