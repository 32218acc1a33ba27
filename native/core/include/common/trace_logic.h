// Trace sinks and their process-wide registry.
//
// A program that hands the core's trace lines to a logging library registers a `Common::TraceLogic` for it.
// The registry is a composite sink installed in the trace hook (common/assert.h) while at least one sink is
// registered; it passes each line to every registered sink that wants all levels, or whose threshold the line
// reaches. Registration happens at start-up and unload only, when no other thread traces: the trace path
// takes no lock.
//
//   static MySink sink;
//   Common::RegisterTraceLogic(&sink);
//   Common::TraceMessage("http", 2, 660, 0, L"started");  // reaches sink.Message("http", 2, 660, 0, ...)
//   Common::UnregisterTraceLogic(&sink);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "common/assert.h"
#include "common/error.h"
#include "common/noncopyable.h"
#include "common/text.h"

namespace Common {

// A trace sink; the virtual operations keep this order. A null channel is the logging library's default one.
// The forms without a channel do nothing unless a sink gives them a meaning; the hook uses the forms with one.
class TraceLogic : public NonCopyable {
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
  // True: every level reaches the sink, whatever the threshold.
  virtual bool WantsAllLevels() const = 0;
};

// The registered sinks, ordered by address, each once; it owns none of them.
class CompositeTraceLogic final : public TraceLogic {
 public:
  CompositeTraceLogic();
  ~CompositeTraceLogic() override;

  void Add(TraceLogic* sink) { sinks_.insert(sink); }
  void Remove(TraceLogic* sink) { sinks_.erase(sink); }
  bool Empty() const { return sinks_.empty(); }
  // The sink the trace hook holds for this composite.
  TraceSink* HookSink() { return hook_.get(); }

  void Message(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const WideChar* text) override;
  void Message(std::int32_t, std::uint16_t, std::uint16_t, const WideChar*) override {}
  void MessageEx(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
                 const WideChar* text, std::uint64_t value, std::int32_t number) override;
  void MessageEx(std::int32_t, std::uint16_t, std::uint16_t, const WideChar*, std::uint64_t,
                 std::int32_t) override {}
  void Error(const char* channel, std::int32_t level, const Common::Error& error) override;
  void Error(std::int32_t, const Common::Error&) override {}
  bool WantsAllLevels() const override { return false; }

 private:
  bool Wants(const TraceLogic* sink, std::int32_t level) const;

  std::set<TraceLogic*> sinks_;
  std::unique_ptr<TraceSink> hook_;
};

// Makes and installs the composite when none exists, then adds the sink (a second time changes nothing).
void RegisterTraceLogic(TraceLogic* sink);
// Removes the sink; the last one's removal destroys the composite and leaves the hook without a sink.
void UnregisterTraceLogic(TraceLogic* sink);
// The installed composite, null when no sink is registered.
CompositeTraceLogic* GetCompositeTraceLogic();

// True: the hook's default handlers get nothing (the sink still gets every line).
inline void SwitchOffDefaultTrace(bool off) {
  SetTraceSuppressed(off);
}

// Each byte as one 16-bit unit of the same value (no decoding), then a zero unit; null for a null text.
std::unique_ptr<WideChar[]> WidenBytes(const char* text, std::size_t length);

}  // namespace Common
