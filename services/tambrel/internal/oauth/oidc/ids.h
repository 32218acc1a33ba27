// Random identifiers: signing key identifiers, sign-in session identifiers and authorization codes.
//
//   std::string kid = oidc::MustGetNewID(20, oidc::Encoder::kHex);  // 40 lower-case hex digits
//   std::string req = oidc::AuthRequestID();                        // 32 characters of a-z and 2-7
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tambrel::oauth::oidc {

enum class Encoder {
  kHex,     // two lower-case hex digits per byte
  kBase32,  // RFC 4648 base32, "=" padding removed, lower-cased
};

std::string Encode(std::string_view bytes, Encoder encoder);

// Fills out completely, or says it could not.
using RandomSource = std::function<bool(std::string& out)>;
// The operating system's secure random source.
bool OSRandom(std::string& out);

// length random bytes, encoded. The source is tried up to five times; when every try fails the running
// operation cannot go on and std::runtime_error is thrown (the server drops the request; at start-up the
// program stops).
std::string MustGetNewID(std::size_t length, Encoder encoder, const RandomSource& source = OSRandom);

// MustGetNewID(20, base32): a sign-in session's identifier.
std::string AuthRequestID();

}  // namespace tambrel::oauth::oidc
