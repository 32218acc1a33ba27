/*
 * Exercises a logging manager from the outside: channels are tuned, linked, redirected and
 * removed, and the effects are read back from return codes, getters and the texts that reach
 * in-memory tracers. Most tests share a fixture whose manager writes its self-trace into a
 * capture, so the manager's own messages can be compared exactly as well. Records enter through
 * the manager's tracer table or its dispatch calls, pass the level, link and redirection rules,
 * and end in a capture's list. Taking that list empties it, so every comparison covers only what
 * arrived since the previous one. Other tests drive the panic stub and the trace redirector
 * directly, or run several threads at once.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "logging/manager.h"
#include "logging/simple_backends.h"
#include "testing/child_run.h"
#include "testing/debug_output.h"
#include "on_second_thread.h"

namespace {

using namespace Logging;

// Cuts each wide character down to one byte, so only ASCII texts survive unchanged. A null pointer
// gives an empty string.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// A custom channel's tracer that keeps every text it is given.
struct Capture {
  // Must stay the first member: Log receives a pointer to this table and casts it back to the
  // Capture around it.
  _log_tracer table{AddRef, Release, Log, LogEx, LogRecordEntry};
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<std::int32_t> levels;
  // Runs on the writing thread, before the text is stored and with the mutex free, so a hook may
  // block or call the manager while other threads still reach the capture.
  void (*hook)(Capture& self, const std::string& text) = nullptr;

  // Swaps the list out under the lock, so a text arriving at the same time lands either in this
  // result or in the next one. The levels are cleared with it to stay parallel to the texts.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> taken;
    taken.swap(texts);
    levels.clear();
    return taken;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> guard(mutex);
    return texts.size();
  }

  // The table belongs to a Capture owned by the test, so references are not counted, and Release
  // reports one left so that no holder sees the last reference go.
  static void AddRef(_log_tracer*) {}
  static std::uint32_t Release(_log_tracer*) { return 1; }
  static void Log(_log_tracer* self, const char*, std::int32_t level, std::uint16_t, std::uint16_t,
                  const wchar_t* text) {
    Capture& capture = *reinterpret_cast<Capture*>(self);
    // The text is copied before the hook runs, so what is stored is the text as it was on entry,
    // however long the hook blocks.
    const std::string narrow = Narrow(text);
    if (capture.hook != nullptr) capture.hook(capture, narrow);
    std::lock_guard<std::mutex> guard(capture.mutex);
    capture.texts.push_back(narrow);
    capture.levels.push_back(level);
  }
  static void LogEx(_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module,
                    std::uint16_t code, const wchar_t* text, const void*, std::uint32_t) {
    Log(self, channel, level, module, code, text);
  }
  // Stores a fixed marker instead of the record. No test expects this text, so a record delivered
  // by this entry makes a comparison fail.
  static void LogRecordEntry(_log_tracer* self, const char* channel, std::int32_t level, const void*) {
    Log(self, channel, level, 0, 0, L"<error>");
  }
};

// The default level 1 lets the level 2 records of Send through. A record passes when its level is
// at least the channel's.
CustomConfig CaptureConfig(Capture& capture, std::int32_t level = 1) {
  CustomConfig config;
  config.TracerIf = TracerReference(&capture.table);
  config.flags = 0;
  config.level = level;
  return config;
}

// Goes through the tracer table, as a client holding only the tracer would, so the tests cover
// that entry as well as the dispatch behind it.
void Send(LoggingManager& manager, const char* channel, const wchar_t* text, std::int32_t level = 2) {
  _log_tracer* tracer = manager.Tracer();
  tracer->Log(tracer, channel, level, 0, 0, text);
}

// The captures outlive the manager, whose channels hold their tracers.
class ManagerTest : public ::testing::Test {
 protected:
  // Points the self-trace at a capture before anything else happens, then drops the text of this
  // very change so that each test starts with an empty trace.
  void SetUp() override {
    ASSERT_EQ(manager.TuneChannel(kSelfTraceChannel, CaptureConfig(trace)), 0u);
    trace.Take();
  }
  std::uint32_t Tune(const char* name, Capture& capture, std::int32_t level = 1) {
    return manager.TuneChannel(name, CaptureConfig(capture, level));
  }
  std::vector<std::string> Traced() { return trace.Take(); }

  // Members are destroyed in reverse order, so the manager declared after these goes first, while
  // the tables its channels point to still exist. Keep this order.
  Capture trace, a, b, c, d, x;
  LoggingManager manager;
};

using Texts = std::vector<std::string>;

TEST_F(ManagerTest, FreshManagerCreatesTheDefaultChannelOnCheckLevel) {
  // Asking about the null name is enough to create the default channel. Its level is 2, so 2
  // passes here and 1 fails below.
  EXPECT_TRUE(manager.CheckLevel(nullptr, 2));
  EXPECT_EQ(Traced(), Texts{"CreateChannel: debugger (debugger)"});
  EXPECT_FALSE(manager.CheckLevel(nullptr, 1));
  // The empty name means the default channel, as null does. Level 0 passes although it is below
  // the channel's 2.
  EXPECT_TRUE(manager.CheckLevel("", 0));
  EXPECT_EQ(manager.ListChannels(), (Texts{"debugger", kSelfTraceChannel}));
  // An unknown name fails even at level 0 and leaves no trace, while a pattern is refused with
  // one. The single text expected below proves both.
  EXPECT_FALSE(manager.CheckLevel("missing", 0));
  EXPECT_FALSE(manager.CheckLevel("re:.*", 0));
  EXPECT_EQ(Traced(), Texts{"CheckLevel: invalid param"});
}

// CheckLevel keeps its answers between changes: each change is seen by the next call, on this thread and on
// another, also for a name too long to be kept and for the default channel.
TEST_F(ManagerTest, CheckLevelSeesEveryChangeAtOnce) {
  const std::string long_name(40, 'n');
  for (const std::string& name : {std::string("lv"), long_name}) {
    const char* channel = name.c_str();
    // Asks three times after a change: the first call must notice it, the second may use the kept
    // answer, and the third comes from another thread, which must not hold an older one.
    const auto expect = [&](std::int32_t level, bool answer) {
      EXPECT_EQ(manager.CheckLevel(channel, level), answer) << name << " " << level;
      EXPECT_EQ(manager.CheckLevel(channel, level), answer) << name << " " << level << " again";
      logging_testing::OnSecondThread(
          [&] { EXPECT_EQ(manager.CheckLevel(channel, level), answer) << name << " " << level << " elsewhere"; });
    };
    expect(2, false);
    ASSERT_EQ(Tune(channel, a, 3), 0u);
    expect(2, false);
    expect(3, true);
    ASSERT_EQ(manager.SetLevel(channel, 1), 0u);
    expect(2, true);
    // Level 1 would let the question at level 2 through, so the false answer can only come from
    // the channel being disabled.
    CustomConfig off = CaptureConfig(a, 1);
    off.enabled = false;
    ASSERT_EQ(manager.TuneChannel(channel, off), 0u);
    expect(2, false);
    ASSERT_EQ(Tune(channel, a, 4), 0u);
    expect(3, false);
    // With the channel at level 4, level 3 fails but level 0 still passes. Once the channel is
    // removed, even level 0 fails.
    expect(0, true);
    ASSERT_EQ(manager.RemoveChannel(channel), 0u);
    expect(0, false);
  }
  EXPECT_TRUE(manager.CheckLevel(nullptr, 2));  // the debugger channel, level 2
  EXPECT_FALSE(manager.CheckLevel(nullptr, 1));
  ASSERT_EQ(Tune("lv", a, 1), 0u);
  ASSERT_EQ(manager.SetDefaultChannel("lv"), 0u);
  EXPECT_TRUE(manager.CheckLevel(nullptr, 1));
  EXPECT_TRUE(manager.CheckLevel("", 1));
}

// Kept answers are found by the whole name: names that share a beginning, and the longest name kept beside one
// byte longer, each get their own channel's answer in any order of asking.
TEST_F(ManagerTest, CheckLevelTellsKeptNamesApart) {
  const std::string longest(31, 'k');
  // The 31 and 32 byte names differ only in the last byte. If the longer one were cut to 31, it
  // would get level 3 instead of 5, and the question at level 4 would wrongly pass.
  const std::string longer = longest + "k";
  const struct {
    std::string name;
    std::int32_t level;
  } channels[] = {{"k", 2}, {"kk", 4}, {"kkk", 6}, {longest, 3}, {longer, 5}};
  for (const auto& channel : channels) ASSERT_EQ(Tune(channel.name.c_str(), a, channel.level), 0u);
  // The second round repeats the questions after all the other names have been asked, so an answer
  // overwritten by a neighbour would show.
  for (int round = 0; round < 2; ++round) {
    for (const auto& channel : channels) {
      // Asking at the level and one below pins the threshold exactly. The lowest level used is 2,
      // so the lower question is never 0, which passes at any threshold.
      EXPECT_TRUE(manager.CheckLevel(channel.name.c_str(), channel.level)) << channel.name.size();
      EXPECT_FALSE(manager.CheckLevel(channel.name.c_str(), channel.level - 1)) << channel.name.size();
    }
  }
  // Four letters are a prefix of the longest name and longer than "kkk", yet no channel has this
  // name, so no neighbour's answer may be given.
  EXPECT_FALSE(manager.CheckLevel("kkkk", 0));
}

TEST_F(ManagerTest, OperationCodesAndTexts) {
  // "xfile" is there to show that the pattern "file.*" has to match from the start of a name: its
  // level must stay 1 while file1 and file2 change.
  for (const char* name : {"A", "B", "C", "D", "P", "Q", "R", "S", "file1", "file2", "xfile"})
    ASSERT_EQ(Tune(name, a), 0u);
  Traced();
  // The type 99 is one the manager does not accept; the last step expects code 12 for it and no
  // self-trace text.
  _log_file_channel_config unknown{};
  unknown.head.size = sizeof unknown;
  unknown.head.type = 99;
  // Each operation with the code and the self-trace texts it gives.
  const std::vector<std::pair<std::function<std::uint32_t()>, std::pair<std::uint32_t, Texts>>> steps = {
      {[&] { return manager.TuneChannel("panic", ConsoleConfig()); }, {0, {"CreateChannel: panic (console)"}}},
      {[&] { return manager.TuneChannel("panic", LogScopeConfig()); },
       {2, {"TuneChannel: not allowed type(7) for panic channel"}}},
      {[&] { return manager.TuneChannel("a#b", NullConfig()); }, {2, {"TuneChannel: invalid channel name - a#b"}}},
      {[&] { return manager.TuneChannel("a b", NullConfig()); }, {2, {"TuneChannel: invalid channel name - a b"}}},
      {[&] { return manager.TuneChannel("re:A", NullConfig()); }, {2, {"TuneChannel: invalid param"}}},
      {[&] { return manager.LinkChannel("A", "B"); }, {0, {"LinkChannel: A linked to B"}}},
      {[&] { return manager.LinkChannel("B", "A"); }, {4, {"LinkChannel: invalid link B->A"}}},
      {[&] { return manager.LinkChannel("A", "B"); }, {6, {"LinkChannel: add link A->B error 6h"}}},
      {[&] { return manager.LinkChannel("A", "missing"); }, {6, {"LinkChannel: no such channel (to) missing"}}},
      {[&] { return manager.LinkChannel("A", NoChannel()); }, {2, {"LinkChannel: invalid param"}}},
      // The diamond: P reaches S along two routes.
      {[&] { return manager.LinkChannel("P", "Q"); }, {0, {"LinkChannel: P linked to Q"}}},
      {[&] { return manager.LinkChannel("P", "R"); }, {0, {"LinkChannel: P linked to R"}}},
      {[&] { return manager.LinkChannel("Q", "S"); }, {0, {"LinkChannel: Q linked to S"}}},
      {[&] { return manager.LinkChannel("R", "S"); }, {4, {"LinkChannel: invalid link R->S"}}},
      {[&] { return manager.UnlinkChannel("C", "B"); }, {6, {"UnlinkChannel: unlink C from B. Failed rc=6"}}},
      {[&] { return manager.RedirectChannel("C", "D"); }, {0, {"RedirectChannel: C->D"}}},
      {[&] { return manager.RedirectChannel("D", "C"); }, {4, {"RedirectChannel: invalid redirection D->C"}}},
      {[&] { return manager.RedirectChannel("C", NoChannel()); },
       {0, {"RedirectChannel: Remove redirection of channel C"}}},
      {[&] { return manager.RedirectChannel("C", "re:D"); }, {2, {"RedirectChannel: invalid param"}}},
      {[&] { return manager.SetLevel("re:file.*", 4); }, {0, {"SetLevel: file1 level=4", "SetLevel: file2 level=4"}}},
      {[&] { return manager.SetLevel("re:[", 4); },
       {6, {"regex_error caught: ?", "SetLevel: channel does not exist re:["}}},
      {[&] { return manager.SetProperty("A", "maxSize", nullptr); },
       {8, {"SetProp: channel=A maxSize=<clear>. Failed rc=8"}}},
      {[&] { return manager.SetProperty("missing", "maxSize", "1"); },
       {6, {"SetProp: channel does not exist missing"}}},
      {[&] { return manager.SetDefaultChannel("missing"); }, {6, {"SetDefaultChannel: channel does not exist missing"}}},
      {[&] { return manager.RemoveChannel("missing"); }, {6, {"RemoveChannel: channel does not exist missing"}}},
      {[&] { return manager.TuneChannelFromDescription("A", &unknown.head); }, {12, {}}},
  };
  // The steps share one manager and run in table order, so a row's result rests on the rows before
  // it. B to A gives 4 because A to B already exists, the repeated A to B gives 6, and R to S
  // gives 4 because P already reaches S through Q. Moving a row changes the codes.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].first(), steps[i].second.first) << "step " << i;
    Texts texts = Traced();
    // The compiler's own words for a bad expression are its library's; the line's start is ours.
    for (std::string& text : texts) {
      if (text.rfind("regex_error caught: ", 0) == 0) text = "regex_error caught: ?";
    }
    EXPECT_EQ(texts, steps[i].second.second) << "step " << i;
  }
  // GetLinks names the channels that were linked to the given one, so A to B shows up under B. The
  // refused links must have left nothing behind: A has none, and S has Q but not R.
  EXPECT_EQ(manager.GetLinks("B"), Texts{"A"});
  EXPECT_TRUE(manager.GetLinks("A").empty());
  EXPECT_EQ(manager.GetLinks("S"), Texts{"Q"});
  EXPECT_EQ(manager.GetLinks("Q"), Texts{"P"});
  EXPECT_TRUE(manager.GetRedirect("C").empty());
  EXPECT_TRUE(manager.CheckLevel("file1", 4));
  EXPECT_FALSE(manager.CheckLevel("file1", 3));
  EXPECT_TRUE(manager.CheckLevel("xfile", 1));
  // A value other than zero shows that a refused call leaves the output alone. The unknown name
  // given to GetLinks adds no text, so only the refusal is traced.
  std::uint64_t count = 7;
  EXPECT_FALSE(manager.GetUsageCount("re:A", count));
  EXPECT_TRUE(manager.GetLinks("missing").empty());
  EXPECT_EQ(Traced(), Texts{"GetUsageCount: invalid param"});
  EXPECT_EQ(count, 7u);
}

TEST_F(ManagerTest, RemovingChannelsClearsDefaultLinksAndRedirections) {
  for (const char* name : {"T", "O", "S", "X"}) ASSERT_EQ(Tune(name, a), 0u);
  // X is the default, T is linked to O, and S is redirected to T, so removing X and T touches all
  // three kinds of reference to a channel.
  ASSERT_EQ(manager.SetDefaultChannel("X"), 0u);
  ASSERT_EQ(manager.LinkChannel("T", "O"), 0u);
  ASSERT_EQ(manager.RedirectChannel("S", "T"), 0u);
  Traced();
  EXPECT_EQ(manager.RemoveChannel("X"), 0u);
  EXPECT_EQ(manager.GetDefaultChannel(), "debugger");
  EXPECT_EQ(manager.RemoveChannel("T"), 0u);
  // Only the two removals are traced; resetting the default and dropping the link and the
  // redirection happen without texts of their own.
  EXPECT_EQ(Traced(), (Texts{"RemoveChannel: X", "RemoveChannel: T"}));
  EXPECT_TRUE(manager.GetLinks("O").empty());
  EXPECT_TRUE(manager.GetRedirect("S").empty());
  // A re-tune to another kind replaces the back end; others' links to it stay.
  ASSERT_EQ(manager.LinkChannel("O", "S"), 0u);
  EXPECT_EQ(manager.TuneChannel("O", NullConfig()), 0u);
  EXPECT_EQ(manager.GetLinks("S"), Texts{"O"});
  std::unique_ptr<ChannelConfig> copy;
  ASSERT_EQ(manager.GetChannelConfigCopy("O", copy), 0u);
  EXPECT_EQ(copy->GetType(), kNullChannel);
  // A pattern cannot name the single channel whose configuration is wanted, so it is refused with
  // code 2.
  EXPECT_EQ(manager.GetChannelConfigCopy("re:O", copy), 2u);
}

// ---- Dispatch

TEST_F(ManagerTest, DispatchFollowsCopyRedirectionsAndLinksOncePerChannel) {
  ASSERT_EQ(Tune("a", a), 0u);
  ASSERT_EQ(Tune("X", x), 0u);
  manager.SetCopyChannel("X");
  // The part after "#" is a tag: the record goes to channel "a". A tagged record is not passed on
  // to the copy channel, which is why X gets only "plain".
  Send(manager, "a#b", L"tagged");
  Send(manager, "a", L"plain");
  EXPECT_EQ(a.Take(), (Texts{"tagged", "plain"}));
  EXPECT_EQ(x.Take(), Texts{"plain"});
  // X also in the links of a: still once.
  ASSERT_EQ(manager.LinkChannel("X", "a"), 0u);
  Send(manager, "a", L"linked");
  EXPECT_EQ(x.Take(), Texts{"linked"});
  manager.SetCopyChannel("");
  // Channel "A" below writes into the same capture, so what "a" left there is dropped; otherwise
  // the check that A receives nothing would fail.
  a.Take();

  // A redirected to B: B's level and links, A's links not followed.
  ASSERT_EQ(Tune("A", a), 0u);
  ASSERT_EQ(Tune("B", b, 3), 0u);
  ASSERT_EQ(Tune("C", c), 0u);
  ASSERT_EQ(Tune("D", d), 0u);
  ASSERT_EQ(manager.RedirectChannel("A", "B"), 0u);
  ASSERT_EQ(manager.LinkChannel("C", "B"), 0u);
  ASSERT_EQ(manager.LinkChannel("D", "A"), 0u);
  // Level 2 is below B's 3, so B does not write this record, yet C, linked to B with level 1,
  // still gets it. Links are followed even when the channel itself refuses the record.
  Send(manager, "A", L"low", 2);
  Send(manager, "A", L"high", 3);
  EXPECT_TRUE(a.Take().empty());
  EXPECT_EQ(b.Take(), Texts{"high"});
  EXPECT_EQ(c.Take(), (Texts{"low", "high"}));
  EXPECT_TRUE(d.Take().empty());
  std::map<std::string, std::int32_t> statistics = manager.GetStatistics();
  // Statistics count records by name, before any level check: both records count for A, which was
  // named, and for B, which they were redirected to. The usage count below is 1 because B wrote
  // only "high".
  EXPECT_EQ(statistics["A"], 2);
  EXPECT_EQ(statistics["B"], 2);
  EXPECT_EQ(statistics["D"], 0);
  std::uint64_t used = 0;
  ASSERT_TRUE(manager.GetUsageCount("B", used));
  EXPECT_EQ(used, 1u);

  // A pattern selecting C and D with C in the links of D: C once.
  ASSERT_EQ(manager.LinkChannel("C", "D"), 0u);
  Send(manager, "re:[CD]", L"both");
  EXPECT_EQ(c.Take(), Texts{"both"});
  EXPECT_EQ(d.Take(), Texts{"both"});

  // A name without channel is counted; the none marker is neither counted nor written.
  Send(manager, "ghost", L"nowhere");
  // The snapshot is compared after the two sends with the none marker, so a count added under any
  // name would show.
  const std::map<std::string, std::int32_t> before = manager.GetStatistics();
  EXPECT_EQ(before.at("ghost"), 1);
  Send(manager, NoChannel(), L"none");
  manager.DispatchBuffer(NoChannel(), 2, "none", 4);
  EXPECT_EQ(manager.GetStatistics(), before);
}

// A record keeps its name's route between changes: each change is seen by the next record, on this thread and
// on another, and every record is counted.
TEST_F(ManagerTest, DispatchSeesEveryChangeAtOnce) {
  const std::string long_name(40, 'r');
  for (const std::string& name : {std::string("rt"), long_name}) {
    const char* channel = name.c_str();
    // Runs on through all the steps, because the statistics go by name and also count records sent
    // while no channel has that name.
    std::int32_t sent = 0;
    const auto expect = [&](const char* what, std::size_t in_a, std::size_t in_b, std::size_t in_x,
                            const char* to = nullptr, bool counted = true) {
      const char* target = to != nullptr ? to : channel;
      // The first record must notice the change, the second may use the route kept by the first,
      // and a third comes from another thread. That makes three records a step, hence the factor 3
      // below.
      for (int round = 0; round < 2; ++round) Send(manager, target, L"r");
      logging_testing::OnSecondThread([&] { Send(manager, target, L"r"); });
      sent += counted ? 3 : 0;
      EXPECT_EQ(a.Take().size(), 3 * in_a) << name << ": " << what;
      EXPECT_EQ(b.Take().size(), 3 * in_b) << name << ": " << what;
      EXPECT_EQ(x.Take().size(), 3 * in_x) << name << ": " << what;
      EXPECT_EQ(manager.GetStatistics()[name], sent) << name << ": " << what;
    };
    expect("no channel", 0, 0, 0);
    ASSERT_EQ(Tune(channel, a, 2), 0u);
    expect("created", 1, 0, 0);
    ASSERT_EQ(manager.SetLevel(channel, 3), 0u);
    // Records of level 2 no longer pass level 3, so nothing is written, but they are still
    // counted.
    expect("level raised", 0, 0, 0);
    ASSERT_EQ(Tune(channel, a, 2), 0u);
    expect("tuned", 1, 0, 0);
    ASSERT_EQ(Tune("rb", b), 0u);
    ASSERT_EQ(manager.LinkChannel("rb", channel), 0u);
    expect("linked", 1, 1, 0);
    ASSERT_EQ(manager.UnlinkChannel("rb", channel), 0u);
    expect("unlinked", 1, 0, 0);
    ASSERT_EQ(manager.RedirectChannel(channel, "rb"), 0u);
    expect("redirected", 0, 1, 0);
    ASSERT_EQ(manager.RedirectChannel(channel, NoChannel()), 0u);
    expect("redirection removed", 1, 0, 0);
    ASSERT_EQ(Tune("rx", x), 0u);
    manager.SetCopyChannel("rx");
    expect("copied", 1, 0, 1);
    manager.SetCopyChannel("");
    expect("copy ended", 1, 0, 0);
    ASSERT_EQ(manager.SetDefaultChannel("rb"), 0u);
    // The empty name now leads to rb, so its records count for rb and not for the tested name,
    // which the false argument allows for.
    expect("another default channel", 0, 1, 0, "", false);
    ASSERT_EQ(manager.SetDefaultChannel(channel), 0u);
    expect("default channel", 1, 0, 0, "");
    ASSERT_EQ(manager.SetDefaultChannel("rb"), 0u);
    ASSERT_EQ(manager.RemoveChannel(channel), 0u);
    expect("removed", 0, 0, 0);
    // Removing both helper channels lets the second, longer name start from the same state as the
    // first.
    ASSERT_EQ(manager.RemoveChannel("rb"), 0u);
    ASSERT_EQ(manager.RemoveChannel("rx"), 0u);
  }
}

// The self-trace of a change that removes "logging-trace" comes after the removal: it finds the channel gone, not
// the route kept before the change.
TEST_F(ManagerTest, SelfTraceInsideAChangeSeesTheChange) {
  // The refused question produces a self-trace text, so a route for the self-trace channel has
  // been used before the change under test.
  EXPECT_FALSE(manager.CheckLevel("re:x", 1));
  EXPECT_EQ(Traced(), Texts{"CheckLevel: invalid param"});
  const std::int32_t counted = manager.GetStatistics()[kSelfTraceChannel];
  ASSERT_EQ(manager.RemoveChannel(kSelfTraceChannel), 0u);
  EXPECT_TRUE(Traced().empty());
  // The removal's own text was sent and counted under the channel's name but written nowhere. A
  // route left from before the change would have put it into the capture.
  EXPECT_EQ(manager.GetStatistics()[kSelfTraceChannel], counted + 1);
}

// A link that the channel's own write adds is followed for that record, as one made before it.
TEST_F(ManagerTest, DispatchFollowsALinkMadeDuringItsWrite) {
  // The hook is a plain function pointer, so its lambda cannot capture; a static carries the
  // manager in and is set again on every run.
  static LoggingManager* linking;
  linking = &manager;
  ASSERT_EQ(Tune("rt", a), 0u);
  ASSERT_EQ(Tune("rb", b), 0u);
  // Sends one record while no link exists, so the next one starts from a route without rb.
  Send(manager, "rt", L"before");
  a.hook = [](Capture&, const std::string& text) {
    // Changes the manager from inside a write. The new link must take effect for the record being
    // written, so links have to be looked up after the channel's own write.
    if (text == "linking") linking->LinkChannel("rb", "rt");
  };
  Send(manager, "rt", L"linking");
  a.hook = nullptr;
  EXPECT_EQ(a.Take(), (Texts{"before", "linking"}));
  EXPECT_EQ(b.Take(), Texts{"linking"});
  EXPECT_EQ(manager.GetStatistics()["rb"], 1);
}

TEST_F(ManagerTest, DefaultChannelIsCreatedByTheFirstRecordAndThePendingStepRunsOnce) {
  // Statics let the lambda below reach these without capturing. The counter is reset because its
  // value would outlast a repeated run.
  static int runs;
  static std::uint32_t seen_mode;
  runs = 0;
  manager.SetConfigurationStep([](LoggingManager&, std::uint32_t mode, const std::string& folder,
                                  const std::string& file) {
    ++runs;
    seen_mode = mode;
    EXPECT_EQ(folder, "C:\\conf");
    EXPECT_EQ(file, "app.config");
  });
  manager.SetPendingConfiguration(3, "C:\\conf", "app.config");
  // A record for the self-trace channel must not trigger the pending configuration; the first
  // record for another destination does, and it does so once.
  Send(manager, kSelfTraceChannel, L"self");
  EXPECT_EQ(runs, 0);
  manager.DispatchBuffer(nullptr, 2, "first", 5);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen_mode, 3u);
  Send(manager, "other", L"again");
  EXPECT_EQ(runs, 1);
  // Sending to "other" created no channel, while the record without a name created "debugger" and
  // was counted under that name.
  EXPECT_EQ(manager.ListChannels(), (Texts{"debugger", kSelfTraceChannel}));
  EXPECT_EQ(manager.GetStatistics().at("debugger"), 1);
}

// ---- Self-diagnostics

// A back end whose destruction is seen; it hands each record's text, marked when forwarded, to its tracer.
struct CountedBackend : BaseBackend<CustomConfig> {
  explicit CountedBackend(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
  ~CountedBackend() override { ++destroyed_; }
  // Leaves the back end without settable properties.
  void RegisterProperties() override { descriptors_.clear(); }
  void Write(LogRecord& record) override {
    // Puts the forwarded mark and the level into the text, so a single string comparison checks
    // all three.
    const std::string text = (record.forwarded ? "forwarded " : "") + record.GetText(0) + " at " +
                             std::to_string(record.level);
    const Common::WideString wide(text.begin(), text.end());
    _log_tracer* tracer = config_.TracerIf.get();
    tracer->Log(tracer, record.channel, record.level, 0, 0, wide.c_str());
  }
  std::atomic<int>& destroyed_;
};

TEST_F(ManagerTest, PanicReportsWithoutPanicChannelGoToTheDebuggerAndTheRedirector) {
  native_testing::DebugOutputMonitor monitor;
  std::atomic<int> destroyed{0};
  auto redirected = std::make_unique<CountedBackend>(destroyed);
  ASSERT_EQ(redirected->SetConfig("redirector", CaptureConfig(x)), 0u);
  ASSERT_TRUE(manager.Redirector().Install(std::move(redirected)));
  // Drops debug output made so far, so that only the report's own output is searched.
  monitor.Drain();
  auto report = [&](const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    manager.ReportPanicV(format, arguments);
    va_end(arguments);
  };
  report("disk %s full", "C:");
  std::string output;
  // Joins the pieces, since one report may reach the debugger in several.
  for (const std::string& text_part : monitor.Drain()) output += text_part;
  EXPECT_NE(output.find("disk C: full"), std::string::npos) << output;
  EXPECT_EQ(x.Take(), Texts{"forwarded disk C: full at 5"});
  // The report reached the debugger's output without creating the debugger channel, and the
  // self-trace stayed silent.
  EXPECT_TRUE(manager.ListChannels() == Texts{kSelfTraceChannel});
  EXPECT_TRUE(Traced().empty());

  // Shutting down: nothing any more.
  manager.BeginShutdown();
  report("late %d", 1);
  manager.TraceSelfInfo("late %d", 2);
  EXPECT_TRUE(monitor.Drain().empty());
  EXPECT_TRUE(x.Take().empty());
  EXPECT_TRUE(Traced().empty());
  // Gives up the use that came with Install. No one else holds the back end, so it is destroyed
  // here.
  manager.Redirector().Release();
  EXPECT_EQ(destroyed, 1);
}

// A serialising back end whose first write throws; it keeps the texts after that.
struct ThrowingOnceBackend : BaseBackend<CustomConfig, kSerialise> {
  void RegisterProperties() override { descriptors_.clear(); }
  void Write(LogRecord& record) override {
    // Only the first write throws, and it does so before storing, so "first" never appears in the
    // texts.
    if (writes++ == 0) throw std::runtime_error("first write refused");
    texts.push_back(record.GetText(0));
  }
  int writes = 0;
  std::vector<std::string> texts;
};

TEST(PanicStub, AWriteThatThrowsReleasesThePanicBackEnd) {
  auto backend = std::make_shared<ThrowingOnceBackend>();
  PanicLogicStub* stub = BuildPanicStub(backend);
  _log_tracer* entries = &stub->entries;
  bool escaped = false;
  // Catching here turns an escaped exception into a failed expectation and lets the lock check
  // below still run.
  try {
    entries->Log(entries, nullptr, 4, 0, 0, L"first");
  } catch (...) {
    escaped = true;
  }
  EXPECT_FALSE(escaped);
  // Another thread's report gets the back end's lock: the throw did not keep it.
  logging_testing::OnSecondThread([entries] { entries->Log(entries, nullptr, 4, 0, 0, L"second"); });
  EXPECT_EQ(backend->texts, Texts{"second"});
  entries->Release(entries);
}

// The parent test sets this variable for the process it starts; an ordinary run lacks it and skips
// the child test.
bool InPanicChild() { return std::getenv("LOGGING_PANIC_CHILD") != nullptr; }

TEST(PanicChild, ConsolePanicChannel) {
  if (!InPanicChild()) GTEST_SKIP() << "runs as a child only";
  // Uses the process-wide manager, which would keep the panic channel for later tests; a process
  // of its own avoids that and lets the parent read its standard error.
  LoggingManager& manager = LoggingManager::Instance();
  ConsoleConfig config;
  // Level 6 is above the reports' 4, and the second report goes to a disabled channel. Both must
  // be written all the same.
  config.level = 6;
  config.flags = 0;
  ASSERT_EQ(manager.TuneChannel("panic", config), 0u);
  ReportPanic("lost %d records", 3);
  config.enabled = false;
  ASSERT_EQ(manager.TuneChannel("panic", config), 0u);
  ReportPanic("still %s", "written");
  std::fflush(stdout);
}

TEST(PanicChannel, ConsolePanicChannelWritesPastItsFilter) {
  const native_testing::ChildOutput child =
      native_testing::RunSelf("PanicChild.ConsolePanicChannel", {"LOGGING_PANIC_CHILD=1"});
  // A failed assertion in the child would give another status. A skipped child also ends with 0,
  // so the text checks below are what prove that it ran.
  EXPECT_EQ(child.status, 0u);
  // Reports are level 4: standard error.
  EXPECT_NE(child.err.find("lost 3 records"), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("still written"), std::string::npos) << child.err;
}

TEST(PanicStub, ReferencesAndEntries) {
  Capture capture;
  auto backend = std::make_shared<CustomBackend>();
  // Level 6 would filter out the records of level 2 and 3 sent below; that they arrive shows the
  // stub writes past the level.
  ASSERT_EQ(backend->SetConfig("panic", CaptureConfig(capture, 6)), 0u);
  PanicLogicStub* stub = BuildPanicStub(backend);
  EXPECT_EQ(std::memcmp(&stub->Signature, "plsb", 4), 0);
  // One share is the test's and one the stub's.
  EXPECT_EQ(backend.use_count(), 2);
  _log_tracer* tracer = &stub->entries;
  tracer->Log(tracer, "ignored", 2, 1, 2, L"one");
  tracer->LogEx(tracer, "ignored", 3, 1, 2, L"two", nullptr, 0);
  EXPECT_EQ(capture.Take(), (Texts{"one", "two"}));
  // The stub starts with one reference, so this makes two. The first Release leaves 1, the second
  // leaves 0 and gives up the stub's share of the back end; the stub must not be used after that.
  tracer->AddRef(tracer);
  EXPECT_EQ(tracer->Release(tracer), 1u);
  EXPECT_EQ(tracer->Release(tracer), 0u);
  EXPECT_EQ(backend.use_count(), 1);
}

TEST(TraceRedirector, TwoHoldersKeepTheBackEndAlive) {
  std::atomic<int> destroyed{0};
  TraceRedirector redirector;
  EXPECT_EQ(redirector.Acquire(), nullptr);
  ASSERT_TRUE(redirector.Install(std::make_unique<CountedBackend>(destroyed)));
  // A second back end is refused while one is installed, and the refused one is destroyed at once,
  // which accounts for the first destruction.
  EXPECT_FALSE(redirector.Install(std::make_unique<CountedBackend>(destroyed)));
  EXPECT_EQ(destroyed, 1);
  // A manual-reset event stays set, so both holders and the main thread all get past it.
  HANDLE both = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> holding{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < 2; ++i) {
    holders.emplace_back([&] {
      EXPECT_NE(redirector.Acquire(), nullptr);
      // The holder that raises the count to 2 opens the gate, so nobody goes on before both have
      // acquired. The waits end after ten seconds, so a failure cannot hang the test.
      if (++holding == 2) SetEvent(both);
      WaitForSingleObject(both, 10000);
      // Keeps both holders in for a moment, while the main thread gives up its use and checks that
      // nothing was destroyed.
      Sleep(20);
      redirector.Release();
    });
  }
  WaitForSingleObject(both, 10000);
  redirector.Release();  // the installer's own use
  EXPECT_EQ(destroyed, 1);
  for (std::thread& holder : holders) holder.join();
  // With three uses, the installer's release leaves two, and the last holder to leave destroys the
  // back end. After that Acquire gives null again.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(redirector.Acquire(), nullptr);
  CloseHandle(both);
}

// ---- Concurrency

TEST_F(ManagerTest, ThreadsLogWhileAnotherRetunesLinksAndRemoves) {
  ASSERT_EQ(Tune("main", a), 0u);
  ASSERT_EQ(Tune("copy", b), 0u);
  ASSERT_EQ(manager.LinkChannel("copy", "main"), 0u);
  constexpr int kThreads = 8, kRecords = 2000;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int round = 0; !done; ++round) {
      // Four names take turns, so channels keep appearing and vanishing beside the steady "main"
      // and "copy".
      const std::string name = "churn" + std::to_string(round % 4);
      Tune(name.c_str(), c);
      manager.LinkChannel(name.c_str(), "main");
      // The link from "copy" is made only once, before the threads start, so "copy" receives every
      // record only if this re-tune keeps it.
      Tune("main", a);  // the same kind: links stay
      manager.UnlinkChannel(name.c_str(), "main");
      manager.RemoveChannel(name.c_str());
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // Thread and record number, as in "t3-17", make each text unique, so a repeated delivery
        // can be told from a second record.
        const std::wstring text = L"t" + std::to_wstring(t) + L"-" + std::to_wstring(i);
        Send(manager, "main", text.c_str());
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Set only after the writers have finished, so the changes go on for as long as records are
  // being sent.
  done = true;
  changer.join();
  for (Capture* capture : {&a, &b}) {
    const Texts texts = capture->Take();
    // 8 threads with 2000 records give 16000 texts in each capture. The right count without
    // duplicates means that none was lost and none came twice.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kRecords));
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
  }
}

TEST_F(ManagerTest, TwoCriticalRecordsAtOnceKeepTheirTexts) {
  static HANDLE second_arrived;
  second_arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  a.hook = [](Capture&, const std::string& text) {
    if (text == "first") {
      // Holds the first write open until the second one arrives, so that both are under way at
      // once. The limit of ten seconds keeps the test from hanging if they are not.
      WaitForSingleObject(second_arrived, 10000);
    } else {
      SetEvent(second_arrived);
    }
  };
  ASSERT_EQ(Tune("crit", a), 0u);
  auto report = [&](const char* text) {
    manager.DispatchFormatted("crit", CRITICAL_ERROR, nullptr, text, nullptr, false);
  };
  std::thread first([&] { report("first"); });
  // Gives the first report time to reach its write. If the second comes first anyway, the event
  // stays set and the first does not wait.
  Sleep(50);
  std::thread second([&] { report("second"); });
  first.join();
  second.join();
  const Texts texts = a.Take();
  // Compared as a set, because the order in which the two writes finish is not fixed.
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), (std::set<std::string>{"first", "second"}));
  CloseHandle(second_arrived);
}

}  // namespace
