#include "sevrane/cryptox/base64.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/format.h"
#include "platform/text.h"

namespace sevrane::cryptox {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The tables of the vector decoder, made from an alphabet: a byte is in the alphabet when the class bit of
// its high nibble is clear in the entry of its low nibble; its value is the byte plus the delta of its high
// nibble (of slot 8 + high nibble for the alphabet's last character, which shares a nibble with others).
struct DecodeTables {
  std::array<std::uint8_t, 16> high_class{}, low_refused{};
  std::array<std::int8_t, 16> delta{};
  char last = 0;
  // Every character but the last shares its delta with the others of its high nibble, and the nibbles
  // fall into at most 8 classes.
  bool fits = true;
};

constexpr DecodeTables MakeDecodeTables(std::string_view alphabet) {
  std::array<std::uint16_t, 16> accepted{};  // low nibbles accepted under each high nibble
  for (const char ch : alphabet) {
    const auto c = static_cast<std::uint8_t>(ch);
    accepted[c >> 4] |= std::uint16_t(1u << (c & 15));
  }
  DecodeTables t;
  std::array<std::uint16_t, 8> classes{};
  std::size_t n = 0;
  for (std::size_t h = 0; h < 16; ++h) {
    std::size_t k = 0;
    while (k < n && classes[k] != accepted[h]) ++k;
    if (k == n && n == classes.size()) {
      t.fits = false;
      return t;
    }
    if (k == n) classes[n++] = accepted[h];
    t.high_class[h] = std::uint8_t(1u << k);
  }
  for (std::size_t l = 0; l < 16; ++l) {
    for (std::size_t k = 0; k < n; ++k) {
      if ((classes[k] & (1u << l)) == 0) t.low_refused[l] |= std::uint8_t(1u << k);
    }
  }
  std::array<bool, 16> set{};
  for (std::size_t i = 0; i + 1 < alphabet.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(alphabet[i]);
    const auto d = std::int8_t(int(i) - int(c));
    if (set[c >> 4] && t.delta[c >> 4] != d) t.fits = false;
    t.delta[c >> 4] = d;
    set[c >> 4] = true;
  }
  const auto last = static_cast<std::uint8_t>(alphabet[63]);
  t.delta[8 + (last >> 4)] = std::int8_t(63 - int(last));
  t.last = static_cast<char>(last);
  return t;
}

constexpr DecodeTables kStdDecode = MakeDecodeTables(kStd);
constexpr DecodeTables kURLDecode = MakeDecodeTables(kURL);
static_assert(kStdDecode.fits && kURLDecode.fits);

// Whole blocks with AVX2 where the processor has it (32 characters for 24 bytes); the scalar loops do the
// rest, and every block a vector loop refuses.
#if defined(__x86_64__)
const bool kAVX2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Encodes whole blocks of 24 bytes while 28 can be read; returns the bytes consumed (a multiple of 24).
__attribute__((target("avx2"))) std::size_t EncodeBlocksAVX2(const std::uint8_t* in, std::size_t n, char* out,
                                                               char c62, char c63) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i shift = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, char(c62 - 62), char(c63 - 63), 'A',
                                         0, 0, 'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '0' - 52, char(c62 - 62), char(c63 - 63), 'A',
                                         0, 0);
  std::size_t done = 0;
  for (; done + 28 <= n; done += 24, out += 32) {
    const __m256i raw = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 12)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done)));
    const __m256i v = _mm256_shuffle_epi8(raw, spread);
    const __m256i hi = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                          _mm256_set1_epi32(0x04000040));
    const __m256i lo = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                          _mm256_set1_epi32(0x01000010));
    const __m256i idx = _mm256_or_si256(hi, lo);
    __m256i sel = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    sel = _mm256_or_si256(sel, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx), _mm256_set1_epi8(13)));
    const __m256i ascii = _mm256_add_epi8(_mm256_shuffle_epi8(shift, sel), idx);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ascii);
  }
  return done;
}

// 16 bytes in both halves.
__attribute__((target("avx2"), always_inline)) inline __m256i Both128(const void* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}

// Decodes whole blocks of 32 characters into 24 bytes while every character is in the alphabet; returns the
// characters consumed (a multiple of 32), stopping before the first block with a byte outside the alphabet.
__attribute__((target("avx2"))) std::size_t DecodeBlocksAVX2(const char* in, std::size_t n, std::uint8_t* out,
                                                               const DecodeTables& t) {
  const __m256i high_class = Both128(t.high_class.data()), low_refused = Both128(t.low_refused.data()),
                delta = Both128(t.delta.data());
  const __m256i nibble = _mm256_set1_epi8(0x0f), last = _mm256_set1_epi8(t.last), last_slot = _mm256_set1_epi8(8);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t done = 0;
  for (; done + 32 <= n; done += 32, out += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
    const __m256i refused =
        _mm256_and_si256(_mm256_shuffle_epi8(high_class, high), _mm256_shuffle_epi8(low_refused, _mm256_and_si256(c, nibble)));
    if (!_mm256_testz_si256(refused, refused)) break;
    const __m256i slot = _mm256_or_si256(high, _mm256_and_si256(_mm256_cmpeq_epi8(c, last), last_slot));
    const __m256i values = _mm256_add_epi8(c, _mm256_shuffle_epi8(delta, slot));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_shuffle_epi8(words, pack);
    const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
  }
  return done;
}

// With AVX-512 VBMI, blocks of 48 bytes and 64 characters: a byte permutation spreads each group of three
// bytes over four, a multishift picks the four 6-bit fields, and a second permutation is the alphabet's
// look-up.
const bool kVBMI = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
         __builtin_cpu_supports("avx512vbmi") != 0;
}();

// For output group k (four bytes) the bytes 3k+1, 3k, 3k+2, 3k+1 of the block: in each 32 bits the first byte
// of the group at bits 8..15, the second at 0..7 and 24..31, the third at 16..23.
constexpr std::array<std::uint8_t, 64> kSpread = [] {
  std::array<std::uint8_t, 64> t{};
  for (std::size_t k = 0; k < 16; ++k) {
    t[4 * k] = std::uint8_t(3 * k + 1);
    t[4 * k + 1] = std::uint8_t(3 * k);
    t[4 * k + 2] = std::uint8_t(3 * k + 2);
    t[4 * k + 3] = std::uint8_t(3 * k + 1);
  }
  return t;
}();

// For output byte j of a decoded block: the byte of its 24-bit group (little-endian in 32 bits, so the
// group's first byte is its third).
constexpr std::array<std::uint8_t, 64> kGather = [] {
  std::array<std::uint8_t, 64> t{};
  for (std::size_t j = 0; j < 48; ++j) t[j] = std::uint8_t(4 * (j / 3) + 2 - j % 3);
  return t;
}();

// Encodes whole blocks of 48 bytes while 64 can be read; returns the bytes consumed (a multiple of 48).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t EncodeBlocksVBMI(const std::uint8_t* in,
                                                                                    std::size_t n, char* out,
                                                                                    const char* alphabet) {
  const __m512i spread = _mm512_loadu_si512(kSpread.data());
  // The bit offsets of the four fields in each 32 bits: 10, 4, 22 and 16 (and 32 more in the upper half).
  const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040aLL);
  const __m512i table = _mm512_loadu_si512(alphabet);
  std::size_t done = 0;
  for (; done + 64 <= n; done += 48, out += 64) {
    const __m512i v = _mm512_permutexvar_epi8(spread, _mm512_loadu_si512(in + done));
    const __m512i fields = _mm512_multishift_epi64_epi8(shifts, v);
    _mm512_storeu_si512(out, _mm512_permutexvar_epi8(fields, table));
  }
  return done;
}

// Decodes whole blocks of 64 characters into 48 bytes while every character is in the alphabet (values from
// the first 128 entries of table, -1 outside it); returns the characters consumed (a multiple of 64).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t DecodeBlocksVBMI(
    const char* in, std::size_t n, std::uint8_t* out, const std::array<std::int8_t, 256>& table) {
  const __m512i low = _mm512_loadu_si512(table.data()), high = _mm512_loadu_si512(table.data() + 64);
  const __m512i gather = _mm512_loadu_si512(kGather.data());
  std::size_t done = 0;
  for (; done + 64 <= n; done += 64, out += 48) {
    const __m512i c = _mm512_loadu_si512(in + done);
    const __m512i values = _mm512_permutex2var_epi8(low, c, high);
    // A byte above 127, or one the table refuses, has its top bit set.
    if (_mm512_movepi8_mask(_mm512_or_si512(values, c)) != 0) break;
    const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    const __m512i words = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
    _mm512_mask_storeu_epi8(out, 0x0000ffffffffffffULL, _mm512_permutexvar_epi8(gather, words));
  }
  return done;
}
#else
constexpr bool kAVX2 = false;
constexpr bool kVBMI = false;
std::size_t EncodeBlocksAVX2(const std::uint8_t*, std::size_t, char*, char, char) { return 0; }
std::size_t DecodeBlocksAVX2(const char*, std::size_t, std::uint8_t*, const DecodeTables&) { return 0; }
std::size_t EncodeBlocksVBMI(const std::uint8_t*, std::size_t, char*, const char*) {
  return 0;
}
std::size_t DecodeBlocksVBMI(const char*, std::size_t, std::uint8_t*, const std::array<std::int8_t, 256>&) {
  return 0;
}
#endif

std::size_t EncodedSize(std::size_t n, bool pad) {
  const std::size_t rest = n % 3;
  return n / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

// Writes the EncodedSize(data.size(), pad) characters of data at o.
void EncodeTo(std::string_view data, std::string_view alphabet, bool pad, char* o) {
  const std::size_t full = data.size() / 3, rest = data.size() % 3;
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t i = 0;
  // The vector loops only for inputs long enough for one of their blocks.
  if (kVBMI && data.size() >= 64) {
    const std::size_t done = EncodeBlocksVBMI(in, data.size(), o, alphabet.data());
    i = done / 3, in += done, o += done / 3 * 4;
  }
  if (kAVX2 && data.size() - i * 3 >= 28) {
    const std::size_t done = EncodeBlocksAVX2(in, data.size() - i * 3, o, alphabet[62], alphabet[63]);
    i += done / 3, in += done, o += done / 3 * 4;
  }
  for (; i < full; ++i, in += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(in[0]) << 16;
    if (rest == 2) v |= std::uint32_t(in[1]) << 8;
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(v >> 6) & 63];
    if (pad) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
}

std::string Encode(std::string_view data, std::string_view alphabet, bool pad) {
  std::string out;
  platform::text::GrowUninitialized(out, EncodedSize(data.size(), pad));
  EncodeTo(data, alphabet, pad, out.data());
  return out;
}

// The value of each byte in alphabet, -1 for bytes outside it.
constexpr std::array<std::int8_t, 256> MakeTable(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[std::uint8_t(alphabet[i])] = std::int8_t(i);
  return table;
}
constexpr auto kStdTable = MakeTable(kStd);
constexpr auto kURLTable = MakeTable(kURL);

platform::Result<std::string> Decode(std::string_view text, const DecodeTables& tables,
                                     const std::array<std::int8_t, 256>& table, bool pad) {
  std::size_t len = text.size();
  if (pad) {
    if (len % 4 != 0) return platform::Failf("illegal base64 data at input byte %d", len);
    if (len > 0 && text[len - 1] == '=') --len;
    if (len > 0 && text[len - 1] == '=' && text.size() - len == 1) --len;
  } else if (len % 4 == 1) {
    return platform::Failf("illegal base64 data at input byte %d", len - 1);
  }
  std::string out;
  platform::text::GrowUninitialized(out, len / 4 * 3 + 2);
  char* o = out.data();
  std::size_t i = 0;
  if (kVBMI && len >= 64) {
    i = DecodeBlocksVBMI(text.data(), len, reinterpret_cast<std::uint8_t*>(o), table);
    o += i / 4 * 3;
  }
  if (kAVX2 && len - i >= 32) {
    const std::size_t done =
        DecodeBlocksAVX2(text.data() + i, len - i, reinterpret_cast<std::uint8_t*>(o), tables);
    i += done;
    o += done / 4 * 3;
  }
  // Whole groups of four first; a group with a byte outside the alphabet is left to the loop below.
  for (; i + 4 <= len; i += 4, o += 3) {
    const int a = table[std::uint8_t(text[i])], b = table[std::uint8_t(text[i + 1])],
              c = table[std::uint8_t(text[i + 2])], d = table[std::uint8_t(text[i + 3])];
    if ((a | b | c | d) < 0) break;
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
    o[0] = char(v >> 16);
    o[1] = char(v >> 8);
    o[2] = char(v);
  }
  out.resize(std::size_t(o - out.data()));
  std::uint32_t acc = 0;
  int bits = 0;
  for (; i < len; ++i) {
    const int v = table[std::uint8_t(text[i])];
    if (v < 0) return platform::Failf("illegal base64 data at input byte %d", i);
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Bits left over must be zero, so that every text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return platform::Failf("illegal base64 data at input byte %d", len - 1);
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  return Encode(data, kStd, true);
}
void Base64Append(std::string& out, std::string_view data) {
  const std::size_t at = out.size();
  platform::text::GrowUninitialized(out, at + EncodedSize(data.size(), true));
  EncodeTo(data, kStd, true, out.data() + at);
}
platform::Result<std::string> Base64Decode(std::string_view text) {
  return Decode(text, kStdDecode, kStdTable, true);
}
std::string Base64URLEncode(std::string_view data) {
  return Encode(data, kURL, false);
}
platform::Result<std::string> Base64URLDecode(std::string_view text) {
  return Decode(text, kURLDecode, kURLTable, false);
}

}  // namespace sevrane::cryptox
