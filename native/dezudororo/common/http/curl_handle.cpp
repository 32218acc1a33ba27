// Easy handles, the debug trace, percent-encoding and the log binding.
#include <windows.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "common/format_buffer.h"
#include "curl_log.h"

namespace Http::Curl {
namespace {

// Log lines go out through the LogApi last stored here; while it is null, nothing is logged.
// BindLoggingLibrary looks up two entries in a loaded module and stores an adapter that calls
// them. MakeHandle asks for the debug level once per handle and, if it is on, attaches
// DebugCallback, which trims and masks header text before passing it to Log.
std::atomic<const LogApi*> g_log_api{nullptr};

// The logging library's entries, bound by name.
struct LineTag {
  // The library reads this struct through a pointer, so the order and types of its fields are part
  // of the interface between the two.
  const char* file;
  const char* function;
  std::int32_t line;
};
using CheckLevelEntry = std::uint8_t (*)(const char* channel, std::int32_t level);
using LogWithTagEntry = void (*)(const char* channel, std::int32_t level, const LineTag* tag, const char* format,
                                 va_list arguments);
CheckLevelEntry g_check_level = nullptr;
LogWithTagEntry g_log_with_tag = nullptr;

// The library's entry takes a va_list, which only a variadic function can make; this one exists to
// turn its arguments into one.
void CallLogWithTag(const char* channel, int level, const LineTag* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  g_log_with_tag(channel, level, tag, format, arguments);
  va_end(arguments);
}

// Reached only through kLibraryApi, which is stored after both entry pointers are set, so no null
// test is made.
bool LibraryCheckLevel(const char* channel, int level) { return g_check_level(channel, level) != 0; }

void LibraryWrite(const char* channel, int level, const char* function, const char* text) {
  const LineTag tag{"dezudororo/common/http", function, 0};
  // The text is passed as an argument and not as the format, so percent signs in a header or URL
  // are printed as they are.
  CallLogWithTag(channel, level, &tag, "%s", text);
}

const LogApi kLibraryApi = {LibraryCheckLevel, LibraryWrite};

constexpr const char* kMask = "<hidden>";

// Compares without regard to case by lowering the header's letters only, so entries in kSecret
// must be lower case. The sizes are compared first because std::equal reads as many characters
// from the entry as the name has.
bool IsSecretHeader(std::string_view name) {
  static constexpr std::string_view kSecret[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};
  return std::any_of(std::begin(kSecret), std::end(kSecret), [&](std::string_view secret) {
    return name.size() == secret.size() &&
           std::equal(name.begin(), name.end(), secret.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  });
}

// Header lines with their secret values masked, each line on its own.
std::string MaskHeaders(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // The line keeps its newline, and a last line without one is taken whole, so at least one
    // character is removed each time and the loop ends.
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && IsSecretHeader(line.substr(0, colon))) {
      // "Cookie: a=1" becomes "Cookie: <hidden>"; the name stays readable and the value is dropped
      // with its line ending, which the next line puts back if there was one.
      out.append(line.substr(0, colon)).append(": ").append(kMask);
      if (line.back() == '\n') out.append("\r\n");
    } else {
      out.append(line);
    }
  }
  return out;
}

}  // namespace

// Keeps the pointer, not a copy, so the object must outlive its use here. Null turns logging off.
void SetLogApi(const LogApi* api) { g_log_api.store(api); }

bool BindLoggingLibrary(void* module) {
  const HMODULE library = static_cast<HMODULE>(module);
  auto check = reinterpret_cast<CheckLevelEntry>(reinterpret_cast<void*>(GetProcAddress(library, "Logging_CheckLevel")));
  auto log = reinterpret_cast<LogWithTagEntry>(reinterpret_cast<void*>(GetProcAddress(library, "Logging_LogWithTag")));
  // Both entries are needed; if either is absent, the binding in force is left as it was.
  if (check == nullptr || log == nullptr) return false;
  g_check_level = check;
  g_log_with_tag = log;
  // Stored last, so a thread that sees the adapter also finds both entry pointers set.
  SetLogApi(&kLibraryApi);
  return true;
}

namespace CurlDetails {

bool LogEnabled(const char* channel, int level) {
  // Loaded once into a local, so the null test and the call use the same pointer even if SetLogApi
  // runs in between.
  const LogApi* api = g_log_api.load();
  return api != nullptr && api->check_level(channel, level);
}

// Does not check the level; a caller that wants to save the formatting asks LogEnabled first.
void Log(const char* channel, int level, const char* function, const char* format, ...) {
  const LogApi* api = g_log_api.load();
  if (api == nullptr) return;
  char line[4096];
  va_list arguments;
  va_start(arguments, format);
  Common::FormatBufferV(line, sizeof(line), format, arguments);
  va_end(arguments);
  api->write(channel, level, function, line);
}

std::shared_ptr<void> MakeHandle() {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kInitErrorCode, "Failed to initialize curl handle");
  }
  // The last owner to let go frees the handle, so callers do not clean it up themselves.
  std::shared_ptr<void> owner(handle, [](void* easy) { curl_easy_cleanup(static_cast<CURL*>(easy)); });
  // The level is read only here: a handle made while debugging is off stays silent if the level
  // changes later.
  if (LogEnabled("curl", kDebugLevel)) {
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, detail::DebugCallback);
    // libcurl calls the debug function only on handles that are verbose.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  }
  return owner;
}

}  // namespace CurlDetails

std::string Escape(CURL* handle, const std::string& text) {
  char* escaped = curl_easy_escape(handle, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) {
    throw Common::MakeErrorWithText(COMMON_ERROR_SITE, kEscapeErrorCode, "Failed to escape url string");
  }
  // Copied before the release, since the buffer belongs to libcurl and must go back through
  // curl_free.
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

namespace detail {

int DebugCallback(CURL*, int type, char* data, std::size_t size, void*) {
  // Indexed by the type itself: CURLINFO_TEXT is 0, HEADER_IN 1 and HEADER_OUT 2, so the order
  // must not change.
  static constexpr const char* kTextFormats[] = {"== Info: %s", "<= Recv header: %s", "=> Send header: %s"};
  using CurlDetails::Log;
  switch (type) {
    case CURLINFO_TEXT:
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT: {
      // libcurl does not end the data with a null, so its length has to come from size.
      std::string_view text(data, size);
      while (!text.empty() && std::strchr(": \t\r\n", text.back()) != nullptr) text.remove_suffix(1);
      // The blank line that closes a header block is trimmed to nothing and leaves no entry in the
      // log.
      if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return 0;
      const std::string line = type == CURLINFO_TEXT ? std::string(text) : MaskHeaders(text);
      Log("curl", CurlDetails::kDebugLevel, "Http::Curl::DebugCallback", kTextFormats[type], line.c_str());
      return 0;
    }
    // Bodies and TLS records are logged by size only, so their content does not reach the log from
    // here.
    case CURLINFO_DATA_IN:
      Log("curl", CurlDetails::kDebugLevel, "Http::Curl::DebugCallback", "<= Recv data: %lu bytes",
          static_cast<unsigned long>(size));
      return 0;
    case CURLINFO_DATA_OUT:
      Log("curl", CurlDetails::kDebugLevel, "Http::Curl::DebugCallback", "=> Send data: %lu bytes",
          static_cast<unsigned long>(size));
      return 0;
    case CURLINFO_SSL_DATA_IN:
      Log("curl", CurlDetails::kDebugLevel, "Http::Curl::DebugCallback", "<= Recv SSL data: %lu bytes",
          static_cast<unsigned long>(size));
      return 0;
    case CURLINFO_SSL_DATA_OUT:
      Log("curl", CurlDetails::kDebugLevel, "Http::Curl::DebugCallback", "=> Send SSL data: %lu bytes",
          static_cast<unsigned long>(size));
      return 0;
    default:
      // libcurl requires 0 from this callback, also for types it does not handle.
      return 0;
  }
}

}  // namespace detail
}  // namespace Http::Curl
