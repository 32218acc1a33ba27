/*
 * Keeps labelled metrics in memory and renders them as Prometheus text. The factory builds a
 * family, registers it by name in the one process-wide registry and returns an object that shares
 * its ownership. An update selects the member for its label values under the family's lock, then
 * changes it atomically or under the member's own lock. An exposition gathers all families, adds
 * figures about the process from /proc, and sorts them by name. Locks nest in the order registry,
 * family, member, and new code must keep to it.
 */
#include "sevrane/metrics/metrics.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/format.h"
#include "platform/telemetry/prometheus.h"

namespace sevrane::metrics {

namespace {

using platform::telemetry::PrometheusFamily;
using platform::telemetry::PrometheusLabel;
using platform::telemetry::PrometheusSample;
using platform::telemetry::PrometheusType;

// Does not return, so callers need no path for a bad definition. The flush comes first because
// abort need not write out buffered streams.
[[noreturn]] void ProgrammingError(const std::string& message) {
  std::fprintf(stderr, "metrics: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Letters, digits and underscores, with no digit in front: http_2xx passes, 2xx and an empty name
// do not. Metric names may also hold colons, label names may not.
bool ValidName(std::string_view name, bool colons) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colons && c == ':');
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A labelled metric family: its definition and one member per set of label values.
class Family {
 public:
  // Checks the whole definition before the family can be registered. reserved is a label name that
  // the metric type adds by itself, such as le for a histogram, which would otherwise occur twice
  // in one sample.
  Family(std::string name, std::string help, PrometheusType type,
         const std::map<std::string, std::string>& constLabels, std::vector<std::string> labels,
         std::string_view reserved)
      : name_(std::move(name)), help_(std::move(help)), type_(type), labels_(std::move(labels)) {
    if (!ValidName(name_, true)) ProgrammingError(platform::Sprintf("invalid metric name %q", name_));
    // One set serves both kinds of label, so a name that is constant and variable at once is
    // refused too. Its views point into constLabels and labels_, which outlive it.
    std::set<std::string_view> seen;
    const auto check = [&](const std::string& label) {
      if (!ValidName(label, false) || label.starts_with("__") || label == reserved ||
          !seen.insert(label).second) {
        ProgrammingError(platform::Sprintf("invalid or repeated label name %q of metric %s", label, name_));
      }
    };
    for (const auto& [label, value] : constLabels) {
      check(label);
      const_labels_.push_back({label, value});
    }
    // labels has been moved from by now; the names are in labels_.
    for (const auto& label : labels_) check(label);
  }
  virtual ~Family() = default;

  const std::string& Name() const { return name_; }

  // Base of what a family keeps per set of label values. The virtual destructor lets the map
  // destroy derived members through it.
  struct Member {
    virtual ~Member() = default;
  };

  // Holds the family's lock throughout, so no member is added while the map is walked. A family
  // without members yields no samples.
  PrometheusFamily Collect() const {
    PrometheusFamily out{.name = name_, .help = help_, .type = type_};
    std::lock_guard lock(mu_);
    for (const auto& [values, member] : members_) {
      std::vector<PrometheusLabel> labels = const_labels_;
      for (std::size_t i = 0; i < labels_.size(); ++i) labels.push_back({labels_[i], values[i]});
      // Constant and variable labels end up in one order by name. A label that the type adds, le
      // or quantile, is appended afterwards and stays last.
      std::ranges::sort(labels, {}, &PrometheusLabel::name);
      CollectMember(*member, labels, out.samples);
    }
    return out;
  }

 protected:
  // The member of the label values, made on first use.
  template <class M>
  M& Select(const LabelValues& values) {
    // Checked before the lookup: a list of another length would become a member of its own, and
    // Collect pairs names with values by index.
    if (values.size() != labels_.size()) {
      ProgrammingError(platform::Sprintf("metric %s has %d labels, got %d label values", name_,
                                         labels_.size(), values.size()));
    }
    std::lock_guard lock(mu_);
    auto& slot = members_[values];
    if (!slot) slot = NewMember();
    // The reference outlives the lock because members are never erased and each has its own
    // allocation. The cast is right only while M is the type that the subclass's NewMember makes.
    return static_cast<M&>(*slot);
  }

  virtual std::unique_ptr<Member> NewMember() const = 0;
  virtual void CollectMember(const Member& m, const std::vector<PrometheusLabel>& labels,
                             std::vector<PrometheusSample>& out) const = 0;

  const std::string name_;

 private:
  const std::string help_;
  const PrometheusType type_;
  std::vector<PrometheusLabel> const_labels_;
  const std::vector<std::string> labels_;
  // Guards members_ alone; the other fields do not change after construction and are read without
  // it.
  mutable std::mutex mu_;
  std::map<LabelValues, std::unique_ptr<Member>> members_;
};

// Shares ownership of the families and offers no removal, so a metric stays in the exposition
// after its caller has dropped the Counter or Gauge.
class Registry {
 public:
  // Built on the first call, which the language makes thread-safe, so metrics can also be created
  // during static initialisation.
  static Registry& Default() {
    static Registry registry;
    return registry;
  }

  void Register(std::shared_ptr<const Family> family) {
    std::lock_guard lock(mu_);
    if (!families_.emplace(family->Name(), family).second) {
      ProgrammingError(
          platform::Sprintf("duplicate metrics collector registration attempted: %s", family->Name()));
    }
  }

  std::vector<PrometheusFamily> Gather() const {
    // Done before the lock is taken, so that reading /proc does not hold up a registration.
    std::vector<PrometheusFamily> out = ProcessFamilies();
    {
      std::lock_guard lock(mu_);
      for (const auto& [name, family] : families_) out.push_back(family->Collect());
    }
    // The map is ordered already, but the process families stand in front of its entries.
    std::ranges::sort(out, {}, &PrometheusFamily::name);
    return out;
  }

 private:
  static std::vector<PrometheusFamily> ProcessFamilies();

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Family>> families_;
};

// What the registry reports about the process itself, read from /proc at each exposition.
std::vector<PrometheusFamily> Registry::ProcessFamilies() {
  static const double start = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count()) /
                              1000;
  // Makes a family with one unlabelled sample; type also allows a counter. name is copied into the
  // family first and only then moved into the sample.
  const auto gauge = [](std::string name, std::string help, double value,
                        PrometheusType type = PrometheusType::kGauge) {
    PrometheusFamily f{.name = name, .help = std::move(help), .type = type};
    f.samples.push_back({.name = std::move(name), .value = value});
    return f;
  };
  std::vector<PrometheusFamily> out;
  out.push_back(
      gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", start));
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    // The list begins with field 3 of the stat line, the state, so index i holds field i + 3: 11
    // and 12 are user and system time in ticks, 20 the virtual size in bytes, 21 the resident size
    // in pages.
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    // 21 is the highest index read below, and ticks is a divisor that sysconf gives as -1 on
    // failure. 250 user and 50 system ticks at 100 a second give 3 seconds.
    if (fields.size() > 21 && ticks > 0) {
      out.push_back(gauge("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                          (std::stod(fields[11]) + std::stod(fields[12])) / ticks, PrometheusType::kCounter));
      out.push_back(
          gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", std::stod(fields[20])));
      out.push_back(gauge("process_resident_memory_bytes", "Resident memory size in bytes.",
                          std::stod(fields[21]) * page));
    }
  }
  std::error_code ec;
  double fds = 0;
  // The error_code overloads report a failure without throwing. It ends the loop, and the gauge is
  // then left out so that no partial count is exposed.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::end(it); it.increment(ec)) {
    ++fds;
  }
  if (!ec) out.push_back(gauge("process_open_fds", "Number of open file descriptors.", fds));
  return out;
}

// Adds without a lock. A failed exchange puts the value it found into current, so the next round
// starts from that value and concurrent additions are not lost. Relaxed order is enough, since no
// other data is published through the number.
void AddDouble(std::atomic<double>& target, double value) {
  double current = target.load(std::memory_order_relaxed);
  while (!target.compare_exchange_weak(current, current + value, std::memory_order_relaxed)) {
  }
}

struct ValueMember : Family::Member {
  std::atomic<double> value{0};
};

// Storage for counters and gauges alike; they differ in the exposed type and the operations
// offered.
class ValueFamily : public Family {
 public:
  using Family::Family;
  std::atomic<double>& Value(const LabelValues& values) { return Select<ValueMember>(values).value; }

 private:
  std::unique_ptr<Member> NewMember() const override { return std::make_unique<ValueMember>(); }
  void CollectMember(const Member& m, const std::vector<PrometheusLabel>& labels,
                     std::vector<PrometheusSample>& out) const override {
    out.push_back(
        {.name = name_, .labels = labels, .value = static_cast<const ValueMember&>(m).value.load()});
  }
};

class CounterImpl final : public Counter {
 public:
  explicit CounterImpl(std::shared_ptr<ValueFamily> family) : family_(std::move(family)) {}
  ValueChild WithLabelValues(const LabelValues& labelValues) override {
    // The child shares ownership of the family, so its pointer into the member stays valid even
    // after this counter is gone.
    return ValueChild(family_, &family_->Value(labelValues));
  }
  void AddWithFields(double value, const LabelValues& labelValues) override {
    if (value < 0)
      ProgrammingError(platform::Sprintf("counter %s cannot decrease in value", family_->Name()));
    AddDouble(family_->Value(labelValues), value);
  }
  void IncWithFields(const LabelValues& labelValues) override { AddWithFields(1, labelValues); }

 private:
  std::shared_ptr<ValueFamily> family_;
};

class GaugeImpl final : public Gauge {
 public:
  explicit GaugeImpl(std::shared_ptr<ValueFamily> family) : family_(std::move(family)) {}
  ValueChild WithLabelValues(const LabelValues& labelValues) override {
    return ValueChild(family_, &family_->Value(labelValues));
  }
  void AddWithFields(double value, const LabelValues& labelValues) override {
    AddDouble(family_->Value(labelValues), value);
  }
  void DecWithFields(const LabelValues& labelValues) override { AddWithFields(-1, labelValues); }
  void IncWithFields(const LabelValues& labelValues) override { AddWithFields(1, labelValues); }
  void SetWithFields(double value, const LabelValues& labelValues) override {
    // An atomic store. If it lands between the load and the exchange of a concurrent AddDouble,
    // that addition retries on top of the value set here.
    family_->Value(labelValues) = value;
  }
  void SubWithFields(double value, const LabelValues& labelValues) override {
    AddWithFields(-value, labelValues);
  }

 private:
  std::shared_ptr<ValueFamily> family_;
};

std::string FormatBound(double v) {
  if (std::isinf(v)) return "+Inf";
  return platform::Sprintf("%v", v);
}

// One lock covers all the figures, so an exposition cannot see an observation in count that is
// missing from sum.
struct HistogramMember : Family::Member {
  explicit HistogramMember(std::size_t buckets) : counts(buckets, 0) {}
  mutable std::mutex mu;
  std::vector<std::uint64_t> counts;  // per bucket, not cumulative
  std::uint64_t count = 0;
  double sum = 0;
};

class HistogramImpl final : public Family, public Histogram {
 public:
  HistogramImpl(const HistogramOpts& opts, std::vector<double> buckets)
      : Family(opts.Name, opts.Help, PrometheusType::kHistogram, opts.ConstLabels, opts.Labels, "le"),
        buckets_(std::move(buckets)) {
    // The bucket search needs sorted bounds. The comparison is strict, so {1, 1, 2} is refused,
    // and its negated form also refuses a NaN next to another bound.
    for (std::size_t i = 1; i < buckets_.size(); ++i) {
      if (!(buckets_[i - 1] < buckets_[i])) {
        ProgrammingError(platform::Sprintf("histogram buckets of %s must be in increasing order", name_));
      }
    }
    // Makes the single member ahead of the first observation. This has to happen here and not in
    // Family's constructor, where NewMember would not yet reach this class and buckets_ would not
    // be set.
    if (opts.Labels.empty()) Select<HistogramMember>({});
  }

  void ObserveWithFields(double value, const LabelValues& labelValues) override {
    auto& m = Select<HistogramMember>(labelValues);
    // Finds the first bound not below the value, so bounds are inclusive: with the default ones
    // 0.1 gets index 4, the bucket of 0.1 itself. 20 gets index 11, past the end, and enters only
    // count and sum.
    const auto bucket = std::ranges::lower_bound(buckets_, value) - buckets_.begin();
    std::lock_guard lock(m.mu);
    if (static_cast<std::size_t>(bucket) < buckets_.size()) ++m.counts[bucket];
    ++m.count;
    m.sum += value;
  }

 private:
  std::unique_ptr<Member> NewMember() const override {
    return std::make_unique<HistogramMember>(buckets_.size());
  }
  void CollectMember(const Member& member, const std::vector<PrometheusLabel>& labels,
                     std::vector<PrometheusSample>& out) const override {
    const auto& m = static_cast<const HistogramMember&>(member);
    std::lock_guard lock(m.mu);
    std::uint64_t cumulative = 0;
    // One round more than there are bounds, the last for +Inf, which takes the total count. With
    // bounds {1, 5} and observations 0.5, 3, 3 and 9, counts is {1, 2} and the samples read 1, 3
    // and 4.
    for (std::size_t i = 0; i <= buckets_.size(); ++i) {
      std::vector<PrometheusLabel> with_le = labels;
      with_le.push_back({"le", FormatBound(i < buckets_.size() ? buckets_[i] : INFINITY)});
      cumulative = i < buckets_.size() ? cumulative + m.counts[i] : m.count;
      out.push_back({.name = name_ + "_bucket", .labels = with_le, .value = static_cast<double>(cumulative)});
    }
    out.push_back({.name = name_ + "_sum", .labels = labels, .value = m.sum});
    out.push_back({.name = name_ + "_count", .labels = labels, .value = static_cast<double>(m.count)});
  }

  const std::vector<double> buckets_;
};

constexpr auto kSummaryMaxAge = std::chrono::minutes(10);
constexpr std::size_t kSummaryMaxSamples = 10000;

// window is in time order because each entry is stamped and appended under mu.
struct SummaryMember : Family::Member {
  mutable std::mutex mu;
  std::deque<std::pair<std::chrono::steady_clock::time_point, double>> window;
  std::uint64_t count = 0;
  double sum = 0;
};

class SummaryImpl final : public Family, public Summary {
 public:
  explicit SummaryImpl(const SummaryOpts& opts)
      : Family(opts.Name, opts.Help, PrometheusType::kSummary, opts.ConstLabels, opts.Labels, "quantile"),
        objectives_(opts.Objectives) {
    for (const auto& [q, err] : objectives_) {
      // Written as negated ranges so that NaN is refused as well.
      if (!(q >= 0 && q <= 1) || !(err >= 0 && err <= 1)) {
        ProgrammingError(platform::Sprintf("invalid quantile objective %v of summary %s", q, name_));
      }
    }
    if (opts.Labels.empty()) Select<SummaryMember>({});
  }

  void ObserveWithFields(double value, const LabelValues& labelValues) override {
    auto& m = Select<SummaryMember>(labelValues);
    std::lock_guard lock(m.mu);
    ++m.count;
    m.sum += value;
    // Without objectives nothing reads the window, so no observations are stored.
    if (objectives_.empty()) return;
    m.window.emplace_back(std::chrono::steady_clock::now(), value);
    if (m.window.size() > kSummaryMaxSamples) m.window.pop_front();
  }

 private:
  std::unique_ptr<Member> NewMember() const override { return std::make_unique<SummaryMember>(); }
  void CollectMember(const Member& member, const std::vector<PrometheusLabel>& labels,
                     std::vector<PrometheusSample>& out) const override {
    const auto& m = static_cast<const SummaryMember&>(member);
    std::lock_guard lock(m.mu);
    if (!objectives_.empty()) {
      // Age is applied only when collecting; expired entries stay in the window until newer ones
      // push them out. The steady clock keeps changes of the system time from affecting this.
      const auto oldest = std::chrono::steady_clock::now() - kSummaryMaxAge;
      std::vector<double> values;
      for (const auto& [at, v] : m.window) {
        if (at >= oldest) values.push_back(v);
      }
      std::ranges::sort(values);
      for (const auto& [q, err] : objectives_) {
        std::vector<PrometheusLabel> with_q = labels;
        with_q.push_back({"quantile", FormatBound(q)});
        // With no recent observation the quantile is still exposed, as NaN.
        double v = NAN;
        if (!values.empty()) {
          // Nearest rank, counted from 1: of 4 values, 0.5 gives rank 2 and index 1; of 10 values,
          // 0.99 gives ceil(9.9) = 10 and index 9. Quantile 0 gives rank 0, which is mapped to the
          // smallest value.
          const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
          v = values[rank == 0 ? 0 : rank - 1];
        }
        out.push_back({.name = name_, .labels = with_q, .value = v});
      }
    }
    // Sum and count cover the member's whole life, not just the window.
    out.push_back({.name = name_ + "_sum", .labels = labels, .value = m.sum});
    out.push_back({.name = name_ + "_count", .labels = labels, .value = static_cast<double>(m.count)});
  }

  const std::map<double, double> objectives_;
};

class PrometheusFactory final : public MetricsFactory {
 public:
  platform::http::Handler Handler() override {
    // Captures nothing, so the handler may outlive the factory. Each request renders the registry
    // anew.
    return [](platform::http::ResponseWriter& w, platform::http::Request&) {
      w.Header().Set("Content-Type", platform::telemetry::kPrometheusContentType);
      w.WriteHeader(200);
      (void)w.Write(ExpositionText());
    };
  }

  std::shared_ptr<Counter> NewCounter(const CountOpts& opts) override {
    auto family = std::make_shared<ValueFamily>(opts.Name, opts.Help, PrometheusType::kCounter,
                                                opts.ConstLabels, opts.Labels, "");
    Registry::Default().Register(family);
    // Called only for its effect of creating the member, without which the family would expose no
    // sample until its first use.
    if (opts.Labels.empty()) family->Value({});
    return std::make_shared<CounterImpl>(std::move(family));
  }

  std::shared_ptr<Gauge> NewGauge(const GaugeOpts& opts) override {
    auto family = std::make_shared<ValueFamily>(opts.Name, opts.Help, PrometheusType::kGauge,
                                                opts.ConstLabels, opts.Labels, "");
    Registry::Default().Register(family);
    if (opts.Labels.empty()) family->Value({});
    return std::make_shared<GaugeImpl>(std::move(family));
  }

  std::shared_ptr<Histogram> NewHistogram(const HistogramOpts& opts) override {
    std::vector<double> buckets = opts.Buckets;
    if (buckets.empty()) buckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    // Kept, it would give two +Inf buckets, as the collection adds one itself. The defaults are
    // filled in before this, so back() has an element, and a lone +Inf leaves just the +Inf
    // bucket.
    if (std::isinf(buckets.back()) && buckets.back() > 0) buckets.pop_back();  // +Inf is always there
    auto h = std::make_shared<HistogramImpl>(opts, std::move(buckets));
    Registry::Default().Register(h);
    return h;
  }

  std::shared_ptr<Summary> NewSummary(const SummaryOpts& opts) override {
    auto s = std::make_shared<SummaryImpl>(opts);
    Registry::Default().Register(s);
    return s;
  }
};

}  // namespace

// Uses the same loop as AddWithFields, so changes through a child and through its metric can be
// mixed from several threads.
void ValueChild::Add(double value) const {
  if (value_) AddDouble(*value_, value);
}

std::shared_ptr<MetricsFactory> NewPrometheusFactory() {
  return std::make_shared<PrometheusFactory>();
}

std::string ExpositionText() {
  std::string out;
  platform::telemetry::AppendPrometheusText(out, Registry::Default().Gather());
  return out;
}

}  // namespace sevrane::metrics
