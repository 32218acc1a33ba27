#include "http/include/http/statistics.h"

#include <cstdio>

#include "http/include/http/message.h"
#include "http/include/http/string_stream.h"

namespace Http {

namespace {

using Server = RequestStatisticsMonitor::ServerCounters;
using Client = RequestStatisticsMonitor::ClientCounters;

// A stage the request never reached has the stamp 0 and adds nothing (its difference would wrap).
std::uint64_t Elapsed(std::uint64_t from, std::uint64_t to) {
  return from != 0 && to >= from ? to - from : 0;
}

void UpdateServer(Server& counters, const ServerRequestRecord& record) {
  ++counters.completed;
  if (Common::Error::GetCode(record.response_initialized_error) != 0) {
    ++counters.response_initialized_errors;
    ++counters.error_texts[record.response_initialized_error_text];
  }
  if (record.status == 0) {
    ++counters.empty_responses;
  } else {
    ++(record.status < 400 ? counters.succeeded : counters.failed);
    ++counters.statuses[record.status];
  }
  if (Common::Error::GetCode(record.response_completed_error) != 0) ++counters.response_completed_errors;
  counters.dns += record.flags.dns;
  counters.ssl += record.flags.ssl;
  counters.connection += record.flags.connection;
  counters.timeout += record.flags.timeout;
  counters.request += record.flags.request;
  counters.parser += record.flags.parser != 0;
  counters.request_claimed += record.request_claimed;
  counters.request_preloaded += record.request_preloaded;
  counters.request_not_preloaded += record.request_not_preloaded;
  counters.response_claimed += record.response_claimed;
  counters.response_preloaded += record.response_preloaded;
  counters.response_not_preloaded += record.response_not_preloaded;
  counters.total_time += Elapsed(record.request_started, record.response_completed);
  counters.request_job_created_time += Elapsed(record.request_started, record.request_job_created);
  counters.request_completed_time += Elapsed(record.request_started, record.request_completed);
  counters.response_initialized_time += Elapsed(record.request_started, record.response_initialized);
  counters.response_job_created_time += Elapsed(record.response_initialized, record.response_job_created);
  counters.response_completed_time += Elapsed(record.response_initialized, record.response_completed);
  counters.slow_requests += record.slow_request;
  counters.slow_responses += record.slow_response;
}

void UpdateClient(Client& counters, const ClientRequestRecord& record) {
  counters.total_requests += 1;
  if (record.curl_code != 0) {
    counters.failed_requests += 1;
    ++counters.curl_codes[record.curl_code];
  }
  ++counters.http_codes[record.status];
  counters.total_time += record.elapsed;
  counters.body_size += record.body_size;
}

using Text = BufferedStringStream<524288>;
using U64 = unsigned long long;

// One section: its header lines, the totals' group, then one group per entry in key order.
template <typename Counters, typename Group>
void Section(Text& text, const char* help, const char* type, const Counters& totals,
             const std::map<RequestStatisticsMonitor::Key, Counters>& entries, Group group) {
  text.Printf("%s", help);
  text.Printf("%s", type);
  group(text, "total", "total", totals);
  for (const auto& [key, counters] : entries) group(text, key.first.c_str(), key.second.c_str(), counters);
}

void Completed(Text& text, const char* e, const char* m, const Server& c) {
  text.Printf("server_requests_completed{endpoint=\"%s\", method=\"%s\"} %llu\n", e, m, U64{c.completed});
}

void Pending(Text& text, const char* e, const char* m, const Server& c) {
  text.Printf("server_requests_pending{endpoint=\"%s\", method=\"%s\"} %llu\n", e, m, U64{c.pending});
}

void BodySizes(Text& text, const char* e, const char* m, const Server& c) {
  const struct {
    const char* stage;
    const char* counter;
    std::uint64_t value;
  } lines[] = {{"request", "Claimed", c.request_claimed},
               {"request", "Preloaded", c.request_preloaded},
               {"request", "NotPreloaded", c.request_not_preloaded},
               {"response", "Claimed", c.response_claimed},
               {"response", "Preloaded", c.response_preloaded},
               {"response", "NotPreloaded", c.response_not_preloaded}};
  for (const auto& line : lines)
    text.Printf("body_sizes{endpoint=\"%s\", method=\"%s\", stage=\"%s\", counter=\"%s\"} %llu\n", e, m,
                line.stage, line.counter, U64{line.value});
}

struct Counter {
  const char* name;
  std::uint64_t value;
};

void Counters(Text& text, const char* family, const char* e, const char* m,
              std::initializer_list<Counter> lines) {
  for (const Counter& line : lines)
    text.Printf("%s{endpoint=\"%s\", method=\"%s\", counter=\"%s\"} %llu\n", family, e, m, line.name,
                U64{line.value});
}

void Performance(Text& text, const char* e, const char* m, const Server& c) {
  Counters(text, "performance", e, m,
           {{"TotalTime", c.total_time},
            {"RequestJobCreatedTime", c.request_job_created_time},
            {"RequestCompletedTime", c.request_completed_time},
            {"ResponseInitializedTime", c.response_initialized_time},
            {"ResponseJobCreatedTime", c.response_job_created_time},
            {"ResponseCompletedTime", c.response_completed_time},
            {"SlowRequests", c.slow_requests},
            {"SlowResponses", c.slow_responses}});
}

void InternalErrors(Text& text, const char* e, const char* m, const Server& c) {
  Counters(text, "internal_errors", e, m,
           {{"Dns", c.dns},
            {"Ssl", c.ssl},
            {"Connection", c.connection},
            {"Timeout", c.timeout},
            {"Request", c.request},
            {"Parser", c.parser}});
  constexpr char kErrors[] =
      "internal_errors{endpoint=\"%s\", method=\"%s\", counter=\"ResponseInitializedErrors\", status=\"%s\"} "
      "%llu\n";
  text.Printf(kErrors, e, m, "total", U64{c.response_initialized_errors});
  for (const auto& [label, count] : c.error_texts) text.Printf(kErrors, e, m, label.c_str(), U64{count});
  Counters(text, "internal_errors", e, m,
           {{"EmptyResponses", c.empty_responses}, {"ResponseCompletedErrors", c.response_completed_errors}});
}

void Statuses(Text& text, const char* e, const char* m, const Server& c) {
  constexpr char kNamed[] = "response_status{endpoint=\"%s\", method=\"%s\", status=\"%s\"} %llu\n";
  text.Printf(kNamed, e, m, "succeeded", U64{c.succeeded});
  text.Printf(kNamed, e, m, "failed", U64{c.failed});
  for (const auto& [status, count] : c.statuses)
    text.Printf("response_status{endpoint=\"%s\", method=\"%s\", status=\"%u\"} %llu\n", e, m,
                unsigned{status}, U64{count});
}

void ClientStats(Text& text, const char* e, const char* m, const Client& c) {
  constexpr char kReal[] = "client_stats{endpoint=\"%s\", method=\"%s\", counter=\"%s\"} %f\n";
  constexpr char kCode[] = "client_stats{endpoint=\"%s\", method=\"%s\", counter=\"%s\", status=\"%d\"} %d\n";
  text.Printf(kReal, e, m, "TotalRequests", c.total_requests);
  text.Printf(kReal, e, m, "FailedRequests", c.failed_requests);
  for (const auto& [code, count] : c.curl_codes)
    text.Printf(kCode, e, m, "CurlCodes", int{code}, static_cast<int>(count));
  for (const auto& [code, count] : c.http_codes)
    text.Printf(kCode, e, m, "HttpCodes", int{code}, static_cast<int>(count));
  text.Printf(kReal, e, m, "TotalTime", c.total_time);
  text.Printf(kReal, e, m, "BodySize", c.body_size);
}

}  // namespace

std::string ErrorCodesText(const Common::Error& error) {
  std::string text;
  for (Common::Error record = error; record.Record() != nullptr; record = Common::Error::GetInner(record)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(Common::Error::GetCode(record)));
    if (!text.empty()) text += '+';
    text += code;
  }
  return text;
}

void ServerRequestRecord::SetResponseInitializedError(const Common::Error& error) {
  response_initialized_error = error;
  response_initialized_error_text = ErrorCodesText(error);
}

void RequestStatisticsMonitor::RequestStarted(const std::string& endpoint, const std::string& method) {
  Common::RecursiveMutex::Guard guard(&lock_);
  ++server_totals_.pending;
  ++server_entries_[{endpoint, method}].pending;
}

void RequestStatisticsMonitor::RequestEnded(const ServerRequestRecord& record) {
  Common::RecursiveMutex::Guard guard(&lock_);
  ServerCounters& entry = server_entries_[{record.endpoint, MethodName(record.method)}];
  --server_totals_.pending;
  --entry.pending;
  UpdateServer(server_totals_, record);
  UpdateServer(entry, record);
}

void RequestStatisticsMonitor::ClientRequest(const ClientRequestRecord& record) {
  Common::RecursiveMutex::Guard guard(&lock_);
  UpdateClient(client_totals_, record);
  UpdateClient(client_entries_[{record.endpoint, record.method}], record);
}

std::string RequestStatisticsMonitor::Render() {
  Common::RecursiveMutex::Guard guard(&lock_);
  Text text;
  Section(text, "# HELP server_requests_completed Shows information about completed requests\n",
          "# TYPE server_requests_completed counter\n", server_totals_, server_entries_, Completed);
  Section(text, "# HELP server_requests_pending Shows information about pending requests\n",
          "# TYPE server_requests_pending gauge\n", server_totals_, server_entries_, Pending);
  Section(text, "# HELP body_sizes Shows information about sizes of requests/responces\n",
          "# TYPE body_sizes counter\n", server_totals_, server_entries_, BodySizes);
  Section(text, "# HELP performance Shows information about perfomance timers\n",
          "# TYPE performance counter\n", server_totals_, server_entries_, Performance);
  Section(text, "# HELP internal_errors Shows information about internal errors\n",
          "# TYPE internal_errors counter\n", server_totals_, server_entries_, InternalErrors);
  Section(text, "# HELP response_status Shows information about responce statuses\n",
          "# TYPE response_status counter\n", server_totals_, server_entries_, Statuses);
  Section(text, "# HELP client_stats Shows information about client requests\n",
          "# TYPE client_stats counter\n", client_totals_, client_entries_, ClientStats);
  return text.Str();
}

}  // namespace Http
