// The registration manager's test fixture: a fake management server, fake units and notifier, and a home
// folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "ovmera/internal/etc/manager.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/logtest/recording.h"
#include "ovmera/tests/fake_management_server.h"
#include "platform/http/client.h"
#include "platform/record.h"

namespace ovmera::etc::etctest {

namespace stdfs = std::filesystem;
namespace http = platform::http;
using nlohmann::json;
using platform::Context;
using namespace std::chrono_literals;

class FakeUnits final : public Units {
 public:
  std::vector<units::UnitMetadata> metadata;
  std::vector<units::Unit> local;
  std::function<void()> onMetadata;  // runs inside GetRegistrationMetadata
  platform::Result<void> notifyResult;

  Result<std::vector<units::UnitMetadata>> GetRegistrationMetadata(const Context&, bool) override {
    if (onMetadata) onMetadata();
    return metadata;
  }
  std::vector<units::Unit> GetUnits(const Context&) override { return local; }
  Result<std::vector<units::UnitMetadata>> GetUnregistrationMetadata(const Context&, bool) override {
    return std::vector<units::UnitMetadata>{};
  }
  Result<void> NotifyOnUpdate(const Context&, const std::string& name,
                              const std::vector<UnitConfiguration>& configurations) override {
    std::lock_guard lock(mu);
    notified[name].push_back(configurations);
    return notifyResult;
  }
  Result<void> SendRegistrationMetadata(const Context&, const json&, bool) override {
    ++sentRegistration;
    return {};
  }
  Result<void> SendUnregistrationMetadata(const Context&, const json&, bool) override {
    ++sentUnregistration;
    return {};
  }
  Result<void> SetExternalUnits(const Context&, const std::vector<Unit>& units) override {
    std::lock_guard lock(mu);
    external = units;
    return {};
  }

  std::mutex mu;
  std::vector<Unit> external;
  std::map<std::string, std::vector<std::vector<UnitConfiguration>>> notified;
  std::atomic<int> sentRegistration{0}, sentUnregistration{0};
};

class FakeNotifier final : public Notifier {
 public:
  bool fail = false;
  std::atomic<int> registered{0}, unregistered{0};
  Result<void> Registered(const Context&, const reg::Data&, bool, DeleteRegistrationFunc) override {
    if (fail) return platform::Failf("notifier is down");
    ++registered;
    return {};
  }
  Result<void> Unregistered(const Context&) override {
    ++unregistered;
    return {};
  }
};

// Sends relative requests to the fake server, as the routing proxy sends them to the management server.
class TestForwarder final : public comm::Forwarder {
 public:
  explicit TestForwarder(std::string base) : base_(std::move(base)) {}
  Result<http::Response> Forward(http::Request& req) override {
    auto out = PLATFORM_TRY(http::NewRequest(req.ctx, req.method, base_ + req.url.RequestURI()));
    out.header.Set("Authorization", "Bearer upstream");
    return client_.Do(out);
  }

 private:
  std::string base_;
  http::Client client_{http::NewTransport()};
};

inline units::Unit Local(const std::string& name, bool external = false) {
  units::Unit u;
  u.Name = name;
  u.External = external;
  return u;
}

const std::string kRegistered = R"({"oauth":{"client_id":"client-9","client_secret":"secret-9"},)"
                                R"("registration_id":"r-1","tenant":{"id":"t-1","name":"Tenant"},)"
                                R"("services":[{"name":"svc","api":["/svc"]}]})";
constexpr std::string_view kRegs = "/api/agent_manager/v2/agent_registrations";

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = stdfs::temp_directory_path() / ("etc-manager-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(home_);
    stdfs::create_directories(home_);
    fs::Init();
    ASSERT_TRUE(fs::SetHome(home_.string()));
    files_ = std::make_shared<storage::FileStorage>(false);
    ASSERT_TRUE(EnsureID(*files_));
    fake_.Answer("POST /idp/token", 200, R"({"token_type":"Bearer","access_token":"T1"})");
    fake_.Answer("POST " + std::string(kRegs), 200, kRegistered);
    fake_.Answer("PUT " + std::string(kRegs) + "/r-1", 204, "");
    // The external unit's metadata is never sent.
    units_->metadata = {{Local("alpha"), json{{"meta", {{"alpha", 1}}}}},
                        {Local("ext", true), json{{"meta", {{"ext", 1}}}}}};
    units_->local = {Local("alpha"), Local("ext", true)};
  }
  void TearDown() override {
    manager_.reset();
    stdfs::remove_all(home_);
  }
  Manager& Make(ManagerOptions options = {}) {
    options.transport = http::NewTransport();
    options.registrationUpdateDelay = 20ms;
    manager_ = std::make_unique<Manager>(units_, logger_, files_, std::move(options));
    manager_->Wire(nullptr, notifier_, std::make_shared<TestForwarder>(fake_.URL()));
    EXPECT_TRUE(manager_->ReloadRegistration());
    return *manager_;
  }
  RegistrationRequest Request() {
    RegistrationRequest r;
    r.server = fake_.URL();
    return r;
  }
  // reg.yml as it is on disk; an outside YAML reader (PyYAML) must read the same values from it.
  reg::Data File() {
    reg::Data data;
    EXPECT_TRUE(files_->Load(fs::DataFile("reg.yml"), data));
    EXPECT_EQ(ReadElsewhere(fs::DataFile("reg.yml")), json::parse(platform::ToJsonText(data)));
    return data;
  }
  static json ReadElsewhere(const std::string& path) {
    const std::string command =
        "python3 -c 'import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))' '" + path +
        "'";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n = 0; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = p != nullptr ? pclose(p) : -1;
    EXPECT_EQ(status, 0) << command;
    auto parsed = json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
  }
  int Count(const std::string& method, std::string_view prefix) {
    int n = 0;
    for (const auto& seen : fake_.Requests()) n += seen.method == method && seen.target.starts_with(prefix);
    return n;
  }

  stdfs::path home_;
  reg::regtest::FakeServer fake_;
  std::shared_ptr<storage::FileStorage> files_;
  std::shared_ptr<FakeUnits> units_ = std::make_shared<FakeUnits>();
  std::shared_ptr<FakeNotifier> notifier_ = std::make_shared<FakeNotifier>();
  std::shared_ptr<log::logtest::recordingLogger> logger_ = log::logtest::recordingLogger::make();
  std::unique_ptr<Manager> manager_;
};

}  // namespace ovmera::etc::etctest
