/*
 * Drives tracers against in-memory exporters and checks what finished spans carry. Start asks the
 * sampler, span operations fill in the data, and End hands the span to the processors, which pass
 * it to an exporter that the test then reads. Recorded wires this path with a processor that
 * exports during End; the batch tests use TracerOver with a background worker, and GatedExporter
 * to hold that worker at a known point. Global providers and environment variables set by a test
 * are put back, as the tests share one process.
 */
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/format.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/in_memory_exporter.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/tracer_provider.h"

namespace platform::telemetry {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Fixed identifiers, not zero because zero ones are invalid. Printed as hex they read 0102..., the
// form in which the injected header is checked below. Bit 0 of flags means sampled.
SpanContext Remote(std::uint8_t flags) {
  SpanContext sc;
  sc.trace_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  sc.span_id = {1, 2, 3, 4, 5, 6, 7, 8};
  sc.trace_flags = flags;
  return sc;
}

// Holds exporter, provider and tracer for one test. SimpleSpanProcessor exports within End, so the
// exporter can be read right after it without a flush. The provider has to be held here, since a
// tracer does not keep it alive.
struct Recorded {
  std::shared_ptr<InMemorySpanExporter> exporter = std::make_shared<InMemorySpanExporter>();
  std::shared_ptr<TracerProviderImpl> provider;
  std::shared_ptr<Tracer> tracer;

  explicit Recorded(std::shared_ptr<Sampler> sampler = AlwaysSample(), SpanLimits limits = {}) {
    provider = std::make_shared<TracerProviderImpl>(TracerProviderOptions{
        .resource = Resource(AttributeSet{String("service.name", "test")}),
        .sampler = std::move(sampler),
        .processors = {std::make_shared<SimpleSpanProcessor>(exporter)},
        .limits = limits});
    tracer = provider->GetTracer("test.library", "1.2.3");
  }
};

TEST(Trace, ChildSpansShareTheTraceAndTheLoggerSeesTheCurrentSpan) {
  Recorded r;
  auto [ctx1, parent] = r.tracer->Start(Context::Background(), "parent", {.kind = SpanKind::kServer});
  // The parent is found through ctx1, the Context returned by the first Start; passing Background
  // again would begin a new trace.
  auto [ctx2, child] = r.tracer->Start(ctx1, "child");

  const SpanContext p = parent->GetSpanContext();
  const SpanContext c = child->GetSpanContext();
  EXPECT_TRUE(p.IsValid());
  EXPECT_TRUE(p.IsSampled());
  EXPECT_FALSE(p.remote);
  EXPECT_EQ(c.trace_id, p.trace_id);
  EXPECT_NE(c.span_id, p.span_id);
  // The same object, not a copy, so code that takes the span from the Context acts on this child.
  EXPECT_EQ(SpanFromContext(ctx2), child);

  // The identifiers the logger reads from the context are those of the innermost span.
  auto seen = platform::SpanContextFromContext(ctx2);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->SpanIDHex(), c.SpanIDHex());
  EXPECT_EQ(seen->TraceIDHex(), p.TraceIDHex());
  EXPECT_EQ(platform::SpanContextFromContext(ctx1)->SpanIDHex(), p.SpanIDHex());

  // Spans reach the exporter in the order they end, so the child, ended first, is at index 0.
  child->End();
  parent->End();
  auto spans = r.exporter->GetSpans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0]->name, "child");
  EXPECT_EQ(spans[0]->parent.span_id, p.span_id);
  EXPECT_EQ(spans[1]->name, "parent");
  // A root span is recognised by an invalid parent context.
  EXPECT_FALSE(spans[1]->parent.IsValid());
  EXPECT_EQ(spans[1]->kind, SpanKind::kServer);
  EXPECT_EQ(spans[1]->scope->name, "test.library");
  EXPECT_EQ(spans[1]->scope->version, "1.2.3");
  EXPECT_EQ(*spans[1]->resource->Attributes().Find("service.name"), Value("test"));
}

TEST(Trace, RemoteParentAndNewRoot) {
  Recorded r;
  SpanContext remote = Remote(1);
  remote.trace_state = *TraceState::Parse("vendor=x");
  const Context ctx = ContextWithRemoteSpanContext(Context::Background(), remote);
  EXPECT_TRUE(SpanFromContext(ctx)->GetSpanContext().remote);

  auto [ctx1, span] = r.tracer->Start(ctx, "server");
  EXPECT_EQ(span->GetSpanContext().trace_id, remote.trace_id);
  EXPECT_EQ(span->GetSpanContext().trace_state.Get("vendor"), "x");
  // new_root ignores the parent in ctx, giving a new trace identifier and, in the exported data,
  // no parent.
  auto [ctx2, root] = r.tracer->Start(ctx, "root", {.new_root = true});
  EXPECT_NE(root->GetSpanContext().trace_id, remote.trace_id);
  span->End();
  root->End();
  auto spans = r.exporter->GetSpans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0]->parent.span_id, remote.span_id);
  EXPECT_TRUE(spans[0]->parent.remote);
  EXPECT_FALSE(spans[1]->parent.IsValid());
}

TEST(Trace, NoopTracerKeepsTheRemoteParentForPropagation) {
  const Context ctx = ContextWithRemoteSpanContext(Context::Background(), Remote(1));
  auto tracer = NoopTracerProvider().GetTracer("x");
  // The span records nothing but carries the context of its remote parent. A process with tracing
  // off thus passes the caller's trace on, as the injected header below shows, instead of cutting
  // it.
  auto [ctx1, span] = tracer->Start(ctx, "client", {.kind = SpanKind::kClient});
  EXPECT_FALSE(span->IsRecording());
  span->SetAttributes({String("a", "b")});
  span->End();

  MapCarrier carrier;
  TraceContextPropagator().Inject(ctx1, carrier);
  EXPECT_EQ(carrier.Get("traceparent"), "00-0102030405060708090a0b0c0d0e0f10-0102030405060708-01");

  // Without a parent there is nothing to pass on: the context is invalid and Inject writes no key.
  auto [ctx2, orphan] = tracer->Start(Context::Background(), "alone");
  EXPECT_FALSE(orphan->GetSpanContext().IsValid());
  MapCarrier none;
  TraceContextPropagator().Inject(ctx2, none);
  EXPECT_TRUE(none.Keys().empty());
}

TEST(Trace, GlobalProvidersDefaultToNoopAndCanBeReplaced) {
  auto [ctx, span] = GetTracerProvider()->GetTracer("x")->Start(Context::Background(), "s");
  EXPECT_FALSE(span->IsRecording());
  MapCarrier carrier;
  GetTextMapPropagator()->Inject(ContextWithRemoteSpanContext(Context::Background(), Remote(1)), carrier);
  EXPECT_TRUE(carrier.Keys().empty());  // the default propagator injects nothing

  Recorded r;
  SetTracerProvider(r.provider);
  auto [ctx2, recorded] = GetTracerProvider()->GetTracer("x")->Start(Context::Background(), "s");
  EXPECT_TRUE(recorded->IsRecording());
  // Null brings the no-op provider back. Without this the global would keep r's provider alive and
  // later tests would record into it.
  SetTracerProvider(nullptr);
  auto [ctx3, again] = GetTracerProvider()->GetTracer("x")->Start(Context::Background(), "s");
  EXPECT_FALSE(again->IsRecording());
}

TEST(Trace, SpanOperations) {
  // The limit of 3 is reached by a, b and c.
  Recorded r(AlwaysSample(), SpanLimits{.attribute_count = 3});
  const Time start = std::chrono::system_clock::now() - std::chrono::seconds(2);
  auto [ctx, span] = r.tracer->Start(Context::Background(), "GET /ds",
                                     {.attributes = {String("a", "1"), Int64("b", 2)}, .start_time = start});
  span->SetName("GET /ds/{id}");
  // a is already present, so its value is replaced and takes no new place; c is the third
  // attribute. Neither d nor the one with an empty key is kept, and the dropped count goes up by
  // one in all.
  span->SetAttributes({String("a", "replaced"), Bool("c", true), Float64("d", 1.5), KeyValue{"", int64_t{1}}});
  span->AddEvent("checkpoint", {.attributes = {Int64("n", 7)}});
  // Stored as an event named exception, whose message is that of the whole wrapped chain.
  span->RecordError(Errorf("connect: %w", Error::New("refused")));
  span->SetStatus(StatusCode::kError, "HTTP code is 404");
  // Unset does not clear a status already set, so the error and its description remain.
  span->SetStatus(StatusCode::kUnset);
  const Time end = std::chrono::system_clock::now();
  span->End({.timestamp = end});
  EXPECT_FALSE(span->IsRecording());
  // Changes after End are ignored, and a second End exports nothing: one span comes out, under its
  // earlier name.
  span->SetName("after end");
  span->End();

  auto spans = r.exporter->GetSpans();
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& d = *spans[0];
  EXPECT_EQ(d.name, "GET /ds/{id}");
  EXPECT_EQ(d.start_time, start);
  EXPECT_EQ(d.end_time, end);
  EXPECT_EQ(d.attributes, (AttributeSet{String("a", "replaced"), Int64("b", 2), Bool("c", true)}));
  EXPECT_EQ(d.dropped_attributes, 1);
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[0].name, "checkpoint");
  EXPECT_EQ(d.events[1].name, "exception");
  EXPECT_EQ(*d.events[1].attributes.Find("exception.message"), Value("connect: refused"));
  EXPECT_NE(d.events[1].attributes.Find("exception.type"), nullptr);
  EXPECT_EQ(d.status.code, StatusCode::kError);
  EXPECT_EQ(d.status.description, "HTTP code is 404");
}

TEST(Trace, StatusOkIsFinalAndDropsTheDescription) {
  Recorded r;
  auto [ctx, span] = r.tracer->Start(Context::Background(), "s");
  // A description belongs to an error, so the one given with kOk is dropped, and the later kError
  // cannot replace kOk.
  span->SetStatus(StatusCode::kOk, "ignored");
  span->SetStatus(StatusCode::kError, "too late");
  span->End();
  EXPECT_EQ(r.exporter->GetSpans()[0]->status.code, StatusCode::kOk);
  EXPECT_EQ(r.exporter->GetSpans()[0]->status.description, "");
}

TEST(Trace, Sampling) {
  // Trace identifiers whose lower half decides the ratio sampler: 0 is always under, all ones never.
  struct Case {
    std::string name;
    std::shared_ptr<Sampler> sampler;
    std::optional<SpanContext> parent;
    std::uint8_t last_byte;  // of the (remote) parent's trace id
    bool sampled;
  };
  SpanContext low = Remote(0);
  low.trace_id.fill(0);
  // The first byte lies in the upper half: it makes the identifier valid while the half that the
  // sampler reads stays zero.
  low.trace_id[0] = 1;
  SpanContext high = Remote(0);
  high.trace_id.fill(0xff);
  SpanContext sampled_parent = Remote(1);
  // The ratio cases choose the trace identifier through the parent, as a child takes its parent's.
  // Ratio 1 accepts even the all-ones identifier and ratio 0 refuses even the lowest. A plain
  // ratio sampler looks past the parent's flag; ParentBased follows it and asks the inner sampler
  // only for a root.
  const std::vector<Case> cases = {
      {"always", AlwaysSample(), std::nullopt, 0, true},
      {"never", NeverSample(), std::nullopt, 0, false},
      {"ratio under", TraceIDRatioBased(0.5), low, 0, true},
      {"ratio over", TraceIDRatioBased(0.5), high, 0, false},
      {"ratio one", TraceIDRatioBased(1), high, 0, true},
      {"ratio zero", TraceIDRatioBased(0), low, 0, false},
      {"ratio ignores a sampled parent", TraceIDRatioBased(0.5), [&] { auto s = high; s.trace_flags = 1; return s; }(), 0, false},
      {"parent-based follows a sampled parent", ParentBased(NeverSample()), sampled_parent, 0, true},
      {"parent-based follows an unsampled parent", ParentBased(AlwaysSample()), Remote(0), 0, false},
      {"parent-based root", ParentBased(NeverSample()), std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    // A new provider for each case, so the exporter's count starts from zero.
    Recorded r(c.sampler);
    Context ctx = Context::Background();
    if (c.parent) ctx = ContextWithRemoteSpanContext(ctx, *c.parent);
    auto [ctx1, span] = r.tracer->Start(ctx, "s");
    EXPECT_EQ(span->GetSpanContext().IsSampled(), c.sampled) << c.name;
    EXPECT_EQ(span->IsRecording(), c.sampled) << c.name;
    // An unsampled span still has identifiers, so that the decision can be sent on to other
    // services.
    EXPECT_TRUE(span->GetSpanContext().IsValid()) << c.name;
    span->End();
    EXPECT_EQ(r.exporter->GetSpans().size(), c.sampled ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(TraceIDRatioBased(0.25)->Description(), "TraceIDRatioBased{0.25}");
}

TEST(Trace, RandomIdentifiersAreNeverZeroAndDiffer) {
  std::set<std::array<std::uint8_t, 8>> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = RandomSpanID();
    EXPECT_NE(id, (std::array<std::uint8_t, 8>{}));
    seen.insert(id);
    EXPECT_NE(RandomTraceID(), (std::array<std::uint8_t, 16>{}));
  }
  // With 64 random bits the chance of one repeat among 1000 draws is about 500000 / 1.8e19, so a
  // failure here points to the generator and not to bad luck.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Trace, ShutdownProviderStopsRecording) {
  Recorded r;
  ASSERT_TRUE(r.provider->Shutdown(Context::Background()));
  EXPECT_TRUE(r.exporter->IsShutdown());
  // The tracer was taken before the shutdown and may still be called; it returns a span that does
  // not record.
  auto [ctx, span] = r.tracer->Start(Context::Background(), "late");
  EXPECT_FALSE(span->IsRecording());
}

TEST(Trace, TracersAreSharedWhileHeldAndDoNotKeepTheProviderAlive) {
  // Weak, so that the test can watch the exporter without keeping it alive itself.
  std::weak_ptr<InMemorySpanExporter> exporter;
  {
    Recorded r;
    exporter = r.exporter;
    // Name and version together select the tracer: the same pair gives the same object while one
    // is held, another version gives a different one.
    EXPECT_EQ(r.provider->GetTracer("test.library", "1.2.3"), r.tracer);
    EXPECT_NE(r.provider->GetTracer("test.library", "2.0"), r.tracer);
  }
  // Everything the provider owned, its processors and exporter included, is gone with its last holder.
  EXPECT_TRUE(exporter.expired());
}

TEST(Trace, SpansFromManyThreads) {
  Recorded r;
  auto [ctx, parent] = r.tracer->Start(Context::Background(), "parent");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        auto [c, s] = r.tracer->Start(ctx, "child");
        s->SetAttributes({Int64("i", i)});
        // Eight threads add events to one span at the same time, so this also exercises the
        // locking inside the span.
        parent->AddEvent("e");
        s->End();
      }
      parent->SetAttributes({Int64("t" + std::to_string(t), t)});
    });
  }
  // Joined before the parent ends, since additions after End would be lost and the counts below
  // would vary.
  for (auto& t : threads) t.join();
  parent->End();
  // 8 * 100 children and the parent. The parent ended last, so it is at the back.
  EXPECT_EQ(r.exporter->GetSpans().size(), 801u);
  // The default limit keeps 128 of the 800 events and counts the other 672 as dropped.
  EXPECT_EQ(r.exporter->GetSpans().back()->events.size(), 128u);
  EXPECT_EQ(r.exporter->GetSpans().back()->dropped_events, 800 - 128);
}

TEST(Trace, ProcessorRegisteredLaterSeesTheEndsAfterIt) {
  Recorded r;
  // Started before the second processor is registered and ended after it, to show that it is the
  // end that counts.
  auto [ctx, open] = r.tracer->Start(Context::Background(), "open");
  // Spans end on other threads while the registration publishes its list.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) r.tracer->Start(Context::Background(), "busy").second->End();
    });
  }
  auto later = std::make_shared<InMemorySpanExporter>();
  r.provider->RegisterSpanProcessor(std::make_shared<SimpleSpanProcessor>(later));
  stop = true;
  for (auto& t : threads) t.join();
  // An unknown number of busy spans may have reached this exporter. Clearing it once the threads
  // are joined leaves a fixed starting point.
  later->Reset();
  open->End();
  r.tracer->Start(Context::Background(), "after").second->End();
  ASSERT_EQ(later->GetSpans().size(), 2u);
  EXPECT_EQ(later->GetSpans()[0]->name, "open");
  EXPECT_EQ(later->GetSpans()[1]->name, "after");
  // The processor given at construction goes on working beside the new one.
  EXPECT_EQ(r.exporter->GetSpans().back()->name, "after");
}

// An exporter that can be held up, to fill the batch processor's queue.
class GatedExporter final : public SpanExporter {
 public:
  // Counts the call and wakes waiting tests before it stops at the gate, so a test can tell that
  // the worker is held inside. The wait releases mu, so Open and Total can run meanwhile. A batch
  // is counted once the gate is open, and the second notify wakes tests that wait for total.
  Result<void> ExportSpans(const Context&, const SpanBatch& batch) override {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    batches.push_back(batch.size());
    total += batch.size();
    cv.notify_all();
    return {};
  }
  Result<void> Shutdown(const Context&) override {
    std::lock_guard lock(mu);
    shut_down = true;
    return {};
  }
  // There is no way to close the gate again through a method; once open, later exports pass
  // straight through.
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  std::size_t Total() {
    std::lock_guard lock(mu);
    return total;
  }

  // Guards the fields below. It is public, like cv, so that tests can wait on conditions of their
  // own.
  std::mutex mu;
  std::condition_variable cv;
  // Tests that want the gate shut write false here before they create the processor, while no
  // other thread can see the object yet.
  bool open = true;
  bool shut_down = false;
  std::vector<std::size_t> batches;
  std::size_t total = 0;
  // Counts calls begun, whereas batches and total count those let through; the difference is what
  // a held worker looks like from outside.
  int entered = 0;
};

// Started from Background, so the spans are roots and a sampler sees no parent.
void EndSpans(Tracer& tracer, int n) {
  for (int i = 0; i < n; ++i) tracer.Start(Context::Background(), "s").second->End();
}

std::shared_ptr<Tracer> TracerOver(std::shared_ptr<SpanProcessor> processor, std::shared_ptr<Sampler> sampler = AlwaysSample()) {
  static std::vector<std::shared_ptr<TracerProviderImpl>> keep;  // providers outlive their tracers in tests
  auto provider = std::make_shared<TracerProviderImpl>(
      TracerProviderOptions{.resource = Resource(), .sampler = std::move(sampler), .processors = {std::move(processor)}});
  keep.push_back(provider);
  return provider->GetTracer("t");
}

TEST(BatchSpanProcessor, ExportsFullBatchesAtOnceAndTheRestOnFlush) {
  auto exporter = std::make_shared<GatedExporter>();
  // The delay of one hour rules out the timer, leaving a full batch or a flush as the reason for
  // an export.
  auto bsp = std::make_shared<BatchSpanProcessor>(
      exporter, BatchSpanProcessorOptions{.schedule_delay = std::chrono::hours(1), .max_export_batch_size = 10});
  auto tracer = TracerOver(bsp);
  EndSpans(*tracer, 25);
  {
    std::unique_lock lock(exporter->mu);
    // Two full batches of 10 have to arrive before any flush is asked for. Ten seconds is an upper
    // bound; the wait ends as soon as 20 are there.
    ASSERT_TRUE(exporter->cv.wait_for(lock, std::chrono::seconds(10), [&] { return exporter->total >= 20; }));
  }
  ASSERT_TRUE(bsp->ForceFlush(Context::Background()));
  EXPECT_EQ(exporter->Total(), 25u);
  // 25 spans are 10 + 10 + 5, the last batch being the part that the flush sent.
  EXPECT_THAT(exporter->batches, ElementsAre(10, 10, 5));
}

TEST(BatchSpanProcessor, ExportsAfterTheScheduleDelay) {
  auto exporter = std::make_shared<GatedExporter>();
  // Three spans are far below the default batch size of 512 and nothing flushes, so the timer
  // alone can bring them out.
  auto bsp = std::make_shared<BatchSpanProcessor>(exporter,
                                                  BatchSpanProcessorOptions{.schedule_delay = std::chrono::milliseconds(20)});
  EndSpans(*TracerOver(bsp), 3);
  std::unique_lock lock(exporter->mu);
  EXPECT_TRUE(exporter->cv.wait_for(lock, std::chrono::seconds(10), [&] { return exporter->total == 3; }));
}

TEST(BatchSpanProcessor, ShutdownFlushesTheQueueAndShutsTheExporterDown) {
  auto exporter = std::make_shared<InMemorySpanExporter>();
  auto bsp = std::make_shared<BatchSpanProcessor>(exporter, BatchSpanProcessorOptions{.schedule_delay = std::chrono::hours(1)});
  auto tracer = TracerOver(bsp);
  EndSpans(*tracer, 7);
  // Seven spans fill no batch and the timer is an hour away, so it is Shutdown that exports them.
  ASSERT_TRUE(bsp->Shutdown(Context::Background()));
  EXPECT_EQ(exporter->GetSpans().size(), 7u);
  EXPECT_TRUE(exporter->IsShutdown());
  EndSpans(*tracer, 1);  // ignored after shutdown
  // A second Shutdown succeeds as well, and the span ended in between is not exported.
  EXPECT_TRUE(bsp->Shutdown(Context::Background()));
  EXPECT_EQ(exporter->GetSpans().size(), 7u);
}

TEST(BatchSpanProcessor, FullQueueDropsUnlessBlocking) {
  auto exporter = std::make_shared<GatedExporter>();
  exporter->open = false;
  auto bsp = std::make_shared<BatchSpanProcessor>(
      exporter, BatchSpanProcessorOptions{.max_queue_size = 4, .schedule_delay = std::chrono::hours(1), .max_export_batch_size = 2});
  auto tracer = TracerOver(bsp);
  // The worker takes one batch of 2 and waits in the exporter; 4 more fill the queue; the rest are dropped.
  EndSpans(*tracer, 2);
  {
    std::unique_lock lock(exporter->mu);
    // The worker must have taken the first two spans before more are ended. Otherwise those two
    // could still sit in the queue and the dropped count would depend on timing.
    ASSERT_TRUE(exporter->cv.wait_for(lock, std::chrono::seconds(10), [&] { return exporter->entered == 1; }));
  }
  EndSpans(*tracer, 10);
  // 10 ended, 4 places in the queue, 6 dropped.
  EXPECT_EQ(bsp->Dropped(), 6u);
  exporter->Open();
  ASSERT_TRUE(bsp->ForceFlush(Context::Background()));
  // The 2 held in the exporter and the 4 from the queue.
  EXPECT_EQ(exporter->Total(), 6u);

  auto blocking_exporter = std::make_shared<GatedExporter>();
  blocking_exporter->open = false;
  // With the gate shut, 2 spans are held by the worker and 2 wait in the queue, so the fifth End
  // has to block until there is room.
  auto blocking = std::make_shared<BatchSpanProcessor>(
      blocking_exporter,
      BatchSpanProcessorOptions{.max_queue_size = 2, .schedule_delay = std::chrono::hours(1), .max_export_batch_size = 2, .blocking = true});
  auto blocking_tracer = TracerOver(blocking);
  std::atomic<int> ended = 0;
  std::thread producer([&] {
    for (int i = 0; i < 10; ++i) {
      blocking_tracer->Start(Context::Background(), "s").second->End();
      ++ended;
    }
  });
  // However long this sleep turns out, the check below holds, because no more than 4 spans can get
  // through a shut gate.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(ended.load(), 10);  // waiting for room
  blocking_exporter->Open();
  // Joined first, so that all ten spans are in the processor before the flush.
  producer.join();
  ASSERT_TRUE(blocking->ForceFlush(Context::Background()));
  EXPECT_EQ(blocking_exporter->Total(), 10u);
  EXPECT_EQ(blocking->Dropped(), 0u);
}

TEST(BatchSpanProcessor, FlushGivesUpWhenItsContextEnds) {
  auto exporter = std::make_shared<GatedExporter>();
  exporter->open = false;
  auto bsp = std::make_shared<BatchSpanProcessor>(exporter, BatchSpanProcessorOptions{.schedule_delay = std::chrono::hours(1)});
  EndSpans(*TracerOver(bsp), 1);
  // The flush depends on an export that the gate holds back, so the timeout of 20 ms is what ends
  // it.
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  auto r = bsp->ForceFlush(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  // Lets the worker go; it would otherwise wait at the gate for good.
  exporter->Open();
}

TEST(BatchSpanProcessor, UnsampledSpansAreNotExported) {
  auto exporter = std::make_shared<InMemorySpanExporter>();
  auto bsp = std::make_shared<BatchSpanProcessor>(exporter);
  EndSpans(*TracerOver(bsp, NeverSample()), 3);
  ASSERT_TRUE(bsp->ForceFlush(Context::Background()));
  // No export call at all, not even one with an empty batch.
  EXPECT_EQ(exporter->Exports(), 0u);
}

TEST(BatchSpanProcessor, OptionsFromTheEnvironmentAndDefaults) {
  // These defaults hold only while the variables set further down are absent from the environment.
  EXPECT_EQ(BatchSpanProcessorOptions{}.Resolved().max_queue_size, 2048u);
  EXPECT_EQ(BatchSpanProcessorOptions{}.Resolved().schedule_delay, std::chrono::seconds(5));
  EXPECT_EQ(BatchSpanProcessorOptions{}.Resolved().export_timeout, std::chrono::seconds(30));
  EXPECT_EQ(BatchSpanProcessorOptions{}.Resolved().max_export_batch_size, 512u);
  setenv("OTEL_BSP_SCHEDULE_DELAY", "250", 1);
  setenv("OTEL_BSP_MAX_QUEUE_SIZE", "junk", 1);
  // The variable is in milliseconds. A value that is not a number, like the queue size here, gives
  // way to the default.
  EXPECT_EQ(BatchSpanProcessorOptions{}.Resolved().schedule_delay, std::chrono::milliseconds(250));
  EXPECT_EQ(BatchSpanProcessorOptions{}.Resolved().max_queue_size, 2048u);
  // An option set in code wins over the environment, which still says 250 at this point.
  EXPECT_EQ(BatchSpanProcessorOptions{.schedule_delay = std::chrono::seconds(1)}.Resolved().schedule_delay,
            std::chrono::seconds(1));
  // Removed again, as the variables would change the processors of any test run later in this
  // process.
  unsetenv("OTEL_BSP_SCHEDULE_DELAY");
  unsetenv("OTEL_BSP_MAX_QUEUE_SIZE");
}

}  // namespace
}  // namespace platform::telemetry
