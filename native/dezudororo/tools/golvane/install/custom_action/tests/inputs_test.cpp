// The registration settings from installer properties and the feature states, with the properties, the
// feature query and the installed products as fakes.
#include <gtest/gtest.h>

#include "dezudororo/tools/golvane/install/custom_action/registration_inputs.h"
#include "dezudororo/tools/golvane/install/custom_action/tests/support.h"

namespace Registration {
namespace {

using registration_test::FakeApi;
using registration_test::FakeProduct;
using registration_test::FakeProperties;
using registration_test::Values;

MsiProperties Properties(Values values, std::set<std::wstring> failing = {}) {
  return MsiProperties(std::make_shared<FakeProperties>(std::move(values), std::move(failing)));
}

TEST(MsiProperties, EachGetterTakesTheFirstNonEmptyPropertyOfItsChain) {
  struct Case {
    std::wstring (MsiProperties::*getter)() const;
    std::vector<std::wstring> chain;
  };
  const Case cases[] = {
      {&MsiProperties::GetAddress,
       {L"REGISTRATION_ADDRESS", L"MANAGEMENT_SERVER_ADDRESS", L"VORSK_ADDRESS", L"BRIMWALD_CMS_ADDRESS"}},
      {&MsiProperties::GetLogin, {L"REGISTRATION_LOGIN", L"LOGIN_FOR_VORSK", L"BRIMWALD_CMS_USER_NAME"}},
      {&MsiProperties::GetTenant, {L"REGISTRATION_TENANT", L"TENANT"}},
      {&MsiProperties::GetToken, {L"REGISTRATION_TOKEN", L"TOKEN_FOR_VORSK", L"TOKEN"}},
      {&MsiProperties::GetRegistrationRequired, {L"REGISTRATION_REQUIRED", L"BRIMWALD_MUST_BE_REGISTERED"}},
      {&MsiProperties::GetPassword, {L"REGISTRATION_PASSWORD_ENCODED", L"PASSWORD_FOR_VORSK_ENCODED"}},
      {&MsiProperties::GetDeploymentTag, {L"REGISTRATION_DEPLOYMENT_TAG"}},
      {&MsiProperties::GetPinnedPublicKey, {L"REGISTRATION_PINNED_PUBLIC_KEY"}},
      {&MsiProperties::GetRegistrationEnvironment, {L"RegistrationEnvironment"}},
      {&MsiProperties::GetToolDir, {L"GOLVANETOOLDIR"}},
  };
  for (const Case& each : cases) {
    EXPECT_EQ((Properties({}).*each.getter)(), L"") << each.chain.front();
    // Each property set alone is the answer; with all of them set, the first one wins.
    Values all;
    for (std::size_t i = 0; i < each.chain.size(); ++i) {
      const std::wstring value = L"v" + std::to_wstring(i);
      EXPECT_EQ((Properties({{each.chain[i], value}}).*each.getter)(), value) << each.chain[i];
      all[each.chain[i]] = value;
    }
    EXPECT_EQ((Properties(all).*each.getter)(), L"v0") << each.chain.front();
  }
}

TEST(MsiProperties, PasswordIsBase64OfItsUtf8) {
  EXPECT_EQ(Properties({{L"REGISTRATION_PASSWORD", L"abc"}}).GetPassword(), L"YWJj");
  EXPECT_EQ(Properties({{L"PASSWORD_FOR_VORSK", L"abcd"}}).GetPassword(), L"YWJjZA==");
  // U+00E9 and U+20AC: C3 A9 E2 82 AC.
  EXPECT_EQ(Properties({{L"BRIMWALD_CMS_PASSWORD", L"\u00e9\u20ac"}}).GetPassword(), L"w6nigqw=");
  // An encoded property is passed on unchanged, even beside a plain one.
  EXPECT_EQ(Properties({{L"REGISTRATION_PASSWORD_ENCODED", L"c2VjcmV0"}, {L"REGISTRATION_PASSWORD", L"x"}})
                .GetPassword(),
            L"c2VjcmV0");
  EXPECT_EQ(Properties({}).GetPassword(), L"");
  // A pair is one code point (U+1F600: F0 9F 98 80); a lone surrogate, high or low, has no UTF-8 form.
  EXPECT_EQ(Properties({{L"REGISTRATION_PASSWORD", std::wstring{0xD83D, 0xDE00}}}).GetPassword(), L"8J+YgA==");
  for (const std::wstring& lone : {std::wstring{L'a', 0xD83D}, std::wstring{0xDE00, L'a'}, std::wstring{0xD83D, L'a'}}) {
    try {
      Properties({{L"REGISTRATION_PASSWORD", lone}}).GetPassword();
      ADD_FAILURE() << "encoded";
    } catch (const Common::Error& error) {
      EXPECT_EQ(Common::Error::GetCode(error), 0xE60003u);
      EXPECT_EQ(Common::Error::ToString(error), L"Failed to convert text from UTF-16 to UTF-8.");
    }
  }
}

TEST(MsiProperties, FlagsAreTrueOnlyForOne) {
  for (const auto& [value, expected] : std::vector<std::pair<std::wstring, bool>>{
           {L"1", true}, {L" 1", false}, {L"true", false}, {L"01", false}, {L"", false}}) {
    EXPECT_EQ(Properties({{L"REGISTRATION_CA_BUNDLE", value}}).IsTransportTypeCABundle(), expected) << value;
    EXPECT_EQ(Properties({{L"REGISTRATION_CA_SYSTEM", value}}).IsTransportTypeCASystem(), expected) << value;
  }
  EXPECT_TRUE(Properties({{L"UPGRADINGPRODUCTCODE", L"{X}"}}).IsUninstalledInUpgrade());
  EXPECT_FALSE(Properties({}).IsUninstalledInUpgrade());
}

TEST(MsiProperties, AFailedReadStopsTheChain) {
  try {
    Properties({{L"VORSK_ADDRESS", L"x"}}, {L"MANAGEMENT_SERVER_ADDRESS"}).GetAddress();
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 0x450005u);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to get property 'MANAGEMENT_SERVER_ADDRESS'.");
  }
}

struct Resolver {
  std::shared_ptr<FakeApi> api = std::make_shared<FakeApi>();
  std::shared_ptr<FakeProduct> product = std::make_shared<FakeProduct>();
  std::vector<std::wstring> upgrade_properties;

  FeatureStateResolver Make(Values properties, std::set<std::wstring> failing = {}) {
    return FeatureStateResolver(1,
                                std::make_shared<FakeProperties>(std::move(properties), std::move(failing)),
                                api, product, [this] { return upgrade_properties; });
  }
};

TEST(FeatureStateResolver, InstallerStatesOutsideAnUpgrade) {
  Resolver resolver;
  resolver.api->features[L"StorageServer"] = {0, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};
  resolver.api->features[L"Broken"] = {ERROR_INVALID_HANDLE, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};
  resolver.api->features[L"CatalogBrowser"] = {0, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};
  // A failed read of UPGRADE_MODE is no upgrade.
  const FeatureStateResolver states = resolver.Make({{L"UPGRADE_MODE", L"1"}}, {L"UPGRADE_MODE"});
  EXPECT_FALSE(states.IsUpgradeMode());

  FeatureState state = states.GetFeatureState(L"StorageServer");
  EXPECT_EQ(state.installed, 2);
  EXPECT_EQ(state.action, 3);
  state = states.GetFeatureState(L"CatalogBrowser");
  EXPECT_EQ(state.installed, 2);
  state = states.GetFeatureState(L"NoSuchFeature");  // 1606
  EXPECT_EQ(state.installed, -1);
  EXPECT_EQ(state.action, -1);
  try {
    states.GetFeatureState(L"Broken");
    FAIL() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), 0x1C90003u);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to get the state of feature 'Broken' with code '6'.");
  }
  EXPECT_TRUE(resolver.product->asked.empty());
}

TEST(FeatureStateResolver, UpgradeTakesTheUpgradedProductsStates) {
  Resolver resolver;
  resolver.upgrade_properties = {L"OLD_PRODUCTS", L"EMPTY_PRODUCTS", L"UNREADABLE", L"NEWER_PRODUCTS"};
  resolver.product->products[L"{A}"] = {{L"StorageServer", INSTALLSTATE_LOCAL},
                                        {L"Agent", INSTALLSTATE_ABSENT}};
  resolver.product->products[L"{C}"] = {{L"Agent", INSTALLSTATE_LOCAL}};
  resolver.api->features[L"StorageServer"] = {0, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};
  resolver.api->features[L"Agent"] = {0, INSTALLSTATE_ABSENT, INSTALLSTATE_UNKNOWN};
  resolver.api->features[L"Other"] = {0, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};
  resolver.api->features[L"CatalogBrowser"] = {0, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL};
  const FeatureStateResolver states = resolver.Make({{L"UPGRADE_MODE", L"1"},
                                                     {L"OLD_PRODUCTS", L"{A};{B}"},
                                                     {L"UNREADABLE", L"{X}"},
                                                     {L"NEWER_PRODUCTS", L"{C}"}},
                                                    {L"UNREADABLE"});
  ASSERT_TRUE(states.IsUpgradeMode());
  EXPECT_EQ(states.GetUpgradeCodes(), (std::vector<std::wstring>{L"{A}", L"{B}", L"{C}"}));

  // An upgraded product's local state wins over the new package's; the action stays the installer's.
  FeatureState state = states.GetFeatureState(L"StorageServer");
  EXPECT_EQ(state.installed, 3);
  EXPECT_EQ(state.action, 3);
  // A later product overrides an earlier one.
  state = states.GetFeatureState(L"Agent");
  EXPECT_EQ(state.installed, 3);
  EXPECT_EQ(state.action, -1);
  state = states.GetFeatureState(L"Other");
  EXPECT_EQ(state.installed, 2);
  // The catalogue service is always removed by an upgrade.
  state = states.GetFeatureState(L"CatalogBrowser");
  EXPECT_EQ(state.installed, 3);
  EXPECT_EQ(state.action, 2);
}

}  // namespace
}  // namespace Registration
