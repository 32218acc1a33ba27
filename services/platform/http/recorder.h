// A ResponseWriter that keeps the response in memory, for testing handlers and middleware without a server.
#pragma once

#include <string>

#include "platform/http/server.h"

namespace platform::http {

class ResponseRecorder final : public ResponseWriter {
 public:
  http::Header& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (wrote_header_) return;
    wrote_header_ = true;
    status_ = status;
    sent_header_ = header_;
  }
  Result<std::size_t> Write(std::string_view data) override {
    WriteHeader(200);
    body_.append(data);
    return data.size();
  }
  Result<void> Flush() override {
    WriteHeader(200);
    return {};
  }
  Result<std::unique_ptr<Conn>> Hijack() override { return Fail(ErrNotHijackable); }

  // 200 when the handler wrote without a status, 0 when it wrote nothing.
  int status() const { return status_; }
  // The headers as they were when the status was written.
  const http::Header& sent_header() const { return sent_header_; }
  const std::string& body() const { return body_; }

 private:
  http::Header header_;
  http::Header sent_header_;
  bool wrote_header_ = false;
  int status_ = 0;
  std::string body_;
};

}  // namespace platform::http
