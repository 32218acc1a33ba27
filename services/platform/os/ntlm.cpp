#include "platform/os/ntlm.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/format.h"
#include "platform/os/accounts.h"

namespace platform::os {

namespace {

// 1.3.6.1.4.1.311.2.2.10, the NTLM security support provider.
gss_OID_desc kNtlmOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_set_desc kNtlmMechs = {1, &kNtlmOid};

// The mechanism's own message for a failed call, with the general one.
std::string StatusText(OM_uint32 major, OM_uint32 minor) {
  auto collect = [](OM_uint32 code, int type, gss_OID mech) {
    std::string out;
    OM_uint32 ctx = 0;
    do {
      OM_uint32 min = 0;
      gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
      if (gss_display_status(&min, code, type, mech, &ctx, &text) != GSS_S_COMPLETE) break;
      if (!out.empty()) out += "; ";
      out.append(static_cast<const char*>(text.value), text.length);
      gss_release_buffer(&min, &text);
    } while (ctx != 0);
    return out;
  };
  std::string text = collect(major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  if (minor != 0) {
    std::string mech = collect(minor, GSS_C_MECH_CODE, &kNtlmOid);
    if (!mech.empty()) text += ": " + mech;
  }
  return text;
}

Error GssError(std::string_view call, OM_uint32 major, OM_uint32 minor) {
  return Error::New(Sprintf("%s: %s", call, StatusText(major, minor)));
}

// Negotiate and authenticate messages may leave out their version field (clients such as curl do): the
// negotiate message is then 32 bytes instead of 40, and the authenticate message's payload starts at 64
// instead of 72. The mechanism decodes only the forms with the field, so the others get an empty version
// field (which stands for "no version" as the missing one does) and their payload offsets moved past it.
// Neither the challenge response nor any signature covers the message layout.
constexpr std::size_t kVersionAt = 64;
constexpr std::size_t kVersionSize = 8;

std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void PutLe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The message with its version field, or an empty text when it has one already (or is no such message).
std::string WithVersionField(std::string_view token) {
  static constexpr std::string_view kSignature("NTLMSSP\0", 8);
  if (!token.starts_with(kSignature) || token.size() < 12) return {};
  const std::uint32_t type = Le32(token, 8);
  if (type == 1 && token.size() >= 32 && token.size() < 40) {
    std::string out(token);
    out.resize(40, '\0');
    return out;
  }
  if (type != 3 || token.size() < kVersionAt) return {};
  // The six security buffers (length, room, offset) from byte 12; the payload begins at the lowest offset.
  std::uint32_t first = static_cast<std::uint32_t>(token.size());
  for (std::size_t at = 12; at < 60; at += 8) {
    const std::uint32_t length =
        static_cast<unsigned char>(token[at]) | static_cast<unsigned char>(token[at + 1]) << 8;
    if (length != 0) first = std::min(first, Le32(token, at + 4));
  }
  if (first != kVersionAt) return {};
  std::string out(token.substr(0, kVersionAt));
  out.append(kVersionSize, '\0');
  out.append(token.substr(kVersionAt));
  for (std::size_t at = 12; at < 60; at += 8) {
    const std::uint32_t offset = Le32(out, at + 4);
    if (offset >= kVersionAt) PutLe32(out, at + 4, offset + kVersionSize);
  }
  return out;
}

std::string_view View(const gss_buffer_desc& b) {
  return {static_cast<const char*>(b.value), b.length};
}

}  // namespace

class NtlmCredentials {
 public:
  explicit NtlmCredentials(gss_cred_id_t cred) : cred_(cred) {}
  ~NtlmCredentials() {
    OM_uint32 minor = 0;
    if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred_);
  }
  NtlmCredentials(const NtlmCredentials&) = delete;
  NtlmCredentials& operator=(const NtlmCredentials&) = delete;
  gss_cred_id_t get() const { return cred_; }

 private:
  gss_cred_id_t cred_;
};

Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmServerCredentials() {
  OM_uint32 minor = 0;
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &kNtlmMechs, GSS_C_ACCEPT,
                                     &cred, nullptr, nullptr);
  if (GSS_ERROR(major)) return Fail(GssError("acquire NTLM server credentials", major, minor));
  return std::make_shared<NtlmCredentials>(cred);
}

Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmClientCredentials(std::string_view user,
                                                                      std::string_view domain,
                                                                      std::string_view password) {
  const std::string full = domain.empty() ? std::string(user) : Sprintf("%s\\%s", domain, user);
  OM_uint32 minor = 0;
  gss_buffer_desc name_buf{full.size(), const_cast<char*>(full.data())};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &name_buf, GSS_C_NT_USER_NAME, &name);
  if (GSS_ERROR(major)) return Fail(GssError("import NTLM user name", major, minor));
  std::string secret(password);
  gss_buffer_desc pw{secret.size(), secret.data()};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  major = gss_acquire_cred_with_password(&minor, name, &pw, GSS_C_INDEFINITE, &kNtlmMechs, GSS_C_INITIATE,
                                         &cred, nullptr, nullptr);
  OM_uint32 ignored = 0;
  gss_release_name(&ignored, &name);
  std::fill(secret.begin(), secret.end(), '\0');
  if (GSS_ERROR(major)) return Fail(GssError("acquire NTLM client credentials", major, minor));
  return std::make_shared<NtlmCredentials>(cred);
}

Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmCurrentUserCredentials() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return Failf("cannot name the current user");
  }
  const std::string user = found->pw_name;
  const char* file = std::getenv("NTLM_USER_FILE");
  if (file == nullptr || *file == '\0') return Failf("no NTLM credentials of the current user %q", user);
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos || line.compare(first + 1, second - first - 1, user) != 0) continue;
    return AcquireNtlmClientCredentials(user, line.substr(0, first), line.substr(second + 1));
  }
  return Failf("no NTLM credentials of the current user %q", user);
}

namespace {

class NtlmContextImpl final : public NtlmContext {
 public:
  NtlmContextImpl(std::shared_ptr<NtlmCredentials> creds, bool accept, gss_name_t target)
      : creds_(std::move(creds)), accept_(accept), target_(target) {}
  ~NtlmContextImpl() override {
    (void)Release();
    OM_uint32 minor = 0;
    if (target_ != GSS_C_NO_NAME) gss_release_name(&minor, &target_);
    if (peer_ != GSS_C_NO_NAME) gss_release_name(&minor, &peer_);
  }

  Result<NtlmStep> Step(std::string_view input) override {
    if (released_) return Failf("NTLM context has been released");
    OM_uint32 minor = 0;
    gss_buffer_desc in{input.size(), const_cast<char*>(input.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    OM_uint32 time_rec = 0;
    OM_uint32 major = 0;
    std::string padded = accept_ ? WithVersionField(input) : std::string();
    if (!padded.empty()) in = {padded.size(), padded.data()};
    if (accept_) {
      gss_name_t peer = GSS_C_NO_NAME;
      major = gss_accept_sec_context(&minor, &ctx_, creds_->get(), &in, GSS_C_NO_CHANNEL_BINDINGS, &peer,
                                     nullptr, &out, nullptr, &time_rec, nullptr);
      if (peer != GSS_C_NO_NAME) {
        OM_uint32 ignored = 0;
        if (peer_ != GSS_C_NO_NAME) gss_release_name(&ignored, &peer_);
        peer_ = peer;
      }
    } else {
      major = gss_init_sec_context(&minor, creds_->get(), &ctx_, target_, &kNtlmOid, 0, GSS_C_INDEFINITE,
                                   GSS_C_NO_CHANNEL_BINDINGS, input.empty() ? GSS_C_NO_BUFFER : &in, nullptr,
                                   &out, nullptr, &time_rec);
    }
    NtlmStep step;
    step.output.assign(View(out));
    OM_uint32 ignored = 0;
    gss_release_buffer(&ignored, &out);
    if (GSS_ERROR(major))
      return Fail(GssError(accept_ ? "accept NTLM token" : "make NTLM token", major, minor));
    step.finished = (major & GSS_S_CONTINUE_NEEDED) == 0;
    if (step.finished) {
      finished_ = true;
      expiry_ = time_rec == GSS_C_INDEFINITE
                    ? Time::max()
                    : std::chrono::system_clock::now() + std::chrono::seconds(time_rec);
    }
    return step;
  }

  Result<std::string> UserName() override {
    if (!finished_ || peer_ == GSS_C_NO_NAME) return Failf("no authenticated user");
    OM_uint32 minor = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    OM_uint32 major = gss_display_name(&minor, peer_, &text, nullptr);
    if (GSS_ERROR(major)) return Fail(GssError("display user name", major, minor));
    std::string out(View(text));
    gss_release_buffer(&minor, &text);
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
  }

  Result<std::string> UserSid() override {
    auto account = LocalAccount();
    if (!account) return Fail(account.error());
    return account->sid;
  }

  Result<std::vector<std::string>> UserGroupSids() override {
    auto account = LocalAccount();
    if (!account) return Fail(account.error());
    auto names = LocalGroupsOfUser(account->name, true);
    if (!names) return Fail(names.error());
    std::vector<std::string> out;
    for (const std::string& name : *names) {
      auto g = LookupAccountName(name);
      if (!g) return Fail(g.error());
      out.push_back(g->sid);
    }
    return out;
  }

  Time Expiry() override { return expiry_; }

  Result<void> Release() override {
    if (released_) return {};
    released_ = true;
    if (ctx_ == GSS_C_NO_CONTEXT) return {};
    OM_uint32 minor = 0;
    OM_uint32 major = gss_delete_sec_context(&minor, &ctx_, GSS_C_NO_BUFFER);
    if (GSS_ERROR(major)) return Fail(GssError("delete NTLM context", major, minor));
    return {};
  }

 private:
  // The local account of the authenticated user, named without its domain.
  Result<Account> LocalAccount() {
    auto name = UserName();
    if (!name) return Fail(name.error());
    std::string_view user = *name;
    if (auto slash = user.rfind('\\'); slash != std::string_view::npos) user.remove_prefix(slash + 1);
    auto account = LookupAccountName(user);
    if (!account) return Fail(account.error());
    if (account->type != AccountType::kUser) return Fail(ErrNoneMapped);
    return account;
  }

  std::shared_ptr<NtlmCredentials> creds_;
  bool accept_;
  gss_name_t target_;
  gss_name_t peer_ = GSS_C_NO_NAME;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  bool finished_ = false;
  bool released_ = false;
  Time expiry_{};
};

}  // namespace

Result<std::unique_ptr<NtlmContext>> NtlmContext::Accept(std::shared_ptr<NtlmCredentials> creds) {
  if (!creds) return Failf("no NTLM credentials");
  return std::unique_ptr<NtlmContext>(new NtlmContextImpl(std::move(creds), true, GSS_C_NO_NAME));
}

Result<std::unique_ptr<NtlmContext>> NtlmContext::Initiate(std::shared_ptr<NtlmCredentials> creds,
                                                           std::string_view target) {
  if (!creds) return Failf("no NTLM credentials");
  const std::string service = Sprintf("HTTP@%s", target);
  gss_buffer_desc buf{service.size(), const_cast<char*>(service.data())};
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &buf, GSS_C_NT_HOSTBASED_SERVICE, &name);
  if (GSS_ERROR(major)) return Fail(GssError("import NTLM target name", major, minor));
  return std::unique_ptr<NtlmContext>(new NtlmContextImpl(std::move(creds), false, name));
}

}  // namespace platform::os
