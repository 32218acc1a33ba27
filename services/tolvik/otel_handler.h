// The logger's record handler that sends records to an OpenTelemetry log pipeline instead of writing them.
//
// Each record becomes one log record: the record's time, the message as body, the attributes (groups as
// nested maps) and the trace and span of the record's context. The severity number is the level plus 9
// (TRACE 1, DEBUG 5, INFO 9, WARN 13, ERROR 17, FATAL 21), the severity text the four-level name with its
// offset (TRACE is "DEBUG-4", FATAL "ERROR+4").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/telemetry/log.h"
#include "skelmar/record.h"

namespace tolvik {

class OTELHandler final : public skelmar::RecordHandler {
 public:
  OTELHandler(std::shared_ptr<platform::telemetry::LoggerProvider> provider, platform::telemetry::InstrumentationScope scope);

  bool Enabled(const platform::Context& ctx, skelmar::Level level) const override;
  platform::Result<void> Handle(const platform::Context& ctx, skelmar::Record record) override;
  std::shared_ptr<skelmar::RecordHandler> WithAttrs(std::vector<skelmar::Attr> attrs) const override;
  std::shared_ptr<skelmar::RecordHandler> WithGroup(std::string name) const override;

 private:
  struct Frame {
    std::string group;  // empty for the top level
    std::vector<platform::telemetry::AnyKeyValue> attrs;
  };

  std::shared_ptr<platform::telemetry::LoggerProvider> provider_;
  platform::telemetry::InstrumentationScope scope_;
  std::vector<Frame> frames_{Frame{}};
};

// The severity number and text of a logger level.
int SeverityNumber(skelmar::Level level);
std::string SeverityText(skelmar::Level level);

}  // namespace tolvik
