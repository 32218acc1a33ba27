#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/assert.h"
#include "common/trace_logic.h"

namespace {

// Keeps what reaches it as "<channel>/<level>/<module>/<code>/<text>" lines.
class Recorder final : public Common::TraceLogic {
 public:
  explicit Recorder(bool all_levels) : all_levels_(all_levels) {}
  void Message(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const Common::WideChar* text) override {
    std::string utf8;
    Common::EncodeUtf8(utf8, text);
    lines.push_back(Head(channel, level) + std::to_string(module) + "/" + std::to_string(code) + "/" + utf8);
  }
  void MessageEx(const char*, std::int32_t, std::uint16_t, std::uint16_t, const Common::WideChar*,
                 std::uint64_t, std::int32_t) override {
    lines.push_back("ex");
  }
  void Error(const char* channel, std::int32_t level, const Common::Error& error) override {
    lines.push_back(Head(channel, level) + std::to_string(Common::Error::GetCode(error)));
  }
  bool WantsAllLevels() const override { return all_levels_; }

  std::vector<std::string> lines;

 private:
  static std::string Head(const char* channel, std::int32_t level) {
    return std::string(channel != nullptr ? channel : "-") + "/" + std::to_string(level) + "/";
  }
  bool all_levels_;
};

std::vector<std::string> g_handled;

TEST(TraceLogic, ChannelsLevelsAndRegistration) {
  Recorder all(true), filtered(false);
  Common::RegisterTraceLogic(&all);
  Common::RegisterTraceLogic(&filtered);
  Common::RegisterTraceLogic(&all);
  Common::SetTraceMessageHandler(
      [](void* context, int, std::uint32_t, std::uint32_t, const Common::WideChar*) {
        g_handled.push_back(context != nullptr ? static_cast<const char*>(context) : "-");
      });
  g_handled.clear();

  Common::TraceMessage("http", 2, 660, 7, L"started");
  Common::TraceMessage("cout", 0, 0, 0, L"low");
  Common::TraceMessage(3, 0, 0, L"core");
  Common::TraceError(1, Common::MakeError({}, 0x25D0004));
  Common::SetTraceThreshold(0);
  Common::TraceMessage(nullptr, 0, 0, 0, L"now");
  Common::SetTraceThreshold(2);

  EXPECT_EQ(all.lines, (std::vector<std::string>{"http/2/660/7/started", "cout/0/0/0/low", "-/3/0/0/core",
                                                 "-/1/" + std::to_string(0x25D0004), "-/0/0/0/now"}));
  EXPECT_EQ(filtered.lines,
            (std::vector<std::string>{"http/2/660/7/started", "-/3/0/0/core", "-/0/0/0/now"}));
  // The hook's own handler gets the channel as its context, at its threshold.
  EXPECT_EQ(g_handled, (std::vector<std::string>{"http", "-", "-"}));
  Common::SetTraceMessageHandler(nullptr);

  // Held once: one removal takes it out; the last one takes the composite out of the hook.
  Common::UnregisterTraceLogic(&all);
  Common::TraceMessage(4, 0, 0, L"after");
  EXPECT_EQ(all.lines.size(), 5u);
  EXPECT_EQ(filtered.lines.back(), "-/4/0/0/after");
  Common::UnregisterTraceLogic(&filtered);
  Common::UnregisterTraceLogic(&filtered);
  Common::TraceMessage(4, 0, 0, L"gone");
  EXPECT_EQ(filtered.lines.back(), "-/4/0/0/after");
}

}  // namespace
