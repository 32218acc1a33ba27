// An outgoing request's headers as a trace-context propagator writes them:
//
//   HeaderCarrier carrier(req.header);
//   platform::telemetry::GetTextMapPropagator()->Inject(ctx, carrier);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/header.h"
#include "platform/telemetry/propagation.h"

namespace platform::http {

// Works directly on the caller's header, which must outlive the carrier. Set replaces a field's
// values, so injecting the same key twice leaves one value.
class HeaderCarrier final : public telemetry::TextMapCarrier {
 public:
  explicit HeaderCarrier(Header& header) : header_(header) {}
  std::string Get(std::string_view key) const override { return header_.Get(key); }
  void Set(std::string_view key, std::string_view value) override { header_.Set(key, std::string(value)); }
  std::vector<std::string> Keys() const override {
    std::vector<std::string> keys;
    // Names come out in the header's sorted order, as stored rather than as first written:
    // "traceparent" is listed as "Traceparent".
    for (const auto& [name, values] : header_) keys.push_back(name);
    return keys;
  }

 private:
  Header& header_;
};

}  // namespace platform::http
