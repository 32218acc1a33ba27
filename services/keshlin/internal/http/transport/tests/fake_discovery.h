// An in-process API-gateway discovery service: GET "/gateway/discovery" answers the services the test
// sets, POST "/gateway/discovery" records registrations; served over TCP or over a named pipe.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/http/conn.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"

namespace keshlin::transport::testing {

class FakeDiscovery {
 public:
  // pipe_name empty: a loopback TCP listener; otherwise the named pipe in a pipe folder of this process.
  explicit FakeDiscovery(const std::string& pipe_name = "") {
    platform::http::ServerConfig config{
        .handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) { Serve(w, r); }};
    if (pipe_name.empty()) {
      server_ = std::make_unique<platform::http::testing::TestServer>(std::move(config));
      address_ = "http://" + server_->addr;
      return;
    }
    dir_ = std::filesystem::temp_directory_path() / ("keshlin-pipes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("DIRLINK_PIPE_DIR", dir_.c_str(), 1);
    std::filesystem::remove(dir_ / pipe_name);
    server_ = std::make_unique<platform::http::testing::TestServer>(
        std::move(config), platform::http::ListenUnix((dir_ / pipe_name).string()).value());
    address_ = "pipe://" + pipe_name;
  }
  ~FakeDiscovery() {
    server_.reset();
    if (!dir_.empty()) {
      ::unsetenv("DIRLINK_PIPE_DIR");
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  const std::string& Address() const { return address_; }

  void SetReply(int status, std::string body) {
    std::lock_guard lock(mu_);
    get_status_ = status;
    get_body_ = std::move(body);
  }
  // The replies of the next POSTs, in order; the last one stays.
  void SetPostReplies(std::vector<std::pair<int, std::string>> replies) {
    std::lock_guard lock(mu_);
    post_replies_ = std::move(replies);
  }
  std::vector<std::string> Posts() const {
    std::lock_guard lock(mu_);
    return posts_;
  }
  std::vector<std::string> PostTargets() const {
    std::lock_guard lock(mu_);
    return post_targets_;
  }
  std::atomic<int> gets{0};

 private:
  void Serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
    int status = 404;
    std::string body;
    if (r.url.path.ends_with("/gateway/discovery") && r.method == "GET") {
      ++gets;
      std::lock_guard lock(mu_);
      status = get_status_;
      body = get_body_;
    } else if (r.url.path.ends_with("/gateway/discovery") && r.method == "POST") {
      auto sent = platform::http::ReadBody(r);
      std::lock_guard lock(mu_);
      posts_.push_back(sent.value_or(""));
      post_targets_.push_back(r.request_uri);
      if (!post_replies_.empty()) {
        status = post_replies_.front().first;
        body = post_replies_.front().second;
        if (post_replies_.size() > 1) post_replies_.erase(post_replies_.begin());
      } else {
        status = 204;
      }
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(status);
    if (!body.empty()) (void)w.Write(body);
  }

  mutable std::mutex mu_;
  int get_status_ = 200;
  std::string get_body_ = R"({"services":{}})";
  std::vector<std::pair<int, std::string>> post_replies_;
  std::vector<std::string> posts_;
  std::vector<std::string> post_targets_;
  std::filesystem::path dir_;
  std::string address_;
  std::unique_ptr<platform::http::testing::TestServer> server_;
};

}  // namespace keshlin::transport::testing
