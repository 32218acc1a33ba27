// Private: TLS sessions as transports, and the server side's settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/http/detail/stream.h"
#include "platform/http/tls.h"

namespace platform::http::detail {

// A TLS session over another transport.
class TlsStream final : public StreamImpl {
 public:
  TlsStream(const Strand& strand, std::unique_ptr<StreamImpl> raw, std::shared_ptr<ssl::context> ctx);

  ssl::stream<AnyStream>& ssl_stream() { return stream_; }
  SSL* native() { return stream_.native_handle(); }
  // Records the session's state after a successful handshake; a resumed session reports resumed_chain as
  // its verified chain.
  void Established(const std::vector<std::string>* resumed_chain = nullptr);

  void AsyncReadSome(asio::mutable_buffer b, IoHandler h) override {
    stream_.async_read_some(b, std::move(h));
  }
  void AsyncWriteSome(asio::const_buffer b, IoHandler h) override {
    stream_.async_write_some(b, std::move(h));
  }
  void AsyncWaitReadable(WaitHandler h) override;
  void CancelWait() override { stream_.next_layer().impl().CancelWait(); }
  void Close() override { stream_.next_layer().impl().Close(); }
  void AsyncShutdown(WaitHandler h) override {
    stream_.async_shutdown([h = std::move(h)](error_code ec) mutable { std::move(h)(ec); });
  }
  const ConnInfo& Info() const override { return info_; }
  int NativeHandle() override { return stream_.next_layer().impl().NativeHandle(); }

  // What the session's OpenSSL callbacks refer to, kept alive as long as the session.
  std::shared_ptr<const void> owner;
  std::string session_key;

 private:
  std::shared_ptr<ssl::context> ctx_;
  ssl::stream<AnyStream> stream_;
  ConnInfo info_;
};

// The server side of TLS for one listener.
class ServerTLS {
 public:
  static Result<std::shared_ptr<ServerTLS>> New(TLSServerConfig config);
  virtual ~ServerTLS() = default;
  // A TLS session over raw, ready for its server handshake.
  virtual std::unique_ptr<TlsStream> Wrap(const Strand& strand, std::unique_ptr<StreamImpl> raw) = 0;
  // How long a client may take to complete its handshake.
  virtual Duration HandshakeTimeout() const = 0;
};

// Runs the server handshake of c's TLS stream (made by Wrap) on its strand; h gets the result.
void AsyncServerHandshake(const std::shared_ptr<Connection>& c, std::move_only_function<void(error_code)> h);

}  // namespace platform::http::detail
