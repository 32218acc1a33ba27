#include <gtest/gtest.h>

#include "platform/telemetry/in_memory_exporter.h"
#include "platform/telemetry/span_data.h"
#include "platform/telemetry/tracer_provider.h"
#include "quorvane/internal/log/span.h"

namespace quorvane::log {
namespace {

namespace telemetry = platform::telemetry;

class RecordSpanErrorTest : public testing::Test {
 protected:
  RecordSpanErrorTest() {
    telemetry::TracerProviderOptions options;
    options.processors.push_back(std::make_shared<telemetry::SimpleSpanProcessor>(exporter_));
    provider_ = std::make_shared<telemetry::TracerProviderImpl>(std::move(options));
  }
  std::shared_ptr<telemetry::Span> Start() {
    return provider_->GetTracer("test")->Start(platform::Context::Background(), "op").second;
  }
  telemetry::SpanData Ended(const std::shared_ptr<telemetry::Span>& span) {
    span->End();
    auto spans = exporter_->GetSpans();
    EXPECT_EQ(spans.size(), 1u);
    return *spans.back();
  }

  std::shared_ptr<telemetry::InMemorySpanExporter> exporter_ = std::make_shared<telemetry::InMemorySpanExporter>();
  std::shared_ptr<telemetry::TracerProviderImpl> provider_;
};

TEST_F(RecordSpanErrorTest, WithoutAnErrorTheSpanIsLeftAlone) {
  auto span = Start();
  RecordSpanError(span, std::nullopt, {telemetry::String("fqdn", "corp.example.com")});
  RecordSpanError(nullptr, platform::Error::New("ignored"));
  auto data = Ended(span);
  EXPECT_EQ(data.status.code, telemetry::StatusCode::kUnset);
  EXPECT_EQ(data.attributes.Size(), 0u);
  EXPECT_TRUE(data.events.empty());
}

TEST_F(RecordSpanErrorTest, ErrorAttributeEventAndStatus) {
  auto span = Start();
  RecordSpanError(span, platform::Error::New("search users failed: timeout"),
                  {telemetry::String("fqdn", "corp.example.com")});
  auto data = Ended(span);
  EXPECT_EQ(data.status.code, telemetry::StatusCode::kError);
  EXPECT_EQ(data.status.description, "search users failed: timeout");
  ASSERT_NE(data.attributes.Find("error"), nullptr);
  EXPECT_EQ(telemetry::ValueString(*data.attributes.Find("error")), "search users failed: timeout");
  ASSERT_NE(data.attributes.Find("fqdn"), nullptr);
  ASSERT_EQ(data.events.size(), 1u);
  EXPECT_EQ(data.events[0].name, "exception");
}

}  // namespace
}  // namespace quorvane::log
