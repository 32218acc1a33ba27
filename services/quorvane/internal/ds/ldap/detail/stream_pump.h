// Carries an LDAP connection over a stream that libldap cannot drive itself (the TLS session of LDAPS).
//
// libldap gets one end of a socket pair; two threads copy bytes between the other end and the stream. libldap
// thus keeps polling a real socket whose readiness is exact, so its time limits, abandons and result waits
// work as on plain TCP, however the stream buffers decrypted data.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "platform/error.h"

namespace quorvane::ds::ldap::detail {

// A blocking two-way stream: one reader and one writer may use it at once; Close unblocks both.
class DuplexStream {
 public:
  virtual ~DuplexStream() = default;
  virtual platform::Result<std::size_t> Read(std::span<char> buffer) = 0;
  virtual platform::Result<std::size_t> Write(std::string_view data) = 0;
  virtual platform::Result<void> Close() = 0;
};

// Adapts any stream type with Read, Write and Close.
template <class T>
class DuplexOf final : public DuplexStream {
 public:
  explicit DuplexOf(std::unique_ptr<T> s) : s_(std::move(s)) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override { return s_->Read(buffer); }
  platform::Result<std::size_t> Write(std::string_view data) override { return s_->Write(data); }
  platform::Result<void> Close() override { return s_->Close(); }
  T& stream() { return *s_; }

 private:
  std::unique_ptr<T> s_;
};

class StreamPump {
 public:
  // Starts pumping; *ldap_fd receives libldap's end of the pair, which libldap then owns.
  static platform::Result<std::unique_ptr<StreamPump>> Start(std::unique_ptr<DuplexStream> stream, int* ldap_fd);
  // Lets what libldap wrote last (its unbind) through, then closes the stream and joins the threads.
  ~StreamPump();
  StreamPump(const StreamPump&) = delete;
  StreamPump& operator=(const StreamPump&) = delete;

 private:
  StreamPump(std::unique_ptr<DuplexStream> stream, int fd);
  void Upstream();    // libldap -> stream
  void Downstream();  // stream -> libldap
  void CloseStream();

  std::unique_ptr<DuplexStream> stream_;
  int fd_;  // the pump's end of the pair
  std::mutex mu_;
  std::condition_variable cv_;
  bool upstream_done_ = false;
  bool stream_closed_ = false;
  std::thread up_;
  std::thread down_;
};

}  // namespace quorvane::ds::ldap::detail
