// The error kinds of the HTTP library: codes 0x0294nnnn with their messages and named fields, and libcurl's
// failures as 0x0226nnnn (the CURLcode below) with libcurl's own text. Every maker returns the core's
// out-of-memory record when no record can be had. Field values are texts; every field list ends with
// "$module", the identifier of the module that holds the library.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace Http {

enum ErrorCode : std::uint32_t {
  kThreadingInitializationError = 0x02940003,
  kNetworkInitializationError = 0x02940004,
  kEventQueueError = 0x0294000B,
  kSocketBindError = 0x0294000D,
  kInvalidEngineError = 0x0294000E,
  kThreadingModelError = 0x0294001D,
  kWriteResponseBodyError = 0x02940021,
  kExtraResponseWriteError = 0x02940022,
  kConnectionClosedByClient = 0x02940023,
  kReceiveJobCancelledError = 0x02940029,
  kSendJobCancelledError = 0x0294002A,
  kRequestCancelledError = 0x0294002B,
  kTaskQueuePostError = 0x02940033,
  kRequestHandlerNotFoundError = 0x0294003C,
  kRequestAlreadyDestroyedError = 0x0294003D,
  kInternalError = 0x02940046,
  kInternalTimeoutError = 0x02940047,
  kConnectionCloseOnDestroyedRequest = 0x02940051,
  kInvalidHttpSchemeError = 0x0294005A,
};
inline constexpr std::uint32_t kCurlErrorBase = 0x02260000;

// The kinds that carry only their message (field list "$module"); 0x02940047 has no message.
Common::Error MakeHttpError(const Common::ErrorLocation& site, ErrorCode code);
// "Threading initialization error" and "Network initialization error": Code in decimal.
Common::Error MakeCodeError(const Common::ErrorLocation& site, ErrorCode code, std::int64_t value);
Common::Error MakeSocketBindError(const Common::ErrorLocation& site, const std::string& address,
                                  std::uint64_t port);

// The failure flags of a request's connection.
struct ConnectionFlags {
  bool dns = false;
  bool ssl = false;
  bool connection = false;
  bool timeout = false;
  bool request = false;
  std::int32_t parser = 0;
};
// "Internal error" with the six fields; with the Timeout flag the nested error 0x02940047.
Common::Error MakeInternalError(const Common::ErrorLocation& site, const ConnectionFlags& flags);

// Called inside a catch block: what was raised as the library's error. A Common::Error stands as it is;
// anything else becomes "Internal error" whose cause holds the exception's text (for the trace: a client
// is shown the head's message alone).
Common::Error CurrentExceptionError(const Common::ErrorLocation& site) noexcept;

Common::Error MakeInvalidSchemeError(const Common::ErrorLocation& site, std::int64_t scheme,
                                     const std::string& host, std::uint64_t port, const std::string& path,
                                     const std::string& query);
// 0x02260000 | code with libcurl's error text.
Common::Error MakeCurlError(const Common::ErrorLocation& site, std::uint16_t code, const char* text);

// The message of a kind ("" for 0x02940047), or null for a code that is none of the library's.
const char* HttpErrorMessage(std::uint32_t code);

}  // namespace Http
