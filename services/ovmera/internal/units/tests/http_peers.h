// Peers of the request tests: a forwarder over the platform HTTP client that adds a bearer token, and a
// stub unit on loopback that answers every request with a set status and body and records what it got.
#pragma once

#include <memory>
#include <mutex>
#include <string>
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
  stubUnit()
      : server_({.handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
          auto body = platform::http::ReadBody(r);
          std::lock_guard lock(mu_);
          got_.push_back({r.method, r.url.path, body.value_or(""), r.header.Get("Authorization"),
                          r.header.Get("Content-Type")});
          w.WriteHeader(status_);
          if (!reply_.empty()) (void)w.Write(reply_);
        }}) {}

  void answer(int status, std::string body = {}) {
    std::lock_guard lock(mu_);
    status_ = status;
    reply_ = std::move(body);
  }
  std::vector<received> got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::string url(std::string_view path) const { return server_.URL(path); }

 private:
  std::mutex mu_;
  int status_ = 200;
  std::string reply_;
  std::vector<received> got_;
  platform::http::testing::TestServer server_;
};

}  // namespace ovmera::units::testing
