// Addresses of an identity provider: "http" and "https" addresses, or "pipe" addresses that name a local
// named pipe; the URLs of its endpoints and the request helper of the token clients.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "sevrane/idp_token/http_client.h"

namespace sevrane::idp_token::dialer {

struct IDPAddress {
  std::string Scheme;  // "http", "https" or "pipe"
  std::string Host;    // for "pipe" the pipe's name
  std::string Port;    // "80" or "443" when the address gives none; empty for "pipe"
};

// Fails with "invalid IDP address [%s]: %v" (the cause "invalid address scheme" for another scheme).
platform::Result<IDPAddress> ParseAddress(std::string_view address);

// A dial function for the identity provider at address: for "http" and "https" a TCP connection to the
// address's host and port, whatever it is asked for; for "pipe" the named pipe of the address's host, with
// a connect time-out of 5 s. For an address that does not parse it always fails with the parse error.
platform::http::DialFunc NewDialer(std::string_view address);

// For a "pipe" address "http://host/api" + path, for any other address address + path.
platform::Result<std::string> GetUrl(std::string_view address, std::string_view path);

// An HTTP client for address: request time limit 5 s (the reply headers too), idle connections closed after
// 90 s, NewDialer(address), certificate checks off only with skip_verify; proxies from the environment.
platform::Result<std::shared_ptr<HttpClient>> NewClient(std::string_view address, bool skip_verify);

// Sends request. Status 200: the body is decoded into reply. Any other status: the body is decoded into
// reply where it decodes and the result is "%s %s: code %d, body %q" (method, URL, status, body).
platform::Result<void> PerformRequest(const platform::Context& ctx, HttpClient& client,
                                      const HttpRequest& request, nlohmann::json& reply);

// NewClient for address, then PerformRequest: every call makes a new client and so a new connection.
platform::Result<void> Do(const platform::Context& ctx, std::string_view address, bool skip_verify,
                          const HttpRequest& request, nlohmann::json& reply);

}  // namespace sevrane::idp_token::dialer
