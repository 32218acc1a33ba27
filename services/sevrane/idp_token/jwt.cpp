/*
 * Splits a compact token at its dots and decodes the parts in order: header, claims, signature.
 * The header goes through a streaming JSON reader that notes only a few members, and DecodeToken
 * then judges what it noted. The first part that fails ends the work with an error naming it. No
 * key is used and no signature checked; the result keeps the signed text and the signature bytes
 * for the caller to verify.
 */
#include "sevrane/idp_token/jwt.h"

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "sevrane/cryptox/base64.h"

namespace sevrane::idp_token {

using platform::Failf;

namespace {

// Reads "alg", "kid" and the presence of "crit" from the header in one pass, without building a document;
// of a member given twice the last counts.
class headerReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // kNull stands apart from kOther because a null "kid" counts as absent, while a number, list or
  // object there is refused.
  enum class Kind { kAbsent, kNull, kText, kOther };
  struct Member {
    Kind kind = Kind::kAbsent;
    std::string text;
  };
  bool object = false;  // the header is a JSON object
  Member alg;
  Member kid;
  bool crit = false;

  bool null() override { return value(Kind::kNull); }
  bool boolean(bool) override { return value(Kind::kOther); }
  bool number_integer(number_integer_t) override { return value(Kind::kOther); }
  bool number_unsigned(number_unsigned_t) override { return value(Kind::kOther); }
  bool number_float(number_float_t, const string_t&) override { return value(Kind::kOther); }
  bool binary(binary_t&) override { return value(Kind::kOther); }
  bool string(string_t& v) override { return value(Kind::kText, &v); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) object = true;
    // Recorded before depth_ grows, so the object counts as the value of the member that holds it.
    // In {"kid":{"alg":"x"}} kid becomes kOther at depth 1, and the inner "alg" at depth 2 is
    // ignored.
    value(Kind::kOther);
    ++depth_;
    return true;
  }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override {
    value(Kind::kOther);
    ++depth_;
    return true;
  }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    current_ = k == "alg" ? &alg : k == "kid" ? &kid : nullptr;
    // The name alone sets this: even a null or empty "crit" makes DecodeToken refuse the token.
    if (k == "crit") crit = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A member value of the header itself lands in alg or kid.
  bool value(Kind kind, string_t* text = nullptr) {
    if (depth_ != 1 || current_ == nullptr) return true;
    current_->kind = kind;
    // Text is cleared for the other kinds, so a later non-text duplicate leaves nothing of an
    // earlier text.
    current_->text = text != nullptr ? std::move(*text) : std::string();
    current_ = nullptr;
    return true;
  }

  int depth_ = 0;
  Member* current_ = nullptr;
};

}  // namespace

platform::Result<DecodedToken> DecodeToken(std::string_view token) {
  const auto dot1 = token.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  // Exactly two dots pass: "a.b.c" gives dot1 = 1 and dot2 = 3, while "a.b" and "a.b.c.d" fail.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return Failf("token contains an invalid number of segments");
  }
  auto header_text = cryptox::Base64URLDecode(token.substr(0, dot1));
  if (!header_text) return Failf("token header is malformed: %v", header_text.error());
  headerReader header;
  if (!nlohmann::json::sax_parse(*header_text, &header) || !header.object) {
    return Failf("token header is not a JSON object");
  }
  DecodedToken out;
  if (header.alg.kind != headerReader::Kind::kText) return Failf("token header has no signing algorithm");
  out.Alg = std::move(header.alg.text);
  if (header.kid.kind != headerReader::Kind::kAbsent && header.kid.kind != headerReader::Kind::kNull) {
    if (header.kid.kind != headerReader::Kind::kText) return Failf("token header \"kid\" is not a text");
    out.Kid = std::move(header.kid.text);
  }
  // Header parameters listed in "crit" must be understood to accept the token, and none is understood here.
  if (header.crit) return Failf("token header names critical parameters that are not understood");
  auto claims_text = cryptox::Base64URLDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!claims_text) return Failf("token claims are malformed: %v", claims_text.error());
  auto claims = UnmarshalClaims(*claims_text);
  if (!claims) return Failf("token claims are malformed: %v", claims.error());
  out.Claims = std::move(*claims);
  auto signature = cryptox::Base64URLDecode(token.substr(dot2 + 1));
  if (!signature) return Failf("token signature is malformed: %v", signature.error());
  out.Signature = std::move(*signature);
  // Copied from the token as received and not re-encoded, since the signature covers these exact
  // characters: "a.b.c" gives "a.b".
  out.SigningInput = std::string(token.substr(0, dot2));
  return out;
}

}  // namespace sevrane::idp_token
