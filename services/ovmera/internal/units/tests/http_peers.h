// Peers of the request tests: a forwarder over the platform HTTP client that adds a bearer token, and a
// stub unit on loopback that answers every request with a set status and body and records what it got.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovmera/internal/units/requests.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/io.h"

namespace ovmera::units::testing {

class bearerForwarder final : public Forwarder {
 public:
  platform::Result<platform::http::Response> Forward(platform::http::Request& req) override {
    if (req.header.Get("Authorization").empty()) req.header.Set("Authorization", "Bearer agent-core-token");
    return client_.Do(req);
  }

 private:
  platform::http::Client client_{platform::http::NewTransport()};
};

struct received {
  std::string method;
  std::string path;
  std::string body;
  std::string authorization;
  std::string contentType;
};

class stubUnit {
 public:
  // The server may finish a delayed answer after the stub is gone: what it touches is shared.
  stubUnit()
      : state_(std::make_shared<state>()),
        server_({.handler = [s = state_](platform::http::ResponseWriter& w, platform::http::Request& r) {
          auto body = platform::http::ReadBody(r);
          std::unique_lock lock(s->mu);
          s->got.push_back({r.method, r.url.path, body.value_or(""), r.header.Get("Authorization"),
                            r.header.Get("Content-Type")});
          const int status = s->status;
          const std::string reply = s->reply;
          const auto delay = s->delay;
          lock.unlock();
          if (delay > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(delay);
          w.WriteHeader(status);
          if (!reply.empty()) (void)w.Write(reply);
        }}) {}

  void answer(int status, std::string body = {}) {
    std::lock_guard lock(state_->mu);
    state_->status = status;
    state_->reply = std::move(body);
  }
  void delay(std::chrono::milliseconds d) {
    std::lock_guard lock(state_->mu);
    state_->delay = d;
  }
  std::vector<received> got() {
    std::lock_guard lock(state_->mu);
    return state_->got;
  }
  std::string url(std::string_view path) const { return server_.URL(path); }

 private:
  struct state {
    std::mutex mu;
    int status = 200;
    std::string reply;
    std::chrono::milliseconds delay{0};
    std::vector<received> got;
  };
  std::shared_ptr<state> state_;
  platform::http::testing::TestServer server_;
};

}  // namespace ovmera::units::testing
