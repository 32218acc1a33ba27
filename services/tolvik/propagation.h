// The process-wide trace-context propagator over HTTP headers: what outgoing requests carry.
//
//   tolvik::InjectHeaders(span_ctx, req.header);   // before sending req
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/http/header.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/propagation.h"

namespace tolvik {

// Headers as the propagator reads and writes them.
class HeaderCarrier final : public platform::telemetry::TextMapCarrier {
 public:
  explicit HeaderCarrier(platform::http::Header& header) : header_(header) {}
  std::string Get(std::string_view key) const override { return header_.Get(key); }
  void Set(std::string_view key, std::string_view value) override { header_.Set(key, std::string(value)); }
  std::vector<std::string> Keys() const override {
    std::vector<std::string> keys;
    for (const auto& [name, values] : header_) keys.push_back(name);
    return keys;
  }

 private:
  platform::http::Header& header_;
};

// Writes the trace context of ctx into header with the process-wide propagator.
inline void InjectHeaders(const platform::Context& ctx, platform::http::Header& header) {
  HeaderCarrier carrier(header);
  platform::telemetry::GetTextMapPropagator()->Inject(ctx, carrier);
}

}  // namespace tolvik
