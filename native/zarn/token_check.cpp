#include "zarn/token_check.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <picojson.h>

#include "zarn/detail/json_reply.h"
#include "zarn/errors.h"
#include "zarn/keypair.h"

namespace zarn {

namespace {

// A token's clock may run this far ahead of or behind ours.
constexpr double kClockLeewaySeconds = 60;

struct DecodedToken {
  std::string signed_part;  // header part "." payload part, as they stand
  picojson::object header;
  picojson::object payload;
  std::string signature;
};

std::string decode_part(std::string_view part) {
  while (!part.empty() && part.back() == '=') part.remove_suffix(1);
  return base64url_decode(part);
}

picojson::object parse_claims(const std::string& text) {
  picojson::value value;
  if (!detail::parse_json(value, text).empty() || !value.is<picojson::object>())
    throw std::runtime_error("Invalid json");
  return value.get<picojson::object>();
}

DecodedToken decode_token(const std::string& token) {
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos) throw std::runtime_error("invalid token supplied");
  DecodedToken decoded;
  decoded.signed_part = token.substr(0, second);
  decoded.header = parse_claims(decode_part(std::string_view(token).substr(0, first)));
  decoded.payload = parse_claims(decode_part(std::string_view(token).substr(first + 1, second - first - 1)));
  decoded.signature = decode_part(std::string_view(token).substr(second + 1));
  return decoded;
}

const picojson::object& as_object(const picojson::value& value) {
  if (!value.is<picojson::object>()) throw std::runtime_error("bad cast");
  return value.get<picojson::object>();
}

struct Jwk {
  std::string n;
  std::string e;
};

Jwk choose_key(const std::string& reply, const std::string* kid) {
  const picojson::object object = detail::read_json_object(reply);
  const auto keys = object.find("keys");
  if (keys == object.end() || !keys->second.is<picojson::array>()) {
    log_message(kLogErr, "can't parse keys part in json '" + reply);
    throw ZarnErrorException(kBadResponse);
  }
  const auto& list = keys->second.get<picojson::array>();
  if (list.empty()) {
    log_message(kLogErr, "There are no any key in response: " + reply);
    throw ZarnErrorException(kBadResponse);
  }
  const picojson::object* chosen = nullptr;
  if (kid == nullptr) {
    chosen = &as_object(list.front());
  } else {
    for (const auto& element : list) {
      const auto& key = as_object(element);
      const auto id = key.find("kid");
      if (id != key.end() && id->second.is<std::string>() && id->second.get<std::string>() == *kid) {
        chosen = &key;
        break;
      }
    }
    if (chosen == nullptr) {
      log_message(kLogErr, "Key for token with kid " + *kid + " not found in keys");
      throw ZarnErrorException(kTokenVerificationFailed);
    }
  }
  auto text = [chosen](const char* name) -> const std::string* {
    const auto it = chosen->find(name);
    return it != chosen->end() && it->second.is<std::string>() ? &it->second.get<std::string>() : nullptr;
  };
  if (text("kty") == nullptr || text("n") == nullptr || text("e") == nullptr) {
    log_message(kLogErr, "can't parse keys json '" + reply);
    throw ZarnErrorException(kBadResponse);
  }
  return {*text("n"), *text("e")};
}

// RSASSA-PKCS1-v1_5 with SHA-256 under the public key's PEM.
bool verify_rs256(const std::string& pem, const std::string& data, const std::string& signature) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) throw std::runtime_error("failed to load key: bio init failed");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key) throw std::runtime_error("failed to load key: PEM_read_bio_PUBKEY failed");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestVerifyUpdate(context.get(), data.data(), data.size()) != 1)
    throw std::runtime_error("failed to verify signature: VerifyInit failed");
  return EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size()) == 1;
}

void check_time_window(const picojson::object& payload) {
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto exp = payload.find("exp");
  if (exp != payload.end() && exp->second.is<double>() &&
      exp->second.get<double>() + kClockLeewaySeconds < now) {
    log_message(kLogErr, "token has expired");
    throw ZarnErrorException(kTokenVerificationFailed);
  }
  const auto nbf = payload.find("nbf");
  if (nbf != payload.end() && nbf->second.is<double>() &&
      nbf->second.get<double>() > now + kClockLeewaySeconds) {
    log_message(kLogErr, "token is not valid yet");
    throw ZarnErrorException(kTokenVerificationFailed);
  }
}

void offer_scopes(const picojson::object& payload, zarn_scope_callback callback, void* context) {
  const auto scope = payload.find("scope");
  if (scope == payload.end()) {
    log_message(kLogErr, "Token doesn't contain scope claim: ");
    throw ZarnErrorException(kInvalidArgument);
  }
  if (!scope->second.is<picojson::array>()) {
    log_message(kLogErr, "Token's scope claim is malformed");
    throw ZarnErrorException(kInvalidArgument);
  }
  for (const auto& element : scope->second.get<picojson::array>()) {
    const auto& entry = as_object(element);
    auto text = [&entry](const char* name) -> const std::string* {
      const auto it = entry.find(name);
      return it != entry.end() && it->second.is<std::string>() ? &it->second.get<std::string>() : nullptr;
    };
    const std::string* tid = text("tid");
    const std::string* role = text("role");
    if (tid == nullptr || role == nullptr) {
      log_message(kLogErr, "can't parse jwt's scope '");
      throw ZarnErrorException(kInvalidArgument);
    }
    const std::string rn = text("rn") != nullptr ? *text("rn") : std::string();
    const std::string rp = text("rp") != nullptr ? *text("rp") : std::string();
    if (!callback(tid->c_str(), rn.c_str(), rp.c_str(), role->c_str(), context))
      throw ZarnErrorException(kTokenVerificationFailed);
  }
}

}  // namespace

void check_token(const std::string& key_set, const std::string& token, zarn_scope_callback callback,
                 void* context) {
  const DecodedToken decoded = decode_token(token);
  std::string kid;
  bool has_kid = false;
  if (const auto it = decoded.header.find("kid"); it != decoded.header.end()) {
    if (!it->second.is<std::string>()) throw std::runtime_error("bad cast");
    kid = it->second.get<std::string>();
    has_kid = true;
  }
  const Jwk key = choose_key(key_set, has_kid ? &kid : nullptr);
  if (!verify_rs256(public_key_pem_from_jwk(key.n, key.e), decoded.signed_part, decoded.signature)) {
    log_message(kLogErr, "invalid signature");
    throw ZarnErrorException(kBadTokenSignature);
  }
  check_time_window(decoded.payload);
  offer_scopes(decoded.payload, callback, context);
}

}  // namespace zarn
