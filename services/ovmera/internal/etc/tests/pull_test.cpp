#include <cstdio>
#include <fstream>

#include "ovmera/internal/etc/tests/fixture.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera::etc {
namespace {

using namespace etctest;

const std::string kNoData = "GET /api/agent_manager/v2/unit_configurations?no_data=true&agent_id=";

// The digest as the tool prints it (sha1sum, sha256sum).
std::string Sum(const std::string& tool, const std::string& content) {
  const std::string file = stdfs::temp_directory_path() / ("pull-sum-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << content;
  std::string out(200, '\0');
  FILE* p = popen((tool + " " + file).c_str(), "r");
  out.resize(std::fread(out.data(), 1, out.size(), p));
  pclose(p);
  stdfs::remove(file);
  return out.substr(0, out.find(' '));
}

json Item(const std::string& unit, const std::string& name, const std::string& id, const std::string& alg,
          const std::string& sum, const std::string& data = "") {
  json item = {{"unit", unit},
               {"name", name},
               {"id", id},
               {"tenant_id", "t-1"},
               {"checksum", {{"value", sum}, {"algorithm", alg}}}};
  if (!data.empty()) item["payload"] = {{"data", sevrane::cryptox::Base64Encode(data)}};
  return item;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Home under the program files folder, so the data folder (where units read their settings) lies apart.
class PullTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    ::setenv("DIRLINK_FOLDER_ROOT", home_.c_str(), 1);
    ASSERT_TRUE(fs::SetHome((home_ / "opt" / "Quenlor" / "Agent").string()));
    ASSERT_NE(fs::HomeDir(), fs::DataDir());
    ASSERT_TRUE(EnsureID(*files_));
    Make({.pullLoopDisabled = true});
    ASSERT_TRUE(
        manager_->EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
    listing_ = kNoData + File().ID + "&unit=alpha";
  }
  void Serve(const std::vector<json>& listing, const std::string& fetch, const std::vector<json>& items) {
    fake_.Answer(listing_, 200, json{{"items", json(listing)}}.dump());
    if (!fetch.empty())
      fake_.Answer("GET /api/agent_manager/v2/unit_configurations?no_data=false" + fetch, 200,
                   json{{"items", json(items)}}.dump());
  }
  void TearDown() override {
    ManagerTest::TearDown();
    ::unsetenv("DIRLINK_FOLDER_ROOT");
  }
  std::string Path(const std::string& name) { return (stdfs::path(fs::UnitCfgDir("alpha")) / name).string(); }
  std::string listing_;
};

TEST_F(PullTest, DownloadsWhatDiffers) {
  const std::string fresh = "key: 1\n";
  stdfs::create_directories(fs::UnitCfgDir("alpha"));
  std::ofstream(Path("same.yml"), std::ios::binary) << fresh;
  std::ofstream(Path("upper.yml"), std::ios::binary) << fresh;
  Serve({Item("alpha", "same.yml", "c1", "SHA256", Sum("sha256sum", fresh)),
         Item("alpha", "sub\\a.yml", "c2", "sha1", Sum("sha1sum", "old")),  // missing locally
         Item("alpha", "upper.yml", "c3", "SHA1",
              [&] {
                auto s = Sum("sha1sum", fresh);
                for (auto& ch : s) ch = static_cast<char>(std::toupper(ch));
                return s;
              }()),
         Item("beta", "other.yml", "c4", "SHA1", "x")},
        "&id=c2&id=c3",
        {Item("alpha", "sub\\a.yml", "c2", "SHA1", "", "new a"),
         Item("alpha", "upper.yml", "c3", "SHA1", "", "new u"),
         Item("beta", "other.yml", "c4", "SHA1", "", "not ours")});
  ASSERT_TRUE(manager_->Pull(Context::Background(), false));
  EXPECT_EQ(Read(Path("sub/a.yml")), "new a");
  EXPECT_EQ(Read(Path("upper.yml")), "new u");
  EXPECT_FALSE(stdfs::exists(fs::UnitCfgDir("beta")));
  EXPECT_FALSE(stdfs::exists(home_ / "opt" / "Quenlor" / "Agent" / "etc"));
  ASSERT_EQ(units_->notified["alpha"].size(), 1u);  // two files, one notification
  ASSERT_EQ(units_->notified["alpha"][0].size(), 2u);
  EXPECT_EQ(units_->notified["alpha"][0][0].name, "sub\\a.yml");
  EXPECT_EQ(units_->notified["alpha"][0][0].data->Data, "new a");

  // Up to date: only the listing is asked. No algorithm means SHA-1.
  Serve({Item("alpha", "same.yml", "c1", "sha256", Sum("sha256sum", fresh)),
         Item("alpha", "upper.yml", "c3", "", Sum("sha1sum", "new u"))},
        "", {});
  const auto before = fake_.Requests().size();
  ASSERT_TRUE(manager_->Pull(Context::Background(), false));
  EXPECT_EQ(fake_.Requests().size(), before + 1);
  EXPECT_TRUE(logger_->has("update unit settings: configurations are up to date"));

  // Force downloads without comparing.
  Serve({Item("alpha", "same.yml", "c1", "sha256", Sum("sha256sum", fresh))}, "", {});
  fake_.Answer(
      "GET /api/agent_manager/v2/unit_configurations?no_data=false&id=c1", 200,
      json{{"items", json::array({Item("alpha", "same.yml", "c1", "SHA256", "", "forced")})}}.dump());
  ASSERT_TRUE(manager_->Pull(Context::Background(), true));
  EXPECT_EQ(Read(Path("same.yml")), "forced");
}

TEST_F(PullTest, NamesStayInTheUnitsFolder) {
  struct Case {
    std::string name, path;
  };
  const Case cases[] = {{"../../x.yml", "x.yml"}, {"a/../../b/c.yml", "b/c.yml"}, {"\\..\\d.yml", "d.yml"}};
  for (const auto& c : cases) {
    auto got = unitConfigurationPath("alpha", c.name);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, Path(c.path)) << c.name;
  }
  EXPECT_FALSE(unitConfigurationPath("alpha", "../.."));
  EXPECT_FALSE(unitConfigurationPath("alpha", ""));
  EXPECT_FALSE(unitConfigurationPath("alpha", std::string("a\0b", 3)));
}

TEST_F(PullTest, FailuresAndNothingToDo) {
  units_->notifyResult = platform::Failf("unit is busy");
  Serve({Item("alpha", "n.yml", "c1", "MD5", "x")}, "&id=c1", {Item("alpha", "n.yml", "c1", "MD5", "", "n")});
  auto busy = manager_->Pull(Context::Background(), false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().Message(), "update unit settings: unit notification: unit is busy");
  EXPECT_EQ(Read(Path("n.yml")), "n");  // written before the failure

  fake_.Answer(listing_, 502, "bad gateway");
  auto down = manager_->Pull(Context::Background(), false);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().Message().starts_with("update unit settings: fetching unit configurations: GET "))
      << down.error().Message();

  units_->local = {Local("ext", true)};
  const auto before = fake_.Requests().size();
  ASSERT_TRUE(manager_->Pull(Context::Background(), false));
  EXPECT_EQ(fake_.Requests().size(), before);
}

TEST_F(ManagerTest, PullLoopRoundsOnWakeUps) {
  auto& m = Make();
  const std::string listing = kNoData;
  fake_.Answer(
      "GET /api/agent_manager/v2/unit_configurations?no_data=true&agent_id=" + File().ID + "&unit=alpha", 200,
      R"({"items":[]})");
  ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
  auto rounds = [&] { return Count("GET", "/api/agent_manager/v2/unit_configurations"); };
  for (int i = 0; i < 200 && rounds() < 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rounds(), 1);  // the wake-up of the registration
  m.PullAsync(Context::Background());
  m.PullAsync(Context::Background());
  for (int i = 0; i < 200 && rounds() < 2; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(rounds(), 3);
  EXPECT_GE(rounds(), 2);
}

}  // namespace
}  // namespace ovmera::etc
