// libcurl easy handles for the library's requests: a pool that bounds the requests in flight, reuses handles
// between requests and can abort every transfer in flight at once, with the method switch and the callbacks
// that the agent-core connection and the direct requests share.
//
//   CurlHandlePool pool(2);
//   auto handle = pool.acquire();          // waits while two are in use or an abort is ending
//   ... curl_easy_perform(handle->curl) ...
//   pool.release(handle);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace zarn {

// One easy handle; destroyed with its last holder, never while its transfer runs.
struct CurlHandle {
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  CURL* curl = nullptr;
  std::atomic<bool> aborted{false};  // let go by an abort while in use
  bool counted = false;              // its request has counted down for the abort (under the pool lock)
};
using SharedCurlHandle = std::shared_ptr<CurlHandle>;

class CurlHandlePool {
 public:
  // A limit of 0 is taken as 1: no request could ever start.
  explicit CurlHandlePool(uint16_t limit);
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  SharedCurlHandle acquire();
  // Back to the free handles; a handle an abort let go counts its request down instead.
  void release(const SharedCurlHandle& handle);
  // Lets every busy handle go; their transfers stop at their next progress call.
  void abort_all();
  bool is_aborting() const;
  // An aborted request's end (once per request, whichever of this and release comes first).
  void abort_done(const SharedCurlHandle& handle);

  uint16_t limit() const { return limit_; }

 private:
  void count_down(CurlHandle& handle);  // under the lock

  const uint16_t limit_;
  mutable std::mutex lock_;
  std::condition_variable room_;  // a handle came back, or an abort ended
  std::list<SharedCurlHandle> free_;
  std::list<SharedCurlHandle> busy_;
  uint64_t abort_count_ = 0;
};

// A libcurl header list, freed with the object.
class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList() { curl_slist_free_all(list_); }
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  void append(const std::string& line);
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The libcurl option of a method: GET, POST, PUT and HEAD their own, any other CURLOPT_CUSTOMREQUEST.
CURLoption method_option(const std::string& method);

// What a transfer's header-line and body callbacks fill (their userdata). libcurl is C: nothing may unwind
// through it, so a callback that throws ends the transfer instead and keeps its exception here, to be thrown
// once curl_easy_perform has returned.
struct TransferSink {
  std::vector<std::string>* header_lines = nullptr;
  std::string* body = nullptr;
  std::exception_ptr failure;

  // Throws what a callback caught, if any.
  void rethrow_failure() const {
    if (failure) std::rethrow_exception(failure);
  }
};

// Appends each header line, cut at its first CR LF, to the sink's header lines.
size_t header_line_callback(char* data, size_t size, size_t count, void* sink);
// Appends the bytes to the sink's body; takes nothing without one.
size_t body_callback(char* data, size_t size, size_t count, void* sink);
// Stops a transfer whose handle (userdata) an abort let go.
int abort_progress_callback(void* handle, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// Percent-encoding of the text up to its first zero byte; letters, digits and "-._~" stay.
std::string escape_url_text(const std::string& text);

namespace detail {
// Every integer option the library sets passes here first, so that tests see the limits a transfer gets.
using CurlOptionObserver = void (*)(CURL* curl, CURLoption option, long value);
extern std::atomic<CurlOptionObserver> g_curl_option_observer;
CURLcode set_long_option(CURL* curl, CURLoption option, long value);
}  // namespace detail

}  // namespace zarn
