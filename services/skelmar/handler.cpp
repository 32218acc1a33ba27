#include "skelmar/handler.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/trace.h"
#include "skelmar/formatter.h"
#include "skelmar/std_streams.h"

namespace skelmar {

bool Handler::Enabled(const platform::Context& ctx, skelmar::Level level) const {
  return inner_->Enabled(ctx, level);
}

platform::Result<void> Handler::Handle(const platform::Context& ctx, Record record) {
  if (std::find(source_levels_.begin(), source_levels_.end(), record.level) != source_levels_.end()) {
    record.attrs.push_back(
        Attr{"source", platform::Sprintf("%s:%d", record.source.file_name(), record.source.line())});
  }
  if (const auto span = platform::SpanContextFromContext(ctx); span && span->IsValid()) {
    // The identifiers' texts moved into their values, not copied.
    std::vector<Attr> ids;
    ids.reserve(2);
    ids.push_back(Attr{"trace-id", Value(span->TraceIDHex())});
    ids.push_back(Attr{"span-id", Value(span->SpanIDHex())});
    record.attrs.push_back(Attr{"span-context", Value::OfGroup(std::move(ids))});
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
