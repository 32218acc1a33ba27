// What the identity provider's tests share: a layout per test, a clock the test moves, a storage whose
// writes can be refused, and the key manager's configuration with small keys.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "ovmera/internal/idp/detail/keys.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "ovmera/internal/units/tests/recorders.h"

namespace ovmera::idp::testing {

using units::testing::recordingLogger;

class TestClock {
 public:
  platform::Time Now() const { return std::chrono::system_clock::now() + offset_.load(); }
  void Advance(platform::Duration d) {
    offset_ = offset_.load() + std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  }
  Clock AsClock() const {
    return [this] { return Now(); };
  }

 private:
  std::atomic<std::chrono::nanoseconds> offset_{std::chrono::nanoseconds(0)};
};

class IdpTest : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    storage_ = std::make_shared<storage::FileStorage>(false);
  }

  keyManagerConfig KeyConfig() {
    keyManagerConfig cfg;
    cfg.logger = logger_;
    cfg.storage = storage_;
    cfg.rsaLen = 1024;
    cfg.generateSharedKeys = true;
    cfg.maxTokenAge = std::chrono::hours(24);
    cfg.now = clock_.AsClock();
    return cfg;
  }

  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<recordingLogger> logger_ = recordingLogger::make();
  TestClock clock_;
};

}  // namespace ovmera::idp::testing
