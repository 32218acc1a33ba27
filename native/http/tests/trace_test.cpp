// The sink registry, the library's trace entry and its trace lines, seen through capturing sinks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture_sink.h"
#include "common/assert.h"
#include "common/trace_logic.h"
#include "http/include/http/errors.h"
#include "http/include/http/trace.h"
#include "http/include/http/trace_line.h"
#include "logging/logging_api.h"

namespace {

using http_test::CaptureSink;
using http_test::Registered;

// Puts the hook's threshold back after a test.
struct Threshold {
  // The initializer reads the old level before the body sets the new one. The destructor restores
  // it even when an ASSERT leaves the test early.
  explicit Threshold(int level) : before(Common::GetTraceThreshold()) { Common::SetTraceThreshold(level); }
  ~Threshold() { Common::SetTraceThreshold(before); }
  int before;
};

// Registering the same sink again adds no second entry: the message arrives once, and a single
// removal empties the registry, whose composite then becomes null.
TEST(TraceRegistry, ASinkRegisteredTwiceAndRemovedOnceLeavesNone) {
  CaptureSink sink;
  Common::RegisterTraceLogic(&sink);
  Common::RegisterTraceLogic(&sink);
  Common::TraceMessage("http", 2, 660, 0, L"once");
  ASSERT_EQ(sink.lines.size(), 1u);
  Common::UnregisterTraceLogic(&sink);
  EXPECT_EQ(Common::GetCompositeTraceLogic(), nullptr);
  Common::TraceMessage("http", 2, 660, 0, L"after");
  EXPECT_EQ(sink.lines.size(), 1u);
}

TEST(TraceRegistry, OnlySinksThatWantAllLevelsIgnoreTheThreshold) {
  Threshold threshold(2);
  CaptureSink all(true), some(false);
  // The registrations are declared after the sinks, so they are undone first and the registry
  // never holds a destroyed sink.
  Registered first(all), second(some);
  Common::TraceMessage("http", 1, 660, 0, L"debug");
  Common::TraceMessage(nullptr, 0, 660, 0, L"zero");
  Common::TraceMessage("http", 2, 660, 0, L"info");
  // Level 4 is above the threshold of 2, so both sinks get the error. Of the messages, the second
  // sink gets just the one at level 2, which shows that a level equal to the threshold passes.
  Common::TraceError(4, Common::MakeError(COMMON_ERROR_SITE, 0x02940046));
  ASSERT_EQ(all.lines.size(), 3u);
  EXPECT_EQ(all.lines[1].channel, "<none>");
  EXPECT_EQ(all.lines[1].level, 0);
  ASSERT_EQ(some.lines.size(), 1u);
  EXPECT_EQ(some.lines[0].Narrow(), "info");
  ASSERT_EQ(all.errors.size(), 1u);
  EXPECT_EQ(all.errors[0].second, 0x02940046u);
  EXPECT_EQ(some.errors.size(), 1u);
}

TEST(TraceText, BytesArriveAsUnitsOfTheSameValue) {
  CaptureSink sink;
  Registered registered(sink);
  Http::TraceText("http", 3, 660, 9, "caf\xC3\xA9");
  Http::TraceAssertion(5, 0, 27, "Assertion failed: x, file y, line 1");
  ASSERT_EQ(sink.lines.size(), 2u);
  // The bytes are widened one by one and not decoded as UTF-8: the accented letter's two bytes
  // become two units, so four characters give five units.
  EXPECT_EQ(sink.lines[0].text, (Common::WideString{L'c', L'a', L'f', L'\xC3', L'\xA9'}));
  EXPECT_EQ(sink.lines[0].channel, "http");
  EXPECT_EQ(sink.lines[0].code, 9);
  EXPECT_EQ(sink.lines[1].channel, "<none>");
  EXPECT_EQ(sink.lines[1].level, 5);
  EXPECT_EQ(sink.lines[1].module, 0);
  EXPECT_EQ(sink.lines[1].code, 27);
  // No bytes at a null address give null back, not an empty string.
  EXPECT_EQ(Common::WidenBytes(nullptr, 0), nullptr);
}

TEST(TraceLines, PrefixesNameTheRequestAndTheSubject) {
  struct Case {
    char tag;
    const char* subject;
    const char* format;
    const char* line;
  } cases[] = {
      {'S', nullptr, "sent %d", "S+7: sent 3"}, {'S', "Job", "sent %d", "S+7 Job: sent 3"},
      {'S', "", "sent %d", "S+7: sent 3"},      {0, "Server", "sent %d", "Server: sent 3"},
      {0, nullptr, "sent %d", " sent 3"},       {'S', nullptr, nullptr, "S+7: "},
  };
  for (const Case& c : cases) {
    CaptureSink sink;
    Registered registered(sink);
    // Tag 'S' with number 7 gives "S+7", while tag 0 drops the number as well. An empty subject
    // counts as none, and without tag and subject the colon goes too, leaving a leading space. A
    // null format ignores the argument 3 and leaves the bare prefix.
    Http::TraceLine(2, Http::kModuleNumber, c.tag, 7, c.subject, c.format, 3);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].Narrow(), c.line);
    EXPECT_EQ(sink.lines[0].channel, "http");
    EXPECT_EQ(sink.lines[0].module, 660);
    EXPECT_EQ(sink.lines[0].code, 0);
  }
}

TEST(TraceLines, AMessageThatDoesNotFitIsCutAtTheLineEnd) {
  CaptureSink sink;
  Registered registered(sink);
  const std::string long_text(70000, 'x');
  Http::TraceLine(1, Http::kModuleNumber, 'S', 12, nullptr, "%s", long_text.c_str());
  ASSERT_EQ(sink.lines.size(), 1u);
  // The prefix counts towards the room, so the cut line has exactly that many units and not the
  // prefix on top of them.
  EXPECT_EQ(sink.lines[0].text.size(), Http::kTraceLineRoom);
  // "S+12: " takes six of the eight characters compared, followed by the first two of the message.
  EXPECT_EQ(sink.lines[0].Narrow().substr(0, 8), "S+12: xx");
}

TEST(TraceLines, ErrorLinesCarryTheChainAndTheCode) {
  const Common::Error error = Http::MakeInternalError(COMMON_ERROR_SITE, {.timeout = true});
  CaptureSink sink;
  Registered registered(sink);
  // The line is the prefix and message, then the error's text after a newline. Module and code are
  // the two halves of the error code: 0x02940046 gives 0x0294, which is 660, and 0x0046.
  Http::TraceErrorLine(4, 'S', 7, nullptr, error, "send %s", "failed");
  // With a null format the prefix ends at the colon, without the blank that TraceLine leaves
  // there.
  Http::TraceErrorLine(4, 0, 0, "Server", error, nullptr);
  Http::TraceErrorLine(4, 0, 0, nullptr, Http::MakeHttpError(COMMON_ERROR_SITE, Http::kEventQueueError),
                       nullptr);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0].Narrow(), "S+7: send failed\nInternal error\n|");
  EXPECT_EQ(sink.lines[0].module, 0x0294);
  EXPECT_EQ(sink.lines[0].code, 0x0046);
  EXPECT_EQ(sink.lines[0].level, 4);
  EXPECT_EQ(sink.lines[1].Narrow(), "Server:\nInternal error\n|");
  // With no tag, subject or format, nothing precedes the newline before the error's text.
  EXPECT_EQ(sink.lines[2].Narrow(), "\nEvent queue error");
  EXPECT_EQ(sink.lines[2].code, 0x000B);
}

// A tracer table that records which entry got what.
struct FakeTracer {
  // Must stay the first member: Of turns the address of the table back into the FakeTracer around
  // it.
  _log_tracer table;
  std::vector<std::string> calls;
};
// Global because FetchTracer takes no arguments and can reach no test object. Each test clears the
// calls, which would otherwise carry over.
FakeTracer g_tracer;
int g_fetches = 0;

FakeTracer& Of(_log_tracer* self) {
  return *reinterpret_cast<FakeTracer*>(self);
}
std::string ChannelText(const char* channel) {
  // A null pointer must not reach std::string, and the marker makes a call without a channel
  // visible in the expected lists.
  return channel != nullptr ? channel : "<default>";
}

_log_tracer* FetchTracer() {
  ++g_fetches;
  // The lambdas capture nothing, so they convert to the plain function pointers of the table. They
  // find their state through self.
  g_tracer.table.Log = [](_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module,
                          std::uint16_t code, const Common::WideChar* text) {
    Of(self).calls.push_back("Log " + ChannelText(channel) + " " + std::to_string(level) + " " +
                             std::to_string(module) + " " + std::to_string(code) + " " +
                             std::string(text, text + std::char_traits<Common::WideChar>::length(text)));
  };
  g_tracer.table.LogEx = [](_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t,
                            std::uint16_t, const Common::WideChar*, const void* fields, std::uint32_t count) {
    // The fields are recorded as a number and never dereferenced, so a test can pass a made-up
    // value such as 77 and see it arrive unchanged.
    Of(self).calls.push_back("LogEx " + ChannelText(channel) + " " + std::to_string(level) + " " +
                             std::to_string(reinterpret_cast<std::uintptr_t>(fields)) + " " +
                             std::to_string(count));
  };
  g_tracer.table.LogRecord = [](_log_tracer* self, const char* channel, std::int32_t level,
                                const void* record) {
    // The entry gets an untyped pointer. This cast holds only as long as the binding passes the
    // address of a Common::Error.
    const auto& error = *static_cast<const Common::Error*>(record);
    char code[16];
    std::snprintf(code, sizeof code, "%08X", Common::Error::GetCode(error));
    Of(self).calls.push_back("LogRecord " + ChannelText(channel) + " " + std::to_string(level) + " " + code);
  };
  return &g_tracer.table;
}

TEST(LoggingBind, EachLineFetchesTheTracerAndUsesTheEntryOfItsKind) {
  g_tracer.calls.clear();
  g_fetches = 0;
  Logging::Bind bind(&FetchTracer);
  EXPECT_TRUE(bind.WantsAllLevels());
  bind.Message("http", 1, 660, 0, L"a");
  bind.MessageEx("http", 2, 660, 0, L"b", 77, 3);
  bind.Error("http", 4, Http::MakeHttpError(COMMON_ERROR_SITE, Http::kEventQueueError));
  // A binding made without the second argument drops calls that name no channel. The six calls
  // therefore give three entries, and three fetches show that the dropped ones do not even ask for
  // the tracer.
  bind.Message(2, 660, 0, L"no channel");
  bind.MessageEx(2, 660, 0, L"no channel", 1, 1);
  bind.Error(4, Common::MakeError(COMMON_ERROR_SITE, 5));
  EXPECT_EQ(g_tracer.calls, (std::vector<std::string>{"Log http 1 660 0 a", "LogEx http 2 77 3",
                                                      "LogRecord http 4 0294000B"}));
  EXPECT_EQ(g_fetches, 3);

  // With true as the second argument, calls without a channel are passed on with a null channel,
  // which is recorded as "<default>".
  Logging::Bind forwarding(&FetchTracer, true);
  g_tracer.calls.clear();
  forwarding.Message(2, 660, 0, L"c");
  forwarding.Error(4, Common::MakeError(COMMON_ERROR_SITE, 5));
  EXPECT_EQ(g_tracer.calls,
            (std::vector<std::string>{"Log <default> 2 660 0 c", "LogRecord <default> 4 00000005"}));
}

TEST(LoggingBind, ARegisteredBindingLeavesTheRegistryWhenDestroyed) {
  g_tracer.calls.clear();
  {
    Logging::Bind bind(&FetchTracer);
    bind.Register();
    // Level 0 gets through whatever the threshold is, because the binding wants all levels.
    Http::TraceText("http", 0, 660, 0, "zero");
    ASSERT_NE(Common::GetCompositeTraceLogic(), nullptr);
  }
  // Nothing unregisters the binding explicitly: its destructor at the end of the inner scope does,
  // so the registry keeps no pointer to a dead object.
  EXPECT_EQ(Common::GetCompositeTraceLogic(), nullptr);
  EXPECT_EQ(g_tracer.calls, std::vector<std::string>{"Log http 0 660 0 zero"});
}

}  // namespace
