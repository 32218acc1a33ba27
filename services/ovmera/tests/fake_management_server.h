// The tests' management server and its identity provider, in-process on loopback.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"

namespace ovmera::reg::regtest {

// The management server and its identity provider: answers by "METHOD target", records every request.
class FakeServer {
 public:
  struct Seen {
    std::string method, target, authorization, origin, contentType, body;
  };

  FakeServer() : FakeServer(platform::http::ListenTCP("127.0.0.1:0").value()) {}
  // On a listener of the caller's (a TLS one, for instance).
  explicit FakeServer(std::unique_ptr<platform::http::Listener> listener)
      : server_(platform::http::ServerConfig{.handler = [this](platform::http::ResponseWriter& w,
                                                               platform::http::Request& r) { serve(w, r); }},
                std::move(listener)) {}

  void Answer(const std::string& key, int status, std::string body) {
    std::lock_guard lock(mu_);
    answers_[key] = {status, std::move(body)};
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::string URL() const { return server_.URL(""); }

 private:
  void serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
    auto body = platform::http::ReadBody(r);
    const std::string target = r.url.RequestURI();
    std::pair<int, std::string> answer{404, R"({"error":"not_found"})"};
    {
      std::lock_guard lock(mu_);
      seen_.push_back({r.method, target, r.header.Get("Authorization"), r.header.Get("Origin"),
                       r.header.Get("Content-Type"), body ? *body : ""});
      if (auto it = answers_.find(r.method + " " + target); it != answers_.end()) answer = it->second;
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(answer.first);
    (void)w.Write(answer.second);
  }

  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<Seen> seen_;
  platform::http::testing::TestServer server_;
};

}  // namespace ovmera::reg::regtest
