/*
 * Turns errors into UTF-8 text and sends each line through Line, until the first send that throws
 * Common::Error switches logging off for the rest of the process.
 */
#include "settings/dll/settings_log.h"

#include <atomic>

#include "common/text.h"
#include "common/text_format.h"
#include "logging/logging_api.h"

namespace Settings::Log {
namespace {

// Relaxed order is enough because the flag guards no other data; threads that race past it only
// repeat the failing call.
std::atomic<bool> g_unavailable{false};

}  // namespace

void Line(int level, const std::string& text) {
  if (text.empty() || g_unavailable.load(std::memory_order_relaxed)) return;
  try {
    Logging_LogBuffer("settings", level, text.data(), static_cast<std::uint32_t>(text.size()));
  } catch (const Common::Error&) {
    // The failure hook has said which library is missing.
    g_unavailable.store(true, std::memory_order_relaxed);
  }
}

void StoreError(int level, const std::string& path, const Common::Error& error) {
  Line(level, Common::Format(std::string("[Error] path: '{0}' error: {1}"),
                             {path, Common::WideToUtf8(Common::Error::ToString(error))}));
}

void FullText(int level, const Common::Error& error) {
  Line(level, Common::WideToUtf8(Common::FormatErrorChain(error)));
}

}  // namespace Settings::Log
