// The token check on any input. The first byte's low bit picks the form of the rest, two parts split at the
// first line break:
//   0: a key set and a token, both as given; the check gives a result or one of its failures.
//   1: a token header and a payload, signed here with a key of the key set: a token signed so is never
//      refused for its signature, its scope entries all reach the callback when it passes, and the same token
//      with one signature bit changed is refused for its signature.
// The token's base64url reader is held to its length rule on the second part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <picojson.h>

#include "zarn/errors.h"
#include "zarn/keypair.h"
#include "zarn/token_check.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Discard(const char*, void*) {}

std::string Base64Url(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(kDigits[(bits >> count) & 63]);
    }
  }
  if (count > 0) out.push_back(kDigits[(bits << (6 - count)) & 63]);
  return out;
}

// The signing key and the key set that names it "k1".
struct Signer {
  EVP_PKEY* key = nullptr;
  std::string key_set;

  Signer() {
    key = EVP_RSA_gen(1024);
    Require(key != nullptr);
    auto part = [this](const char* name) {
      BIGNUM* number = nullptr;
      Require(EVP_PKEY_get_bn_param(key, name, &number) == 1);
      std::string bytes(static_cast<size_t>(BN_num_bytes(number)), '\0');
      BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
      BN_free(number);
      return Base64Url(bytes);
    };
    key_set = R"({"keys":[{"kty":"RSA","kid":"k1","n":")" + part(OSSL_PKEY_PARAM_RSA_N) + R"(","e":")" +
              part(OSSL_PKEY_PARAM_RSA_E) + R"("}]})";
  }

  std::string Sign(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    size_t length = 0;
    Require(context && EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(context.get(), nullptr, &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1);
    std::string signature(length, '\0');
    Require(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1);
    signature.resize(length);
    return signature;
  }
};

const Signer& TheSigner() {
  static const Signer* signer = new Signer();
  return *signer;
}

struct Offers {
  size_t calls = 0;
  size_t accept = SIZE_MAX;
};

bool Offer(const char* tid, const char* rn, const char* rp, const char* role, void* context) {
  Require(tid != nullptr && rn != nullptr && rp != nullptr && role != nullptr);
  auto* offers = static_cast<Offers*>(context);
  return offers->calls++ < offers->accept;
}

bool KnownText(std::string_view text) {
  return text == "invalid token supplied" || text == "Invalid json" || text == "Invalid input" ||
         text == "bad cast" || text.starts_with("failed to ");
}

// The check's result code: 0 when it passes, -1 for a token or key it cannot read.
int32_t Check(const std::string& key_set, const std::string& token, Offers& offers) {
  try {
    zarn::check_token(key_set, token, Offer, &offers);
    return 0;
  } catch (const zarn::ZarnErrorException& e) {
    const int32_t code = e.result_code();
    Require(code == zarn::kBadResponse || code == zarn::kInvalidArgument ||
            code == zarn::kBadTokenSignature || code == zarn::kTokenVerificationFailed);
    return code;
  } catch (const zarn::RsaException&) {
    return -1;
  } catch (const std::runtime_error& e) {
    Require(KnownText(e.what()));
    return -1;
  }
}

void CheckBase64Url(const std::string& text) {
  try {
    Require(zarn::base64url_decode(text).size() == text.size() * 3 / 4);
  } catch (const std::runtime_error& e) {
    Require(std::string_view(e.what()) == "Invalid input");
  }
}

size_t ScopeEntries(const std::string& payload) {
  picojson::value value;
  picojson::parse(value, payload);
  return value.get<picojson::object>().at("scope").get<picojson::array>().size();
}

void CheckSigned(const std::string& header, const std::string& payload) {
  const Signer& signer = TheSigner();
  const std::string signed_part = Base64Url(header) + "." + Base64Url(payload);
  std::string signature = signer.Sign(signed_part);
  Offers offers;
  const int32_t code = Check(signer.key_set, signed_part + "." + Base64Url(signature), offers);
  Require(code != zarn::kBadTokenSignature);
  if (code != 0) return;
  Require(offers.calls == ScopeEntries(payload));
  signature.back() = static_cast<char>(signature.back() ^ 1);
  Offers again;
  Require(Check(signer.key_set, signed_part + "." + Base64Url(signature), again) == zarn::kBadTokenSignature);
  Require(again.calls == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zarn::settings().log_function = Discard;
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t line = rest.find('\n');
  const std::string first = rest.substr(0, line);
  const std::string second = line == std::string::npos ? std::string() : rest.substr(line + 1);
  CheckBase64Url(second);
  if ((data[0] & 1) == 0) {
    Offers offers;
    offers.accept = (data[0] >> 1) & 7;
    const int32_t code = Check(first, second, offers);
    Require(code != 0 || offers.calls <= offers.accept);
  } else {
    CheckSigned(first, second);
  }
  return 0;
}
