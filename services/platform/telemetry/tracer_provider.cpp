/*
 * Implements the recording side of tracing. A provider, its tracers and their spans share one
 * TracerProviderState, which holds the resource, sampler, limits and processor list. Start asks
 * the sampler for a decision, builds either a recording or a non-recording span and announces
 * recording ones to the processors; End freezes the span's data and hands it to them. Each
 * recording span guards its data with its own mutex, while the state's mutex covers only the
 * tracer cache and processor registration.
 */
#include "platform/telemetry/tracer_provider.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <typeinfo>

#include "platform/telemetry/span_data.h"

namespace platform::telemetry {

namespace detail {

// Jointly owned by the provider, its tracers and its recording spans, so a tracer or span that
// outlives the provider still finds its limits and processors. The resource, sampler and limits
// are set in the provider's constructor and then read without a lock.
struct TracerProviderState {
  std::shared_ptr<const Resource> resource;
  std::shared_ptr<Sampler> sampler;
  SpanLimits limits;
  using Processors = std::vector<std::shared_ptr<SpanProcessor>>;
  // The current list, read by every span's start and end without a write of the reader's: an atomic shared
  // pointer's load writes its lock and count, which the threads starting spans would pass back and forth.
  // A registration publishes a new list; the lists before it stay in all_processors until the state goes.
  std::atomic<const Processors*> processors{nullptr};
  std::vector<std::unique_ptr<const Processors>> all_processors;  // guarded by mu
  std::atomic<bool> shut_down{false};
  std::mutex mu;  // guards tracers and processor registration

  // The acquire load pairs with the release store in PublishProcessors, so a reader that sees the
  // new pointer also sees the finished list. The reference stays valid as long as the state does.
  const Processors& CurrentProcessors() const { return *processors.load(std::memory_order_acquire); }
  // Under mu.
  void PublishProcessors(Processors list) {
    // The list gets its owner first and is published second. Each list is a separate heap object,
    // so growth of the vector doesn't move those that readers hold.
    all_processors.push_back(std::make_unique<const Processors>(std::move(list)));
    processors.store(all_processors.back().get(), std::memory_order_release);
  }
  // Weak: a tracer holds this state, so a strong reference here would never let it go.
  std::map<std::tuple<std::string, std::string, std::string>, std::weak_ptr<Tracer>> tracers;
};

}  // namespace detail

namespace {

using detail::TracerProviderState;

// One engine per thread, so drawing identifiers needs no lock. The hash of the thread id is mixed
// into the seed along with the device's output.
std::mt19937_64& Random() {
  thread_local std::mt19937_64 engine([] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
    return std::mt19937_64(seed);
  }());
  return engine;
}

template <std::size_t N>
std::array<std::uint8_t, N> RandomID() {
  std::array<std::uint8_t, N> id{};
  auto& engine = Random();
  // An all-zero identifier counts as invalid, so the loop starts from zeros and draws again until
  // some byte is non-zero.
  while (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) {
    for (std::size_t i = 0; i < N; i += 8) {
      std::uint64_t r = engine();
      // Spreads one 64-bit draw over up to eight bytes, lowest byte first. A 16-byte id takes two
      // draws, an 8-byte id one.
      for (std::size_t j = i; j < std::min(N, i + 8); ++j, r >>= 8) id[j] = static_cast<std::uint8_t>(r);
    }
  }
  return id;
}

// The time given, else the clock's; value_or would read the clock either way.
Time OrNow(const std::optional<Time>& given) { return given ? *given : std::chrono::system_clock::now(); }

std::string TypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. If it fails,
  // the mangled name is returned instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Keeps the last value per key, at most limit keys; counts the ones turned away. Items is a span of const
// entries, which are copied, or of entries to move from.
template <class Item>
void PutAttributes(std::vector<KeyValue>& into, std::span<Item> items, int limit, int& dropped) {
  // Room for all at once within the limit, and at least twice the room of the last time: adding a few
  // attributes at a time would reallocate the list again and again.
  const std::size_t cap = static_cast<std::size_t>(std::max(limit, 0));
  if (into.size() + items.size() > into.capacity()) {
    // With 8 entries in a capacity of 8, one more item and a limit of 128, this asks for max(9,
    // 16) = 16. Close to the limit the request may be below the present capacity, and then reserve
    // does nothing.
    into.reserve(std::min(std::max(into.size() + items.size(), std::max<std::size_t>(2 * into.capacity(), 8)), cap));
  }
  for (auto& kv : items) {
    // Invalid entries are skipped without being counted as dropped.
    if (!kv.Valid()) continue;
    auto it = std::find_if(into.begin(), into.end(), [&](const KeyValue& e) { return e.key == kv.key; });
    if (it != into.end()) {
      // A known key is updated even when the list is full, since it takes no new place. For const
      // items std::move yields a const rvalue, so the value is copied.
      it->value = std::move(kv.value);
    } else if (static_cast<int>(into.size()) < limit) {
      into.push_back(std::move(kv));
    } else {
      ++dropped;
    }
  }
}

AttributeSet Limited(std::span<const KeyValue> items, int limit, int& dropped) {
  std::vector<KeyValue> kept;
  PutAttributes(kept, items, limit, dropped);
  return AttributeSet(std::move(kept));
}

// Collects a span's data under mu_ until End. After that the mutators do nothing, which lets
// processors read data_ without the lock. Must be owned by a shared_ptr, because End calls
// shared_from_this.
class RecordingSpan final : public Span, public std::enable_shared_from_this<RecordingSpan> {
 public:
  RecordingSpan(std::shared_ptr<TracerProviderState> state, SpanData data, std::span<const KeyValue> attributes,
                std::span<const Link> links)
      : state_(std::move(state)), sc_(data.span_context), data_(std::move(data)) {
    PutAttributes(attributes_, attributes, state_->limits.attribute_count, data_.dropped_attributes);
    // Calls the Locked variant without holding mu_: no other thread can reach the object during
    // construction.
    for (const auto& link : links) AddLinkLocked(link);
  }

  using Span::SetAttributes;

  SpanContext GetSpanContext() const override { return sc_; }

  bool IsRecording() const override {
    std::lock_guard lock(mu_);
    return !ended_;
  }

  void SetName(std::string_view name) override {
    std::lock_guard lock(mu_);
    if (!ended_) data_.name = name;
  }

  void SetAttributes(std::span<const KeyValue> attributes) override {
    std::lock_guard lock(mu_);
    if (!ended_) PutAttributes(attributes_, attributes, state_->limits.attribute_count, data_.dropped_attributes);
  }

  void MoveAttributes(std::span<KeyValue> attributes) override {
    std::lock_guard lock(mu_);
    if (!ended_) PutAttributes(attributes_, attributes, state_->limits.attribute_count, data_.dropped_attributes);
  }

  void AddEvent(std::string_view name, const EventOptions& options) override {
    // The clock is read before the lock is taken, so waiting for mu_ doesn't shift the event's
    // time.
    const Time now = OrNow(options.timestamp);
    std::lock_guard lock(mu_);
    if (ended_) return;
    if (static_cast<int>(data_.events.size()) >= state_->limits.event_count) {
      ++data_.dropped_events;
      return;
    }
    Event event{std::string(name), now, {}, 0};
    event.attributes = Limited(options.attributes, state_->limits.attributes_per_event, event.dropped_attributes);
    data_.events.push_back(std::move(event));
  }

  void AddLink(const Link& link) override {
    std::lock_guard lock(mu_);
    if (!ended_) AddLinkLocked(link);
  }

  void RecordError(const Error& err, const EventOptions& options) override {
    EventOptions event = options;
    // Placed ahead of the caller's attributes, so these two take the first places under the
    // per-event limit. A caller's attribute with the same key still overrides the value, as the
    // last one wins.
    event.attributes.insert(event.attributes.begin(),
                            {String("exception.type", TypeName(typeid(err.Impl()))),
                             String("exception.message", err.Message())});
    // AddEvent takes mu_ itself, so it must not be held here; the mutex isn't recursive.
    AddEvent("exception", event);
  }

  void SetStatus(StatusCode code, std::string_view description) override {
    std::lock_guard lock(mu_);
    // Error followed by Ok ends as Ok, Ok followed by Error stays Ok, and a second Error replaces
    // the first description.
    if (ended_ || code == StatusCode::kUnset || data_.status.code == StatusCode::kOk) return;
    data_.status = {code, code == StatusCode::kError ? std::string(description) : std::string()};
  }

  void End(const EndOptions& options) override {
    const Time now = OrNow(options.timestamp);
    {
      std::lock_guard lock(mu_);
      // Setting the flag and testing its old value under one lock lets exactly one of several
      // concurrent End calls go on to the processors.
      if (std::exchange(ended_, true)) return;
      data_.end_time = now;
      data_.attributes = AttributeSet(std::move(attributes_));
    }
    // Nothing changes the data of an ended span: the processors share it with the span, which it keeps.
    const std::shared_ptr<const SpanData> done(shared_from_this(), &data_);
    // Runs after mu_ is released, so a processor that calls back into the span, for example
    // through IsRecording, doesn't deadlock.
    for (const auto& p : state_->CurrentProcessors()) p->OnEnd(done);
  }

 private:
  void AddLinkLocked(const Link& link) {
    // Links with invalid identifiers are ignored and don't count as dropped.
    if (!link.span_context.IsValid()) return;
    if (static_cast<int>(data_.links.size()) >= state_->limits.link_count) {
      ++data_.dropped_links;
      return;
    }
    SpanLink out{link.span_context, {}, 0};
    out.attributes = Limited(link.attributes, state_->limits.attributes_per_link, out.dropped_attributes);
    data_.links.push_back(std::move(out));
  }

  const std::shared_ptr<TracerProviderState> state_;
  // A separate copy that never changes, so GetSpanContext needs no lock. It is declared before
  // data_ because members are initialized in that order and the constructor moves from data for
  // data_.
  const SpanContext sc_;
  mutable std::mutex mu_;
  SpanData data_;
  std::vector<KeyValue> attributes_;
  bool ended_ = false;
};

class TracerImpl final : public Tracer {
 public:
  TracerImpl(std::shared_ptr<TracerProviderState> state, InstrumentationScope scope)
      : state_(std::move(state)), scope_(std::make_shared<const InstrumentationScope>(std::move(scope))) {}

  std::pair<Context, std::shared_ptr<Span>> Start(const Context& ctx, std::string_view name,
                                                  const SpanStartOptions& options) override {
    // Tracers share the state, so those handed out before Shutdown also stop recording here. Spans
    // already started still reach the processors when they end.
    if (state_->shut_down.load()) return NoopTracer().Start(ctx, name, options);
    const Context parent_ctx = options.new_root ? Context::Background() : ctx;
    const SpanContext parent = SpanFromContext(parent_ctx)->GetSpanContext();

    SpanContext sc;
    // A child joins its parent's trace; without a valid parent a new trace begins.
    sc.trace_id = parent.IsValid() ? parent.trace_id : RandomTraceID();
    sc.span_id = RandomSpanID();
    SamplingResult sampling = state_->sampler->ShouldSample(
        {parent_ctx, sc.trace_id, name, options.kind, options.attributes, options.links});
    const bool sampled = sampling.decision == SamplingDecision::kRecordAndSample;
    sc.trace_flags = static_cast<std::uint8_t>(parent.IsValid() ? parent.trace_flags : 0);
    // Only the sampled bit follows the decision, the parent's other bits are kept: parent flags 3
    // become 2 when not sampled, and 2 become 3 when sampled.
    sc.trace_flags = sampled ? (sc.trace_flags | kTraceFlagsSampled) : (sc.trace_flags & ~kTraceFlagsSampled);
    // The trace state comes from the sampler's result, not directly from the parent, so a sampler
    // has to return the parent's entries for them to travel on.
    sc.trace_state = std::move(sampling.trace_state);

    std::shared_ptr<Span> span;
    if (sampling.decision == SamplingDecision::kDrop) {
      // A dropped span still carries a trace id and its own span id, so spans started under it
      // continue the same trace.
      span = std::make_shared<NonRecordingSpan>(std::move(sc));
    } else {
      SpanData data;
      data.name = name;
      data.span_context = std::move(sc);
      if (parent.IsValid()) data.parent = parent;
      data.kind = options.kind;
      data.start_time = OrNow(options.start_time);
      data.resource = state_->resource;
      data.scope = scope_;
      std::vector<KeyValue> attributes = options.attributes;
      // Appended after the caller's attributes: on an equal key the sampler's value wins, but at
      // the attribute limit the caller's keys get their places first.
      attributes.insert(attributes.end(), sampling.attributes.begin(), sampling.attributes.end());
      span = std::make_shared<RecordingSpan>(state_, std::move(data), attributes, options.links);
      // Processors receive the span mutable and before the caller does, so what they set is on it
      // when Start returns.
      for (const auto& p : state_->CurrentProcessors()) p->OnStart(ctx, *span);
    }
    // Built on ctx even for a new root: only the span and its identifiers are replaced, other
    // values in the context remain.
    return {ContextWithSpan(ctx, span), span};
  }

 private:
  const std::shared_ptr<TracerProviderState> state_;
  const std::shared_ptr<const InstrumentationScope> scope_;
};

}  // namespace

std::array<std::uint8_t, 16> RandomTraceID() { return RandomID<16>(); }
std::array<std::uint8_t, 8> RandomSpanID() { return RandomID<8>(); }

TracerProviderImpl::TracerProviderImpl(TracerProviderOptions options)
    : state_(std::make_shared<TracerProviderState>()) {
  if (!options.resource) options.resource = MergeResources(Resource::Default(), EnvironmentResource().resource).resource;
  state_->resource = std::make_shared<const Resource>(std::move(*options.resource));
  state_->sampler = options.sampler ? std::move(options.sampler) : ParentBased(AlwaysSample());
  state_->limits = options.limits;
  // Null entries are removed here because the loops over the processors call through each pointer
  // unchecked.
  std::erase(options.processors, nullptr);
  std::lock_guard lock(state_->mu);
  // Publishes even an empty list, since CurrentProcessors dereferences the pointer without a null
  // check.
  state_->PublishProcessors(std::move(options.processors));
}

TracerProviderImpl::~TracerProviderImpl() = default;

std::shared_ptr<Tracer> TracerProviderImpl::GetTracer(std::string_view name, std::string_view version,
                                                      std::string_view schema_url) {
  std::lock_guard lock(state_->mu);
  auto key = std::make_tuple(std::string(name), std::string(version), std::string(schema_url));
  // Creates an empty entry for a new key. Its lock() yields null just as for a tracer that has
  // since been released, so both cases build a new tracer and store it in the same place.
  auto& cached = state_->tracers[key];
  if (auto tracer = cached.lock()) return tracer;
  std::shared_ptr<Tracer> tracer = std::make_shared<TracerImpl>(
      state_, InstrumentationScope{std::string(name), std::string(version), std::string(schema_url)});
  cached = tracer;
  return tracer;
}

void TracerProviderImpl::RegisterSpanProcessor(std::shared_ptr<SpanProcessor> processor) {
  if (!processor) return;
  std::lock_guard lock(state_->mu);
  // Works on a copy, because other threads may be walking the current list without a lock. Holding
  // mu keeps two registrations from each copying the same list and losing one processor.
  auto list = state_->CurrentProcessors();
  list.push_back(std::move(processor));
  state_->PublishProcessors(std::move(list));
}

const Resource& TracerProviderImpl::GetResource() const { return *state_->resource; }

Result<void> TracerProviderImpl::ForceFlush(const Context& ctx) {
  Result<void> first;
  for (const auto& p : state_->CurrentProcessors()) {
    // A failing processor doesn't stop the others from being flushed; the first error is the one
    // returned.
    if (auto r = p->ForceFlush(ctx); !r && first) first = r;
  }
  return first;
}

Result<void> TracerProviderImpl::Shutdown(const Context& ctx) {
  // The exchange lets only the first call shut the processors down. Later calls return success at
  // once, even if the first is still running or has failed.
  if (state_->shut_down.exchange(true)) return {};
  Result<void> first;
  for (const auto& p : state_->CurrentProcessors()) {
    if (auto r = p->Shutdown(ctx); !r && first) first = r;
  }
  return first;
}

}  // namespace platform::telemetry
