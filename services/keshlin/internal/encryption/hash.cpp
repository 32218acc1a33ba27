/*
 * Derives password hashes with Argon2 and bcrypt and draws random secrets. Both hash functions
 * check their arguments first and only then take a HashTurn, so a bad call fails without waiting
 * in the queue. Bcrypt goes through libcrypt where that can take the input and through
 * detail::BcryptRawHash otherwise; either way the result is the raw hash, which
 * FormatBcryptHashWithSaltAndCost turns into text. The random functions build on
 * GenerateRandomBytes and take no turn.
 */
#include "keshlin/internal/encryption/hash.h"

#include <argon2.h>
#include <crypt.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "keshlin/internal/encryption/detail/blowfish.h"
#include "platform/format.h"
#include "sevrane/cryptox/openssl.h"

namespace keshlin::encryption {
namespace {

using platform::Fail;
using platform::Failf;
using platform::Result;

constexpr std::string_view kBcryptAlphabet =
    "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The cost is a power of two: 4 means 16 key-setup rounds and 16 means 65536, so each step doubles
// the time.
constexpr std::int32_t kMinCost = 4;
constexpr std::int32_t kMaxCost = 16;

// Admits as many hash computations at once as the machine has cores.
class HashTurns {
 public:
  // hardware_concurrency may return 0 when the count is unknown; without the floor of 1 the first
  // Acquire would wait forever.
  HashTurns() : free_(std::max(1u, std::thread::hardware_concurrency())) {}
  void Acquire() {
    std::unique_lock lock(mu_);
    // The condition is tested again under the lock after every wake-up, so free_, which is
    // unsigned, never drops below zero.
    cv_.wait(lock, [&] { return free_ > 0; });
    --free_;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned free_;
};

// Holds one turn for its lifetime, so every return path gives it back. A copy would release the
// same turn twice. A thread must not take a second turn while it holds one: with a single core it
// would wait for itself.
class HashTurn {
 public:
  HashTurn() { Turns().Acquire(); }
  ~HashTurn() { Turns().Release(); }
  HashTurn(const HashTurn&) = delete;
  HashTurn& operator=(const HashTurn&) = delete;

 private:
  static HashTurns& Turns() {
    static HashTurns turns;
    return turns;
  }
};

// bcrypt's Base64: its own alphabet, no padding.
std::string base64Encode(std::string_view data) {
  std::string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out += kBcryptAlphabet[(v >> shift) & 0x3f];
  }
  // One left-over byte gives two characters and two give three, with the missing low bits zero:
  // the byte 0x01 becomes values 0 and 16, ".O". So a 16-byte salt takes 22 characters and a
  // 23-byte hash 31.
  if (const std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    for (std::size_t k = 0; k <= rest; ++k) out += kBcryptAlphabet[(v >> (18 - 6 * k)) & 0x3f];
  }
  return out;
}

// Gives exactly size bytes: shorter text is an error, and surplus bytes or bits are dropped. For a
// hash, 31 characters carry 186 bits, which make 23 bytes with 2 bits left over.
Result<std::string> base64Decode(std::string_view text, std::size_t size) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto pos = kBcryptAlphabet.find(c);
    if (pos == std::string_view::npos) return Failf("invalid bcrypt base64 character %q", std::string(1, c));
    // Bits already written out stay in acc and are shifted off its top; only the lowest ones are
    // read.
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (out.size() < size) return Failf("short bcrypt base64 text");
  out.resize(size);
  return out;
}

// The hash part of libcrypt's "$2a$" text for a 16-byte salt.
Result<std::string> LibcryptBcrypt(std::string_view password, std::string_view salt, std::int32_t cost) {
  const std::string setting = platform::Sprintf("$2a$%02d$%s", cost, base64Encode(salt));
  const std::string key(password);
  crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* out = crypt_r(key.c_str(), setting.c_str(), &data);
  if (out == nullptr || out[0] == '*') return Failf("bcrypt: crypt failed: %s", std::strerror(errno));
  const std::string_view text(out);
  // 7 characters of prefix, 22 of salt and 31 of hash make 60, so the hash starts at 29.
  if (text.size() != 60) return Failf("bcrypt: unexpected crypt output size %d", text.size());
  return base64Decode(text.substr(29), 23);
}

}  // namespace

Result<std::string> GenerateArgon2Hash(std::string_view flavour, std::string_view password,
                                       std::string_view salt, std::uint32_t iterations, std::uint32_t memory,
                                       std::uint8_t parallelism, std::uint32_t keySize) {
  if (salt.empty() || salt.size() > kMaxSaltSize) return Failf("invalid salt size");
  if (iterations < 1 || iterations > 8) return Failf("invalid iterations");
  if (memory < 1 || memory > 131072) return Failf("invalid memory");
  if (parallelism < 1 || parallelism > 8) return Failf("invalid parallelism");
  if (keySize < 1 || keySize > 64) return Failf("invalid key size");
  argon2_type type;
  if (flavour == "argon2i") {
    type = Argon2_i;
  } else if (flavour == "argon2id") {
    type = Argon2_id;
  } else {
    return Failf("unknown argon2 flavour");
  }
  std::string tag(keySize, '\0');
  // Besides processor time, the turn bounds memory: one computation may use 128 MiB, so eight at
  // once need at most 1 GiB.
  HashTurn turn;
  const int rc = argon2_hash(iterations, memory, parallelism, password.data(), password.size(), salt.data(),
                             salt.size(), tag.data(), tag.size(), nullptr, 0, type, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return Failf("argon2: %s", argon2_error_message(rc));
  return tag;
}

Result<std::string> GenerateBcryptHash(std::string_view password, std::string_view salt, std::int32_t cost) {
  if (salt.empty() || salt.size() > kMaxSaltSize) return Failf("invalid salt size");
  if (cost < kMinCost || cost > kMaxCost) return Failf("invalid cost");
  HashTurn turn;
  // libcrypt reads the password as a C string; one with a zero byte takes our own setup, like short salts.
  if (salt.size() == 16 && password.find('\0') == std::string_view::npos)
    return LibcryptBcrypt(password, salt, cost);
  return detail::BcryptRawHash(password, salt, cost);
}

Result<std::string> FormatBcryptHashWithSaltAndCost(std::string_view hash, std::string_view salt,
                                                    std::int32_t cost) {
  if (hash.empty() || hash.size() > 23) return Failf("invalid hash size");
  if (salt.empty() || salt.size() > kMaxSaltSize) return Failf("invalid salt size");
  std::string out(60, '\0');
  // Writes text at a fixed place and cuts it at the end of the buffer. The replaced range is as
  // long as the text put there, so out keeps its 60 bytes.
  const auto put = [&](std::size_t at, std::string_view text) {
    out.replace(at, std::min(text.size(), out.size() - at), text.substr(0, out.size() - at));
  };
  put(0, "$2a$");
  put(4, platform::Sprintf("%02d", cost).substr(0, 2));
  put(6, "$");
  put(7, base64Encode(salt));
  put(29, base64Encode(hash));
  return out;
}

Result<std::string> GenerateRandomBytes(std::uint32_t count) {
  std::string out(count, '\0');
  // RAND_bytes takes an int: large counts go in parts.
  constexpr std::size_t kPart = 1 << 30;
  // A count of 0 skips the loop and gives an empty string.
  for (std::size_t at = 0; at < out.size(); at += kPart) {
    const auto n = static_cast<int>(std::min(kPart, out.size() - at));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + at), n) != 1)
      return Failf("random source: %s", sevrane::cryptox::TakeOpenSSLError("RAND_bytes failed"));
  }
  return out;
}

Result<std::string> GenerateRandomSalt(std::uint32_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes = PLATFORM_TRY(GenerateRandomBytes(count));
  // 64 divides 256: every character is equally likely.
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
  return bytes;
}

bool IsTextSalt(std::string_view salt) {
  return std::all_of(salt.begin(), salt.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

Result<std::string> GenerateSecretAsUUID() {
  auto bytes = PLATFORM_TRY(GenerateRandomBytes(16));
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
  // binary 10: 0xab turns into 0x4b, and 0xff into 0xbf. The other 122 bits stay random.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

}  // namespace keshlin::encryption
