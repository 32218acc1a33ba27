// Blowfish in 64-bit cipher feedback under the built-in key; equal inputs give equal outputs.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level Blowfish calls keep the stored values' exact form
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "common/assert.h"
#include "common/text.h"
#include "dezudororo/include/serialize/obscurer.h"
#include "dezudororo/serialize/base64.h"

namespace Serialization {
namespace {

// The 16 key characters and their terminating zero make the 17 key bytes; the first eight are the IV.
constexpr char kKey[] = "3B7F05E2d1a8c6e0";
constexpr std::size_t kMarkerLength = 11;
constexpr Common::WideChar kMarker[] = L"5E0A3C9D17B";
static_assert(sizeof kMarker / sizeof kMarker[0] == kMarkerLength + 1);

class BlowfishObscurer final : public Obscurer {
 public:
  // direction 1 encrypts, 0 decrypts; the feedback position starts at 0 on every call.
  static std::vector<unsigned char> Crypt(const unsigned char* data, std::size_t length, int direction) {
    std::vector<unsigned char> out(length);
    if (length == 0) return out;
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(sizeof kKey), reinterpret_cast<const unsigned char*>(kKey));
    unsigned char iv[8];
    std::memcpy(iv, kKey, sizeof iv);
    int position = 0;
    BF_cfb64_encrypt(data, out.data(), static_cast<long>(length), &schedule, iv, &position,
                     direction == 1 ? BF_ENCRYPT : BF_DECRYPT);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return out;
  }

  Common::WideString ObscureText(const Common::WideString& text) override {
    Common::WideString marked = Common::WideString(kMarker) + text;
    std::vector<unsigned char> bytes;
    bytes.reserve(marked.size() * 2);
    for (Common::WideChar unit : marked) {
      bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
      bytes.push_back(static_cast<unsigned char>(static_cast<std::uint16_t>(unit) >> 8));
    }
    std::vector<unsigned char> encrypted = Crypt(bytes.data(), bytes.size(), 1);
    if (encrypted.empty()) {
      Common::AssertionFailed("!encryptedData.empty()", __FILE__, __LINE__);
      return {};
    }
    std::string encoded;
    detail::AppendBase64(encoded, encrypted.data(), encrypted.size());
    return Common::WideString(encoded.begin(), encoded.end());
  }

  Common::WideString RevealText(const Common::WideString& obscured) override {
    if (obscured.empty()) return {};
    const std::string narrow = Common::WideToLatin1(obscured);
    std::vector<unsigned char> encrypted;
    if (!detail::DecodeBase64(encrypted, narrow) || encrypted.empty()) return {};
    std::vector<unsigned char> bytes = Crypt(encrypted.data(), encrypted.size(), 0);
    if (bytes.empty() || bytes.size() % 2 != 0) return {};
    std::size_t units = bytes.size() / 2;
    if (units <= kMarkerLength) return {};
    Common::WideString text;
    text.reserve(units - kMarkerLength);
    for (std::size_t i = kMarkerLength; i < units; ++i) {
      text += static_cast<Common::WideChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return text;
  }

  std::vector<unsigned char> ObscureBytes(const std::vector<unsigned char>& bytes) override {
    return Crypt(bytes.data(), bytes.size(), 1);
  }

  std::vector<unsigned char> RevealBytes(const std::vector<unsigned char>& bytes) override {
    return Crypt(bytes.data(), bytes.size(), 0);
  }
};

// The process-wide obscurer, made when the library starts.
const std::unique_ptr<Obscurer> process_obscurer = CreateBlowfishObscurer();

}  // namespace

std::unique_ptr<Obscurer> CreateBlowfishObscurer() { return std::make_unique<BlowfishObscurer>(); }

void Obscure(Common::WideString& out, const Common::WideString& text) { out = process_obscurer->ObscureText(text); }

}  // namespace Serialization
