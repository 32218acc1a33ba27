/*
 * Runs the readiness checker against stub tenants providers and encryptors and compares its answer
 * with the recorded gauges and log lines. The stubs return fixed states, so a case is set up
 * entirely by the objects handed to NewChecker, and the recording factory and log records show
 * what the checker did with them. Further tests cover the gauge options, the status document, and
 * the polling loop, which runs on its own thread against a checker that counts calls.
 */
#include "keshlin/internal/logic/health/health.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/monitoring/tests/recording_factory.h"

namespace keshlin::logic::health {
namespace {

using monitoring::testing::LogRecords;
using monitoring::testing::RecordingFactory;

// Answers the health question with the status given at construction. Both cipher operations fail,
// so a checker that tried to encrypt or decrypt as a probe would see an error even in the ready
// cases.
class StubEncryptor final : public encryption::Encryptor {
 public:
  explicit StubEncryptor(encryption::HealthStatus status) : status_(std::move(status)) {}
  platform::Result<encryption::DecryptResult> Decrypt(const platform::Context&,
                                                      const monitoring::TracingContext*,
                                                      const encryption::DecryptRequest&) override {
    return platform::Failf("not used");
  }
  platform::Result<encryption::EncryptResult> Encrypt(const platform::Context&,
                                                      const monitoring::TracingContext*,
                                                      const encryption::EncryptRequest&) override {
    return platform::Failf("not used");
  }
  encryption::HealthStatus GetHealthStatus() override { return status_; }
  // The status test expects this same text as EncryptionType.
  std::string Type() const override { return "vault"; }

 private:
  encryption::HealthStatus status_;
};

// Holds a fixed readiness flag, and every lookup fails, so readiness has to come from IsReady and
// not from a trial query.
class StubTenants final : public sevrane::tenants::Descriptor {
 public:
  explicit StubTenants(bool ready) : ready(ready) {}
  platform::Result<sevrane::tenants::Description> Self(std::string_view) override {
    return platform::Failf("-");
  }
  platform::Result<std::vector<sevrane::tenants::Description>> Parents(std::string_view) override {
    return platform::Failf("-");
  }
  platform::Result<std::vector<sevrane::tenants::Description>> Children(std::string_view) override {
    return platform::Failf("-");
  }
  platform::Result<std::vector<sevrane::tenants::Description>> DirectChildren(std::string_view) override {
    return platform::Failf("-");
  }
  bool IsReady() const override { return ready; }
  std::atomic<bool> ready;
};

// Keeps the order in which the lines were logged, so the comparison in the case table also fixes
// the order of the two checks.
std::vector<std::string> ErrorMessages(const LogRecords& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.Records()) {
    if (r["level"] == "ERROR") out.push_back(r["msg"]);
  }
  return out;
}

// kAbsent means a null pointer is passed to NewChecker, which differs from a provider that is
// present and failing.
enum class Side { kAbsent, kReady, kFailing };

// An absent side counts as up: its gauge is expected to read 1 and it does not hold back
// readiness. The last case has both sides failing and expects two log lines, which shows that a
// failing tenants provider does not cut the encryptor check short.
TEST(HealthCheckerTest, ReadinessGaugesAndLogLinesFollowTenantsProviderAndEncryptor) {
  struct Case {
    Side tenants, encryptor;
    bool ready;
    double tenantsUp, encryptorUp;
    std::vector<std::string> errors;
  } cases[] = {
      {Side::kAbsent, Side::kReady, true, 1, 1, {}},
      {Side::kReady, Side::kAbsent, true, 1, 1, {}},
      {Side::kFailing, Side::kReady, false, 0, 1, {"TenantsProvider is not ready"}},
      {Side::kReady, Side::kFailing, false, 1, 0, {"Ecryptor is not ready: 503 (Vault is sealed)"}},
      {Side::kFailing,
       Side::kFailing,
       false,
       0,
       0,
       {"TenantsProvider is not ready", "Ecryptor is not ready: 503 (Vault is sealed)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tenants " << int(c.tenants) << " encryptor " << int(c.encryptor));
    std::shared_ptr<sevrane::tenants::Descriptor> tenants;
    if (c.tenants != Side::kAbsent) tenants = std::make_shared<StubTenants>(c.tenants == Side::kReady);
    std::shared_ptr<encryption::Encryptor> encryptor;
    if (c.encryptor == Side::kReady)
      encryptor = std::make_shared<StubEncryptor>(encryption::HealthStatus{200, {}});
    if (c.encryptor == Side::kFailing) {
      encryptor = std::make_shared<StubEncryptor>(
          encryption::HealthStatus{503, platform::Error::New("Vault is sealed")});
    }
    // Declared before the checker, so it is destroyed after it.
    LogRecords logs;
    auto metrics = std::make_shared<RecordingFactory>();
    // The storage is null in every case, so a checker that touched it would fail here.
    auto checker =
        NewChecker(nullptr, encryptor, tenants, false, logs.Logger(), "credentials_store", "node-1", metrics);

    EXPECT_EQ(checker->IsReady(), c.ready);
    EXPECT_EQ(metrics->gauges.at("tenants_provider_up")->value, c.tenantsUp);
    EXPECT_EQ(metrics->gauges.at("encryptor_up")->value, c.encryptorUp);
    EXPECT_EQ(ErrorMessages(logs), c.errors);
  }
}

TEST(HealthCheckerTest, GaugesCarryServiceAndNodeAndAreNotMadeWithoutMetrics) {
  auto metrics = std::make_shared<RecordingFactory>();
  NewChecker(nullptr, nullptr, nullptr, false, nullptr, "credentials_store", "node-1", metrics);
  // The gauges are made during construction: the checker itself is dropped at once and IsReady was
  // not called.
  ASSERT_EQ(metrics->gaugeOptions.size(), 2u);
  for (const auto& opts : metrics->gaugeOptions) {
    EXPECT_EQ(opts.ConstLabels, (std::map<std::string, std::string>{{"node_id", "node-1"},
                                                                    {"service_name", "credentials_store"}}));
    EXPECT_TRUE(opts.Labels.empty());
  }
  EXPECT_EQ(metrics->gaugeOptions[0].Help, "Readiness status of tenants provider.");
  EXPECT_EQ(metrics->gaugeOptions[1].Help, "Readiness status of encryptor.");

  auto tenants = std::make_shared<StubTenants>(false);
  // With neither metrics nor logger, a failing provider must still give a plain false.
  EXPECT_FALSE(NewChecker(nullptr, nullptr, tenants, false, nullptr, "s", "n", nullptr)->IsReady());
}

TEST(HealthCheckerTest, StatusTellsAuthorizationTenantsProviderAndEncryptionType) {
  auto encryptor = std::make_shared<StubEncryptor>(encryption::HealthStatus{200, {}});
  const auto open = NewChecker(nullptr, encryptor, nullptr, true, nullptr, "s", "n", nullptr)->Status();
  EXPECT_FALSE(open.Authorization);
  EXPECT_FALSE(open.TenantsProvider);
  EXPECT_EQ(open.EncryptionType, "vault");

  const auto guarded =
      NewChecker(nullptr, encryptor, std::make_shared<StubTenants>(true), false, nullptr, "s", "n", nullptr)
          ->Status();
  EXPECT_TRUE(guarded.Authorization);
  EXPECT_TRUE(guarded.TenantsProvider);
}

// Counts calls atomically, because the loop thread increments while the test thread owns the
// object.
class CountingChecker final : public HealthChecker {
 public:
  bool IsReady() override {
    ++calls;
    return true;
  }
  dto::LogicConfig Status() override { return {}; }
  std::atomic<int> calls{0};
};

TEST(ReadinessMetricsTest, ChecksAtOnceNeverFasterThanOncePerSecondAndEndsOnStop) {
  CountingChecker checker;
  auto [stop, cancel] = platform::WithCancel(platform::Context::Background());
  // A zero period is raised to one second, so the first check comes at 0 ms and the next would be
  // due after 1000 ms. The stop context is copied into the closure by its own capture.
  std::thread loop([&, stop = stop] { RunReadinessMetrics(stop, checker, platform::Duration::zero()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Must come before join: the loop returns when stop is done, so joining first would block
  // forever.
  cancel();
  loop.join();
  // Stopping at about 300 ms leaves exactly one check; a loop that took the zero period literally
  // would have made many.
  EXPECT_EQ(checker.calls, 1);
}

}  // namespace
}  // namespace keshlin::logic::health
