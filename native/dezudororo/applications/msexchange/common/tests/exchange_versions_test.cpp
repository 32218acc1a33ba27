// The readers of an Exchange server's directory object over the in-memory configuration context.
#include <gtest/gtest.h>

#include <string>

#include "dezudororo/applications/msexchange/common/codes.h"
#include "dezudororo/applications/msexchange/common/exchange_versions.h"
#include "dezudororo/applications/msexchange/discovering/tests/fake_configuration.h"
#include "testing/thrown.h"

namespace MsExchangeBackup {
namespace {

using native_testing::Thrown;

constexpr wchar_t kServer[] = L"CN=MBX1,CN=Servers,CN=Exchange,CN=Configuration,DC=corp,DC=local";

TEST(ExchangeReaders, NetworkAddresses) {
  msexchange_test::FakeConfiguration directory;
  auto& server = directory.Add(kServer, L"msExchExchangeServer");
  // The TCP prefix appears twice, in different case, and behind a NetBIOS entry, so the readers
  // have to pick by prefix and not by position.
  server.strings[L"networkAddress"] = {L"netbios:MBX1", L"NCACN_IP_TCP:Mbx1.Corp.Local",
                                       L"ncacn_ip_tcp:second.corp.local"};
  const auto entry = directory.Factory()->GetEntry(kServer);
  // The prefix is matched without regard to case, the first of the two matches wins, and the
  // address keeps its own case.
  EXPECT_EQ(GetEntryTcpAddress(*entry), L"Mbx1.Corp.Local");
  EXPECT_EQ(GetEntryNetbiosName(*entry), L"MBX1");
  // The prefix is plain text and need not end at the colon. "ncacn_ip_tcp:S" passes over the Mbx1
  // address, matches "ncacn_ip_tcp:second.corp.local" and is cut off whole, which leaves
  // "econd.corp.local".
  EXPECT_EQ(GetEntryNetworkAddressAttr(*entry, L"ncacn_ip_tcp:S"), L"econd.corp.local");

  // An entry with no networkAddress at all makes the reader throw, and the error text names both
  // the attribute and the entry.
  directory.Add(L"CN=Bare,DC=corp,DC=local", L"msExchExchangeServer");
  const Common::Error missing =
      Thrown([&] { GetEntryTcpAddress(*directory.Factory()->GetEntry(L"CN=Bare,DC=corp,DC=local")); });
  EXPECT_EQ(Common::Error::GetCode(missing), kLdapParameterMissingCode);
  EXPECT_EQ(Common::Error::ToString(missing),
            L"The required parameter 'networkAddress' is not found in LDAP entry 'CN=Bare,DC=corp,DC=local'.");
}

TEST(ExchangeReaders, VersionsFromTexts) {
  struct Case {
    const wchar_t* text;
    std::uint32_t code;
  };
  // Under major 14 both minors give 2010, while under 15 the minor decides: 0, 1 and 2 are known
  // and 3 is not. "15.1" alone is refused although "15.1.2507.6" passes, so something must follow
  // the minor number. An unlisted major, a non-number and an empty text give kExchangeNone and no
  // error.
  for (const Case& c : {Case{L"14.3 (Build 123.4)", kExchange2010}, Case{L"14.0.1", kExchange2010},
                        Case{L"15.0 (Build 1497.2)", kExchange2013}, Case{L"15.1.2507.6", kExchange2016},
                        Case{L"15.2 (Build 1118.7)", kExchange2019}, Case{L"15.3 (Build 1.1)", kExchangeNone},
                        Case{L"15.1", kExchangeNone}, Case{L"8.3 (Build 1)", kExchangeNone},
                        Case{L"x.1 (Build)", kExchangeNone}, Case{L"", kExchangeNone}}) {
    EXPECT_EQ(GetExchangeVersionFromText(c.text), c.code) << c.text;
  }
  // The text is cut at its first space, which leaves "15.1 (Build 2507.6)". A text with no space
  // gives kExchangeNone, even one that GetExchangeVersionFromText accepts as it stands.
  EXPECT_EQ(GetExchangeVersionFromTextAfterSpace(L"Version 15.1 (Build 2507.6)"), kExchange2016);
  EXPECT_EQ(GetExchangeVersionFromTextAfterSpace(L"15.1.2507.6"), kExchangeNone);

  msexchange_test::FakeConfiguration directory;
  auto& server = directory.Add(kServer, L"msExchExchangeServer");
  const auto entry = directory.Factory()->GetEntry(kServer);
  // The seeded text shows that a missing serialNumber leaves the caller's string untouched.
  std::wstring text = L"kept";
  EXPECT_EQ(ReadServerVersion(*entry, &text), kExchangeNone);
  EXPECT_EQ(text, L"kept");
  // The entry was fetched before this value was set and still sees it, so the fake's entries read
  // the live object.
  server.strings[L"serialNumber"] = {L"Version 14.3 (Build 123.4)"};
  EXPECT_EQ(ReadServerVersion(*entry, &text), kExchange2010);
  EXPECT_EQ(text, L"14.3 (Build 123.4)");
  // Here the attribute exists but has no space to cut at. The caller's text is then overwritten
  // with an empty one, unlike in the missing-attribute case above.
  server.strings[L"serialNumber"] = {L"Version15.1"};
  EXPECT_EQ(ReadServerVersion(*entry, &text), kExchangeNone);
  EXPECT_EQ(text, L"");
}

TEST(ExchangeReaders, UserNameWithoutDomain) {
  EXPECT_EQ(UserNameWithoutDomain(L"backup@corp.local"), L"corp.local\\backup");
  EXPECT_EQ(UserNameWithoutDomain(L"CORP\\backup"), L"CORP\\backup");
  EXPECT_EQ(UserNameWithoutDomain(L"a@b@c"), L"a@b@c");
}

}  // namespace
}  // namespace MsExchangeBackup
