/*
 * Passes trace messages and errors on to the registered sinks through one shared composite.
 * RegisterTraceLogic creates it for the first sink and installs its hook sink;
 * UnregisterTraceLogic dismantles both when the last sink goes. Calls from the hook reach
 * HookAdapter, which forwards them to the composite, and the composite asks Wants about a sink
 * before calling it.
 */
#include "common/trace_logic.h"

namespace Common {

namespace {

// A plain pointer, so that sinks that unregister while the process ends find it still valid.
CompositeTraceLogic* g_composite = nullptr;

// The trace hook's view of the composite: the hook's context is the channel.
class HookAdapter final : public TraceSink {
 public:
  explicit HookAdapter(CompositeTraceLogic& composite) : composite_(composite) {}
  void Message(void* context, int level, std::uint32_t first, std::uint32_t second,
               const WideChar* text) override {
    // Both numbers lose their upper 16 bits here: 0x12345 arrives as 0x2345.
    composite_.Message(static_cast<const char*>(context), level, static_cast<std::uint16_t>(first),
                       static_cast<std::uint16_t>(second), text);
  }
  void Failure(void* context, int level, const Common::Error& error) override {
    composite_.Error(static_cast<const char*>(context), level, error);
  }

 private:
  CompositeTraceLogic& composite_;
};

}  // namespace

CompositeTraceLogic::CompositeTraceLogic() : hook_(std::make_unique<HookAdapter>(*this)) {}
CompositeTraceLogic::~CompositeTraceLogic() = default;

// The threshold is read anew at each call, so a change applies from the next message on; sinks
// that want all levels bypass it.
bool CompositeTraceLogic::Wants(const TraceLogic* sink, std::int32_t level) const {
  return sink->WantsAllLevels() || level >= GetTraceThreshold();
}

void CompositeTraceLogic::Message(const char* channel, std::int32_t level, std::uint16_t module,
                                  std::uint16_t code, const WideChar* text) {
  for (TraceLogic* sink : sinks_)
    if (Wants(sink, level)) sink->Message(channel, level, module, code, text);
}

void CompositeTraceLogic::MessageEx(const char* channel, std::int32_t level, std::uint16_t module,
                                    std::uint16_t code, const WideChar* text, std::uint64_t value,
                                    std::int32_t number) {
  for (TraceLogic* sink : sinks_)
    if (Wants(sink, level)) sink->MessageEx(channel, level, module, code, text, value, number);
}

void CompositeTraceLogic::Error(const char* channel, std::int32_t level, const Common::Error& error) {
  for (TraceLogic* sink : sinks_)
    if (Wants(sink, level)) sink->Error(channel, level, error);
}

void RegisterTraceLogic(TraceLogic* sink) {
  if (g_composite == nullptr) {
    g_composite = std::make_unique<CompositeTraceLogic>().release();
    SetTraceSink(g_composite->HookSink());
  }
  g_composite->Add(sink);
}

void UnregisterTraceLogic(TraceLogic* sink) {
  if (g_composite == nullptr) return;
  g_composite->Remove(sink);
  if (!g_composite->Empty()) return;
  // The hook comes out before the composite that owns it is destroyed; otherwise the trace code
  // would keep a dangling pointer.
  SetTraceSink(nullptr);
  const std::unique_ptr<CompositeTraceLogic> last(g_composite);
  g_composite = nullptr;
}

CompositeTraceLogic* GetCompositeTraceLogic() {
  return g_composite;
}

// Goes through unsigned char so that 0xE9 becomes 0x00E9 and not a sign-extended value. Exactly
// length bytes are copied, zeros included, and a terminator is added.
std::unique_ptr<WideChar[]> WidenBytes(const char* text, std::size_t length) {
  if (text == nullptr) return nullptr;
  auto wide = std::make_unique<WideChar[]>(length + 1);
  for (std::size_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  wide[length] = 0;
  return wide;
}

}  // namespace Common
