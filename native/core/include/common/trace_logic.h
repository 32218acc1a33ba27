// Trace sinks with channels, and the process's registry of them.
//
// A program that hands its trace lines to a logging library registers one or more `TraceLogic` sinks; while
// at least one is registered a composite sink sits in the core's trace hook (common/assert.h) and gives every
// line, with its channel, to each registered sink that wants all levels or whose threshold the line reaches.
//
//   Common::RegisterTraceLogic(&g_binding);   // at start-up
//   Common::TraceMessage("http", 2, 660, 0, L"server started");
//   Common::UnregisterTraceLogic(&g_binding); // at unload
#pragma once

#include <cstdint>

#include "common/error.h"
#include "common/noncopyable.h"
#include "common/text.h"

namespace Common {

// A null channel is the default channel. The forms without a channel do nothing unless a sink gives them a
// meaning; the hook always uses the forms with one.
class TraceLogic : private NonCopyable {
 public:
  virtual ~TraceLogic() = default;
  virtual void Message(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
                       const WideChar* text) = 0;
  virtual void Message(std::int32_t, std::uint16_t, std::uint16_t, const WideChar*) {}
  virtual void MessageEx(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
                         const WideChar* text, std::uint64_t value, std::int32_t number) = 0;
  virtual void MessageEx(std::int32_t, std::uint16_t, std::uint16_t, const WideChar*, std::uint64_t,
                         std::int32_t) {}
  virtual void Error(const char* channel, std::int32_t level, const Common::Error& error) = 0;
  virtual void Error(std::int32_t, const Common::Error&) {}
  // True: every level reaches the sink, whatever the hook's threshold.
  virtual bool WantsAllLevels() const = 0;
};

// The first registration installs the composite sink in the trace hook; a sink registered twice is held once.
// The last removal takes the composite out again. Not thread-safe: register and unregister while no other
// thread traces (start-up and unload).
void RegisterTraceLogic(TraceLogic* sink);
void UnregisterTraceLogic(TraceLogic* sink);

}  // namespace Common
