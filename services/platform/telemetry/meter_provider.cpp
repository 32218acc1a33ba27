/*
 * Aggregates measurements in memory and turns them into metric data when a reader asks for it. An
 * instrument is a thin handle on a Stream, which keeps its figures per attribute set; a MeterImpl
 * owns the streams of one scope, and the MeterPipeline owns the meters and is what readers collect
 * from. Recording takes no collection lock. A collection holds collect_mu from start to end, runs
 * the observable callbacks first and then reads the streams. Totals are never reset, so each
 * collection reports figures since the pipeline's start.
 */
#include "platform/telemetry/meter_provider.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "platform/format.h"
#include "platform/text.h"
#include "platform/telemetry/error_handler.h"

namespace platform::telemetry {

// These 15 bounds make 16 buckets, the last one for values above 10000. Used when neither the
// instrument's options nor a view gives boundaries.
std::vector<double> DefaultHistogramBoundaries() {
  return {0, 5, 10, 25, 50, 75, 100, 250, 500, 750, 1000, 2500, 5000, 7500, 10000};
}

namespace detail {
namespace {

// The kind decides, together with the number type, which Stream class an instrument gets: the
// first two use SumStream, kHistogram uses HistogramStream and the observable ones use
// ObservableStream.
enum class Kind { kCounter, kUpDownCounter, kHistogram, kObservableCounter, kObservableUpDownCounter, kObservableGauge };

// Measurements of attribute sets that come after the limit is reached are gathered under this one
// set.
const AttributeSet& OverflowSet() {
  static const AttributeSet kSet{Bool("otel.metric.overflow", true)};
  return kSet;
}

// name = ALPHA 0*254 ("_" / "." / "-" / "/" / ALPHA / DIGIT)
bool ValidName(std::string_view name) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || name.size() > 255 || !alpha(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-' || c == '/';
  });
}

bool ValidUnit(std::string_view unit) {
  // An empty unit is valid. Bytes from 0x80 up fail whether char is signed (they are negative) or
  // unsigned (they are above 0x7F).
  return unit.size() <= 63 && std::all_of(unit.begin(), unit.end(), [](char c) { return c > 0x1F && c < 0x7F; });
}

Result<void> CheckBoundaries(std::string_view name, const std::vector<double>& bounds) {
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // HistogramStream::Record does a binary search over these bounds and needs them sorted.
    // Writing the test as a negated less-than also rejects equal neighbours such as {5, 5}. An
    // empty list passes and gives a single bucket.
    if (!std::isfinite(bounds[i]) || (i > 0 && !(bounds[i - 1] < bounds[i]))) {
      return Failf("telemetry: histogram %q: bucket boundaries must be finite and strictly increasing: %v", name,
                   bounds);
    }
  }
  return {};
}

template <class T>
bool Measurable(T value) {
  // One NaN or infinity added to a running sum would spoil it for good, so such values are dropped
  // before they reach a cell. Integers always pass.
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
  return true;
}

// Cells per attribute set: a shared lock to find an existing one, an exclusive one to add. A cell is never
// removed, and a set that went to the overflow cell always goes there, so each thread keeps the cells it found
// last with their sets (holding the set keeps its items, so the usual comparison is of the items' address) and
// finds them again without the lock or the map.
template <class Cell>
class CellMap {
 public:
  // At least 2, which leaves room for one ordinary set beside the overflow cell; with 1, even the
  // first set would overflow.
  explicit CellMap(int limit) : limit_(static_cast<std::size_t>(std::max(limit, 2))) {}

  template <class Init>
  Cell& Find(const AttributeSet& attrs, const Init& init) {
    // The returned reference stays valid as long as the map does. init runs under the exclusive
    // lock, and only when a cell has to be made.
    Recent& recent = ThreadRecent();
    for (const Found& f : recent.found) {
      // An entry of a destroyed map still holds its old cell pointer. The id test keeps that
      // pointer from being used, since ids are not given out twice.
      if (f.map == id_ && f.attrs == attrs) return *f.cell;
    }
    Cell& cell = FindLocked(attrs, init);
    // Remembered under the caller's set even when the cell is the overflow one, so a set beyond
    // the limit also skips the lock next time.
    recent.found[recent.next] = {id_, attrs, &cell};
    recent.next = (recent.next + 1) % recent.found.size();
    return cell;
  }

  // fn(attrs, cell) for every cell, sorted by attributes.
  template <class Fn>
  void Each(const Fn& fn) {
    // The lock covers only the gathering. Sorting and fn run without it, so recording threads can
    // add sets meanwhile; those show up in the next collection. The pointers stay good because
    // cells are not removed.
    std::vector<std::pair<AttributeSet, Cell*>> all;
    {
      std::shared_lock lock(mu_);
      all.reserve(cells_.size());
      for (auto& [attrs, cell] : cells_) all.emplace_back(attrs, cell.get());
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [attrs, cell] : all) fn(attrs, *cell);
  }

 private:
  struct Found {
    std::uint64_t map = 0;  // no map's
    AttributeSet attrs;
    Cell* cell = nullptr;
  };
  // A request records into a few instruments of each kind: enough for those, replaced in turn.
  struct Recent {
    std::array<Found, 4> found;
    std::size_t next = 0;
  };

  // One cache per thread and cell type, shared by the maps of that type: integer counters and
  // integer up-down counters compete for the same four entries, while histograms have their own.
  static Recent& ThreadRecent() {
    thread_local Recent recent;
    return recent;
  }

  static std::uint64_t NextID() {
    static std::atomic<std::uint64_t> last{0};
    // fetch_add returns the value before the addition, so the first id is 1, and 0 remains free to
    // mark an unused Found entry.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  template <class Init>
  Cell& FindLocked(const AttributeSet& attrs, const Init& init) {
    {
      std::shared_lock lock(mu_);
      if (auto it = cells_.find(attrs); it != cells_.end()) return *it->second;
    }
    std::unique_lock lock(mu_);
    // Looked up again because another thread may have added the set between the release of the
    // shared lock and this one.
    if (auto it = cells_.find(attrs); it != cells_.end()) return *it->second;
    // Keeps the last place for the overflow cell. With a limit of 4, the sets arriving at sizes 0,
    // 1 and 2 get their own cells; at size 3, 3 + 1 >= 4 sends the new set to overflow, and the
    // map stays at 4 cells.
    const AttributeSet& key = cells_.size() + 1 >= limit_ ? OverflowSet() : attrs;
    auto& slot = cells_[key];
    // The overflow slot may already be filled by an earlier set, and its figures must be kept.
    if (!slot) slot = init();
    return *slot;
  }

  // Never the id of another map, even one at this one's address after it is gone.
  const std::uint64_t id_ = NextID();
  const std::size_t limit_;
  // Guards the map itself, not what is inside the cells; those need their own atomics or locks.
  std::shared_mutex mu_;
  std::unordered_map<AttributeSet, std::unique_ptr<Cell>, AttributeSetHash> cells_;
};

// Taken once per collection, so the data points of one collection all cover the same interval.
struct CollectTimes {
  Time start;
  Time now;
};

// One instrument's aggregated state, shared by the handles created under its name. The identifying
// fields are const and can be read without a lock. kind and is_float must match the concrete
// class, because FindOrAdd relies on them for its downcast.
class Stream {
 public:
  Stream(Kind kind, bool is_float, std::string name, std::string description, std::string unit)
      : kind(kind), is_float(is_float), name(std::move(name)), description(std::move(description)), unit(std::move(unit)) {}
  virtual ~Stream() = default;
  // The stream's data, or nothing when it has no data points.
  virtual std::optional<MetricAggregation> Collect(const CollectTimes& t) = 0;

  const Kind kind;
  const bool is_float;
  const std::string name;
  const std::string description;
  const std::string unit;
};

template <class T>
class SumStream final : public Stream {
 public:
  using value_type = T;
  SumStream(Kind kind, std::string name, const InstrumentOptions& o, int limit)
      : Stream(kind, std::is_floating_point_v<T>, std::move(name), o.description, o.unit), cells_(limit) {}

  void Add(T value, const AttributeSet& attrs) {
    // A counter must not go down, so negative values are ignored for kCounter and accepted for
    // kUpDownCounter.
    if (!Measurable(value) || (kind == Kind::kCounter && value < 0)) return;
    // Relaxed order suffices: the addition only has to be atomic, and no other data depends on
    // seeing it.
    cells_.Find(attrs, [] { return std::make_unique<std::atomic<T>>(T{}); }).fetch_add(value, std::memory_order_relaxed);
  }

  std::optional<MetricAggregation> Collect(const CollectTimes& t) override {
    Sum<T> sum;
    sum.is_monotonic = kind == Kind::kCounter;
    cells_.Each([&](const AttributeSet& attrs, std::atomic<T>& cell) {
      // The cell is read and not reset. Adds of 3 and 4 give 7 in one collection, and a further 5
      // gives 12 in the next, both counted from t.start.
      sum.data_points.push_back({attrs, t.start, t.now, cell.load(std::memory_order_relaxed)});
    });
    if (sum.data_points.empty()) return std::nullopt;
    return MetricAggregation(std::move(sum));
  }

 private:
  CellMap<std::atomic<T>> cells_;
};

template <class T>
class HistogramStream final : public Stream {
 public:
  HistogramStream(std::string name, const HistogramOptions& o, std::vector<double> bounds, int limit)
      : Stream(Kind::kHistogram, std::is_floating_point_v<T>, std::move(name), o.description, o.unit),
        bounds_(std::move(bounds)),
        cells_(limit) {}

  void Record(T value, const AttributeSet& attrs) {
    if (!Measurable(value)) return;
    // Finds the first bound not below the value, so a bucket includes its upper bound. With bounds
    // {0, 5, 10}, 5 goes to bucket 1, 7 to bucket 2 and 11 to bucket 3, the one past the last
    // bound.
    const std::size_t bucket =
        std::lower_bound(bounds_.begin(), bounds_.end(), static_cast<double>(value)) - bounds_.begin();
    Cell& cell = cells_.Find(attrs, [] { return std::make_unique<Cell>(); });
    Stripe& stripe = cell.stripes[ThreadStripe()];
    std::lock_guard lock(stripe.mu);
    if (stripe.counts.empty()) stripe.counts.assign(bounds_.size() + 1, 0);
    ++stripe.counts[bucket];
    ++stripe.count;
    stripe.sum += value;
    // count has already been raised, so 1 means this is the stripe's first value. Without that
    // test the initial 0 would stand as the minimum of values that are all positive.
    if (stripe.count == 1 || value < stripe.min) stripe.min = value;
    if (stripe.count == 1 || value > stripe.max) stripe.max = value;
  }

  std::optional<MetricAggregation> Collect(const CollectTimes& t) override {
    HistogramData<T> data;
    cells_.Each([&](const AttributeSet& attrs, Cell& cell) {
      HistogramDataPoint<T> p{attrs, t.start, t.now, 0, bounds_, std::vector<std::uint64_t>(bounds_.size() + 1, 0)};
      T min{};
      T max{};
      for (Stripe& stripe : cell.stripes) {
        // Stripes are locked one after another, not together. Each adds its buckets and its count
        // under one lock, so the bucket counts of a point always add up to its count; a value
        // recorded in a stripe already read waits for the next collection.
        std::lock_guard lock(stripe.mu);
        if (stripe.count == 0) continue;
        for (std::size_t i = 0; i < stripe.counts.size(); ++i) p.bucket_counts[i] += stripe.counts[i];
        // p.count is still 0 at the first stripe with data, so these tests must come before it is
        // raised. Stripes with ranges 3 to 9 and 5 to 12 give a minimum of 3 and a maximum of 12.
        if (p.count == 0 || stripe.min < min) min = stripe.min;
        if (p.count == 0 || stripe.max > max) max = stripe.max;
        p.count += stripe.count;
        p.sum += stripe.sum;
      }
      p.min = min;
      p.max = max;
      data.data_points.push_back(std::move(p));
    });
    if (data.data_points.empty()) return std::nullopt;
    return MetricAggregation(std::move(data));
  }

 private:
  // A cell's figures in a few stripes, each the one of some of the recording threads: threads that record
  // into the same cell do not pass one lock and its cache line back and forth. A collection adds them up.
  static constexpr std::size_t kStripes = 4;
  // The alignment starts each stripe on its own 64-byte boundary, so writes to one do not touch
  // the line of its neighbour.
  struct alignas(64) Stripe {
    std::mutex mu;
    std::vector<std::uint64_t> counts;  // made at the stripe's first record
    std::uint64_t count = 0;
    T sum{};
    T min{};
    T max{};
  };
  struct Cell {
    std::array<Stripe, kStripes> stripes;
  };
  static std::size_t ThreadStripe() {
    static std::atomic<std::size_t> next{0};
    // Threads get stripes in turn as they first record: the first five take 0, 1, 2, 3 and 0. A
    // thread keeps its number for life, and threads can share one, which is why a stripe still
    // needs its lock.
    thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return mine;
  }
  const std::vector<double> bounds_;
  CellMap<Cell> cells_;
};

template <class T>
class ObservableStream final : public Stream {
 public:
  ObservableStream(Kind kind, std::string name, ObservableOptions<T>& o, int limit)
      : Stream(kind, std::is_floating_point_v<T>, std::move(name), o.description, o.unit),
        limit_(static_cast<std::size_t>(std::max(limit, 2))) {}

  // Only during a collection, which holds the pipeline's collection lock.
  void Observe(T value, const AttributeSet& attrs) {
    if (!Measurable(value)) return;
    // The same limit rule as in CellMap, but counted anew in each collection because observed_ is
    // cleared. A set already observed in this collection can still be updated at the limit.
    if (observed_.size() + 1 >= limit_ && !observed_.contains(attrs)) {
      observed_[OverflowSet()] = value;
      return;
    }
    // Callbacks report absolute values, so a second observation of the same set in one collection
    // replaces the first.
    observed_[attrs] = value;
  }

  // Creating an observable instrument again under the same name lands here too, adding its
  // callbacks to those already present. Empty ones are left out so that RunCallbacks can call each
  // without a test.
  void AddCallbacks(std::vector<InstrumentCallback<T>> callbacks) {
    std::lock_guard lock(mu_);
    for (auto& cb : callbacks) {
      if (cb) callbacks_.push_back(std::move(cb));
    }
  }

  void RunCallbacks(const Context& ctx) {
    // A set that no callback reports this time disappears from the output instead of repeating an
    // old value.
    observed_.clear();
    std::vector<InstrumentCallback<T>> callbacks;
    {
      std::lock_guard lock(mu_);
      // Copied so that the callbacks run without mu_; one that creates an instrument of the same
      // name would otherwise block in AddCallbacks.
      callbacks = callbacks_;
    }
    // Forwards a callback's observations to this stream. It lives on the stack of RunCallbacks, so
    // a callback must not keep the observer after it returns.
    struct Bound final : InstrumentObserver<T> {
      using InstrumentObserver<T>::Observe;
      explicit Bound(ObservableStream& s) : stream(s) {}
      void Observe(T value, const AttributeSet& attrs) override { stream.Observe(value, attrs); }
      ObservableStream& stream;
    } observer(*this);
    for (const auto& cb : callbacks) {
      // A failing callback is reported and the rest still run; values it observed before failing
      // are kept.
      if (auto r = cb(ctx, observer); !r) HandleError(Errorf("telemetry: callback of %q: %w", name, r.error()));
    }
  }

  // Reads observed_ without a lock, relying on the collection lock held by the caller. Points come
  // out ordered by attribute set, as the map keeps them.
  std::optional<MetricAggregation> Collect(const CollectTimes& t) override {
    std::vector<DataPoint<T>> points;
    for (const auto& [attrs, value] : observed_) points.push_back({attrs, t.start, t.now, value});
    if (points.empty()) return std::nullopt;
    if (kind == Kind::kObservableGauge) return MetricAggregation(Gauge<T>{std::move(points)});
    // Only kObservableCounter is marked monotonic.
    return MetricAggregation(Sum<T>{std::move(points), Temporality::kCumulative, kind == Kind::kObservableCounter});
  }

 private:
  const std::size_t limit_;
  std::mutex mu_;
  std::vector<InstrumentCallback<T>> callbacks_;
  std::map<AttributeSet, T> observed_;
};

// The handles the meter hands out; several handles may share one stream.
template <class T>
class CounterImpl final : public Counter<T> {
 public:
  using Counter<T>::Add;
  explicit CounterImpl(std::shared_ptr<SumStream<T>> s) : stream_(std::move(s)) {}
  void Add(T value, const AttributeSet& attrs) override { stream_->Add(value, attrs); }

 private:
  std::shared_ptr<SumStream<T>> stream_;
};

template <class T>
class UpDownCounterImpl final : public UpDownCounter<T> {
 public:
  using UpDownCounter<T>::Add;
  explicit UpDownCounterImpl(std::shared_ptr<SumStream<T>> s) : stream_(std::move(s)) {}
  void Add(T value, const AttributeSet& attrs) override { stream_->Add(value, attrs); }

 private:
  std::shared_ptr<SumStream<T>> stream_;
};

template <class T>
class HistogramImpl final : public Histogram<T> {
 public:
  using Histogram<T>::Record;
  explicit HistogramImpl(std::shared_ptr<HistogramStream<T>> s) : stream_(std::move(s)) {}
  void Record(T value, const AttributeSet& attrs) override { stream_->Record(value, attrs); }

 private:
  std::shared_ptr<HistogramStream<T>> stream_;
};

// Leads from a public instrument handle back to its stream. Callback registration and
// MultiObserver reach it by dynamic_cast, which needs a polymorphic type, hence the virtual
// destructor; an instrument of another implementation gives null.
template <class T>
struct HasStream {
  virtual ~HasStream() = default;
  std::shared_ptr<ObservableStream<T>> stream;
};

template <class T, class Base>
class ObservableImpl final : public Base, public HasStream<T> {
 public:
  explicit ObservableImpl(std::shared_ptr<ObservableStream<T>> s) { this->stream = std::move(s); }
};

// Declared early because the pipeline stores pointers to meters, while the meter's constructor
// reads the pipeline's fields.
class MeterImpl;

}  // namespace

// The state shared between the provider and its readers: readers call Produce, and GetMeter fills
// the list of meters.
class MeterPipeline final : public MetricProducer {
 public:
  MeterPipeline(Resource resource, std::vector<View> views, int limit)
      : resource(std::move(resource)), views(std::move(views)), limit(limit), start(std::chrono::system_clock::now()) {}

  ResourceMetrics Produce(const Context& ctx) override;

  const Resource resource;
  const std::vector<View> views;
  const int limit;
  const Time start;
  std::atomic<bool> shut_down{false};
  // Held through a shared pointer because each meter copies it and may still lock it after the
  // pipeline is gone.
  const std::shared_ptr<std::mutex> collect_mu = std::make_shared<std::mutex>();  // one collection at a time
  std::mutex mu;  // guards meters
  std::vector<std::shared_ptr<MeterImpl>> meters;
  // Also guarded by mu, and keyed by name, version and schema URL. It holds the same meters as the
  // list above, which keeps the creation order used for output.
  std::map<std::tuple<std::string, std::string, std::string>, std::shared_ptr<MeterImpl>> by_scope;
};

namespace {

// Keeps what it needs of the pipeline by value: a meter may outlive its provider.
class MeterImpl final : public Meter, public std::enable_shared_from_this<MeterImpl> {
 public:
  MeterImpl(const MeterPipeline& pipeline, InstrumentationScope scope)
      : collect_mu_(pipeline.collect_mu), views_(pipeline.views), limit_(pipeline.limit), scope_(std::move(scope)) {}

  // The creation methods only choose the kind, the number type and the stream class. Validation
  // and the sharing of streams happen in FindOrAdd.
  Result<std::shared_ptr<Int64Counter>> NewInt64Counter(std::string_view name, const InstrumentOptions& o) override {
    return Sync<Int64Counter, CounterImpl<std::int64_t>, SumStream<std::int64_t>>(Kind::kCounter, name, o);
  }
  Result<std::shared_ptr<Float64Counter>> NewFloat64Counter(std::string_view name, const InstrumentOptions& o) override {
    return Sync<Float64Counter, CounterImpl<double>, SumStream<double>>(Kind::kCounter, name, o);
  }
  Result<std::shared_ptr<Int64UpDownCounter>> NewInt64UpDownCounter(std::string_view name,
                                                                    const InstrumentOptions& o) override {
    return Sync<Int64UpDownCounter, UpDownCounterImpl<std::int64_t>, SumStream<std::int64_t>>(Kind::kUpDownCounter,
                                                                                              name, o);
  }
  Result<std::shared_ptr<Float64UpDownCounter>> NewFloat64UpDownCounter(std::string_view name,
                                                                        const InstrumentOptions& o) override {
    return Sync<Float64UpDownCounter, UpDownCounterImpl<double>, SumStream<double>>(Kind::kUpDownCounter, name, o);
  }
  Result<std::shared_ptr<Int64Histogram>> NewInt64Histogram(std::string_view name, const HistogramOptions& o) override {
    return NewHistogram<std::int64_t>(name, o);
  }
  Result<std::shared_ptr<Float64Histogram>> NewFloat64Histogram(std::string_view name,
                                                                const HistogramOptions& o) override {
    return NewHistogram<double>(name, o);
  }
  Result<std::shared_ptr<Int64ObservableCounter>> NewInt64ObservableCounter(std::string_view name,
                                                                            ObservableOptions<std::int64_t> o) override {
    return Async<std::int64_t, Int64ObservableCounter>(Kind::kObservableCounter, name, std::move(o));
  }
  Result<std::shared_ptr<Float64ObservableCounter>> NewFloat64ObservableCounter(std::string_view name,
                                                                                ObservableOptions<double> o) override {
    return Async<double, Float64ObservableCounter>(Kind::kObservableCounter, name, std::move(o));
  }
  Result<std::shared_ptr<Int64ObservableUpDownCounter>> NewInt64ObservableUpDownCounter(
      std::string_view name, ObservableOptions<std::int64_t> o) override {
    return Async<std::int64_t, Int64ObservableUpDownCounter>(Kind::kObservableUpDownCounter, name, std::move(o));
  }
  Result<std::shared_ptr<Float64ObservableUpDownCounter>> NewFloat64ObservableUpDownCounter(
      std::string_view name, ObservableOptions<double> o) override {
    return Async<double, Float64ObservableUpDownCounter>(Kind::kObservableUpDownCounter, name, std::move(o));
  }
  Result<std::shared_ptr<Int64ObservableGauge>> NewInt64ObservableGauge(std::string_view name,
                                                                        ObservableOptions<std::int64_t> o) override {
    return Async<std::int64_t, Int64ObservableGauge>(Kind::kObservableGauge, name, std::move(o));
  }
  Result<std::shared_ptr<Float64ObservableGauge>> NewFloat64ObservableGauge(std::string_view name,
                                                                            ObservableOptions<double> o) override {
    return Async<double, Float64ObservableGauge>(Kind::kObservableGauge, name, std::move(o));
  }

  Result<std::unique_ptr<Registration>> RegisterCallback(
      Callback callback, std::vector<std::shared_ptr<const Observable>> instruments) override;

  // Runs the callbacks, then gathers every stream's data.
  ScopeMetrics Collect(const Context& ctx, const CollectTimes& t);

  void Unregister(std::uint64_t id) {
    {
      // mu_ is released before collect_mu_ is taken. A collection locks them in the opposite
      // order, so holding both here could deadlock. For the same reason a callback must not
      // unregister itself: its thread already holds collect_mu_.
      std::lock_guard lock(mu_);
      callbacks_.erase(id);
    }
    // A collection that is running the callback finishes before Unregister returns.
    std::lock_guard wait(*collect_mu_);
  }

 private:
  // The stream pointers serve to check identity. They stay valid because the meter owns its
  // streams and does not remove them.
  struct Registered {
    Callback callback;
    std::unordered_set<const Stream*> streams;
  };

  // The existing stream of this name, or a new one made by make; fails on a different kind or unit.
  template <class S, class Make>
  Result<std::shared_ptr<S>> FindOrAdd(Kind kind, bool is_float, std::string_view name, std::string_view unit,
                                       const Make& make) {
    if (!ValidName(name)) return Failf("telemetry: invalid instrument name %q", name);
    if (!ValidUnit(unit)) return Failf("telemetry: invalid unit %q of instrument %q", unit, name);
    std::lock_guard lock(mu_);
    // Names that differ only in case share a stream: "Requests" and "requests" feed the same
    // totals, reported under the name and description given first.
    const std::string key = text::ToLower(name);
    if (auto it = streams_.find(key); it != streams_.end()) {
      const auto& s = it->second;
      // Kind and number type together fix the concrete class, so this test is what makes the
      // static cast below correct.
      if (s->kind != kind || s->is_float != is_float || s->unit != unit) {
        return Failf("telemetry: instrument %q already exists with another kind or unit", name);
      }
      return std::static_pointer_cast<S>(s);
    }
    // Runs under mu_, so two threads cannot both make the stream, and make itself must not lock
    // mu_. When it fails, for example on bad boundaries, nothing is added and the name stays free.
    auto made = make();
    if (!made) return Fail(made.error());
    std::shared_ptr<S> s = std::move(*made);
    streams_.emplace(key, s);
    // Added under the same lock as the map entry: streams_ serves lookups, order_ sets the output
    // order and the ownership check in RegisterCallback.
    order_.push_back(s);
    return s;
  }

  template <class I, class Impl, class S>
  Result<std::shared_ptr<I>> Sync(Kind kind, std::string_view name, const InstrumentOptions& o) {
    auto s = PLATFORM_TRY(FindOrAdd<S>(kind, std::is_floating_point_v<typename S::value_type>, name, o.unit,
                                       [&]() -> Result<std::shared_ptr<S>> {
                                         return std::make_shared<S>(kind, std::string(name), o, limit_);
                                       }));
    // Each call wraps the stream in a new handle, so asking twice for one counter gives two
    // handles that add to the same cells.
    return std::shared_ptr<I>(std::make_shared<Impl>(std::move(s)));
  }

  template <class T>
  Result<std::shared_ptr<Histogram<T>>> NewHistogram(std::string_view name, const HistogramOptions& o) {
    auto s = PLATFORM_TRY(FindOrAdd<HistogramStream<T>>(
        Kind::kHistogram, std::is_floating_point_v<T>, name, o.unit, [&]() -> Result<std::shared_ptr<HistogramStream<T>>> {
          std::vector<double> bounds = o.explicit_bucket_boundaries.value_or(DefaultHistogramBoundaries());
          // A matching view's boundaries win over the options, which win over the defaults;
          // whichever list results is then checked. When the histogram already exists none of this
          // runs, and its first boundaries stay.
          if (const View* v = ViewFor(name); v && v->explicit_bucket_boundaries) bounds = *v->explicit_bucket_boundaries;
          PLATFORM_TRY(CheckBoundaries(name, bounds));
          return std::make_shared<HistogramStream<T>>(std::string(name), o, std::move(bounds), limit_);
        }));
    return std::shared_ptr<Histogram<T>>(std::make_shared<HistogramImpl<T>>(std::move(s)));
  }

  template <class T, class I>
  Result<std::shared_ptr<I>> Async(Kind kind, std::string_view name, ObservableOptions<T> o) {
    auto s = PLATFORM_TRY(FindOrAdd<ObservableStream<T>>(
        kind, std::is_floating_point_v<T>, name, o.unit, [&]() -> Result<std::shared_ptr<ObservableStream<T>>> {
          return std::make_shared<ObservableStream<T>>(kind, std::string(name), o, limit_);
        }));
    // Outside the factory on purpose, so the callbacks are added even when the stream already
    // existed. It also runs after the factory has read o, whose callbacks are moved away here.
    s->AddCallbacks(std::move(o.callbacks));
    return std::shared_ptr<I>(std::make_shared<ObservableImpl<T, I>>(std::move(s)));
  }

  // The first match wins, even if it sets no boundaries: with "*" listed before "latency", the
  // second is never reached, so specific views belong first. "*" is the only wildcard, and unlike
  // the stream lookup this comparison is case-sensitive.
  const View* ViewFor(std::string_view name) const {
    for (const auto& v : views_) {
      if ((v.instrument_name == "*" || v.instrument_name == name) &&
          (v.meter_name.empty() || v.meter_name == scope_.name)) {
        return &v;
      }
    }
    return nullptr;
  }

  const std::shared_ptr<std::mutex> collect_mu_;
  const std::vector<View> views_;
  const int limit_;
  const InstrumentationScope scope_;
  // Guards the streams, their order, the callbacks and the next id.
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Stream>> streams_;  // by lower-cased name
  std::vector<std::shared_ptr<Stream>> order_;              // in creation order
  std::map<std::uint64_t, Registered> callbacks_;
  // Starts at 1 because RegistrationImpl uses 0 to mean already unregistered.
  std::uint64_t next_id_ = 1;
};

class RegistrationImpl final : public Registration {
 public:
  RegistrationImpl(std::weak_ptr<MeterImpl> meter, std::uint64_t id) : meter_(std::move(meter)), id_(id) {}
  Result<void> Unregister() override {
    // The weak pointer keeps a registration from prolonging the meter's life; once the meter is
    // gone there is nothing to do. The exchange leaves 0 behind, so a second call has no effect
    // and also succeeds.
    if (auto m = meter_.lock(); m && id_ != 0) m->Unregister(std::exchange(id_, 0));
    return {};
  }

 private:
  std::weak_ptr<MeterImpl> meter_;
  std::uint64_t id_;
};

class MultiObserver final : public Observer {
 public:
  // Keeps a reference to the set, which must outlive the observer; MeterImpl::Collect holds it in
  // its own copy of the registration.
  explicit MultiObserver(const std::unordered_set<const Stream*>& allowed) : allowed_(allowed) {}
  void ObserveInt64(const ObservableInstrument<std::int64_t>& inst, std::int64_t v, const AttributeSet& a) override {
    Observe<std::int64_t>(inst, v, a);
  }
  void ObserveFloat64(const ObservableInstrument<double>& inst, double v, const AttributeSet& a) override {
    Observe<double>(inst, v, a);
  }

 private:
  template <class T>
  void Observe(const ObservableInstrument<T>& inst, T v, const AttributeSet& a) {
    const auto* h = dynamic_cast<const HasStream<T>*>(&inst);
    // Observations for an instrument that was not named at registration, or that comes from
    // another implementation, are ignored without an error.
    if (h != nullptr && allowed_.contains(h->stream.get())) h->stream->Observe(v, a);
  }
  const std::unordered_set<const Stream*>& allowed_;
};

}  // namespace

Result<std::unique_ptr<Registration>> MeterImpl::RegisterCallback(
    Callback callback, std::vector<std::shared_ptr<const Observable>> instruments) {
  Registered reg{std::move(callback), {}};
  if (!reg.callback) return Failf("telemetry: callback is empty");
  // The checks and the insertion share one lock, and the callback is stored only after each
  // instrument has passed, so a failure leaves nothing registered.
  std::lock_guard lock(mu_);
  for (const auto& inst : instruments) {
    const Stream* s = nullptr;
    // An instrument carries either integers or reals, so at most one of the two casts finds a
    // stream. A null pointer matches neither and is refused below like a foreign instrument.
    if (const auto* h = dynamic_cast<const HasStream<std::int64_t>*>(inst.get())) s = h->stream.get();
    if (const auto* h = dynamic_cast<const HasStream<double>*>(inst.get())) s = h->stream.get();
    const bool ours = s != nullptr && std::any_of(order_.begin(), order_.end(), [&](const auto& o) { return o.get() == s; });
    if (!ours) return Failf("telemetry: callback of meter %q registered for an instrument of another meter", scope_.name);
    reg.streams.insert(s);
  }
  // Ids only rise, so the map runs the callbacks in the order they were registered.
  const std::uint64_t id = next_id_++;
  callbacks_.emplace(id, std::move(reg));
  return std::unique_ptr<Registration>(std::make_unique<RegistrationImpl>(weak_from_this(), id));
}

// The caller must hold the collection lock, since the observable streams are filled and read here
// without another one.
ScopeMetrics MeterImpl::Collect(const Context& ctx, const CollectTimes& t) {
  std::vector<std::shared_ptr<Stream>> streams;
  std::vector<Registered> callbacks;
  {
    std::lock_guard lock(mu_);
    // Copied so that callbacks run without mu_ and may create instruments or register callbacks
    // themselves; what they add takes part from the next collection on.
    streams = order_;
    for (const auto& [id, reg] : callbacks_) callbacks.push_back(reg);
  }
  // This pass must finish for all streams before the meter-wide callbacks start, because
  // RunCallbacks clears a stream's values and would wipe what those callbacks had observed.
  for (const auto& s : streams) {
    if (auto* o = dynamic_cast<ObservableStream<std::int64_t>*>(s.get())) o->RunCallbacks(ctx);
    if (auto* o = dynamic_cast<ObservableStream<double>*>(s.get())) o->RunCallbacks(ctx);
  }
  for (const auto& reg : callbacks) {
    MultiObserver observer(reg.streams);
    if (auto r = reg.callback(ctx, observer); !r) {
      HandleError(Errorf("telemetry: callback of meter %q: %w", scope_.name, r.error()));
    }
  }
  ScopeMetrics out{scope_, {}};
  for (const auto& s : streams) {
    // A stream with no data points yet is left out of the output.
    if (auto data = s->Collect(t)) out.metrics.push_back({s->name, s->description, s->unit, std::move(*data)});
  }
  return out;
}

ResourceMetrics MeterPipeline::Produce(const Context& ctx) {
  // Held until the end, so readers collecting at the same time take turns, and Unregister can wait
  // for a running callback by locking it. shut_down is not consulted, so a reader can still
  // collect while it is being shut down.
  std::lock_guard collecting(*collect_mu);
  std::vector<std::shared_ptr<MeterImpl>> all;
  {
    std::lock_guard lock(mu);
    // Copied so that mu is free while callbacks run; a callback may then call GetMeter without
    // blocking.
    all = meters;
  }
  const CollectTimes t{start, std::chrono::system_clock::now()};
  ResourceMetrics out{resource, {}};
  for (const auto& m : all) {
    ScopeMetrics sm = m->Collect(ctx, t);
    if (!sm.metrics.empty()) out.scope_metrics.push_back(std::move(sm));
  }
  return out;
}

}  // namespace detail

MeterProviderImpl::MeterProviderImpl(MeterProviderOptions options) {
  if (!options.resource) options.resource = MergeResources(Resource::Default(), EnvironmentResource().resource).resource;
  pipeline_ = std::make_shared<detail::MeterPipeline>(std::move(*options.resource), std::move(options.views),
                                                      options.cardinality_limit);
  for (auto& r : options.readers) {
    if (!r) continue;
    // A reader that cannot be registered is reported and not kept, so ForceFlush and Shutdown do
    // not reach it. The pipeline has to exist before this point, as it is what the reader will
    // collect from.
    if (auto reg = r->Register(pipeline_); !reg) {
      HandleError(reg.error());
      continue;
    }
    readers_.push_back(std::move(r));
  }
}

// Does not call Shutdown itself; the provider's references are simply released.
MeterProviderImpl::~MeterProviderImpl() = default;

std::shared_ptr<Meter> MeterProviderImpl::GetMeter(std::string_view name, std::string_view version,
                                                   std::string_view schema_url) {
  // After shutdown new requests get a meter that records nothing, while meters handed out earlier
  // stay usable.
  if (pipeline_->shut_down.load()) return NoopMeterProvider().GetMeter(name);
  std::lock_guard lock(pipeline_->mu);
  auto key = std::make_tuple(std::string(name), std::string(version), std::string(schema_url));
  // Creates a null entry for a new scope, filled below under the same lock, so equal scopes always
  // get the same meter. Another version or schema URL makes a separate meter with its own streams.
  auto& meter = pipeline_->by_scope[key];
  if (!meter) {
    meter = std::make_shared<detail::MeterImpl>(
        *pipeline_, InstrumentationScope{std::string(name), std::string(version), std::string(schema_url)});
    pipeline_->meters.push_back(meter);
  }
  return meter;
}

const Resource& MeterProviderImpl::GetResource() const { return pipeline_->resource; }

Result<void> MeterProviderImpl::ForceFlush(const Context& ctx) {
  Result<void> first;
  for (const auto& r : readers_) {
    // The remaining readers are flushed after a failure too, and the first error is returned.
    if (auto res = r->ForceFlush(ctx); !res && first) first = res;
  }
  return first;
}

Result<void> MeterProviderImpl::Shutdown(const Context& ctx) {
  // Set before the readers are shut down, so GetMeter stops creating meters first. A repeated call
  // returns success without touching the readers again.
  if (pipeline_->shut_down.exchange(true)) return {};
  Result<void> first;
  for (const auto& r : readers_) {
    if (auto res = r->Shutdown(ctx); !res && first) first = res;
  }
  return first;
}

}  // namespace platform::telemetry
