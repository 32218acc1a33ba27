/*
 * Draws random bytes and writes them as hex or base32 text. MustGetNewID sizes a buffer, lets the
 * source fill it and encodes the result, so its length counts bytes and not characters.
 */
#include "tambrel/internal/oauth/oidc/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tambrel::oauth::oidc {

namespace {

constexpr int kAttempts = 5;

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // As unsigned char, a byte of 0xff shifts to index 15; a signed one could give a negative index.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

std::string Base32(std::string_view bytes) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  out.reserve((bytes.size() * 8 + 4) / 5);
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(buffer >> bits) & 0x1f];
    }
  }
  // Pads the last group with zero bits on the right: "f" (01100110) gives 01100, "m", then 110
  // becomes 11000, "y".
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 0x1f];
  return out;
}

}  // namespace

std::string Encode(std::string_view bytes, Encoder encoder) {
  return encoder == Encoder::kHex ? Hex(bytes) : Base32(bytes);
}

bool OSRandom(std::string& out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may deliver fewer bytes than asked, so each call continues after those already
    // filled.
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

std::string MustGetNewID(std::size_t length, Encoder encoder, const RandomSource& source) {
  std::string bytes(length, '\0');
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (source(bytes)) return Encode(bytes, encoder);
  }
  throw std::runtime_error("secure random source failed");
}

std::string AuthRequestID() {
  return MustGetNewID(20, Encoder::kBase32);
}

}  // namespace tambrel::oauth::oidc
