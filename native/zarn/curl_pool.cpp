#include "zarn/curl_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zarn {

namespace detail {
std::atomic<CurlOptionObserver> g_curl_option_observer{nullptr};

CURLcode set_long_option(CURL* curl, CURLoption option, long value) {
  if (auto observer = g_curl_option_observer.load()) observer(curl, option, value);
  return curl_easy_setopt(curl, option, value);
}
}  // namespace detail

namespace {
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}
}  // namespace

CurlHandle::CurlHandle() {
  global_init();
  curl = curl_easy_init();
  if (curl == nullptr) throw std::bad_alloc();
}

CurlHandle::~CurlHandle() {
  curl_easy_cleanup(curl);
}

CurlHandlePool::CurlHandlePool(uint16_t limit) : limit_(limit == 0 ? 1 : limit) {}

SharedCurlHandle CurlHandlePool::acquire() {
  std::unique_lock hold(lock_);
  // Room below the limit, and no abort still ending.
  room_.wait(hold, [this] { return busy_.size() < limit_ && abort_count_ == 0; });
  if (free_.empty()) free_.push_back(std::make_shared<CurlHandle>());
  busy_.splice(busy_.end(), free_, free_.begin());
  return busy_.back();
}

void CurlHandlePool::release(const SharedCurlHandle& handle) {
  std::lock_guard hold(lock_);
  const auto it = std::find(busy_.begin(), busy_.end(), handle);
  if (it != busy_.end()) {
    free_.splice(free_.end(), busy_, it);
    room_.notify_one();
    return;
  }
  if (handle->aborted) count_down(*handle);
}

void CurlHandlePool::abort_all() {
  std::lock_guard hold(lock_);
  for (auto& handle : busy_) handle->aborted = true;
  abort_count_ += busy_.size();
  busy_.clear();
  room_.notify_all();
}

bool CurlHandlePool::is_aborting() const {
  std::lock_guard hold(lock_);
  return abort_count_ != 0;
}

void CurlHandlePool::abort_done(const SharedCurlHandle& handle) {
  std::lock_guard hold(lock_);
  count_down(*handle);
}

void CurlHandlePool::count_down(CurlHandle& handle) {
  if (handle.counted || abort_count_ == 0) return;
  handle.counted = true;
  if (--abort_count_ == 0) room_.notify_all();
}

void CurlHeaderList::append(const std::string& line) {
  curl_slist* grown = curl_slist_append(list_, line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  list_ = grown;
}

CURLoption method_option(const std::string& method) {
  if (method == "GET") return CURLOPT_HTTPGET;
  if (method == "POST") return CURLOPT_POST;
  if (method == "PUT") return CURLOPT_PUT;
  if (method == "HEAD") return CURLOPT_NOBODY;
  return CURLOPT_CUSTOMREQUEST;
}

namespace {
// A callback's work: the count it takes, or CURL_WRITEFUNC_ERROR (a count other than the one given, which
// ends the transfer) with the exception kept in the sink.
template <typename Work>
size_t kept_in_sink(void* sink, Work&& work) noexcept {
  auto* kept = static_cast<TransferSink*>(sink);
  try {
    return work(*kept);
  } catch (...) {
    kept->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}
}  // namespace

size_t header_line_callback(char* data, size_t size, size_t count, void* sink) {
  return kept_in_sink(sink, [&](TransferSink& kept) {
    const size_t n = size * count;
    std::string line(data, n);
    const auto end = line.find("\r\n");
    if (end != std::string::npos) line.resize(end);
    kept.header_lines->push_back(std::move(line));
    return n;
  });
}

size_t body_callback(char* data, size_t size, size_t count, void* sink) {
  return kept_in_sink(sink, [&](TransferSink& kept) -> size_t {
    if (kept.body == nullptr) return 0;
    kept.body->append(data, size * count);
    return size * count;
  });
}

int abort_progress_callback(void* handle, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<CurlHandle*>(handle)->aborted ? 1 : 0;
}

std::string escape_url_text(const std::string& text) {
  static CurlHandle* const escaper = new CurlHandle();  // one for the process, made once
  const std::string head(text.c_str());
  char* escaped = curl_easy_escape(escaper->curl, head.data(), static_cast<int>(head.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

}  // namespace zarn
