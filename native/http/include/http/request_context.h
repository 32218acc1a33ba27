// The one object through which a server request touches libevhtp's request and connection: only on the loop
// thread that owns the connection and only while libevhtp has not destroyed the request. It times the
// request's stages (a debug line each, a warning or error past a stage's limit), keeps the statistics record
// that goes to the monitor when the context ends, turns libevhtp's untimely end of the request into "Internal
// error" for the request's job, and can close the connection.
//
//   auto context = std::make_shared<Http::RequestContext>('S', id, "/a", connection, request, lock, monitor);
//   context->SetRequest(request_object);
//   context->RequestStarted();
//   ... RequestJobCreated(), RequestCompleted(error), ResponseInitialized(&response, error) ...
//
// Stage operations, byte counts and the destruction snapshot take the loop's context lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"
#include "common/sync.h"
#include "http/include/http/message.h"
#include "http/include/http/statistics.h"

struct evhtp_connection;
struct evhtp_request;

namespace Http {

// Told when libevhtp destroys a request before it was finished.
class ErrorCallback : public Common::NonCopyable {
 public:
  virtual ~ErrorCallback() = default;
  virtual void OnError(const Common::Error& error) = 0;
};

inline constexpr std::uint64_t kRequestJobCreationLimit = 2000;
inline constexpr std::uint64_t kRequestCompletionLimit = 3000;
inline constexpr std::uint64_t kResponseInitializationLimit = 3000;
inline constexpr std::uint64_t kResponseJobCreationLimit = 2000;
inline constexpr std::uint64_t kResponseCompletionLimit = 3000;

inline constexpr char kWrongThreadText[] = "This method must be called on libevent thread!";
inline constexpr char kDestroyedRequestText[] =
    "This method must be called under !IsRequestDestroyed() check!";

class RequestContext : public Common::NonCopyable {
 public:
  // On the loop thread: tells the monitor the request started and hooks the request's end.
  RequestContext(char tag, std::uint64_t id, const std::string& endpoint, evhtp_connection* connection,
                 evhtp_request* request, Common::Mutex& lock, RequestStatisticsMonitor& monitor);
  // Sets the slow flags and hands the record to the monitor.
  virtual ~RequestContext();

  std::uint64_t GetId() const { return id_; }
  const std::string& GetEndpoint() const { return record_.endpoint; }
  bool IsRequestDestroyed() const { return destroyed_; }
  void SetErrorCallback(ErrorCallback* callback) { error_callback_ = callback; }

  // Throws kWrongThreadText off the owner thread and kDestroyedRequestText once the request is gone.
  evhtp_request* GetRawRequest() const;

  void SetRequest(const Request& request);

  void RequestStarted();
  void RequestJobCreated();
  void RequestCompleted(const Common::Error& error);
  void ResponseStarted();
  // Null: no response.
  void ResponseInitialized(const Response* response, const Common::Error& error);
  void ResponseJobCreated();
  void ResponseCompleted(const Common::Error& error);

  void SetRequestBytesReceived(std::uint64_t count);
  void SetResponseBytesSent(std::uint64_t count);

  // Frees the connection (and the request with it); on a destroyed request only logs.
  void CloseConnection();
  // libevhtp's end-of-request hook.
  void RequestDestroyed();

  // A copy of the statistics record so far.
  ServerRequestRecord Record() const;
  const std::string& RequestDescription() const { return request_description_; }
  const std::string& ResponseDescription() const { return response_description_; }

 private:
  void TakeSnapshot();
  void UnhookRequest();
  // A stage's debug line and its limit check, under the lock.
  void StageDebugLine(const char* format, const char* text);
  void CheckLimit(std::uint64_t from, std::uint64_t at, std::uint64_t limit, std::int32_t level,
                  const char* format);

  char tag_;
  std::uint64_t id_;
  ErrorCallback* error_callback_ = nullptr;
  evhtp_connection* connection_;
  evhtp_request* request_;
  Common::Mutex& lock_;
  RequestStatisticsMonitor& monitor_;
  ServerRequestRecord record_;
  bool finished_ = false;
  volatile bool destroyed_ = false;
  DWORD owner_thread_;
  DWORD request_start_thread_ = 0;
  DWORD response_initialization_thread_ = 0;
  std::string request_description_;
  std::string response_description_;
  bool connection_closed_ = false;
};

// "GET /a/b?x=1 HTTP/1.1", then the headers one per line. Never throws: a scheme the URI cannot name is left
// out.
std::string DescribeRequest(const Request& request);
// The status, the headers, then the body's size or "[unknown body size]".
std::string DescribeResponse(const Response& response);
// "Name: value" per header, joined by line feeds.
std::string DumpHeaders(const Headers& headers);
// Claimed: the Content-Length (0 when absent or unreadable); with the body loaded both are its size.
void GetBodySizes(const Headers& headers, const Body& body, std::uint64_t& claimed, std::uint64_t& preloaded);

}  // namespace Http
