// The logger's own record handler: a text or JSON line formatter that adds the source position to records
// of chosen levels and the current span's identifiers to records logged with a context carrying a span.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/io.h"
#include "skelmar/level.h"
#include "skelmar/record.h"

namespace skelmar {

struct Options {
  // The minimum level.
  skelmar::Level Level = LevelInfo;
  // Records of exactly these levels get the attribute "source" ("file:line" of the logging call).
  std::vector<skelmar::Level> SourceLevels;
  // Where lines go; none means standard output.
  std::shared_ptr<platform::io::WriteCloser> Writer;
  bool UseJSONFormat = false;
};

class Handler final : public RecordHandler {
 public:
  Handler(std::shared_ptr<RecordHandler> inner, std::vector<skelmar::Level> source_levels)
      : inner_(std::move(inner)), source_levels_(std::move(source_levels)) {}

  bool Enabled(const platform::Context& ctx, skelmar::Level level) const override;
  // Adds "source" and "span-context" after the record's own attributes and hands it to the formatter;
  // fails with "skelmar: failed to handle record: <cause>".
  platform::Result<void> Handle(const platform::Context& ctx, Record record) override;
  // Derived handlers keep adding the source position and the span identifiers.
  std::shared_ptr<RecordHandler> WithAttrs(std::vector<Attr> attrs) const override;
  std::shared_ptr<RecordHandler> WithGroup(std::string name) const override;

 private:
  std::shared_ptr<RecordHandler> inner_;
  std::vector<skelmar::Level> source_levels_;
};

std::shared_ptr<Handler> NewHandler(const Options& options);

}  // namespace skelmar
