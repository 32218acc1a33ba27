#include "skelmar/handler.h"

#include <algorithm>
#include <atomic>

#include "platform/format.h"
#include "platform/trace.h"
#include "skelmar/formatter.h"
#include "skelmar/std_streams.h"

namespace skelmar {
namespace {

// The "span-context" group of sc. The thread's last group is written over when no record holds it any more
// (a handler further in may keep its records), so a record of a span costs no group and no texts of its own.
Value SpanIDs(const platform::SpanContext& sc) {
  thread_local std::shared_ptr<std::vector<Attr>> kept;
  if (!kept || kept.use_count() != 1) {
    kept = std::make_shared<std::vector<Attr>>();
    kept->push_back(Attr{"trace-id", Value(std::string())});
    kept->push_back(Attr{"span-id", Value(std::string())});
  } else {
    // The last reader's release of its copy comes before the writes below.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  char trace[32];
  char span[16];
  sc.WriteTraceIDHex(trace);
  sc.WriteSpanIDHex(span);
  (*kept)[0].value.AssignString({trace, sizeof trace});
  (*kept)[1].value.AssignString({span, sizeof span});
  return Value::OfGroup(Value::Group(kept));
}

}  // namespace

bool Handler::Enabled(const platform::Context& ctx, skelmar::Level level) const {
  return inner_->Enabled(ctx, level);
}

platform::Result<void> Handler::Handle(const platform::Context& ctx, Record record) {
  if (std::find(source_levels_.begin(), source_levels_.end(), record.level) != source_levels_.end()) {
    record.attrs.push_back(
        Attr{"source", platform::Sprintf("%s:%d", record.source.file_name(), record.source.line())});
  }
  if (const auto span = platform::SpanContextFromContext(ctx); span && span->IsValid()) {
    record.attrs.push_back(Attr{"span-context", SpanIDs(*span)});
  }
  if (auto r = inner_->Handle(ctx, std::move(record)); !r) {
    return platform::Failf("skelmar: failed to handle record: %w", r.error());
  }
  return {};
}

std::shared_ptr<RecordHandler> Handler::WithAttrs(std::vector<Attr> attrs) const {
  return std::make_shared<Handler>(inner_->WithAttrs(std::move(attrs)), source_levels_);
}

std::shared_ptr<RecordHandler> Handler::WithGroup(std::string name) const {
  return std::make_shared<Handler>(inner_->WithGroup(std::move(name)), source_levels_);
}

std::shared_ptr<Handler> NewHandler(const Options& options) {
  std::shared_ptr<platform::io::Writer> writer = options.Writer;
  if (!writer) writer = Stdout();
  auto inner = options.UseJSONFormat ? NewJSONFormatter(std::move(writer), options.Level)
                                     : NewTextFormatter(std::move(writer), options.Level);
  return std::make_shared<Handler>(std::move(inner), options.SourceLevels);
}

}  // namespace skelmar
