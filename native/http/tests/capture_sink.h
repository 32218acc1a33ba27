// A trace sink that keeps every line it is given, for the tests of the trace path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/trace_logic.h"

namespace http_test {

struct Line {
  std::string channel;  // "<none>" for none
  std::int32_t level;
  std::uint16_t module;
  std::uint16_t code;
  Common::WideString text;

  // Cuts each wide unit to a char, which undoes the widening in TraceText for byte text.
  std::string Narrow() const { return std::string(text.begin(), text.end()); }
};

// Of the overloads, only the Message and Error that take a channel record anything, so lines sent
// another way are absent from the lists.
class CaptureSink final : public Common::TraceLogic {
 public:
  explicit CaptureSink(bool all_levels = true) : all_levels_(all_levels) {}

  void Message(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const Common::WideChar* text) override {
    // The text is copied because the caller's buffer may end with the call, as the stack buffer in
    // TraceText does.
    lines.push_back({channel != nullptr ? channel : "<none>", level, module, code, Common::WideString(text)});
  }
  void Message(std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*) override {}
  void MessageEx(const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*,
                 std::uint64_t, std::int32_t) override {}
  void MessageEx(std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*, std::uint64_t,
                 std::int32_t) override {}
  void Error(const char*, std::int32_t level, const Common::Error& error) override {
    // Keeps the level and code alone; the channel and the error's text are dropped.
    errors.push_back({level, Common::Error::GetCode(error)});
  }
  void Error(std::int32_t, const Common::Error&) override {}
  bool WantsAllLevels() const override { return all_levels_; }

  std::vector<Line> lines;
  std::vector<std::pair<std::int32_t, std::uint32_t>> errors;

 private:
  bool all_levels_;
};

// Registers the sink for one scope.
struct Registered {
  // The sink is held by reference and registered by address, so it must be declared before this
  // object and outlive it.
  explicit Registered(Common::TraceLogic& sink) : sink(sink) { Common::RegisterTraceLogic(&sink); }
  ~Registered() { Common::UnregisterTraceLogic(&sink); }
  Common::TraceLogic& sink;
};

}  // namespace http_test
