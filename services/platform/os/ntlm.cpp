#include "platform/os/ntlm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/fold.h"
#include "platform/format.h"
#include "platform/os/accounts.h"
#include "platform/text.h"

namespace platform::os {

namespace {

std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t Le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1])
                                                                            << 8);
}

void PutLe16(std::string& b, std::uint16_t v) {
  b.push_back(static_cast<char>(v & 0xff));
  b.push_back(static_cast<char>(v >> 8));
}

void PutLe32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

const Error& ErrNtlmLogonDenied = *new Error(Error::New("the logon attempt failed"));

std::uint32_t NtlmMessageType(std::string_view token) {
  static constexpr std::string_view kSignature("NTLMSSP\0", 8);
  if (!token.starts_with(kSignature) || token.size() < 12) return 0;
  return Le32(token, 8);
}

namespace {
Result<std::string> Md4(std::string_view data);
std::string Utf16le(std::string_view utf8);
}  // namespace

// Inbound credentials hold nothing; outbound ones the user, the domain and the password's NT hash (never the
// password itself), wiped with the object.
class NtlmCredentials {
 public:
  NtlmCredentials() = default;
  NtlmCredentials(std::string user, std::string domain, std::string nt_hash)
      : user_(std::move(user)), domain_(std::move(domain)), nt_hash_(std::move(nt_hash)) {}
  ~NtlmCredentials() { OPENSSL_cleanse(nt_hash_.data(), nt_hash_.size()); }
  NtlmCredentials(const NtlmCredentials&) = delete;
  NtlmCredentials& operator=(const NtlmCredentials&) = delete;

  bool outbound() const { return !user_.empty(); }
  const std::string& user() const { return user_; }
  const std::string& domain() const { return domain_; }
  const std::string& nt_hash() const { return nt_hash_; }

 private:
  std::string user_, domain_, nt_hash_;
};

// The acceptor below checks the answers itself, against the NTLM user file.
Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmServerCredentials() {
  return std::make_shared<NtlmCredentials>();
}

// user may be "DOMAIN\user" when domain is empty.
Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmClientCredentials(std::string_view user,
                                                                      std::string_view domain,
                                                                      std::string_view password) {
  if (auto slash = user.find('\\'); domain.empty() && slash != std::string_view::npos) {
    domain = user.substr(0, slash);
    user.remove_prefix(slash + 1);
  }
  if (user.empty()) return Failf("acquire NTLM client credentials: no user name");
  std::string secret = Utf16le(password);
  auto hash = Md4(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  if (!hash) return Fail(hash.error());
  return std::make_shared<NtlmCredentials>(std::string(user), std::string(domain), std::move(*hash));
}

namespace {

struct UserLine {
  std::string domain, user, password;
};

// The first line of the NTLM user file whose user is user (compared without regard to ASCII case).
std::optional<UserLine> FindNtlmUser(std::string_view user) {
  const char* file = std::getenv("NTLM_USER_FILE");
  if (file == nullptr || *file == '\0') return std::nullopt;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    if (!text::EqualFold(std::string_view(line).substr(first + 1, second - first - 1), user)) continue;
    return UserLine{line.substr(0, first), line.substr(first + 1, second - first - 1),
                    line.substr(second + 1)};
  }
  return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<NtlmCredentials>> AcquireNtlmCurrentUserCredentials() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return Failf("cannot name the current user");
  }
  const std::string user = found->pw_name;
  auto line = FindNtlmUser(user);
  if (!line || line->user != user) return Failf("no NTLM credentials of the current user %q", user);
  return AcquireNtlmClientCredentials(user, line->domain, line->password);
}

namespace {

// The local account of an authenticated user named "DOMAIN\user", named without its domain.
Result<Account> LocalAccountOf(std::string_view name) {
  std::string_view user = name;
  if (auto slash = user.rfind('\\'); slash != std::string_view::npos) user.remove_prefix(slash + 1);
  auto account = LookupAccountName(user);
  if (!account) return Fail(account.error());
  if (account->type != AccountType::kUser) return Fail(ErrNoneMapped);
  return account;
}

Result<std::vector<std::string>> GroupSidsOf(const Account& account) {
  auto names = LocalGroupsOfUser(account.name, true);
  if (!names) return Fail(names.error());
  std::vector<std::string> out;
  for (const std::string& name : *names) {
    auto g = LookupAccountName(name);
    if (!g) return Fail(g.error());
    out.push_back(g->sid);
  }
  return out;
}

// ---- the acceptor: NTLMv2 answers checked against the NTLM user file

constexpr std::uint32_t kNegotiateUnicode = 0x00000001;
constexpr std::uint32_t kNegotiateOem = 0x00000002;
constexpr std::uint32_t kRequestTarget = 0x00000004;
constexpr std::uint32_t kNegotiateNtlm = 0x00000200;
constexpr std::uint32_t kNegotiateAlwaysSign = 0x00008000;
constexpr std::uint32_t kTargetTypeDomain = 0x00010000;
constexpr std::uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
constexpr std::uint32_t kNegotiateTargetInfo = 0x00800000;
constexpr std::uint32_t kNegotiateVersion = 0x02000000;
constexpr std::uint32_t kNegotiate128 = 0x20000000;
constexpr std::uint32_t kNegotiate56 = 0x80000000;

constexpr std::string_view kSignature("NTLMSSP\0", 8);
// The version field of the messages sent: 6.1 build 7601, NTLM revision 15.
constexpr std::string_view kVersion("\x06\x01\xb1\x1d\x00\x00\x00\x0f", 8);
// The blob of an NTLMv2 answer begins after its 16-byte proof; NTLMv1 answers are 24 bytes in all.
constexpr std::size_t kProofSize = 16;
constexpr std::size_t kMinV2Answer = kProofSize + 28;

// The bytes a message's field (length, room, offset) at `at` points to; nullopt when they lie outside it.
std::optional<std::string_view> FieldOf(std::string_view msg, std::size_t at) {
  if (msg.size() < at + 8) return std::nullopt;
  const std::size_t length = Le16(msg, at);
  const std::size_t offset = Le32(msg, at + 4);
  if (length == 0) return std::string_view();
  if (offset > msg.size() || length > msg.size() - offset) return std::nullopt;
  return msg.substr(offset, length);
}

std::string Utf16le(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0, n = 0; i < utf8.size(); i += n) {
    char32_t r = text::DecodeRune(utf8, i, n);
    if (r >= 0x10000) {
      r -= 0x10000;
      PutLe16(out, static_cast<std::uint16_t>(0xd800 + (r >> 10)));
      PutLe16(out, static_cast<std::uint16_t>(0xdc00 + (r & 0x3ff)));
    } else {
      PutLe16(out, static_cast<std::uint16_t>(r));
    }
  }
  return out;
}

std::string FromUtf16le(std::string_view b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t r = Le16(b, i);
    if (r >= 0xd800 && r < 0xdc00 && i + 3 < b.size()) {
      const char32_t low = Le16(b, i + 2);
      if (low >= 0xdc00 && low < 0xe000) {
        r = 0x10000 + ((r - 0xd800) << 10) + (low - 0xdc00);
        i += 2;
      }
    }
    if (r >= 0xd800 && r < 0xe000) r = text::kRuneError;
    text::AppendRune(out, r);
  }
  return out;
}

// MD4 lives in OpenSSL's legacy provider: loaded once into a library context of its own, so that the
// process's default context keeps its algorithms, and fetched once.
Result<std::string> Md4(std::string_view data) {
  static const EVP_MD* md4 = [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (ctx == nullptr || OSSL_PROVIDER_load(ctx, "legacy") == nullptr) return static_cast<EVP_MD*>(nullptr);
    return EVP_MD_fetch(ctx, "MD4", nullptr);
  }();
  if (md4 == nullptr) return Failf("NTLM: no MD4 digest");
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, md4, nullptr) != 1) return Failf("NTLM: MD4 failed");
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string HmacMd5(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string NetbiosName(const char* variable, std::string fallback) {
  const char* value = std::getenv(variable);
  std::string name = value != nullptr && *value != '\0' ? value : std::move(fallback);
  return text::ToUpper(name.substr(0, 15));
}

std::string ComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "LOCALHOST";
  std::string_view host(buf);
  return NetbiosName("NETBIOS_COMPUTER_NAME", std::string(host.substr(0, host.find('.'))));
}

void PutAvPair(std::string& out, std::uint16_t id, std::string_view value) {
  PutLe16(out, id);
  PutLe16(out, static_cast<std::uint16_t>(value.size()));
  out.append(value);
}

// Accepts one handshake: the negotiate message in, a challenge out; the authenticate message's NTLMv2
// answer checked against the user's password in the NTLM user file. Everything it keeps is its own.
class NtlmAcceptor final : public NtlmContext {
 public:
  Result<NtlmStep> Step(std::string_view input) override {
    if (released_ || finished_) return Failf("NTLM context has been released");
    if (challenge_.empty()) return Negotiate(input);
    auto done = Authenticate(input);
    challenge_.clear();
    released_ = !done;  // a failed answer ends the handshake
    if (!done) return Fail(ErrNtlmLogonDenied);
    finished_ = true;
    return NtlmStep{.finished = true, .output = {}};
  }

  Result<std::string> UserName() override {
    if (!finished_) return Failf("no authenticated user");
    return user_;
  }
  Result<std::string> UserSid() override {
    auto account = LocalAccountOf(PLATFORM_TRY(UserName()));
    if (!account) return Fail(account.error());
    return account->sid;
  }
  Result<std::vector<std::string>> UserGroupSids() override {
    auto account = LocalAccountOf(PLATFORM_TRY(UserName()));
    if (!account) return Fail(account.error());
    return GroupSidsOf(*account);
  }
  Time Expiry() override { return Time::max(); }
  Result<void> Release() override {
    released_ = true;
    return {};
  }

 private:
  Result<NtlmStep> Negotiate(std::string_view msg) {
    if (NtlmMessageType(msg) != 1 || msg.size() < 16)
      return Failf("accept NTLM token: not a negotiate message");
    const std::uint32_t offered = Le32(msg, 12);
    unicode_ = (offered & kNegotiateUnicode) != 0;
    if (!unicode_ && (offered & kNegotiateOem) == 0) return Failf("accept NTLM token: no character set");
    server_challenge_.resize(8);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(server_challenge_.data()), 8) != 1)
      return Failf("accept NTLM token: no random challenge");

    const std::string domain = NetbiosName("NETBIOS_DOMAIN_NAME", "WORKGROUP");
    const std::string computer = ComputerName();
    const std::string target = unicode_ ? Utf16le(domain) : domain;
    std::string info;
    PutAvPair(info, 2, Utf16le(domain));
    PutAvPair(info, 1, Utf16le(computer));
    PutAvPair(info, 4, Utf16le(domain));
    PutAvPair(info, 3, Utf16le(computer));
    PutAvPair(info, 0, "");
    const std::uint32_t flags = (unicode_ ? kNegotiateUnicode : kNegotiateOem) | kRequestTarget |
                                kNegotiateNtlm | kNegotiateAlwaysSign | kTargetTypeDomain |
                                kNegotiateExtendedSessionSecurity | kNegotiateTargetInfo | kNegotiateVersion |
                                (offered & (kNegotiate128 | kNegotiate56));
    constexpr std::uint32_t kPayload = 56;
    std::string out(kSignature);
    PutLe32(out, 2);
    PutLe16(out, static_cast<std::uint16_t>(target.size()));
    PutLe16(out, static_cast<std::uint16_t>(target.size()));
    PutLe32(out, kPayload);
    PutLe32(out, flags);
    out.append(server_challenge_);
    out.append(8, '\0');
    PutLe16(out, static_cast<std::uint16_t>(info.size()));
    PutLe16(out, static_cast<std::uint16_t>(info.size()));
    PutLe32(out, kPayload + static_cast<std::uint32_t>(target.size()));
    out.append(kVersion);
    out.append(target);
    out.append(info);
    challenge_ = out;
    return NtlmStep{.finished = false, .output = std::move(out)};
  }

  // Whether msg answers the challenge with the password of a user of the NTLM user file.
  bool Authenticate(std::string_view msg) {
    if (NtlmMessageType(msg) != 3 || msg.size() < 64) return false;
    const auto answer = FieldOf(msg, 20);
    const auto domain = FieldOf(msg, 28);
    const auto user = FieldOf(msg, 36);
    if (!answer || !domain || !user || answer->size() < kMinV2Answer || user->empty()) return false;
    const std::string user_name = unicode_ ? FromUtf16le(*user) : std::string(*user);
    const std::string domain_name = unicode_ ? FromUtf16le(*domain) : std::string(*domain);
    // An unknown user costs what a known one does, so that the time taken names no account either.
    const auto line = FindNtlmUser(user_name);
    auto hash = Md4(Utf16le(line ? line->password : std::string()));
    if (!hash) return false;
    const std::string key = HmacMd5(*hash, Utf16le(text::ToUpper(user_name) + domain_name));
    std::fill(hash->begin(), hash->end(), '\0');
    const std::string proof = HmacMd5(key, server_challenge_ + std::string(answer->substr(kProofSize)));
    if (CRYPTO_memcmp(proof.data(), answer->data(), kProofSize) != 0 || !line) return false;
    // The account as the user file spells it: names match without regard to case.
    user_ = (domain_name.empty() ? line->domain : domain_name) + "\\" + line->user;
    return true;
  }

  bool unicode_ = true;
  std::string server_challenge_;
  std::string challenge_;  // sent, the answer pending
  std::string user_;
  bool finished_ = false;
  bool released_ = false;
};

constexpr std::uint16_t kAvTimestamp = 7;

// The value of the AV pair id in a challenge's target information; nullopt when it has none.
std::optional<std::string_view> AvPairOf(std::string_view info, std::uint16_t id) {
  for (std::size_t at = 0; at + 4 <= info.size();) {
    const std::uint16_t type = Le16(info, at);
    const std::size_t length = Le16(info, at + 2);
    if (type == 0 || at + 4 + length > info.size()) break;
    if (type == id) return info.substr(at + 4, length);
    at += 4 + length;
  }
  return std::nullopt;
}

// Now as a Windows file time: 100 ns since 1601, little-endian.
std::string FileTimeNow() {
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::uint64_t ticks = kUnixEpoch + static_cast<std::uint64_t>(since.count() / 100);
  std::string out;
  PutLe32(out, static_cast<std::uint32_t>(ticks));
  PutLe32(out, static_cast<std::uint32_t>(ticks >> 32));
  return out;
}

void PutField(std::string& header, std::uint32_t& offset, std::string_view value) {
  PutLe16(header, static_cast<std::uint16_t>(value.size()));
  PutLe16(header, static_cast<std::uint16_t>(value.size()));
  PutLe32(header, offset);
  offset += static_cast<std::uint32_t>(value.size());
}

// Signs in with outbound credentials: a negotiate message first, then the NTLMv2 answer to the server's
// challenge. No session key is exchanged: the HTTP sign-ins it serves neither sign nor seal.
class NtlmInitiator final : public NtlmContext {
 public:
  explicit NtlmInitiator(std::shared_ptr<NtlmCredentials> creds) : creds_(std::move(creds)) {}

  Result<NtlmStep> Step(std::string_view input) override {
    if (released_ || finished_) return Failf("NTLM context has been released");
    if (!negotiated_) {
      if (!input.empty()) return Failf("make NTLM token: a token before the negotiate message");
      negotiated_ = true;
      return NtlmStep{.finished = false, .output = Negotiate()};
    }
    auto answer = Answer(input);
    released_ = !answer;  // a refused challenge ends the handshake
    if (!answer) return Fail(answer.error());
    finished_ = true;
    return NtlmStep{.finished = true, .output = std::move(*answer)};
  }

  Result<std::string> UserName() override { return Failf("no authenticated user"); }
  Result<std::string> UserSid() override { return Failf("no authenticated user"); }
  Result<std::vector<std::string>> UserGroupSids() override { return Failf("no authenticated user"); }
  Time Expiry() override { return Time::max(); }
  Result<void> Release() override {
    released_ = true;
    return {};
  }

 private:
  static constexpr std::uint32_t kOffered = kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm |
                                            kNegotiateAlwaysSign | kNegotiateExtendedSessionSecurity |
                                            kNegotiateVersion | kNegotiate128 | kNegotiate56;

  static std::string Negotiate() {
    std::string out(kSignature);
    PutLe32(out, 1);
    PutLe32(out, kOffered);
    out.append(16, '\0');  // no domain or workstation supplied
    out.append(kVersion);   // some acceptors read the version field whether it is flagged or not
    return out;
  }

  Result<std::string> Answer(std::string_view msg) const {
    if (NtlmMessageType(msg) != 2 || msg.size() < 32) return Failf("make NTLM token: not a challenge message");
    const std::uint32_t flags = Le32(msg, 20);
    const std::string_view server_challenge = msg.substr(24, 8);
    std::string_view info;
    if ((flags & kNegotiateTargetInfo) != 0 && msg.size() >= 48) {
      const auto field = FieldOf(msg, 40);
      if (!field) return Failf("make NTLM token: a challenge's target information lies outside it");
      info = *field;
    }
    const bool unicode = (flags & kNegotiateUnicode) != 0;
    auto encode = [unicode](std::string_view s) { return unicode ? Utf16le(s) : std::string(s); };

    std::string client_challenge(8, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(client_challenge.data()), 8) != 1)
      return Failf("make NTLM token: no random challenge");
    const auto stamp = AvPairOf(info, kAvTimestamp);
    std::string blob("\x01\x01\0\0\0\0\0\0", 8);
    blob += stamp && stamp->size() == 8 ? std::string(*stamp) : FileTimeNow();
    blob += client_challenge;
    blob.append(4, '\0');
    blob += info;
    blob.append(4, '\0');

    std::string key =
        HmacMd5(creds_->nt_hash(), Utf16le(text::ToUpper(creds_->user()) + creds_->domain()));
    const std::string nt = HmacMd5(key, std::string(server_challenge) + blob) + blob;
    // With a server time stamp the LMv2 answer is left empty (zeros), as servers that send one expect.
    const std::string lm = stamp ? std::string(24, '\0')
                                 : HmacMd5(key, std::string(server_challenge) + client_challenge) +
                                       client_challenge;
    OPENSSL_cleanse(key.data(), key.size());

    const std::string domain = encode(creds_->domain());
    const std::string user = encode(creds_->user());
    const std::string workstation = encode(ComputerName());
    const std::uint32_t answered = (unicode ? kNegotiateUnicode : kNegotiateOem) | kRequestTarget |
                                   kNegotiateNtlm | kNegotiateAlwaysSign | kNegotiateVersion |
                                   (flags & (kNegotiateExtendedSessionSecurity | kNegotiateTargetInfo |
                                             kNegotiate128 | kNegotiate56));
    constexpr std::uint32_t kPayload = 72;
    std::string out(kSignature);
    PutLe32(out, 3);
    std::uint32_t offset = kPayload;
    PutField(out, offset, lm);
    PutField(out, offset, nt);
    PutField(out, offset, domain);
    PutField(out, offset, user);
    PutField(out, offset, workstation);
    PutField(out, offset, {});  // no session key
    PutLe32(out, answered);
    out.append(kVersion);
    out += lm;
    out += nt;
    out += domain;
    out += user;
    out += workstation;
    return out;
  }

  std::shared_ptr<NtlmCredentials> creds_;
  bool negotiated_ = false;
  bool finished_ = false;
  bool released_ = false;
};

}  // namespace

Result<std::unique_ptr<NtlmContext>> NtlmContext::Accept(std::shared_ptr<NtlmCredentials> creds) {
  if (!creds) return Failf("no NTLM credentials");
  return std::unique_ptr<NtlmContext>(new NtlmAcceptor());
}

Result<std::unique_ptr<NtlmContext>> NtlmContext::Initiate(std::shared_ptr<NtlmCredentials> creds,
                                                           std::string_view /*target*/) {
  if (!creds || !creds->outbound()) return Failf("no NTLM credentials");
  return std::unique_ptr<NtlmContext>(new NtlmInitiator(std::move(creds)));
}

}  // namespace platform::os
