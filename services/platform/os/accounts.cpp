#include "platform/os/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/format.h"
#include "platform/text.h"

namespace platform::os {

const Error& ErrNoneMapped =
    *new Error(Error::New("No mapping between account names and security IDs was done"));

namespace {

constexpr std::string_view kUserSidPrefix = "S-1-22-1-";
constexpr std::string_view kGroupSidPrefix = "S-1-22-2-";

std::string Setting(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::optional<unsigned> ParseId(std::string_view text) {
  unsigned id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

// Entries of the user and group databases.
struct PasswdEntry {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};
struct GroupEntry {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;
};

// Every call into the user and group databases: the group walk's cursor is process-wide, and some database
// modules share it with the other group look-ups.
std::mutex& DatabaseMutex() {
  static std::mutex mu;
  return mu;
}

PasswdEntry ToUser(const passwd& pw) {
  return {pw.pw_name, pw.pw_uid, pw.pw_gid};
}

GroupEntry ToGroup(const group& gr) {
  GroupEntry out{gr.gr_name, gr.gr_gid, {}};
  for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) out.members.emplace_back(*m);
  return out;
}

// One reentrant look-up get(&entry, buffer, size, &result), growing the buffer while it is too small.
template <class Raw, class Get, class Convert>
auto Find(Get get, Convert convert) -> Result<std::optional<decltype(convert(std::declval<const Raw&>()))>> {
  using Out = decltype(convert(std::declval<const Raw&>()));
  std::vector<char> buf(1024);
  while (true) {
    Raw raw{};
    Raw* res = nullptr;
    int rc = 0;
    {
      std::lock_guard lock(DatabaseMutex());
      rc = get(&raw, buf.data(), buf.size(), &res);
    }
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc == 0 && res != nullptr) return std::optional<Out>(convert(raw));
    if (rc != 0 && rc != ENOENT && rc != ESRCH) return Failf("account lookup: %s", std::strerror(rc));
    return std::optional<Out>();
  }
}

Result<std::optional<PasswdEntry>> UserByName(const std::string& name) {
  return Find<passwd>([&](auto... a) { return getpwnam_r(name.c_str(), a...); }, ToUser);
}
Result<std::optional<PasswdEntry>> UserById(uid_t uid) {
  return Find<passwd>([&](auto... a) { return getpwuid_r(uid, a...); }, ToUser);
}
Result<std::optional<GroupEntry>> GroupByName(const std::string& name) {
  return Find<group>([&](auto... a) { return getgrnam_r(name.c_str(), a...); }, ToGroup);
}
Result<std::optional<GroupEntry>> GroupById(gid_t gid) {
  return Find<group>([&](auto... a) { return getgrgid_r(gid, a...); }, ToGroup);
}

std::string GroupSid(const GroupEntry& g) {
  if (g.name == AdminGroupName()) return std::string(kAdministratorsSid);
  return Sprintf("%s%d", kGroupSidPrefix, g.gid);
}

Result<std::string> GroupSidOfGid(gid_t gid) {
  auto g = GroupById(gid);
  if (!g) return Fail(g.error());
  if (!*g) return Sprintf("%s%d", kGroupSidPrefix, gid);
  return GroupSid(**g);
}

Result<Account> UserAccount(const PasswdEntry& pw) {
  auto primary = GroupSidOfGid(pw.gid);
  if (!primary) return Fail(primary.error());
  std::string sid = pw.uid == 0 ? std::string(kLocalSystemSid) : Sprintf("%s%d", kUserSidPrefix, pw.uid);
  return Account{pw.name, HostName(), std::move(sid), AccountType::kUser, std::move(*primary)};
}

Account GroupAccount(const GroupEntry& g) {
  const bool admin = g.name == AdminGroupName();
  return Account{g.name,
                 admin ? std::string("BUILTIN") : HostName(),
                 GroupSid(g),
                 admin ? AccountType::kAlias : AccountType::kGroup,
                 {}};
}

// The account part of "domain\name"; none when the domain is not this machine's.
std::optional<std::string> LocalPart(std::string_view name) {
  auto slash = name.find('\\');
  if (slash == std::string_view::npos) return std::string(name);
  std::string_view domain = name.substr(0, slash);
  if (domain != "." && text::ToLower(domain) != text::ToLower(HostName()) && domain != "BUILTIN")
    return std::nullopt;
  return std::string(name.substr(slash + 1));
}

bool HasNul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

struct Conversation {
  std::string password;
};

int Converse(int n, const pam_message** msgs, pam_response** out, void* data) {
  auto* conv = static_cast<Conversation*>(data);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(n), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < n; ++i) {
    if (msgs[i]->msg_style == PAM_PROMPT_ECHO_OFF || msgs[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      replies[i].resp = strdup(conv->password.c_str());
    }
  }
  *out = replies;
  return PAM_SUCCESS;
}

}  // namespace

std::string AdminGroupName() {
  return Setting("DIRLINK_ADMIN_GROUP", "sudo");
}

Result<Account> LookupAccountName(std::string_view name) {
  auto local = LocalPart(name);
  if (!local || local->empty() || HasNul(*local)) return Fail(ErrNoneMapped);
  auto user = UserByName(*local);
  if (!user) return Fail(user.error());
  if (*user) return UserAccount(**user);
  auto g = GroupByName(*local);
  if (!g) return Fail(g.error());
  if (*g) return GroupAccount(**g);
  return Fail(ErrNoneMapped);
}

Result<Account> LookupAccountSid(std::string_view sid) {
  if (sid == kLocalSystemSid) {
    auto root = UserById(0);
    if (!root) return Fail(root.error());
    if (*root) return UserAccount(**root);
    return Fail(ErrNoneMapped);
  }
  if (sid == kAdministratorsSid) {
    auto g = GroupByName(AdminGroupName());
    if (!g) return Fail(g.error());
    if (*g) return GroupAccount(**g);
    return Fail(ErrNoneMapped);
  }
  if (sid.starts_with(kUserSidPrefix)) {
    auto id = ParseId(sid.substr(kUserSidPrefix.size()));
    if (!id || *id == 0) return Fail(ErrNoneMapped);
    auto user = UserById(*id);
    if (!user) return Fail(user.error());
    if (*user) return UserAccount(**user);
    return Fail(ErrNoneMapped);
  }
  if (sid.starts_with(kGroupSidPrefix)) {
    auto id = ParseId(sid.substr(kGroupSidPrefix.size()));
    if (!id) return Fail(ErrNoneMapped);
    auto g = GroupById(*id);
    if (!g) return Fail(g.error());
    // The admin group answers to its own SID only.
    if (*g && (*g)->name != AdminGroupName()) return GroupAccount(**g);
    return Fail(ErrNoneMapped);
  }
  return Fail(ErrNoneMapped);
}

Result<std::vector<std::string>> LocalGroupsOfUser(std::string_view user, bool indirect) {
  auto local = LocalPart(user);
  if (!local || HasNul(*local)) return Fail(ErrNoneMapped);
  auto pw = UserByName(*local);
  if (!pw) return Fail(pw.error());
  if (!*pw) return Fail(ErrNoneMapped);
  std::vector<std::string> names;
  if (indirect) {
    int n = 64;
    std::vector<gid_t> gids;
    while (true) {
      gids.resize(static_cast<std::size_t>(n));
      int got = n;
      int rc = 0;
      {
        std::lock_guard lock(DatabaseMutex());
        rc = getgrouplist((*pw)->name.c_str(), (*pw)->gid, gids.data(), &got);
      }
      if (rc >= 0) {
        gids.resize(static_cast<std::size_t>(got));
        break;
      }
      if (got <= n) return Failf("list groups of %s: the group database failed", *local);
      n = got;
    }
    for (gid_t gid : gids) {
      auto g = GroupById(gid);
      if (!g) return Fail(g.error());
      if (!*g || std::find(names.begin(), names.end(), (**g).name) != names.end()) continue;
      // A user's private group bears the user's name, which names the user account.
      auto namesake = UserByName((**g).name);
      if (!namesake) return Fail(namesake.error());
      if (!*namesake) names.push_back((**g).name);
    }
    return names;
  }
  std::lock_guard lock(DatabaseMutex());
  setgrent();
  while (group* gr = getgrent()) {
    for (char** m = gr->gr_mem; m != nullptr && *m != nullptr; ++m) {
      if (*local == *m) {
        names.emplace_back(gr->gr_name);
        break;
      }
    }
  }
  endgrent();
  return names;
}

Result<bool> IsDomainJoined() {
  return false;
}

Result<void> LogonUser(std::string_view user, std::string_view domain, std::string_view password) {
  if (HasNul(user) || HasNul(domain) || HasNul(password)) return Failf("invalid argument");
  if (!domain.empty() && domain != "." && text::ToLower(domain) != text::ToLower(HostName()))
    return Failf("The specified domain either does not exist or could not be contacted.");
  Conversation conv{std::string(password)};
  pam_conv pc{Converse, &conv};
  pam_handle_t* h = nullptr;
  const std::string service = Setting("DIRLINK_PAM_SERVICE", "login");
  const std::string name(user);
  int rc = pam_start(service.c_str(), name.c_str(), &pc, &h);
  if (rc != PAM_SUCCESS) return Failf("logon: pam_start: %s", pam_strerror(h, rc));
  rc = pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  std::string text = rc == PAM_SUCCESS ? std::string() : std::string(pam_strerror(h, rc));
  pam_end(h, rc);
  if (!text.empty()) return Failf("logon failure: %s", text);
  return {};
}

Error ImpersonateUser(std::string_view) {
  return Error::New("not supported");
}

}  // namespace platform::os
