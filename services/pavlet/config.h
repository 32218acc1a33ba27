// The HTTP server settings record that every service program's listener is configured with.
#pragma once

#include <cstdint>
#include <string>

#include "platform/duration.h"
#include "platform/http/server.h"
#include "platform/record.h"

namespace pavlet {

struct Config {
  // The server's request handler; never read from or written to configuration.
  platform::http::Handler Router;
  std::uint16_t Port = 0;
  std::string Host;
  platform::Duration ReadTimeout{};
  platform::Duration WriteTimeout{};
  platform::Duration IdleTimeout{};
  std::int64_t MaxHeaderBytes = 0;
  std::string TLSCertFile;  // PEM certificate
  std::string TLSKeyFile;   // PEM key

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(Field("port", &Config::Port), Field("host", &Config::Host),
                            Field("read_timeout", &Config::ReadTimeout), Field("write_timeout", &Config::WriteTimeout),
                            Field("idle_timeout", &Config::IdleTimeout),
                            Field("max_header_bytes", &Config::MaxHeaderBytes),
                            Field("tls_cert_file", &Config::TLSCertFile).OmitEmpty(),
                            Field("tls_key_file", &Config::TLSKeyFile).OmitEmpty());
  }

  // host:port, the host in square brackets when it holds a colon ("[::1]:8080").
  std::string Address() const;
  // TLS is served when both file names are set.
  bool UseTLS() const { return !TLSCertFile.empty() && !TLSKeyFile.empty(); }
};

}  // namespace pavlet
