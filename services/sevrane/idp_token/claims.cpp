#include "sevrane/idp_token/claims.h"

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/record.h"
#include "platform/text.h"

namespace sevrane::idp_token {

using platform::Failf;
using platform::Result;

const platform::Error ErrTokenExpired = platform::Error::New("Authorization token expired");
const platform::Error ErrTokenNotValidYet = platform::Error::New("Token is not valid yet");

Result<void> Claims::Valid() const {
  return ValidWithTime(std::chrono::system_clock::now());
}

Result<void> Claims::ValidWithTime(platform::Time t) const {
  const std::int64_t now = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (ExpiresAt == 0 || ExpiresAt < now) return platform::Fail(ErrTokenExpired);
  if (NotBefore != 0 && NotBefore > now) return platform::Fail(ErrTokenNotValidYet);
  return {};
}

namespace {

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool VerifyText(const std::string& claim, std::string_view cmp, bool required) {
  if (claim.empty()) return !required;
  return ConstantTimeEqual(claim, cmp);
}

}  // namespace

bool StandardClaims::VerifyAudience(std::string_view cmp, bool required) const {
  return VerifyText(Audience, cmp, required);
}
bool StandardClaims::VerifyIssuer(std::string_view cmp, bool required) const {
  return VerifyText(Issuer, cmp, required);
}
bool StandardClaims::VerifyExpiresAt(std::int64_t now, bool required) const {
  return ExpiresAt == 0 ? !required : now <= ExpiresAt;
}
bool StandardClaims::VerifyIssuedAt(std::int64_t now, bool required) const {
  return IssuedAt == 0 ? !required : now >= IssuedAt;
}
bool StandardClaims::VerifyNotBefore(std::int64_t now, bool required) const {
  return NotBefore == 0 ? !required : now >= NotBefore;
}

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json PolicyJson(const AccessPolicy& p) {
  ordered_json o = ordered_json::object();
  const auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) o[key] = v;
  };
  const auto list = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) o[key] = v;
  };
  text("tid", p.TenantID);
  text("rs", p.ResourceServerID);
  text("rn", p.ResourceNamespace);
  text("rp", p.ResourcePath);
  text("role", p.Role);
  list("allow", p.AllowPermissions);
  list("deny", p.DenyPermissions);
  return o;
}

}  // namespace

std::string MarshalClaims(const Claims& c) {
  ordered_json o = ordered_json::object();
  const auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) o[key] = v;
  };
  const auto number = [&](const char* key, std::int64_t v) {
    if (v != 0) o[key] = v;
  };
  text("uid", c.Uid);
  text("aid", c.Aid);
  text("aud", c.Audience);
  number("exp", c.ExpiresAt);
  text("jti", c.Id);
  number("iat", c.IssuedAt);
  text("iss", c.Issuer);
  number("nbf", c.NotBefore);
  text("sub", c.Subject);
  if (!c.Scope.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& p : c.Scope) list.push_back(PolicyJson(p));
    o["scope"] = std::move(list);
  }
  o["ver"] = c.Version;
  return platform::DumpJson(o);
}

namespace {

// Reads the claims in one pass over the JSON text, without building a document: keys without regard to case,
// unknown members skipped, a null leaving its field as it is, the same type checks as the typed readers
// above.
class claimsReader final : public nlohmann::json_sax<json> {
 public:
  explicit claimsReader(Claims& out) : out_(out) {}
  std::optional<platform::Error> error;

  bool null() override {
    if (skip_ > 0) return true;
    if (where_ == Where::kList) {
      list_->emplace_back();
      return true;
    }
    // A null leaves a member as it is, but is no claims object and no access policy.
    return where_ == Where::kNone || where_ == Where::kScope ? scalar() : true;
  }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override {
    if (skip_ > 0) return true;
    if (where_ == Where::kTop && intField())
      return setInt(static_cast<std::uint64_t>(v < 0 ? -(v + 1) : v), v < 0);
    return scalar();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (skip_ > 0) return true;
    if (where_ == Where::kTop && intField()) return setInt(v, false);
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (skip_ > 0) return true;
    if (where_ == Where::kList) {
      list_->push_back(std::move(v));
      return true;
    }
    if (std::string* field = textField()) {
      *field = std::move(v);
      return true;
    }
    return scalar();
  }
  bool start_object(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    if (where_ == Where::kNone) {
      where_ = Where::kTop;
      return true;
    }
    if (where_ == Where::kScope) {
      out_.Scope.emplace_back();
      where_ = Where::kPolicy;
      key_.clear();
      return true;
    }
    if (!known()) return ++skip_, true;
    return scalar();
  }
  bool key(string_t& k) override {
    if (skip_ == 0) key_ = platform::text::ToLower(k);
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    if (where_ == Where::kPolicy) where_ = Where::kScope;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0) return ++skip_, true;
    if (where_ == Where::kNone) return fail(platform::Errorf("cannot read claims: not an object"));
    if (where_ == Where::kTop && key_ == "scope") {
      out_.Scope.clear();
      where_ = Where::kScope;
      return true;
    }
    if (where_ == Where::kPolicy && (key_ == "allow" || key_ == "deny")) {
      list_ = key_ == "allow" ? &out_.Scope.back().AllowPermissions : &out_.Scope.back().DenyPermissions;
      list_->clear();
      listKey_ = key_;
      where_ = Where::kList;
      return true;
    }
    if (!known()) return ++skip_, true;
    return scalar();
  }
  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    if (where_ == Where::kList)
      where_ = Where::kPolicy;
    else if (where_ == Where::kScope)
      where_ = Where::kTop;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail(platform::Errorf("claims are not JSON"));
  }

 private:
  enum class Where { kNone, kTop, kScope, kPolicy, kList };

  bool fail(platform::Error err) {
    if (!error) error = std::move(err);
    return false;
  }
  bool intField() const { return key_ == "exp" || key_ == "iat" || key_ == "nbf" || key_ == "ver"; }
  std::string* textField() {
    if (where_ == Where::kTop) {
      if (key_ == "uid") return &out_.Uid;
      if (key_ == "aid") return &out_.Aid;
      if (key_ == "aud") return &out_.Audience;
      if (key_ == "jti") return &out_.Id;
      if (key_ == "iss") return &out_.Issuer;
      if (key_ == "sub") return &out_.Subject;
    } else if (where_ == Where::kPolicy) {
      auto& p = out_.Scope.back();
      if (key_ == "tid") return &p.TenantID;
      if (key_ == "rs") return &p.ResourceServerID;
      if (key_ == "rn") return &p.ResourceNamespace;
      if (key_ == "rp") return &p.ResourcePath;
      if (key_ == "role") return &p.Role;
    }
    return nullptr;
  }
  bool known() {
    if (where_ == Where::kTop) return textField() != nullptr || intField() || key_ == "scope";
    if (where_ == Where::kPolicy) return textField() != nullptr || key_ == "allow" || key_ == "deny";
    return true;
  }
  // A value of a type its place does not take; values of unknown members are ignored.
  bool scalar() {
    if (skip_ > 0) return true;
    switch (where_) {
      case Where::kNone:
        return fail(platform::Errorf("cannot read claims: not an object"));
      case Where::kScope:
        return fail(platform::Errorf("cannot read access policy: not an object"));
      case Where::kList:
        return fail(platform::Errorf("cannot read %q: not a text", listKey_));
      case Where::kTop:
      case Where::kPolicy:
        break;
    }
    if (!known()) return true;
    if (where_ == Where::kTop && intField())
      return fail(platform::Errorf("cannot read %q: not an integer of its range", key_));
    if (textField() != nullptr) return fail(platform::Errorf("cannot read %q: not a text", key_));
    return fail(platform::Errorf("cannot read %q: not a list", key_));
  }
  // A negative value v arrives as its magnitude -(v + 1).
  bool setInt(std::uint64_t magnitude, bool negative) {
    if (key_ == "ver") {
      if (magnitude > std::uint64_t(std::numeric_limits<int>::max())) {
        return fail(platform::Errorf("cannot read %q: not an integer of its range", key_));
      }
      out_.Version = negative ? int(-std::int64_t(magnitude) - 1) : int(magnitude);
      return true;
    }
    if (!negative && magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return fail(platform::Errorf("cannot read %q: not an integer of its range", key_));
    }
    const std::int64_t v = negative ? -std::int64_t(magnitude) - 1 : std::int64_t(magnitude);
    if (key_ == "exp") out_.ExpiresAt = v;
    if (key_ == "iat") out_.IssuedAt = v;
    if (key_ == "nbf") out_.NotBefore = v;
    return true;
  }

  Claims& out_;
  Where where_ = Where::kNone;
  int skip_ = 0;
  std::string key_;
  std::string listKey_;
  std::vector<std::string>* list_ = nullptr;
};

}  // namespace

Result<Claims> UnmarshalClaims(std::string_view text) {
  Claims c;
  claimsReader reader(c);
  const bool ok = json::sax_parse(text.begin(), text.end(), &reader);
  // Text that is not JSON at all reads as such, whatever the reader met before the fault.
  if (!ok && (!reader.error || !json::accept(text))) return Failf("claims are not JSON");
  if (!ok) return platform::Fail(*reader.error);
  return c;
}

}  // namespace sevrane::idp_token
