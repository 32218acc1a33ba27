/*
 * Widens narrow text and hands it to the common trace layer, and switches that layer on and off
 * for this library. StartTracing registers the one binding object, then sets the threshold, and
 * routes assertion events through TraceAssertion. StopTracing undoes only the registration, and
 * does nothing if there is none.
 */
#include "http/include/http/trace.h"

#include <cstring>

#include "common/assert.h"
#include "common/trace_logic.h"
#include "http/include/http/logging_dll.h"

namespace Http {

namespace {

Logging::Bind g_binding(&Dll::Logging_GetTracer);

// Lines up to this many bytes are widened on the stack.
constexpr std::size_t kStackLine = 1024;

std::size_t Length(const char* text) {
  return text != nullptr ? std::strlen(text) : 0;
}

}  // namespace

void TraceText(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const char* text) {
  const std::size_t length = Length(text);
  // Strictly less, so the terminator fits too: 1023 characters fill the 1024 units, and 1024 go to
  // WidenBytes.
  if (text != nullptr && length < kStackLine) {
    Common::WideChar wide[kStackLine];
    // Without the cast a signed char 0xE9 would widen to 0xFFE9, not 0x00E9.
    for (std::size_t i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
    Common::TraceMessage(channel, level, module, code, wide);
    return;
  }
  const auto wide = Common::WidenBytes(text, length);
  Common::TraceMessage(channel, level, module, code, wide.get());
}

void TraceAssertion(int level, std::uint32_t module, std::uint32_t code, const char* text) {
  const auto wide = Common::WidenBytes(text, Length(text));
  Common::TraceMessage(nullptr, level, module, code, wide.get());
}

Logging::Bind& LoggingBinding() {
  return g_binding;
}

void StartTracing() {
  g_binding.Register();
  Common::SetTraceThreshold(1);
  Common::SwitchOffDefaultTrace(true);
  Common::SetAssertEventHandler(&TraceAssertion);
}

void StopTracing() {
  if (g_binding.registered()) g_binding.Unregister();
}

}  // namespace Http
