/*
 * Makes random and time-based UUIDs and converts the 16 bytes to and from text. NewTimeUUID takes
 * its time field from nextTimestamp, whose process-wide counter keeps concurrent callers from
 * getting the same step, and the rest from a per-thread random generator.
 */
#include "platform/uuid.h"

#include <atomic>
#include <chrono>
#include <random>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/format.h"

namespace platform {

std::string NewUUID() {
  // One generator per thread, so calls share no generator state and need no lock.
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

namespace {

// 100-nanosecond steps between 1582-10-15 and 1970-01-01.
constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;

std::uint64_t nextTimestamp() {
  static std::atomic<std::uint64_t> last{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t now =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100) +
      kGregorianOffset;
  std::uint64_t prev = last.load();
  std::uint64_t next = 0;
  // When the clock stands still or steps back, the last value plus one is taken: last 1000 and now
  // 990 give 1001. A failed exchange reloads prev, so next must be computed again inside the loop.
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UUIDBytes NewTimeUUID() {
  thread_local boost::uuids::random_generator gen;
  const auto random = gen();
  const std::uint64_t ts = nextTimestamp();
  UUIDBytes u{};
  const std::uint32_t low = static_cast<std::uint32_t>(ts);
  const std::uint16_t mid = static_cast<std::uint16_t>(ts >> 32);
  // The top 12 bits of the 60-bit time share this field with the version number, 1, in its highest
  // four bits.
  const std::uint16_t high = static_cast<std::uint16_t>((ts >> 48) & 0x0FFF) | 0x1000;
  u[0] = std::uint8_t(low >> 24);
  u[1] = std::uint8_t(low >> 16);
  u[2] = std::uint8_t(low >> 8);
  u[3] = std::uint8_t(low);
  u[4] = std::uint8_t(mid >> 8);
  u[5] = std::uint8_t(mid);
  u[6] = std::uint8_t(high >> 8);
  u[7] = std::uint8_t(high);
  // The top two bits are forced to binary 10, the RFC variant; six random bits remain.
  u[8] = std::uint8_t((random.data[8] & 0x3F) | 0x80);
  u[9] = random.data[9];
  for (int i = 10; i < 16; ++i) u[i] = random.data[i];
  u[10] |= 0x01;
  return u;
}

std::string UUIDText(const UUIDBytes& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[uuid[i] >> 4]);
    out.push_back(kHex[uuid[i] & 0x0F]);
  }
  return out;
}

Result<UUIDBytes> ParseUUID(std::string_view text) {
  if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36 && text.size() != 32) return Failf("invalid UUID length: %d", text.size());
  const bool dashed = text.size() == 36;
  UUIDBytes out{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return Failf("invalid UUID format");
      ++pos;
    }
    // The length check above leaves 32 characters, or 36 with four dashes, so pos + 1 stays inside
    // text.
    const int hi = hexValue(text[pos]);
    const int lo = hexValue(text[pos + 1]);
    if (hi < 0 || lo < 0) return Failf("invalid UUID format");
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return out;
}

}  // namespace platform
