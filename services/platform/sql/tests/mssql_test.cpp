// SQL Server has no server here: its connection strings and its connection failure.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/format.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/drivers/mssql.h"
#include "platform/sql/sql.h"

namespace platform::sql::drivers {
namespace {

TEST(MsSQLDSN, BothFormsGiveTheSameSettings) {
  struct Case {
    std::string dsn, host, instance;
    int port;
    std::string user, password, database, server;
  } cases[] = {
      {"sqlserver://sa:p%40ss%3Aw@db.local:1444?database=creds&connection+timeout=3", "db.local", "", 1444, "sa",
       "p@ss:w", "creds", "db.local:1444"},
      {"sqlserver://sa@h/SQLEXPRESS?database=x", "h", "SQLEXPRESS", 0, "sa", "", "x", "h\\SQLEXPRESS"},
      {"sqlserver://[::1]:1433", "::1", "", 1433, "", "", "", "[::1]:1433"},
      {"server=tcp:myhost,1433;user id=sa;password={a;b}}c};database=db1", "myhost", "", 1433, "sa", "a;b}c", "db1",
       "myhost:1433"},
      {"odbc:Server=h\\inst;Initial Catalog=c;UID=u;PWD=\"x\"\"y\"", "h", "inst", 0, "u", "x\"y", "c", "h\\inst"},
      {"Data Source=(local);Database=d", "localhost", "", 0, "", "", "d", "localhost:1433"},
  };
  for (const auto& c : cases) {
    auto r = ParseMsSQLDSN(c.dsn);
    ASSERT_TRUE(r) << c.dsn << ": " << r.error().Message();
    EXPECT_EQ(r->host, c.host) << c.dsn;
    EXPECT_EQ(r->instance, c.instance) << c.dsn;
    EXPECT_EQ(r->port, c.port) << c.dsn;
    EXPECT_EQ(r->user, c.user) << c.dsn;
    EXPECT_EQ(r->password, c.password) << c.dsn;
    EXPECT_EQ(r->database, c.database) << c.dsn;
    EXPECT_EQ(r->ServerName(), c.server) << c.dsn;
  }
  EXPECT_EQ(ParseMsSQLDSN("sqlserver://h?connection+timeout=3")->connect_timeout_seconds, 3);
  for (const char* bad : {"server=h,notaport", "sqlserver://u:%zz@h", "password={open", "server=h;junk"}) {
    EXPECT_FALSE(ParseMsSQLDSN(bad)) << bad;
  }
}

TEST(MsSQLDialect, ArgumentsBecomeDeclaredParameters) {
  const driver::NamedValue args[] = {{"", 1, std::int64_t{7}},   {"", 2, std::string("x")}, {"name", 3, true},
                                     {"", 4, 1.5},               {"", 5, nullptr},          {"", 6, Bytes{1}},
                                     {"", 7, Time{}}};
  EXPECT_EQ(MsSQLParamDeclarations(args),
            "@p1 bigint, @p2 nvarchar(max), @name bit, @p4 float, @p5 nvarchar(1), @p6 varbinary(max), "
            "@p7 datetimeoffset");
}

TEST(MsSQLDialect, QuestionMarksBecomeNumberedParameters) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = @p1 AND b = @p2"},
      {"SELECT '?', [x?], \"y?\" FROM t WHERE a = ? -- ?\nAND b = ? /* ? */", "SELECT '?', [x?], \"y?\" FROM t WHERE a = @p1 -- ?\nAND b = @p2 /* ? */"},
      {"SELECT 'it''s ?' WHERE a = ?", "SELECT 'it''s ?' WHERE a = @p1"},
      {"SELECT @p1, @name", "SELECT @p1, @name"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MsSQLNumberPlaceholders(in), out) << in;
}

TEST(MsSQLConnect, ClosedPortFailsWithoutTheCredentials) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  auto db = Open("sqlserver", "sqlserver://sa:s3cret@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                                  "?database=x&connection+timeout=5");
  ASSERT_TRUE(db);
  auto r = db->PingContext(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("sqlserver: cannot connect to 127.0.0.1:"), std::string::npos)
      << r.error().Message();
  EXPECT_EQ(r.error().Message().find("s3cret"), std::string::npos);
  EXPECT_EQ(As<MsSQLError>(r.error()), nullptr);
}

TEST(MsSQLError, CarriesTheErrorNumber) {
  Error e = Errorf("insert: %w", Error::Make<MsSQLError>(2627, 1, 14, "Violation of PRIMARY KEY constraint"));
  const auto* m = As<driver::DatabaseError>(e);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Code(), "2627");
}

}  // namespace
}  // namespace platform::sql::drivers
