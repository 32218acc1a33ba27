// Test doubles that record what they are given: a logger keeping its lines ("INFO healthcheck OK"); and a
// bounded wait for a condition.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovmera/internal/log/logtest/recording.h"

namespace ovmera::units::testing {

using log::logtest::recordingLogger;

// Polls cond until it holds or the limit passes; answers whether it held.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace ovmera::units::testing
