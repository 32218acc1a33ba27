// The process-wide libcurl initialisation.
#include <curl/curl.h>

#include "curl_log.h"

namespace Http::Curl {

GlobalInitializer::GlobalInitializer() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
  if (code == CURLE_OK) {
    initialized_ = true;
    return;
  }
  CurlDetails::Log(nullptr, CurlDetails::kInfoLevel, "Http::Curl::GlobalInitializer::GlobalInitializer",
                   "Failed to initializei curl: %d", static_cast<int>(code));
}

GlobalInitializer::~GlobalInitializer() {
  if (initialized_) curl_global_cleanup();
}

}  // namespace Http::Curl
