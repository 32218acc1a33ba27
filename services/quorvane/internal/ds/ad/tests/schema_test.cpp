/*
 * Pins the exact texts, times and error messages that the Active Directory schema code gives,
 * using values built by hand and no server. SIDs, timestamps, filters and login forms are tested
 * directly on strings. Two builders serve the larger paths: User fills a record whose userInfo
 * result is checked, and EntryOf makes LDAP entries that are fed to the collectors one at a time.
 * The tests share constants and builders but no mutable state, so they can run in any order.
 */
#include "quorvane/internal/ds/ad/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/time.h"
#include "quorvane/internal/ds/ad/connector.h"
#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::ds::ad {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Binary SIDs contain zero bytes, and a std::string made from a plain literal would end at the
// first one. Taking ints also lets values above 127 be written as they are, since the cast does
// the narrowing.
std::string Bytes(std::initializer_list<int> b) {
  std::string out;
  for (int v : b) out.push_back(static_cast<char>(v));
  return out;
}

// The layout is a revision byte, a count byte, six big-endian authority bytes, then four
// little-endian bytes for each sub-authority. In the first row 0x20 gives 32, and 0x20, 2 gives
// 0x0220 = 544. A missing sub-authority ends the text after one zero, while a header under eight
// bytes or a sub-authority cut in the middle gives an empty string.
TEST(SID, TextForms) {
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {Bytes({1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0}), "S-1-5-32-544"},
      {Bytes({1,    5,    0,    0,    0,    0,    0,    5,    0x15, 0,    0,    0,    0x76, 0x6b,
              0x58, 0x3b, 0xae, 0xe0, 0xba, 0x65, 0xd3, 0x81, 0x6b, 0xfc, 0x4e, 0x04, 0,    0}),
       "S-1-5-21-995650422-1706746030-4234904019-1102"},
      // Two sub-authorities counted, one present.
      {Bytes({1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0}), "S-1-5-32-0"},
      // The authority is 48 bits wide and always decimal.
      {Bytes({1, 0, 1, 0, 0, 0, 0, 0}), "S-1-1099511627776"},
      {Bytes({1, 2, 0, 0, 0, 0, 0}), ""},
      {Bytes({1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0}), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SID{c.bytes}.String(), c.want);
}

// A second is 10,000,000 units of 100 ns, and the remainder is dropped rather than rounded or
// floored: -12345678 is -1.23 s and gives -1, not -2. The last row is 42 days, 42 * 86400 =
// 3628800 seconds.
TEST(Timestamp, SecondsCutTowardsZero) {
  struct Case {
    std::string value;
    std::int64_t want;
  } cases[] = {
      {"0", 0},          {"9999999", 0},  {"-9999999", 0},
      {"-12345678", -1}, {"19999999", 1}, {"-36288000000000", -3628800},
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp{c.value}.seconds().value(), c.want) << c.value;
  // The stray letter sits before the last seven characters, in the part that becomes the seconds
  // (12x4), so parsing it fails.
  EXPECT_FALSE(timestamp{"12x45678901"}.seconds().has_value());
  // A valid value is an optional minus followed by digits, with at least one digit. A plus sign
  // and an exponent are refused even though many number parsers accept them.
  EXPECT_TRUE(timestamp{"-1"}.validate());
  EXPECT_FALSE(timestamp{""}.validate());
  EXPECT_FALSE(timestamp{"-"}.validate());
  EXPECT_FALSE(timestamp{"1e5"}.validate());
  EXPECT_FALSE(timestamp{"+5"}.validate());
}

constexpr const char* k1970 = "116444736000000000";  // 1970-01-01 in 100-ns units from 1601
// A maximum password age is stored as a negative interval: 42 days * 86400 s * 10,000,000 units.
constexpr const char* k42Days = "-36288000000000";
// The smallest signed 64-bit number, which as a maximum age means that passwords don't expire.
constexpr const char* kNever = "-9223372036854775808";

// Only the account control value and pwdLastSet vary between tests, so they are the parameters.
// Both stay unparsed text here, which lets a test pass malformed input through to userInfo. No
// parent is set, hence the empty ParentID expected below.
objectSchema User(std::string uac, std::string pwd_last_set) {
  objectSchema s;
  s.sid = "S-1-5-21-1-2-3-1104";
  s.login = "alice";
  s.name = "Alice Archer";
  s.givenName = "Alice";
  s.sn = "Archer";
  s.displayName = "Alice A.";
  s.distinguishedName = "CN=Alice Archer,CN=Users,DC=corp,DC=example";
  s.email = "alice@corp.example";
  s.accountType = std::string(kUserAccountType);
  s.uac.value = std::move(uac);
  s.pwdLastSet.value = std::move(pwd_last_set);
  return s;
}

// The names all differ in text, so a mix-up of two fields, such as DisplayName taken from name,
// would show. The expiry is pwdLastSet plus the size of the negative maximum age: 1 January 1970
// plus 42 days is 12 February.
TEST(UserInfo, FieldsAndPasswordExpiry) {
  const auto u = User("512", k1970).userInfo("corp.example", timestamp{k42Days});
  ASSERT_TRUE(u.has_value()) << u.error().Message();
  EXPECT_EQ(u->ID, "S-1-5-21-1-2-3-1104");
  EXPECT_EQ(u->FQDN, "corp.example");
  EXPECT_EQ(u->LogonName, "alice");
  EXPECT_EQ(u->FullName, "Alice Archer");
  EXPECT_EQ(u->FirstName, "Alice");
  EXPECT_EQ(u->LastName, "Archer");
  EXPECT_EQ(u->DisplayName, "Alice A.");
  EXPECT_EQ(u->DistinguishedName, "CN=Alice Archer,CN=Users,DC=corp,DC=example");
  EXPECT_EQ(u->Email, "alice@corp.example");
  EXPECT_TRUE(u->ParentID.empty());
  EXPECT_FALSE(u->Disabled);
  EXPECT_EQ(u->PasswordExpirationStatus, kPasswordExpires);
  EXPECT_EQ(platform::FormatRFC3339(u->PasswordExpiration, 0, true, platform::Zone::kUTC),
            "1970-02-12T00:00:00Z");
}

// The control values are sums of flags on top of 512, a normal account: 514 adds 2 (disabled),
// 66048 adds 65536 (password never expires) and 8389120 adds 8388608 (password expired). An
// expired password also reports the user as disabled, but a never-expire policy takes precedence
// over that flag and leaves the user enabled. The row with garbage in pwdLastSet shows that under
// such a policy its value doesn't matter.
TEST(UserInfo, AccountControlAndPolicyCases) {
  struct Case {
    const char* name;
    std::string uac, pwd_last_set, max_age;
    bool disabled;
    model::PasswordExpirationStatus status;
    bool has_expiry;
  } cases[] = {
      {"disabled", "514", k1970, k42Days, true, kPasswordExpires, true},
      {"password expired", "8389120", k1970, k42Days, true, kPasswordExpired, true},
      {"expired flag under a never-expire policy", "8389120", k1970, kNever, false, kPasswordNeverExpires,
       false},
      {"never-expire policy", "512", "garbage", kNever, false, kPasswordNeverExpires, false},
      {"never-expire policy without its minus", "512", k1970, "9223372036854775808", false,
       kPasswordNeverExpires, false},
      // Neither the policy nor pwdLastSet is read.
      {"password never expires", "66048", "garbage", "garbage", false, kPasswordNeverExpires, false},
  };
  for (const auto& c : cases) {
    const auto u = User(c.uac, c.pwd_last_set).userInfo("corp.example", timestamp{c.max_age});
    ASSERT_TRUE(u.has_value()) << c.name << ": " << u.error().Message();
    EXPECT_EQ(u->Disabled, c.disabled) << c.name;
    EXPECT_EQ(u->PasswordExpirationStatus, c.status) << c.name;
    // A default-constructed time stands for no expiry, so callers must look at the status before
    // they use the date.
    EXPECT_EQ(u->PasswordExpiration != platform::Time{}, c.has_expiry) << c.name;
  }
}

TEST(UserInfo, PwdLastSetZeroGivesAnExpiryLongPast) {
  // 1601-02-12 lies before the earliest time the record holds: it is given as that earliest time.
  const auto u = User("512", "0").userInfo("corp.example", timestamp{k42Days});
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->PasswordExpirationStatus, kPasswordExpires);
  // The status stays kPasswordExpires because a past date alone doesn't make it expired; the
  // account control flag does. The bound is 290 * 365 days, about 9.15e18 ns, just inside the
  // 9.22e18 that a signed 64-bit nanosecond count can hold.
  EXPECT_LT(u->PasswordExpiration, platform::Time{} - 24h * 365 * 290);
}

// Each row spoils one input and leaves the others valid, so the message shows which step refused
// it. The prefixes are part of the expected text, and rewording one in the schema code breaks this
// table. The long run of nines passes validation, being all digits, and fails only on conversion;
// the error quotes it shortened, because the digits below one second are cut off before the number
// is parsed.
TEST(UserInfo, Failures) {
  struct Case {
    std::string uac, pwd_last_set, max_age, want;
  } cases[] = {
      {"", k1970, k42Days,
       "get UAC status failed: parse user account control value: parse \"\": invalid syntax"},
      {"x12", k1970, k42Days,
       "get UAC status failed: parse user account control value: parse \"x12\": invalid syntax"},
      {"512", k1970, "", "password max age: incorrect timestamp value: "},
      {"512", "12a", k42Days, "password last set: incorrect timestamp value: 12a"},
      {"512", "99999999999999999999999999999", k42Days,
       "get password expiration date failed: failed to convert timestamp: parse \"9999999999999999999999\": "
       "value "
       "out of range"},
  };
  for (const auto& c : cases) {
    const auto u = User(c.uac, c.pwd_last_set).userInfo("corp.example", timestamp{c.max_age});
    ASSERT_FALSE(u.has_value()) << c.want;
    EXPECT_EQ(u.error().Message(), c.want);
  }
}

// The DN is the same for each entry, so what a collector makes of an entry here depends on its
// attributes alone.
ldap::Entry EntryOf(std::vector<ldap::Attribute> attributes) {
  return ldap::Entry{"cn=x", std::move(attributes)};
}

// Each entry adds one schema, even an entry with no attributes, so the list matches the entries by
// position. The first value of an attribute counts, an attribute without values leaves the field
// empty, and objectSid arrives as bytes and is kept as text (0x12 is 18).
TEST(Collector, ReadsOnlyItsAttributesByExactName) {
  usersSearchResult users;
  users.ReadEntry(EntryOf({{"sAMAccountName", {"alice", "second"}},
                           {"samaccountname", {"wrong case"}},
                           {"objectSid", {Bytes({1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0})}},
                           {"userAccountControl", {"512"}},
                           {"dnsRoot", {"not asked for"}},
                           {"mail", {}}}));
  users.ReadEntry(EntryOf({}));
  ASSERT_EQ(users.schemas.size(), 2u);
  EXPECT_EQ(users.schemas[0].login, "alice");
  EXPECT_EQ(users.schemas[0].sid, "S-1-5-18");
  EXPECT_EQ(users.schemas[0].uac.value, "512");
  EXPECT_TRUE(users.schemas[0].dnsRoot.empty());
  EXPECT_TRUE(users.schemas[0].email.empty());
  EXPECT_TRUE(users.schemas[1].login.empty());
  // A copy: changing it leaves the collector's own list.
  auto names = users.Attributes();
  names.clear();
  EXPECT_EQ(users.Attributes().size(), 11u);
}

// Five entries give four results, because the computer is dropped without leaving a gap. Users are
// recognised by account type 805306368 and groups by a group value in objectClass. A user's Name
// falls back from displayName to name to sAMAccountName, as Bob, Carol and dave show in turn. The
// group leaves LogonName empty although its entry has an account name.
TEST(Collector, SearchResultsKeepUsersAndGroupsInArrivalOrder) {
  searchResult r;
  r.ReadEntry(EntryOf({{"sAMAccountType", {"805306368"}},
                       {"sAMAccountName", {"bob"}},
                       {"name", {"Bob"}},
                       {"displayName", {"Bob B."}},
                       {"mail", {"bob@x"}}}));
  r.ReadEntry(
      EntryOf({{"objectClass", {"top", "group"}}, {"name", {"Engineers"}}, {"sAMAccountName", {"eng"}}}));
  r.ReadEntry(EntryOf({{"sAMAccountType", {"805306369"}}, {"sAMAccountName", {"DC1$"}}}));  // a computer
  r.ReadEntry(
      EntryOf({{"sAMAccountType", {"805306368"}}, {"sAMAccountName", {"carol"}}, {"name", {"Carol"}}}));
  r.ReadEntry(EntryOf({{"sAMAccountType", {"805306368"}}, {"sAMAccountName", {"dave"}}}));
  const auto got = r.model("corp.example");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Type, model::DomainObjectType::kUser);
  EXPECT_EQ(got[0].Name, "Bob B.");
  EXPECT_EQ(got[0].LogonName, "bob");
  EXPECT_EQ(got[0].Email, "bob@x");
  EXPECT_EQ(got[0].FQDN, "corp.example");
  EXPECT_EQ(got[1].Type, model::DomainObjectType::kGroup);
  EXPECT_EQ(got[1].Name, "Engineers");
  EXPECT_TRUE(got[1].LogonName.empty());
  EXPECT_EQ(got[2].Name, "Carol");
  EXPECT_EQ(got[3].Name, "dave");
}

// Fields fill up across entries: the second entry can't replace the vendor name but still supplies
// the forest level that the first one lacked.
TEST(Collector, VendorFieldsTakeTheirFirstValueOnce) {
  vendorInfoSearchResult r;
  r.ReadEntry(EntryOf({{"vendorName", {"Samba Team", "other"}}, {"domainFunctionality", {"4"}}}));
  r.ReadEntry(EntryOf({{"vendorName", {"later"}}, {"forestFunctionality", {"3"}}, {"VendorName", {"case"}}}));
  EXPECT_EQ(r.info.VendorName, "Samba Team");
  EXPECT_EQ(r.info.ForestFunctionality, "3");
  EXPECT_EQ(r.info.DomainFunctionality, "4");
}

// Values put into a filter have *, (, ), backslash and non-ASCII bytes written as a backslash and
// two hex digits. A DN that already escapes a comma gets its backslash escaped again, so G\,1
// becomes G\5c,1. Rule 803 is a bitwise AND: it leaves out users with flag 2 (disabled) and keeps
// groups with the top bit, 2147483648 (security groups).
TEST(Filters, ExactForms) {
  EXPECT_EQ(userBySIDFilter("S-1-5-21-1-2"), "(&(sAMAccountType=805306368)(objectSID=S-1-5-21-1-2))");
  EXPECT_EQ(userByLoginFilter("a*(b"), "(&(sAMAccountType=805306368)(sAMAccountName=a\\2a\\28b))");
  EXPECT_EQ(groupBySIDFilter("S-1-5-32-544"), "(&(objectClass=group)(objectSID=S-1-5-32-544))");
  EXPECT_EQ(membersFilter("CN=G\\,1,DC=x"),
            "(&(|(sAMAccountType=805306368)(objectCategory=group))(memberOf=CN=G\\5c,1,DC=x))");
  EXPECT_EQ(usersOfGroupFilter("CN=G,DC=x"), "(&(sAMAccountType=805306368)(memberOf=CN=G,DC=x))");
  EXPECT_EQ(domainFilter("dc=corp,dc=example"), "(&(objectclass=Crossref)(nCName=dc=corp,dc=example))");
  EXPECT_EQ(partitionsDN("dc=corp,dc=example"), "cn=Partitions,cn=Configuration,dc=corp,dc=example");
  EXPECT_EQ(wideSearchFilter("jo", false),
            "(&(anr=jo*)(|(&(sAMAccountType=805306368)(!(userAccountControl:1.2.840.113556.1.4.803:=2)))"
            "(&(objectCategory=group)(groupType:1.2.840.113556.1.4.803:=2147483648))))");
  // An exact search puts a second equals sign before the term and drops the trailing star that
  // makes the other form a prefix match.
  EXPECT_EQ(wideSearchFilter("jo", true),
            "(&(anr==jo)(|(&(sAMAccountType=805306368)(!(userAccountControl:1.2.840.113556.1.4.803:=2)))"
            "(&(objectCategory=group)(groupType:1.2.840.113556.1.4.803:=2147483648))))");
  EXPECT_THAT(wideSearchFilter("*)(x\\\xc3\xa9", false),
              testing::StartsWith("(&(anr=\\2a\\29\\28x\\5c\\c3\\a9*)"));
}

// The number picks the kind of group: 1 requires the security bit, 2 requires its absence and 0
// sets no condition. The flag switches member to rule 1941, which follows nested groups. Each
// object adds one member term inside the OR.
TEST(Filters, UserGroups) {
  objectSchema user;
  user.distinguishedName = "CN=A,DC=x";
  objectSchema other;
  other.distinguishedName = "CN=B*,DC=x";
  EXPECT_EQ(userGroupsFilter(1, false, user),
            "(&(objectCategory=group)(groupType:1.2.840.113556.1.4.803:=2147483648)(|(member=CN=A,DC=x)))");
  EXPECT_EQ(userGroupsFilter(2, true, user, {other}),
            "(&(objectCategory=group)(!(groupType:1.2.840.113556.1.4.803:=2147483648))"
            "(|(member:1.2.840.113556.1.4.1941:=CN=A,DC=x)(member:1.2.840.113556.1.4.1941:=CN=B\\2a,DC=x)))");
  EXPECT_EQ(userGroupsFilter(0, false, user), "(&(objectCategory=group)(|(member=CN=A,DC=x)))");
}

TEST(UserFullNameCheck, DomainPartsAndForms) {
  const model::DomainInformation domain{"", "corp.example.test", "DC=corp,DC=example,DC=test", "CORP"};
  struct Case {
    std::string login;
    std::string want;  // empty: ErrUnexpectedUsernameFormat
  } cases[] = {
      {"CORP\\alice", "alice"},
      {"corp\\alice", "alice"},
      {"alice@corp.example.test", "alice"},
      {"alice@Corp.Example.TEST", "alice"},
      {"alice", "alice"},
      {"CN=Alice,DC=corp", "CN=Alice,DC=corp"},
      {"OTHER\\alice", ""},
      {"alice@other.test", ""},
      {"alice@corp.example", ""},
      {"CORP\\alice@corp.example.test", ""},
  };
  for (const auto& c : cases) {
    const auto got = userFullNameCheck(c.login, domain);
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value()) << c.login;
      EXPECT_TRUE(platform::Is(got.error(), model::ErrUnexpectedUsernameFormat));
    } else {
      ASSERT_TRUE(got.has_value()) << c.login;
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Active Directory is recognised by an empty vendor name together with both functionality levels;
// a missing level is refused with the same message as a foreign vendor.
TEST(CheckVendor, ActiveDirectoryNamesNoVendor) {
  struct Case {
    model::VendorInfo info;
    bool ok;
  } cases[] = {
      {{"", "7", "7"}, true},
      {{"Samba Team (https://www.samba.org)", "4", "4"}, false},
      {{"", "", "7"}, false},
      {{"", "7", ""}, false},
  };
  for (const auto& c : cases) {
    const auto got = CheckVendor(c.info);
    EXPECT_EQ(got.has_value(), c.ok) << c.info.VendorName;
    if (!got) {
      EXPECT_EQ(got.error().Message(), "AD: invalid vendor type");
    }
  }
}

}  // namespace
}  // namespace quorvane::ds::ad
