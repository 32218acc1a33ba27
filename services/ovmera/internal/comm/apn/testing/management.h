// A fake management server on loopback for the gateway's reports: records every request (method, path,
// JSON body, Authorization) and answers from a script: a status and body, or nothing (the connection is
// closed unanswered). HEAD "/.ping" answers 204 and is not recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/apn/apn_notifier.h"
#include "platform/http/client.h"
#include "platform/http/tests/test_server.h"

namespace ovmera::comm::apn::testing {

class fakeManagement {
 public:
  struct answer {
    int status = 200;
    std::string body;
    bool none = false;  // close the connection without a reply
  };
  using script = std::function<answer(const std::string& path, const nlohmann::json& body)>;
  struct call {
    std::string method;
    std::string path;
    nlohmann::json body;
    std::string authorization;
  };

  // Until a script is set: 200 with {"items":[]} for the connections, 204 for the gateway.
  fakeManagement()
      : srv_(std::make_unique<platform::http::testing::TestServer>(
            platform::http::ServerConfig{.handler = [this](platform::http::ResponseWriter& w,
                                                           platform::http::Request& r) { serve(w, r); }})) {}

  void setScript(script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
  }
  std::string URL() const { return srv_->URL(""); }

  std::vector<call> calls(std::string_view path) const {
    std::lock_guard lock(mu_);
    std::vector<call> out;
    for (const auto& c : calls_) {
      if (c.path == path) out.push_back(c);
    }
    return out;
  }
  // The calls to path once there are at least n, waiting up to timeout.
  std::vector<call> waitFor(std::string_view path, std::size_t n,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return count(path) >= n; });
    lock.unlock();
    return calls(path);
  }

  // The agent core's way out in place of the routing proxy: a relative request sent to this server.
  ForwardFunc Forwarder() {
    auto client = std::make_shared<platform::http::Client>(platform::http::NewTransport({}));
    return [client, addr = srv_->addr](platform::http::Request& r) {
      r.url.scheme = "http";
      const auto colon = addr.rfind(':');
      r.url.host = addr.substr(0, colon);
      r.url.port = addr.substr(colon + 1);
      return client->Do(r);
    };
  }

 private:
  std::size_t count(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& c : calls_) n += c.path == path ? 1 : 0;
    return n;
  }
  void serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
    if (r.url.path == "/.ping") {
      w.WriteHeader(204);
      return;
    }
    const std::string body = platform::http::ReadBody(r).value_or("");
    call c{r.method, r.url.path, nlohmann::json::parse(body, nullptr, false), r.header.Get("Authorization")};
    answer a;
    {
      std::lock_guard lock(mu_);
      if (script_) {
        a = script_(c.path, c.body);
      } else if (c.path == kGatewaysPath) {
        a.status = 204;
      } else {
        a.body = R"({"items":[]})";
      }
      calls_.push_back(std::move(c));
    }
    cv_.notify_all();
    if (a.none) {
      if (auto conn = w.Hijack(); conn) (void)(*conn)->Close();
      return;
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(a.status);
    if (!a.body.empty()) (void)w.Write(a.body);
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  script script_;
  std::vector<call> calls_;
  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

}  // namespace ovmera::comm::apn::testing
