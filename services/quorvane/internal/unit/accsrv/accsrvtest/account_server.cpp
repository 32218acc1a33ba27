#include "quorvane/internal/unit/accsrv/accsrvtest/account_server.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/io.h"

namespace quorvane::unit::accsrv::accsrvtest {

namespace {
constexpr std::string_view kSync = "/bc/api/account_server/v2/directory-service/sync/";
}  // namespace

void AccountServer::Attach(zarn::zarntest::AgentCore& core) {
  core.ServeCloud([this](platform::http::ResponseWriter& w, platform::http::Request& r) { ServeHTTP(w, r); });
}

void AccountServer::ServeHTTP(platform::http::ResponseWriter& w, platform::http::Request& r) {
  std::string_view path = r.url.path;
  if (!path.starts_with(kSync)) {
    w.WriteHeader(404);
    return;
  }
  path.remove_prefix(kSync.size());
  if (r.method == "GET" && path.ends_with("/finalize")) {
    path.remove_suffix(std::string_view("/finalize").size());
    {
      std::lock_guard lock(mu_);
      finalizes_.push_back({std::string(path), r.url.raw_query});
    }
    w.WriteHeader(finalize_status);
    (void)w.Write(finalize_status == 200 ? "{}" : R"({"error":"forced by the test"})");
    return;
  }
  if (r.method != "POST" || path.find('/') != std::string_view::npos ||
      r.header.Get("Content-Type") != "application/json") {
    w.WriteHeader(400);
    return;
  }
  const int now = ++in_flight_;
  for (int seen = max_in_flight_; now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
  }
  std::string body = platform::io::ReadAll(*r.body).value_or("");
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_array()) {
    --in_flight_;
    w.WriteHeader(400);
    return;
  }
  if (const int ms = delay_ms; ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  int status = 200;
  {
    std::lock_guard lock(mu_);
    const int number = static_cast<int>(batches_.size()) + 1;
    if (const int f = fail_batch; f != 0 && (number == f || (fail_after && number > f))) status = fail_status;
    batches_.push_back({std::string(path), doc.size(), keep_bodies ? std::move(body) : std::string()});
    if (status == 200) objects_ += doc.size();
  }
  --in_flight_;
  w.WriteHeader(status);
  (void)w.Write(status == 200 ? "{}" : R"({"error":"sync gone"})");
}

std::vector<Batch> AccountServer::Batches() const {
  std::lock_guard lock(mu_);
  return batches_;
}

std::vector<Finalize> AccountServer::Finalizes() const {
  std::lock_guard lock(mu_);
  return finalizes_;
}

std::size_t AccountServer::Objects() const {
  std::lock_guard lock(mu_);
  return objects_;
}

}  // namespace quorvane::unit::accsrv::accsrvtest
