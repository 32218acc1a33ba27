// A fake cloud account server for tests: it answers the directory-service sync requests that the agent core
// carries to the cloud, records every batch and finalize request, and turns its answers with the knobs below.
//
//   zarn::zarntest::AgentCore core;
//   accsrvtest::AccountServer cloud;
//   cloud.Attach(core);
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/server.h"
#include "zarn/zarntest/agent_core.h"

namespace quorvane::unit::accsrv::accsrvtest {

struct Batch {
  std::string process;  // the identifier in the path
  std::size_t size = 0;  // objects in the array
  std::string body;      // the request body; empty unless keep_bodies
};

struct Finalize {
  std::string process;
  std::string query;  // as sent
};

class AccountServer {
 public:
  // Serves the core's requests to the cloud from now on.
  void Attach(zarn::zarntest::AgentCore& core);
  void ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r);

  std::vector<Batch> Batches() const;
  std::vector<Finalize> Finalizes() const;
  std::size_t Objects() const;  // in every batch answered 200
  int MaxInFlight() const { return max_in_flight_; }

  // Knobs (take effect at the next request).
  std::atomic<int> fail_batch{0};         // this batch (counted from 1) is answered fail_status ...
  std::atomic<int> fail_status{404};
  std::atomic<bool> fail_after{false};    // ... and, when set, every later one too
  std::atomic<int> finalize_status{200};
  std::atomic<int> delay_ms{0};           // each batch waits this long before its answer
  std::atomic<bool> keep_bodies{true};

 private:
  mutable std::mutex mu_;
  std::vector<Batch> batches_;
  std::vector<Finalize> finalizes_;
  std::size_t objects_ = 0;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
};

}  // namespace quorvane::unit::accsrv::accsrvtest
