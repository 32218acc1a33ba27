/*
 * Passes trace context and baggage headers through the propagators in both directions: Extract
 * reads a MapCarrier into a Context, Inject writes a Context back into a carrier. Bad headers are
 * not reported by Extract; they show up as an invalid span context, an empty trace state or
 * baggage left as it was. TraceState and Baggage are also parsed directly, to reach their limits
 * and their editing calls. The composite test sets the global propagator and resets it at the end,
 * because the setting outlives the test.
 */
#include <gtest/gtest.h>

#include "platform/telemetry/baggage.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/trace.h"

namespace platform::telemetry {
namespace {

// Lower-case hex of 32 and 16 digits, neither all zero. The table below builds its headers from
// these and spoils one part at a time.
const std::string kTrace = "4bf92f3577b34da6a3ce929d0e0e4736";
const std::string kSpan = "00f067aa0ba902b7";

// Starts from an empty Context, so a refused header leaves no span context behind and the result
// is invalid.
SpanContext Extracted(const MapCarrier& carrier) {
  return SpanFromContext(TraceContextPropagator().Extract(Context::Background(), carrier))->GetSpanContext();
}

TEST(TraceContext, ExtractTable) {
  struct Case {
    std::string header;
    bool valid;
    bool sampled;
  };
  // Bit 0 of the flags means sampled: 09 is binary 1001 and counts as sampled, 08 is 1000 and does
  // not. 0A is refused for its upper-case letter, not for its bits.
  const std::vector<Case> cases = {
      {"00-" + kTrace + "-" + kSpan + "-01", true, true},
      {"00-" + kTrace + "-" + kSpan + "-00", true, false},
      {"00-" + kTrace + "-" + kSpan + "-09", true, true},  // unknown flags are dropped, sampled kept
      {"00-" + kTrace + "-" + kSpan + "-08", true, false},
      {"01-" + kTrace + "-" + kSpan + "-01", true, true},                // a later version
      {"cc-" + kTrace + "-" + kSpan + "-01-what-the-future", true, true},  // may append fields
      {"cc-" + kTrace + "-" + kSpan + "-01what", false, false},
      {"00-" + kTrace + "-" + kSpan + "-01-extra", false, false},  // version 00 has exactly four fields
      {"ff-" + kTrace + "-" + kSpan + "-01", false, false},        // version ff is invalid
      {"0g-" + kTrace + "-" + kSpan + "-01", false, false},
      {"00-00000000000000000000000000000000-" + kSpan + "-01", false, false},
      {"00-" + kTrace + "-0000000000000000-01", false, false},
      {"00-4BF92F3577B34DA6A3CE929D0E0E4736-" + kSpan + "-01", false, false},  // upper case refused
      {"00-" + kTrace + "-00F067AA0BA902B7-01", false, false},
      {"00-" + kTrace + "-" + kSpan + "-0A", false, false},
      {"00-" + kTrace.substr(1) + "-" + kSpan + "-01", false, false},
      {"00_" + kTrace + "_" + kSpan + "_01", false, false},
      {" 00-" + kTrace + "-" + kSpan + "-01", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const SpanContext sc = Extracted(MapCarrier{{"traceparent", c.header}});
    EXPECT_EQ(sc.IsValid(), c.valid) << c.header;
    if (!c.valid) continue;
    EXPECT_EQ(sc.TraceIDHex(), kTrace) << c.header;
    EXPECT_EQ(sc.SpanIDHex(), kSpan) << c.header;
    EXPECT_EQ(sc.IsSampled(), c.sampled) << c.header;
    EXPECT_TRUE(sc.remote);
  }
}

TEST(TraceContext, TraceStateTravelsAndABadOneIsDropped) {
  const std::string parent = "00-" + kTrace + "-" + kSpan + "-01";
  SpanContext sc = Extracted(MapCarrier{{"traceparent", parent}, {"tracestate", "rojo=00f067aa0ba902b7, congo=t61rcWkgMzE"}});
  EXPECT_EQ(sc.trace_state.Get("congo"), "t61rcWkgMzE");
  // The blank after the comma is gone when the state is written again, while the order of members
  // stays.
  EXPECT_EQ(sc.trace_state.String(), "rojo=00f067aa0ba902b7,congo=t61rcWkgMzE");

  // A key may not hold an upper-case letter. The bad state is discarded as a whole, but the parent
  // still counts, so the trace goes on without vendor data.
  sc = Extracted(MapCarrier{{"traceparent", parent}, {"tracestate", "Bad=1"}});
  EXPECT_TRUE(sc.IsValid());
  EXPECT_TRUE(sc.trace_state.Empty());

  // Carriers match keys without regard to case, as HTTP headers do.
  sc = Extracted(MapCarrier{{"TraceParent", parent}});
  EXPECT_TRUE(sc.IsValid());
}

TEST(TraceContext, InjectWritesTheCurrentSpan) {
  SpanContext sc = Extracted(MapCarrier{{"traceparent", "00-" + kTrace + "-" + kSpan + "-01"}});
  sc.trace_state = *TraceState::Parse("a=1");
  MapCarrier out;
  // Inject reads the span of the given Context; ContextWithRemoteSpanContext puts one there
  // without a tracer.
  TraceContextPropagator().Inject(ContextWithRemoteSpanContext(Context::Background(), sc), out);
  EXPECT_EQ(out.Get("traceparent"), "00-" + kTrace + "-" + kSpan + "-01");
  EXPECT_EQ(out.Get("tracestate"), "a=1");

  sc.trace_flags = 0;
  sc.trace_state = {};
  MapCarrier unsampled;
  TraceContextPropagator().Inject(ContextWithRemoteSpanContext(Context::Background(), sc), unsampled);
  EXPECT_EQ(unsampled.Get("traceparent"), "00-" + kTrace + "-" + kSpan + "-00");
  // An empty state leaves the tracestate key out instead of writing an empty value. The unsampled
  // parent is still sent, with flags 00.
  EXPECT_EQ(unsampled.Keys(), std::vector<std::string>{"traceparent"});
}

TEST(TraceState, ParseAndEdit) {
  struct Case {
    std::string header;
    bool valid;
  };
  // Empty members between commas are skipped, but a repeated key spoils the whole header. A value
  // may hold a blank, as in "v v", but no "=", and a key with @ needs something after it.
  const std::vector<Case> cases = {
      {"", true},
      {"a=1", true},
      {"a=1,,b=2", true},
      {"tenant@system=x", true},
      {"a-b_c*d/e=v v", true},
      {"A=1", false},
      {"1a=1", false},
      {"a=", false},
      {"a=1 =", false},
      {"a=1,a=2", false},
      {"a", false},
      {"t@=x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TraceState::Parse(c.header).has_value(), c.valid) << c.header;

  std::string many;
  // k0 to k32 make 33 members, one more than the 32 that W3C trace context allows.
  for (int i = 0; i < 33; ++i) many += "k" + std::to_string(i) + "=v,";
  EXPECT_FALSE(TraceState::Parse(many).has_value());

  TraceState ts = *TraceState::Parse("a=1,b=2");
  // Setting an existing key replaces its value and moves it to the front, so a=1,b=2 becomes
  // b=3,a=1. The edited state is a return value and has to be assigned.
  ts = *ts.Insert("b", "3");
  EXPECT_EQ(ts.String(), "b=3,a=1");
  EXPECT_FALSE(ts.Insert("B", "1").has_value());
  EXPECT_EQ(ts.Delete("a").String(), "b=3");
}

TEST(Composite, RunsEveryPropagatorAndListsTheirFields) {
  auto composite = std::make_shared<CompositePropagator>(std::vector<std::shared_ptr<TextMapPropagator>>{
      std::make_shared<TraceContextPropagator>(), std::make_shared<BaggagePropagator>()});
  // The names follow the order in which the propagators were passed.
  EXPECT_EQ(composite->Fields(), (std::vector<std::string>{"traceparent", "tracestate", "baggage"}));

  const MapCarrier in{{"traceparent", "00-" + kTrace + "-" + kSpan + "-01"}, {"baggage", "user=alice"}};
  const Context ctx = composite->Extract(Context::Background(), in);
  EXPECT_EQ(SpanFromContext(ctx)->GetSpanContext().TraceIDHex(), kTrace);
  EXPECT_EQ(BaggageFromContext(ctx).Member("user")->value, "alice");

  MapCarrier out;
  composite->Inject(ctx, out);
  EXPECT_EQ(out.Items(), in.Items());

  SetTextMapPropagator(composite);
  EXPECT_EQ(GetTextMapPropagator(), composite);
  // After null the getter still gives an object, one that has no fields, so callers need no null
  // check.
  SetTextMapPropagator(nullptr);
  EXPECT_TRUE(GetTextMapPropagator()->Fields().empty());
}

TEST(Baggage, ParseEncodeAndLimits) {
  auto b = Baggage::Parse(" key1 = value%201 ;prop1;p2=v2 , key2=%E2%82%AC,key1=again");
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  // key1 occurs twice and the later one wins: it takes the later place, and the properties of the
  // first are dropped with it. That leaves key2, then key1.
  ASSERT_EQ(b->Len(), 2u);
  EXPECT_EQ(b->Member("key2")->value, "\xE2\x82\xAC");
  EXPECT_EQ(b->Member("key1")->value, "again");
  EXPECT_EQ(b->String(), "key2=%E2%82%AC,key1=again");

  auto p = Baggage::Parse("k=v;a;b=c");
  ASSERT_TRUE(p.has_value());
  // A property without "=" has no value at all, which is kept apart from an empty one so that it
  // can be written back as a bare name.
  EXPECT_EQ(p->Members()[0].properties, (std::vector<BaggageProperty>{{"a", std::nullopt}, {"b", "c"}}));
  EXPECT_EQ(p->String(), "k=v;a;b=c");

  for (const char* bad : {"novalue", "=v", "k=%zz", "k=v;=x", "bad key=v"}) {
    EXPECT_FALSE(Baggage::Parse(bad).has_value()) << bad;
  }
  // The member is 4102 bytes long, over the 4096 that W3C baggage sets for one pair.
  EXPECT_FALSE(Baggage::Parse("k=" + std::string(4100, 'x')).has_value());
  std::string many;
  // 181 members, one over the limit of 180. At 1157 bytes the text itself is short, so it is the
  // count that is refused.
  for (int i = 0; i < 181; ++i) many += "k" + std::to_string(i) + "=v,";
  EXPECT_FALSE(Baggage::Parse(many).has_value());

  // SetMember takes the plain value, and String encodes it: the blank becomes %20 and the comma,
  // which would end the member, %2C. Keys are not encoded, so a blank in one is an error.
  auto set = Baggage().SetMember({"user", "a b,c", {}});
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->String(), "user=a%20b%2Cc");
  EXPECT_FALSE(Baggage().SetMember({"bad key", "v", {}}).has_value());
}

TEST(Baggage, PropagatorIgnoresAnInvalidHeader) {
  // Baggage is present beforehand, so the check shows that a broken header neither replaces nor
  // clears it.
  const Context base = ContextWithBaggage(Context::Background(), *Baggage::Parse("a=1"));
  const Context ctx = BaggagePropagator().Extract(base, MapCarrier{{"baggage", "=broken"}});
  EXPECT_EQ(BaggageFromContext(ctx).String(), "a=1");
  MapCarrier out;
  BaggagePropagator().Inject(Context::Background(), out);
  EXPECT_TRUE(out.Keys().empty());
}

}  // namespace
}  // namespace platform::telemetry
