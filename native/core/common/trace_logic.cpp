#include "common/trace_logic.h"

#include <set>

#include "common/assert.h"

namespace Common {
namespace {

// The registered sinks in address order, behind the core's trace hook; it owns none of them.
class CompositeTraceLogic final : public TraceSink {
 public:
  std::set<TraceLogic*> sinks;

  void Message(void* context, int level, std::uint32_t first, std::uint32_t second,
               const WideChar* text) override {
    const auto* channel = static_cast<const char*>(context);
    for (TraceLogic* sink : sinks) {
      if (Wants(*sink, level))
        sink->Message(channel, level, static_cast<std::uint16_t>(first), static_cast<std::uint16_t>(second),
                      text);
    }
  }

  void Failure(void* context, int level, const Common::Error& error) override {
    const auto* channel = static_cast<const char*>(context);
    for (TraceLogic* sink : sinks) {
      if (Wants(*sink, level)) sink->Error(channel, level, error);
    }
  }

 private:
  static bool Wants(const TraceLogic& sink, int level) {
    return sink.WantsAllLevels() || level >= GetTraceThreshold();
  }
};

CompositeTraceLogic* g_composite = nullptr;

}  // namespace

void RegisterTraceLogic(TraceLogic* sink) {
  if (g_composite == nullptr) {
    g_composite = new CompositeTraceLogic;
    SetTraceSink(g_composite);
  }
  g_composite->sinks.insert(sink);
}

void UnregisterTraceLogic(TraceLogic* sink) {
  if (g_composite == nullptr) return;
  g_composite->sinks.erase(sink);
  if (!g_composite->sinks.empty()) return;
  SetTraceSink(nullptr);
  delete g_composite;
  g_composite = nullptr;
}

}  // namespace Common
