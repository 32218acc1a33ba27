/*
 * Checks the constraint model built from a small configuration, and the error kinds its refusals
 * are wrapped in. Every model test starts from testConfig(), whose four types each stand for a
 * different situation. The validation tests are tables of cases passed through expectOutcome,
 * which compares the exact message, so rewording an error breaks them. The last test stands apart
 * and covers AsKind alone.
 */
#include "keshlin/internal/logic/constraints.h"

#include <gtest/gtest.h>

#include <set>

#include "keshlin/internal/logic/errors.h"

namespace keshlin::logic {
namespace {

// The types differ on purpose. "alpha" has sub-types and an override, "beta" is listed but has no
// TypeInfo record, "none" has a record without sub-types, and "fixed" forbids secret updates.
// Since "beta" lacks a record, the model leaves it out, and the messages name only 'alpha', 'none'
// and 'fixed'.
env::CredentialsConstraintsConfig testConfig() {
  env::CredentialsConstraintsConfig config;
  config.SupportedTypes = {"alpha", "beta", "none", "fixed"};
  env::TypeInfoConfig alpha;
  // The empty string is a real sub-type here, so an object of type "alpha" may leave its sub-type
  // blank.
  alpha.SupportedValues = {"one", "two", ""};
  alpha.EmptySecretAllowed = true;
  // operator[] creates the override record for "two". It reverses the type's rule on empty secrets
  // and relaxes the one on identities, while "one" and "" keep the rules of "alpha".
  alpha.Constraints["two"].EmptySecretAllowed = false;
  alpha.Constraints["two"].EmptyIdentityAllowed = true;
  config.TypeInfo["alpha"] = alpha;
  config.TypeInfo["none"] = {};
  env::TypeInfoConfig fixed;
  fixed.SupportedValues = {"key"};
  fixed.UpdateSecretNotAllowed = true;
  config.TypeInfo["fixed"] = fixed;
  return config;
}

// A secret of nullopt means none was given, while "" is a secret that is present but empty. The
// two meet different rules, so the cases below must not swap them.
dto::CredentialsCreationParams creation(std::string type, std::string sub, std::string identity,
                                        std::optional<std::string> secret) {
  dto::CredentialsCreationParams p;
  // A default-constructed params object has no Updatable, which the "no updatable part" case
  // relies on, so it has to be allocated before the scope is filled in.
  p.Updatable = std::make_shared<dto::CredentialsUpdatableMetadata>();
  p.Updatable->Scope.Type = std::move(type);
  p.Updatable->Scope.SubType = std::move(sub);
  p.Updatable->Identity = std::move(identity);
  p.Secret.Secret = std::move(secret);
  return p;
}

// error nullptr: the check passes; otherwise it fails with a BadRequestError of that text.
void expectOutcome(const platform::Result<void>& result, const char* error) {
  if (error == nullptr) {
    EXPECT_TRUE(result.has_value()) << result.error().Message();
    return;
  }
  // ASSERT returns from this helper only, so error() is never read on a success and the caller's
  // loop still goes on to its next case.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), error);
  // The text alone is not enough: an error with the same message but another kind fails here.
  EXPECT_NE(platform::As<BadRequestError>(result.error()), nullptr);
}

TEST(CredObjectConstraints, BuildsFormatsAndMergesOverrides) {
  CredObjectConstraints model = NewCredObjectConstraints(testConfig());
  EXPECT_EQ(model.SupportedTypesFormat, "['alpha','none','fixed']");
  EXPECT_EQ(model.SupportedTypes.at("alpha").SupportedSubtypesFormat, "['one','two','']");
  EXPECT_EQ(model.SupportedTypes.at("none").SupportedSubtypesFormat, "[]");
  // "two" must show both overrides, while "one", checked below, still has the type's own value.
  const auto& two = model.SupportedTypes.at("alpha").SupportedSubtypes.at("two");
  EXPECT_TRUE(two.EmptyIdentityAllowed);
  EXPECT_FALSE(two.EmptySecretAllowed);
  EXPECT_TRUE(model.SupportedTypes.at("alpha").SupportedSubtypes.at("one").EmptySecretAllowed);
  EXPECT_EQ(NewCredObjectConstraints({}).SupportedTypesFormat, "[]");
}

TEST(CredObjectConstraints, ValidateCreation) {
  CredObjectConstraints model = NewCredObjectConstraints(testConfig());
  struct Case {
    const char* name;
    dto::CredentialsCreationParams params;
    const char* error;  // nullptr: passes
  };
  // "AQID" is the canonical base64 of the bytes 1, 2, 3. The bad-format cases are small departures
  // from it: a trailing line end, a blank inside, and "AQI", which is one character short of a
  // group of four.
  const Case cases[] = {
      {"canonical secret", creation("alpha", "one", "u", "AQID"), nullptr},
      {"no secret ignores the empty rule", creation("fixed", "key", "u", std::nullopt), nullptr},
      {"empty secret allowed by the type", creation("alpha", "one", "u", ""), nullptr},
      {"empty identity allowed by override", creation("alpha", "two", "", "AQID"), nullptr},
      {"empty sub-type configured", creation("alpha", "", "u", "AQID"), nullptr},
      {"unlisted record", creation("beta", "one", "u", "AQID"),
       "Given scope type 'beta' is not in range of supported values: ['alpha','none','fixed']"},
      {"case matters", creation("ALPHA", "one", "u", "AQID"),
       "Given scope type 'ALPHA' is not in range of supported values: ['alpha','none','fixed']"},
      {"no sub-types", creation("none", "", "u", "AQID"),
       "Given scope sub-type '' is not in range of supported values: [] for type 'none'"},
      {"unknown sub-type", creation("alpha", "three", "u", "AQID"),
       "Given scope sub-type 'three' is not in range of supported values: ['one','two',''] for type 'alpha'"},
      {"empty identity", creation("alpha", "one", "", "AQID"), "Empty identity in credential object"},
      {"line end", creation("alpha", "one", "u", "AQID\n"), "Bad secret format in credential object"},
      {"blank inside", creation("alpha", "one", "u", "AQ ID"), "Bad secret format in credential object"},
      {"missing padding", creation("alpha", "one", "u", "AQI"), "Bad secret format in credential object"},
      {"empty secret refused by override", creation("alpha", "two", "u", ""),
       "Empty secret in credential object"},
      {"empty secret refused", creation("fixed", "key", "u", ""), "Empty secret in credential object"},
      {"no updatable part", dto::CredentialsCreationParams{}, "Bad credentials metadata"},
  };
  for (const Case& c : cases) {
    // All cases share the assertions in expectOutcome, so the trace is what tells which one
    // failed.
    SCOPED_TRACE(c.name);
    expectOutcome(model.ValidateCreation(c.params), c.error);
  }
}

TEST(CredObjectConstraints, ValidateUpdate) {
  CredObjectConstraints model = NewCredObjectConstraints(testConfig());
  // Builds the metadata of an object already in the store. The identity given here is the old one,
  // and the new one is passed to ValidateUpdate separately.
  auto stored = [](std::string type, std::string sub, std::string identity) {
    dto::CredentialsMetadata meta;
    meta.Updatable = std::make_shared<dto::CredentialsUpdatableMetadata>();
    meta.Updatable->Scope = {std::move(type), std::move(sub), ""};
    meta.Updatable->Identity = std::move(identity);
    return meta;
  };
  struct Case {
    const char* name;
    dto::CredentialsMetadata meta;
    std::string identity;
    std::optional<std::string> secret;
    const char* error;
  };
  // "fixed" forbids both secret updates and empty identities, so a case that breaks both rules
  // shows by its message which is checked first. The secret "x" passes, although creation would
  // refuse it as base64, so the format rule belongs to creation only.
  const Case cases[] = {
      {"new secret", stored("alpha", "two", ""), "u", "x", nullptr},
      {"empty secret allowed", stored("alpha", "one", "u"), "u", "", nullptr},
      {"update refused before the identity rule", stored("fixed", "key", "u"), "", "x",
       "Not allowed secret update in credential object"},
      {"new identity empty, stored one set", stored("alpha", "one", "u"), "", "x",
       "Empty identity in credential object"},
      {"empty secret refused", stored("alpha", "two", "u"), "u", "", "Empty secret in credential object"},
      {"type no longer configured", stored("beta", "one", "u"), "u", "x",
       "Given scope type 'beta' is not in range of supported values: ['alpha','none','fixed']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome(model.ValidateUpdate(c.meta, c.identity, c.secret), c.error);
  }
}

// The empty sub-type is logged as plain "alpha", without a slash. "none" yields no line, having no
// sub-types, and neither does "beta". Lines are collected in a set, so their order is not tested
// and a repeated line would go unnoticed.
TEST(CredObjectConstraints, LogsEverySubtype) {
  std::set<std::string> lines;
  NewCredObjectConstraints(testConfig())
      .LogConfiguration([&](std::string_view format, const std::string& typeinfo, const std::string& rules) {
        EXPECT_EQ(format, "typeinfo: %s, constraints: %+v");
        lines.insert(typeinfo + " " + rules);
      });
  EXPECT_EQ(lines,
            (std::set<std::string>{
                "alpha {EmptyIdentityAllowed:false EmptySecretAllowed:true UpdateSecretNotAllowed:false}",
                "alpha/one {EmptyIdentityAllowed:false EmptySecretAllowed:true UpdateSecretNotAllowed:false}",
                "alpha/two {EmptyIdentityAllowed:true EmptySecretAllowed:false UpdateSecretNotAllowed:false}",
                "fixed/key {EmptyIdentityAllowed:false EmptySecretAllowed:false UpdateSecretNotAllowed:true}",
            }));
}

// Giving an error a kind must keep its message, match that kind and no other, and leave the
// original cause findable through Is.
TEST(LogicErrors, KindKeepsTextAndCause) {
  platform::Error cause = platform::Error::New("not found");
  platform::Error err = AsKind<NotFoundError>(cause);
  EXPECT_EQ(err.Message(), "not found");
  EXPECT_NE(platform::As<NotFoundError>(err), nullptr);
  EXPECT_EQ(platform::As<ConflictError>(err), nullptr);
  EXPECT_TRUE(platform::Is(err, cause));
}

}  // namespace
}  // namespace keshlin::logic
