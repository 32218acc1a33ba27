// The request statistics of the HTTP library: what the server and the client did, as totals and per
// endpoint and method, never reset, rendered as Prometheus text (served at "/statistic").
//
//   Http::RequestStatisticsMonitor monitor;
//   monitor.RequestStarted("/a", "GET");
//   monitor.RequestEnded(record);  // the record of the same request
//   std::string text = monitor.Render();
//
// Every operation holds the monitor's lock for its whole run, so any thread may call it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/sync.h"
#include "http/include/http/errors.h"
#include "http/include/http/monitor_callback.h"

namespace Http {

// One server request, filled by the request context and handed over when the request ends. Stamps are
// milliseconds of the library's clock, 0 for a stage the request never reached.
struct ServerRequestRecord {
  std::string endpoint;
  ConnectionFlags flags;  // the failures of the request's connection
  Common::Error request_completed_error;
  Common::Error response_initialized_error;
  std::string response_initialized_error_text;  // SetResponseInitializedError fills it
  std::uint16_t status = 0;                     // 0: no response was made
  Common::Error response_completed_error;
  std::uint64_t request_claimed = 0;
  std::uint64_t response_claimed = 0;
  std::uint64_t request_preloaded = 0;
  std::uint64_t response_preloaded = 0;
  std::uint64_t request_not_preloaded = 0;
  std::uint64_t response_not_preloaded = 0;
  std::uint64_t request_started = 0;
  std::uint64_t request_job_created = 0;
  std::uint64_t request_completed = 0;
  std::uint64_t response_started = 0;
  std::uint64_t response_initialized = 0;
  std::uint64_t response_job_created = 0;
  std::uint64_t response_completed = 0;
  bool slow_request = false;
  bool slow_response = false;
  std::uint8_t method = 0;

  // Keeps the error and its label text: every code of its chain as "0x%08x", joined by "+".
  void SetResponseInitializedError(const Common::Error& error);
};

// "0x02940046+0x02940047": the codes of the chain, head first.
std::string ErrorCodesText(const Common::Error& error);

// One client transfer.
struct ClientRequestRecord {
  std::string endpoint;
  std::string method;
  std::uint16_t status = 0;
  std::uint16_t curl_code = 0;
  double elapsed = 0;  // milliseconds
  double body_size = 0;
};

class RequestStatisticsMonitor final : public MonitorCallback {
 public:
  void OnWatchdogCycle() override {}

  void RequestStarted(const std::string& endpoint, const std::string& method);
  void RequestEnded(const ServerRequestRecord& record);
  void ClientRequest(const ClientRequestRecord& record);
  std::string Render();

  struct ServerCounters {
    std::uint64_t completed = 0;
    std::uint64_t pending = 0;
    std::uint64_t request_claimed = 0, request_preloaded = 0, request_not_preloaded = 0;
    std::uint64_t response_claimed = 0, response_preloaded = 0, response_not_preloaded = 0;
    std::uint64_t total_time = 0, request_job_created_time = 0, request_completed_time = 0;
    std::uint64_t response_initialized_time = 0, response_job_created_time = 0, response_completed_time = 0;
    std::uint64_t dns = 0, ssl = 0, connection = 0, timeout = 0, request = 0, parser = 0;
    std::uint64_t slow_requests = 0, slow_responses = 0;
    std::uint64_t empty_responses = 0;
    std::uint64_t response_initialized_errors = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    std::uint64_t response_completed_errors = 0;
    std::map<std::uint16_t, std::uint64_t> statuses;
    std::map<std::string, std::uint64_t> error_texts;
  };
  struct ClientCounters {
    double total_requests = 0;
    double failed_requests = 0;
    std::map<std::uint16_t, std::uint64_t> http_codes;
    std::map<std::uint16_t, std::uint64_t> curl_codes;
    double total_time = 0;
    double body_size = 0;
  };
  using Key = std::pair<std::string, std::string>;  // endpoint, method

 private:
  ServerCounters server_totals_;
  std::map<Key, ServerCounters> server_entries_;
  ClientCounters client_totals_;
  std::map<Key, ClientCounters> client_entries_;
  Common::RecursiveMutex lock_{};
};

}  // namespace Http
