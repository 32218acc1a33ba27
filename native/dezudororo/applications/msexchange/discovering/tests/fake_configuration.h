// Test helpers: an in-memory configuration naming context behind AppBackup::LdapFactory/LdapEntry (no
// directory with Exchange classes can run here) and a failover cluster behind AppBackup::WindowsCluster with
// the discovery's cluster openers replaced for the scope.
//
// Searches evaluate the filter text itself: "&", "|" and "attr=value" items, values unescaped from "\XX",
// an unescaped "*" a wildcard, matching case-insensitive; objectCategory matches the object's class name. A
// filter that does not parse fails the search as the directory would. Objects are searched in the order they
// were added.
//
//   msexchange_test::FakeConfiguration directory;
//   auto& server = directory.AddServer(L"CN=MBX1,...", L"MBX1", L"mbx1.corp.local");
//   server.dwords[L"msExchCurrentServerRoles"] = 0x2;
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/ldap/factory.h"
#include "dezudororo/applications/include/common/platform/windows/cluster.h"
#include "dezudororo/applications/include/common/utils.h"
#include "dezudororo/applications/msexchange/discovering/discovery_model.h"
#include "testing/override.h"

namespace msexchange_test {

// GetContextDn hands this out for the configuration context and CategoryDn ends schema names with
// it. A search based here finds an object only if its DN ends with this text.
inline constexpr wchar_t kConfigurationDn[] = L"CN=Configuration,DC=corp,DC=local";

// Attribute names are map keys, so FakeEntry's getters need the exact spelling used here, while a
// filter finds the same attribute in any case.
struct FakeObject {
  std::wstring category;  // the class's lDAPDisplayName: msExchExchangeServer, msExchPrivateMDB, ...
  std::map<std::wstring, std::vector<std::wstring>> strings;
  // Filters never look at these. An item such as "(msExchCurrentServerRoles=2)" matches only if
  // the value is also put in strings.
  std::map<std::wstring, std::uint32_t> dwords;
  std::optional<GUID> guid;
  // Returned by GetChildren as it stands. Adding an object below this one does not extend the
  // list, so a test fills it by hand.
  std::vector<std::wstring> children;
};

// Only the first field varies, so two objects given the same number share a GUID. Tests that tell
// objects apart by GUID need distinct numbers.
inline GUID MakeGuid(std::uint32_t first) {
  GUID guid{first, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
  return guid;
}

class FakeConfiguration {
 public:
  // The reference points into a std::map, so it stays valid while other objects are added, until
  // this DN is removed. Adding a known DN again keeps its search position and its attributes and
  // changes only the category.
  FakeObject& Add(const std::wstring& dn, const std::wstring& category) {
    // Must run before the operator[] below, which inserts the key. Afterwards the DN would always
    // look known and never enter the search order.
    if (!objects_.count(dn)) order_.push_back(dn);
    FakeObject& object = objects_[dn];
    object.category = category;
    return object;
  }
  // An Exchange server with its "cn", "networkAddress" (TCP and NetBIOS forms), GUID and a 2016 serial.
  FakeObject& AddServer(const std::wstring& dn, const std::wstring& name, const std::wstring& dns_name,
                        std::uint32_t guid) {
    FakeObject& server = Add(dn, L"msExchExchangeServer");
    server.strings[L"cn"] = {name};
    // The order matters to single-value reads: GetStringParameter returns the first value, here
    // the NetBIOS form, while the list getter returns both.
    server.strings[L"networkAddress"] = {L"netbios:" + name, L"ncacn_ip_tcp:" + dns_name};
    server.strings[L"serialNumber"] = {L"Version 15.1 (Build 2507.6)"};
    server.guid = MakeGuid(guid);
    return server;
  }
  FakeObject& AddDag(const std::wstring& dn, const std::wstring& name, std::uint32_t guid) {
    FakeObject& dag = Add(dn, L"msExchMDBAvailabilityGroup");
    dag.strings[L"cn"] = {name};
    dag.guid = MakeGuid(guid);
    return dag;
  }
  // The DN is compared exactly, unlike the base of a search, so a DN in different case counts as
  // missing.
  FakeObject* Find(const std::wstring& dn) {
    const auto found = objects_.find(dn);
    return found == objects_.end() ? nullptr : &found->second;
  }
  // Both containers must lose the DN, because Search calls objects_.at for everything in order_
  // and would throw on a leftover. Entries made earlier stay usable as objects but report the DN
  // as missing from then on.
  void Remove(const std::wstring& dn) {
    objects_.erase(dn);
    std::erase(order_, dn);
  }

  // The factory and its entries keep a reference to this object, so it must outlive them. Each
  // call makes a new factory over the same objects and counters.
  std::shared_ptr<AppBackup::LdapFactory> Factory();

  // "base|filter|limit" of each search, in order.
  std::vector<std::wstring> searches;
  // Counts GetEntry calls, including those for DNs that have no object.
  int entries_made = 0;
  // A read of a missing object counts too. IsExist and the getters for types not modelled here
  // leave the count alone.
  std::map<std::wstring, int> reads;  // DN to the attribute reads of its entries

 private:
  friend class FakeEntry;
  friend class FakeFactory;
  std::vector<std::wstring> Search(const std::wstring& base, const std::wstring& filter, std::uint32_t limit);

  std::map<std::wstring, FakeObject> objects_;
  // Holds the same DNs as objects_. It is kept apart because the map iterates in sorted order,
  // which would change which objects a limited search returns.
  std::vector<std::wstring> order_;
};

namespace detail {

inline bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  return AppBackup::EqualsIgnoreCase(a, b);
}

// A value pattern: the text with "*" standing for any run; escapes already taken out of the literal parts.
struct Pattern {
  // Holds one more part than there are wildcards: "a*b" gives "a" and "b", "*" gives two empty
  // parts. The parser adds the first part up front, so front() is valid.
  std::vector<std::wstring> parts;  // split at the wildcards
  bool wildcard = false;
  // The first part must open the text, the last must close it, and those between must appear in
  // order. For "MB*1" and "MBX1", "MB" sets at to 2, then 4 >= 2 + 1 holds and the tail "1"
  // matches.
  bool Matches(const std::wstring& text) const {
    const std::wstring upper = AppBackup::ToUpper(text);
    if (!wildcard) return upper == AppBackup::ToUpper(parts.front());
    std::size_t at = 0;
    for (std::size_t index = 0; index < parts.size(); ++index) {
      const std::wstring part = AppBackup::ToUpper(parts[index]);
      if (index == 0) {
        if (upper.compare(0, part.size(), part) != 0) return false;
        at = part.size();
      } else if (index + 1 == parts.size()) {
        // The size test comes first, so the subtraction cannot wrap and the tail cannot reuse
        // characters already matched. "AB*BA" against "ABA" needs 2 + 2 characters, has 3, and
        // fails.
        return upper.size() >= at + part.size() && upper.compare(upper.size() - part.size(), part.size(), part) == 0;
      } else {
        // Taking the leftmost occurrence is enough, since it leaves the most text for the parts
        // that follow.
        const std::size_t found = upper.find(part, at);
        if (found == std::wstring::npos) return false;
        at = found + part.size();
      }
    }
    return true;
  }
};

// Parses and evaluates in one pass against one object, with at_ as the only state. There is no
// syntax tree, so the text is parsed again for each object.
class FilterParser {
 public:
  explicit FilterParser(const std::wstring& text) : text_(text) {}
  // False when the filter does not parse (the whole text must be one filter).
  bool Evaluate(const FakeObject& object, bool& result) {
    at_ = 0;
    if (!Item(object, result)) return false;
    // Text left over is an error: "(cn=a)(cn=b)" stops at position 6 of 12 and is refused.
    return at_ == text_.size();
  }

 private:
  // Reads one parenthesised filter starting at at_ and leaves at_ just past its ")". It calls
  // itself for the items of "&" and "|". The result means something only when it returns true.
  bool Item(const FakeObject& object, bool& result) {
    if (at_ >= text_.size() || text_[at_] != L'(') return false;
    ++at_;
    if (at_ < text_.size() && (text_[at_] == L'&' || text_[at_] == L'|')) {
      const bool all = text_[at_++] == L'&';
      // Starts from the neutral value: true for "&", false for "|".
      result = all;
      int count = 0;
      while (at_ < text_.size() && text_[at_] == L'(') {
        bool one = false;
        // Every item is parsed even when the outcome is already settled, because at_ has to move
        // past it and a syntax error further on must still be found.
        if (!Item(object, one)) return false;
        result = all ? result && one : result || one;
        ++count;
      }
      // An empty list such as "(&)" is refused.
      if (count == 0 || at_ >= text_.size() || text_[at_] != L')') return false;
      ++at_;
      return true;
    }
    const std::size_t equals = text_.find(L'=', at_);
    if (equals == std::wstring::npos) return false;
    const std::wstring name = text_.substr(at_, equals - at_);
    // Negation ends here: in "(!(cn=a))" the text before "=" is "!(cn", which holds a parenthesis,
    // so the filter does not parse.
    if (name.empty() || name.find_first_of(L"()") != std::wstring::npos) return false;
    at_ = equals + 1;
    Pattern pattern;
    pattern.parts.emplace_back();
    while (at_ < text_.size() && text_[at_] != L')') {
      const wchar_t c = text_[at_];
      if (c == L'(') return false;
      if (c == L'*') {
        pattern.wildcard = true;
        pattern.parts.emplace_back();
        ++at_;
      } else if (c == L'\\') {
        // Both digits must be present and hexadecimal, which also keeps stoi from throwing.
        if (at_ + 2 >= text_.size() || !iswxdigit(text_[at_ + 1]) || !iswxdigit(text_[at_ + 2])) return false;
        // Goes straight into the literal part, so "\2a" yields a "*" that is compared as a
        // character and does not set wildcard.
        pattern.parts.back().push_back(static_cast<wchar_t>(std::stoi(text_.substr(at_ + 1, 2), nullptr, 16)));
        at_ += 3;
      } else {
        pattern.parts.back().push_back(c);
        ++at_;
      }
    }
    // The text ended before the closing parenthesis.
    if (at_ >= text_.size()) return false;
    ++at_;
    result = Match(object, name, pattern);
    return true;
  }

  // One matching value of a multi-valued attribute is enough. An attribute the object lacks gives
  // false, even for "(name=*)".
  static bool Match(const FakeObject& object, const std::wstring& name, const Pattern& pattern) {
    if (EqualsNoCase(name, L"objectCategory")) return pattern.Matches(object.category);
    // Scans all keys rather than using find, since the map's own lookup is case-sensitive.
    for (const auto& [attribute, values] : object.strings) {
      if (!EqualsNoCase(attribute, name)) continue;
      for (const std::wstring& value : values) {
        if (pattern.Matches(value)) return true;
      }
    }
    return false;
  }

  std::wstring text_;
  std::size_t at_ = 0;
};

// Reading the category yields a schema DN, whereas a filter compares the bare class name. A class
// not in the table keeps its own name as the CN.
inline std::wstring CategoryDn(const std::wstring& category) {
  static const std::map<std::wstring, std::wstring> names = {
      {L"msExchExchangeServer", L"ms-Exch-Exchange-Server"},
      {L"msExchMDBAvailabilityGroup", L"ms-Exch-MDB-Availability-Group"},
      {L"msExchPrivateMDB", L"ms-Exch-Private-MDB"},
      {L"msExchPublicMDB", L"ms-Exch-Public-MDB"},
      {L"msExchMDBCopy", L"ms-Exch-MDB-Copy"}};
  const auto found = names.find(category);
  return L"CN=" + (found != names.end() ? found->second : category) + L",CN=Schema," + kConfigurationDn;
}

}  // namespace detail

// Stores only the DN and looks the object up on every read, so changes a test makes after the
// entry was created are seen.
class FakeEntry final : public AppBackup::LdapEntry {
 public:
  FakeEntry(FakeConfiguration& directory, std::wstring dn) : directory_(directory), dn_(std::move(dn)) {}
  const std::wstring& GetDn() const override { return dn_; }
  bool IsExist() const override { return directory_.Find(dn_) != nullptr; }  // no attribute read
  std::wstring GetObjectCategory() const override { return detail::CategoryDn(Object().category); }
  void GetChildrenAsDns(std::vector<AppBackup::LdapDnType>&) const override {}
  void GetChildren(std::vector<std::wstring>& children) const override { children = Object().children; }
  // FakeObject has no booleans, so the attribute is reported absent. This neither counts as a read
  // nor throws for a missing object; the other getters that just return false behave alike.
  bool GetBooleanParameter(const std::wstring&, bool&) const override { return false; }
  bool GetDwordParameter(const std::wstring& name, std::uint32_t& value) const override {
    const auto& dwords = Object().dwords;
    const auto found = dwords.find(name);
    if (found == dwords.end()) return false;
    value = found->second;
    return true;
  }
  bool GetQwordParameter(const std::wstring&, std::uint64_t&) const override { return false; }
  bool GetStringParameter(const std::wstring& name, std::wstring& value) const override {
    const auto& strings = Object().strings;
    const auto found = strings.find(name);
    // An attribute with an empty value list is absent here, while GetStringListParameter returns
    // true for it with no values.
    if (found == strings.end() || found->second.empty()) return false;
    value = found->second.front();
    return true;
  }
  bool GetDnParameter(const std::wstring&, AppBackup::LdapDnType&) const override { return false; }
  bool GetStringListParameter(const std::wstring& name, std::vector<std::wstring>& values) const override {
    // Cleared first, so a caller's reused vector holds nothing stale when the attribute is absent.
    values.clear();
    const auto& strings = Object().strings;
    const auto found = strings.find(name);
    if (found == strings.end()) return false;
    values = found->second;
    return true;
  }
  bool GetDnListParameter(const std::wstring&, std::vector<AppBackup::LdapDnType>&) const override {
    return false;
  }
  bool GetGuidParameter(const std::wstring& name, GUID& value) const override {
    const FakeObject& object = Object();
    if (name != L"objectGUID" || !object.guid) return false;
    value = *object.guid;
    return true;
  }
  bool GetSecurityDescriptorParameter(const std::wstring&, std::wstring&) const override { return false; }

 private:
  // A missing object fails to bind.
  const FakeObject& Object() const {
    // Counted before the lookup, so failed binds show up in reads as well.
    ++directory_.reads[dn_];
    const FakeObject* object = directory_.Find(dn_);
    if (object == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, AppBackup::kLdapObjectMissingCode);
    return *object;
  }

  FakeConfiguration& directory_;
  std::wstring dn_;
};

class FakeFactory final : public AppBackup::LdapFactory {
 public:
  explicit FakeFactory(FakeConfiguration& directory) : directory_(directory) {}
  std::wstring GetContextDn(AppBackup::LdapContext context) override {
    // Any context other than the configuration one gets the domain DN.
    return context == AppBackup::LdapContext::Configuration ? kConfigurationDn : L"DC=corp,DC=local";
  }
  // Succeeds for any DN. A missing object shows only through IsExist or when an attribute is read.
  std::unique_ptr<AppBackup::LdapEntry> GetEntry(const std::wstring& dn) override {
    ++directory_.entries_made;
    return std::make_unique<FakeEntry>(directory_, dn);
  }
  std::unique_ptr<AppBackup::LdapEntryBuilder> CreateEntryImpl(const std::wstring&, const std::wstring&,
                                                               const std::wstring&, std::int32_t,
                                                               const AppBackup::LdapEntryBuilderMaker&) override {
    // Writing is not modelled, so callers get a null builder.
    return nullptr;
  }
  std::unique_ptr<AppBackup::LdapEntryBuilder> EditEntryImpl(const std::wstring&,
                                                             const AppBackup::LdapEntryBuilderMaker&) override {
    return nullptr;
  }
  void SearchEntries(const std::wstring& base, const std::wstring& filter, std::uint32_t limit,
                     std::vector<std::wstring>& dns) override {
    dns = directory_.Search(base, filter, limit);
  }

 private:
  FakeConfiguration& directory_;
};

// Defined down here because make_shared needs the complete FakeFactory.
inline std::shared_ptr<AppBackup::LdapFactory> FakeConfiguration::Factory() {
  return std::make_shared<FakeFactory>(*this);
}

inline std::vector<std::wstring> FakeConfiguration::Search(const std::wstring& base, const std::wstring& filter,
                                                           std::uint32_t limit) {
  // Recorded before evaluation, so a search that then fails is listed too.
  searches.push_back(base + L"|" + filter + L"|" + std::to_wstring(limit));
  std::vector<std::wstring> found;
  const std::wstring upper_base = AppBackup::ToUpper(base);
  for (const std::wstring& dn : order_) {
    const std::wstring upper = AppBackup::ToUpper(dn);
    // An object is in scope when its DN ends with the base, ignoring case; that includes the base
    // object itself and any depth below it. The size test goes first to keep the subtraction from
    // wrapping.
    if (upper.size() < upper_base.size() || upper.compare(upper.size() - upper_base.size(), upper_base.size(), upper_base) != 0)
      continue;
    bool matches = false;
    if (!detail::FilterParser(filter).Evaluate(objects_.at(dn), matches))
      throw Common::MakeError(COMMON_ERROR_SITE, AppBackup::kLdapSearchFailedCode);
    if (!matches) continue;
    found.push_back(dn);
    // A limit of 0 means no limit. With a limit of 2 the loop stops right after the second match.
    if (limit != 0 && found.size() >= limit) break;
  }
  return found;
}

// One failover cluster: groups with their instance names, possible owners and owner; nodes with ids (the
// current one), states and addresses.
class FakeCluster final : public AppBackup::WindowsCluster {
 public:
  struct Group {
    std::wstring name;
    // Left empty for a group without a network name, which makes HasNetworkNameResource false and
    // GetClusterInstanceName empty.
    std::optional<std::wstring> instance;
    std::vector<std::wstring> nodes;
    std::wstring owner;
  };
  void GetGroups(std::vector<std::wstring>& names) const override {
    // Appends without clearing, unlike the node and address getters below.
    for (const Group& group : groups) names.push_back(group.name);
  }
  Core::Optional<std::wstring> GetClusterInstanceName(const std::wstring& name) const override {
    const Group* group = FindGroup(name);
    // An unknown group and a group without an instance name give the same empty answer.
    if (group == nullptr || !group->instance) return {};
    return Core::Optional<std::wstring>(*group->instance);
  }
  std::wstring GetGroupOwner(const std::wstring& name) const override {
    const Group* group = FindGroup(name);
    return group != nullptr ? group->owner : std::wstring();
  }
  bool IsNodeOnline(const std::wstring& node) const override {
    // Lets a test check how often node states were queried; unknown nodes count as well and are
    // reported offline.
    ++state_reads;
    return online.count(AppBackup::ToUpper(node)) != 0;
  }
  void GetClusterInstanceNodes(const std::wstring& name, std::vector<std::wstring>& nodes) const override {
    nodes.clear();
    if (const Group* group = FindGroup(name)) nodes = group->nodes;
  }
  std::wstring GetName() const override { return name; }
  bool IsCurrentNode(const std::wstring& node) const override { return AppBackup::EqualsIgnoreCase(node, current); }
  bool HasNetworkNameResource(const std::wstring& name) const override {
    const Group* group = FindGroup(name);
    return group != nullptr && group->instance.has_value();
  }
  void GetNodeIPAddresses(const std::wstring& node, std::vector<std::wstring>& addresses) const override {
    addresses.clear();
    const auto found = ips.find(AppBackup::ToUpper(node));
    if (found != ips.end()) addresses = found->second;
  }

  std::wstring name = L"CLUSTER1";
  std::vector<Group> groups;
  std::wstring current;                                      // the local node's name
  // Lookups upper-case the node name first, so an entry stored in another case is never found.
  std::set<std::wstring> online;                             // upper case
  std::map<std::wstring, std::vector<std::wstring>> ips;     // upper-case node name to addresses
  // Mutable because IsNodeOnline is const.
  mutable int state_reads = 0;

 private:
  // Group names are compared exactly, unlike node names, and the first of two equal names wins.
  // The pointer is valid only until groups changes.
  const Group* FindGroup(const std::wstring& name) const {
    for (const Group& group : groups) {
      if (group.name == name) return &group;
    }
    return nullptr;
  }
};

// The error AppBackup's openers report for a Windows status (1060: no cluster service, 1722: unreachable).
inline Common::Error ClusterOpenError(std::int32_t windows_error) {
  Common::Error error = Common::MakeError(COMMON_ERROR_SITE, AppBackup::kClusterOpenFailedCode);
  return Common::Error::AddWindowsError(error, windows_error);
}

// The discovery's cluster openers for the scope: the local cluster and clusters by server name, each a
// cluster or the error of a Windows status; every open counted.
struct ClusterScope {
  struct Answer {
    std::shared_ptr<FakeCluster> cluster;
    // Used only when cluster is null. The default makes an unconfigured local cluster, or an
    // unlisted server name, look like a machine with no cluster service.
    std::int32_t windows_error = ERROR_SERVICE_DOES_NOT_EXIST;
  };
  Answer local;
  std::map<std::wstring, Answer> named;  // upper-case server name
  // Filled before the answer is chosen, so failed opens are included. Names are kept as the caller
  // wrote them, not upper-cased.
  std::vector<std::wstring> opened;      // "" for the local one

  // The openers are plain static functions and reach their data through this pointer. Only one
  // scope may be alive at a time: a second would take over the pointer and set it to null when it
  // ends.
  ClusterScope() { Current() = this; }
  ~ClusterScope() { Current() = nullptr; }

  static ClusterScope*& Current() {
    static ClusterScope* scope = nullptr;
    return scope;
  }
  // Sets error only on failure. The cluster is shared, not copied, so a test can go on changing it
  // and read its counters.
  static std::shared_ptr<AppBackup::WindowsCluster> Open(const Answer& answer, Common::Error& error) {
    if (answer.cluster) return answer.cluster;
    error = ClusterOpenError(answer.windows_error);
    return {};
  }
  static std::shared_ptr<AppBackup::WindowsCluster> OpenLocal(Common::Error& error) {
    Current()->opened.push_back(L"");
    return Open(Current()->local, error);
  }
  static std::shared_ptr<AppBackup::WindowsCluster> OpenNamed(const std::wstring& name, Common::Error& error) {
    Current()->opened.push_back(name);
    const auto found = Current()->named.find(AppBackup::ToUpper(name));
    return Open(found != Current()->named.end() ? found->second : Answer{}, error);
  }

  // Declared last, so the answers exist before the openers are installed, and this member is
  // destroyed before them.
  native_testing::Override<MsExchangeBackup::ClusterCalls> openers{
      MsExchangeBackup::detail::g_cluster_calls, MsExchangeBackup::ClusterCalls{&OpenLocal, &OpenNamed}};
};

}  // namespace msexchange_test
