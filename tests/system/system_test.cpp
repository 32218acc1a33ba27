// The four service programs as one system against the Samba DC of the test run: the agent core runs
// quorvane, keshlin and tambrel as its units and carries the traffic between them; curl (as an administrator
// of the machine, with NTLM), an OpenID Connect relying party and a JOSE library (tests/npm) are the outside
// clients, sqlite3 checks the units' databases.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pki_token.h"
#include "whole.h"

namespace dirlink::system {
namespace {

TEST_F(Whole, ADirectoryRegisteredThroughTheAgentCoreAnswersSearchesAndLogins) {
  // Without a bind credential in the store the registration is refused.
  const CurlReply missing = sys.Core("POST", "/ds",
                                     {{"domain", SambaDC::kRealm},
                                      {"controller", SambaDC::kHost},
                                      {"directory_service", "samba"},
                                      {"port", SambaDC::kPort},
                                      {"credentials_id", "0b7f6a52-3c1d-4e8a-9f20-6d5c4b3a2e10"},
                                      {"use_ssl", false},
                                      {"timeout_sec", 20}});
  EXPECT_GE(missing.status, 400) << missing.body;
  EXPECT_EQ(sys.Core("GET", "/ds/current").status, 404);

  ASSERT_NO_FATAL_FAILURE(Register());
  const json current = sys.Core("GET", "/ds/current").Doc();
  EXPECT_EQ(current["directory_service"], "samba");
  EXPECT_EQ(current["domain"], SambaDC::kRealm);

  const CurlReply found = sys.Core("GET", "/search?q=alice&exact_match=true");
  ASSERT_EQ(found.status, 200) << found.body;
  ASSERT_EQ(found.Doc()["users"].size(), 1u) << found.body;
  EXPECT_EQ(found.Doc()["users"][0]["logon_name"], "alice");

  const CurlReply login = Login(kAlice, SambaDC::UserPassword("alice"));
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.Doc()["id"], found.Doc()["users"][0]["id"]);
  EXPECT_EQ(Login(kAlice, kWrongPassword).status, 422);

  // The agent core lets no one in without credentials.
  const auto anonymous = peers::Curl({sys.Location() + "/ds/current"});
  EXPECT_EQ(anonymous.status, 401);
}

// A unit killed while requests go on is started again by the supervisor; every request it answered kept its
// effect, and its database is intact.
TEST_F(Whole, AKilledUnitIsRestartedAndKeepsWhatItAnswered) {
  ASSERT_NO_FATAL_FAILURE(Register());
  for (const std::string unit : {"keshlin", "morlent"}) {
    SCOPED_TRACE(unit);
    const int before = sys.UnitPid(unit);
    ASSERT_GT(before, 0);
    std::atomic<bool> stop{false};
    std::vector<std::string> kept;  // identifiers of the credentials the store confirmed
    std::atomic<int> answered{0};
    std::thread requests([&] {
      for (int i = 0; !stop; ++i) {
        const CurlReply r = unit == "keshlin"
                                ? sys.Core("POST", "/api/keshlin/v3/credentials?tenant_id=1",
                                           {{"scope", {{"type", "generic"}, {"subtype", "password"}}},
                                            {"identity", "user-" + std::to_string(i)},
                                            {"secret", Base64("s-" + std::to_string(i))}})
                                : Login(kAlice, SambaDC::UserPassword("alice"));
        if (r.status == 201) kept.push_back(r.Doc()["id"]);
        if (r.status / 100 == 2) ++answered;
      }
    });
    ASSERT_TRUE(System::WaitFor([&] { return answered >= 5; }));
    ASSERT_EQ(::kill(before, SIGKILL), 0);
    const bool restarted = System::WaitFor([&] {
      const int now = sys.UnitPid(unit);
      return now > 0 && now != before && answered > 0;
    });
    const int answeredAtRestart = answered;
    EXPECT_TRUE(System::WaitFor([&] { return answered >= answeredAtRestart + 5; })) << sys.UnitLog(unit);
    stop = true;
    requests.join();
    ASSERT_TRUE(restarted) << sys.CoreProcess().Log();
    EXPECT_GT(answered, 10);

    for (const auto& id : kept) {
      const CurlReply r = sys.Core("GET", "/api/keshlin/v3/credentials/" + id + "?include_secret=true");
      EXPECT_EQ(r.status, 200) << id << r.body;
    }
    EXPECT_EQ(sys.Core("GET", "/ds/current").Doc().value("domain", ""), SambaDC::kRealm);
  }
  for (const auto* db : {"var/keshlin/keshlin.db", "var/morlent/quorvane.db"}) {
    const auto check = peers::RunProgram({"sqlite3", (sys.Home() / db).string(), "PRAGMA integrity_check;"});
    EXPECT_EQ(check.out, "ok\n") << db;
  }
}

// The shared key pair lies where every unit, the browser-facing tambrel too, can read it. Each unit signs in
// with a key pair of its own that the agent core gave it, kept across restarts of the unit and of the agent
// core; the shared key no longer signs for it, so it buys no access token that reads the bind secret.
TEST_F(Whole, EachUnitSignsInWithItsOwnKeyAndTheSharedKeyNoLonger) {
  const auto var = sys.Home() / "var";
  const CurlReply bind = sys.Core("POST", "/api/keshlin/v3/credentials?tenant_id=1",
                                  {{"scope", {{"type", "generic"}, {"subtype", "password"}}},
                                   {"identity", "cn=bind"},
                                   {"secret", Base64(SambaDC::kAdminPassword)}});
  ASSERT_EQ(bind.status, 201) << bind.body;
  const std::string secretPath =
      "/api/keshlin/v3/credentials/" + bind.Doc()["id"].get<std::string>() + "?include_secret=true";
  // The status of the sign-in with a "pki." token of unit signed with key, and with its access token the
  // bind credential as the agent core's routes give it.
  const auto signIn = [&](const std::string& unit, const stdfs::path& key) {
    const std::string token = fixtures::PkiToken(key.string(), unit);
    const CurlReply client =
        peers::Curl({"-X", "POST", "-H", "Authorization: Bearer " + token, sys.Location() + "/idp/clients"});
    if (client.status != 200) return std::pair{client.status, CurlReply{}};
    const json registered = client.Doc();
    EXPECT_EQ(registered.value("client_id", ""), unit);
    const CurlReply issued = peers::Curl(
        {"-X", "POST", "-u", registered.value("client_id", "") + ":" + registered.value("client_secret", ""),
         sys.Location() + "/idp/token"});
    const std::string access = issued.status == 200 ? issued.Doc().value("access_token", "") : "";
    return std::pair{client.status,
                     peers::Curl({"-H", "Authorization: Bearer " + access, sys.Location() + secretPath})};
  };
  std::map<std::string, std::string> keys;
  const auto check = [&] {
    for (const std::string unit : {"morlent", "keshlin", "tambrel"}) {
      SCOPED_TRACE(unit);
      const auto own = var / unit / "unit.prv";
      struct stat st {};
      ASSERT_EQ(::stat(own.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      if (!keys.contains(unit)) keys[unit] = ReadText(own);
      EXPECT_EQ(ReadText(own), keys[unit]);  // kept across restarts
      EXPECT_EQ(ReadText(var / "ovmera" / (unit + ".pub")), ReadText(var / unit / "unit.pub"));
      EXPECT_EQ(signIn(unit, var / "run" / "ovmera" / "shared.prv").first, 401);
      const auto [status, secret] = signIn(unit, own);
      EXPECT_EQ(status, 200);
      if (unit == "morlent") {
        EXPECT_EQ(secret.status, 200) << secret.body;
        EXPECT_EQ(secret.Doc().value("secret", ""), Base64(SambaDC::kAdminPassword)) << secret.body;
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(check());

  const int before = sys.UnitPid("morlent");
  ASSERT_EQ(::kill(before, SIGKILL), 0);
  ASSERT_TRUE(System::WaitFor([&] {
    const int now = sys.UnitPid("morlent");
    return now > 0 && now != before;
  }));
  sys.WaitForUnits();
  ASSERT_NO_FATAL_FAILURE(check());

  sys.CoreProcess().Signal(SIGTERM);
  ASSERT_EQ(sys.CoreProcess().Wait(40000), 0) << sys.CoreProcess().Log();
  sys.Start();
  ASSERT_NO_FATAL_FAILURE(check());
}

TEST_F(Whole, SIGTERMToTheAgentCoreStopsAllFourGracefully) {
  std::vector<int> pids;
  for (const char* unit : {"morlent", "keshlin", "tambrel"}) pids.push_back(sys.UnitPid(unit));
  sys.CoreProcess().Signal(SIGTERM);
  EXPECT_EQ(sys.CoreProcess().Wait(40000), 0) << sys.CoreProcess().Log();
  for (const int pid : pids) {
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << pid;
  }
  EXPECT_NE(sys.UnitLog("morlent").find("shutting down Morlent gracefully"), std::string::npos)
      << sys.UnitLogs();
  EXPECT_NE(sys.UnitLog("tambrel").find("shutting down"), std::string::npos) << sys.UnitLog("tambrel");
  EXPECT_NE(sys.CoreProcess().Log().find("server stopped"), std::string::npos);
  EXPECT_EQ(ReadText(sys.Home() / "var" / "run" / "ovmera" / "ovmera.info"),
            "location: \"\"\nipcPath: \"\"\nhttpUrl: \"\"\nhttpsUrl: \"\"\npid: 0\n");
}

}  // namespace
}  // namespace dirlink::system
