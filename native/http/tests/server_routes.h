// The scripted routes of the server tests, shared by the in-process tests and the test server program that
// outside clients reach.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "http/include/http/handlers.h"

namespace http_test {

// What the routes saw, for the in-process tests to read.
struct RouteProbe {
  std::atomic<int> second_completion_refused{0};
  std::atomic<int> extra_write_refused{0};
  std::atomic<int> slow_cancelled{0};
  std::atomic<int> slow_running{0};
  std::atomic<int> finish_after_gone{0};
};

class TestRoutes final : public Http::HandlerSet {
 public:
  TestRoutes();
  ~TestRoutes() override;
  void Accept(Http::HandlerVisitor& visitor) override;
  RouteProbe& Probe() { return probe_; }
  int Accepted() const { return accepted_; }

 private:
  RouteProbe probe_;
  std::vector<std::unique_ptr<Http::RequestHandler>> handlers_;
  struct Registration;
  std::vector<Registration> routes_;
  int accepted_ = 0;
};

}  // namespace http_test
