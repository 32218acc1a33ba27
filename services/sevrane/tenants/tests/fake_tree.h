// An in-process tenant tree service: a websocket server that answers "<id> <cmd> <tenant>" with
// "<id> <payload>" from the replies the test sets, with knobs for delays, silence, refusals and drops.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/http/websocket.h"

namespace sevrane::tenants::testing {

class FakeTree {
 public:
  FakeTree()
      : server_(
            platform::http::ServerConfig{.handler = [this](platform::http::ResponseWriter& w,
                                                           platform::http::Request& r) { Serve(w, r); }}) {}
  ~FakeTree() { DropConnections(); }

  std::string HostPort() const { return server_.addr; }
  std::string Address() const { return "ws://" + server_.addr + "/tenants"; }

  // The payload of "<cmd> <tenant>"; " /" when none is set.
  void SetReply(const std::string& cmd, const std::string& tenant, std::string payload) {
    std::lock_guard lock(mu_);
    replies_[cmd + " " + tenant] = std::move(payload);
  }
  // Writes a message of the test's own to every connection.
  void SendRaw(const std::string& text) {
    std::lock_guard lock(mu_);
    for (auto* ws : live_)
      (void)ws->Write(platform::Context::Background(), platform::http::MessageType::kText, text);
  }
  // Closes every connection from the server's side.
  void DropConnections() {
    std::lock_guard lock(mu_);
    for (auto* ws : live_) {
      auto [ctx, cancel] =
          platform::WithTimeout(platform::Context::Background(), std::chrono::milliseconds(300));
      (void)ws->Close(ctx, 1001, "going away");
      cancel();
    }
  }
  std::vector<std::string> Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::vector<std::string> Authorizations() const {
    std::lock_guard lock(mu_);
    return authorizations_;
  }

  std::atomic<bool> refuse{false};  // handshakes are answered 503
  std::atomic<bool> silent{false};  // requests get no reply
  std::atomic<int> delay_ms{0};     // each reply waits this long
  std::atomic<int> connections{0};

 private:
  void Serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
    if (refuse) {
      w.WriteHeader(503);
      return;
    }
    {
      std::lock_guard lock(mu_);
      authorizations_.push_back(r.header.Get("authorization"));
    }
    auto ws = platform::http::Upgrade(w, r);
    if (!ws) return;
    ++connections;
    {
      std::lock_guard lock(mu_);
      live_.push_back(ws->get());
    }
    for (;;) {
      auto msg = (*ws)->Read(platform::Context::Background());
      if (!msg) break;
      const auto first = msg->data.find(' ');
      const auto second = msg->data.find(' ', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      std::string payload = " /";
      {
        std::lock_guard lock(mu_);
        received_.push_back(msg->data);
        if (auto it = replies_.find(msg->data.substr(first + 1)); it != replies_.end()) payload = it->second;
      }
      if (silent) continue;
      if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      std::lock_guard lock(mu_);
      (void)(*ws)->Write(platform::Context::Background(), platform::http::MessageType::kText,
                         msg->data.substr(0, first) + payload);
    }
    std::lock_guard lock(mu_);
    std::erase(live_, ws->get());
  }

  mutable std::mutex mu_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> received_;
  std::vector<std::string> authorizations_;
  std::vector<platform::http::WebSocket*> live_;
  platform::http::testing::TestServer server_;
};

}  // namespace sevrane::tenants::testing
