#include "ovmera/internal/kit/kit.h"

#include <gtest/gtest.h>

#include "platform/yaml.h"

namespace ovmera::kit {
namespace {

using nlohmann::json;

struct Current {
  std::string ReleaseID;
  std::string Hidden;  // not declared: invisible to the walks
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(Current, ReleaseID, "release_id").OmitEmpty());
  }
};
struct CoreVersion {
  Current Current_;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("current", &CoreVersion::Current_).Named("Current"));
  }
};
struct RegistrationRequest {
  std::string TenantID;
  CoreVersion AgentCoreVersion;
  std::vector<std::string> Units;
  std::optional<int> Limit;
  static constexpr auto Fields() {
    return platform::Fields(PLATFORM_FIELD(RegistrationRequest, TenantID, "tenant_id").OmitEmpty(),
                            PLATFORM_FIELD(RegistrationRequest, AgentCoreVersion, "agent_core_version"),
                            PLATFORM_FIELD(RegistrationRequest, Units, "units").OmitEmpty(),
                            PLATFORM_FIELD(RegistrationRequest, Limit, "limit"));
  }
};

TEST(KitTest, CompareAndZero) {
  EXPECT_TRUE(Compare(std::vector<int>{}, std::vector<int>()));
  EXPECT_FALSE(Compare(1, 1.0));
  EXPECT_FALSE(Compare(json(1), json(1.0)));
  EXPECT_TRUE(Compare(json(1), json(1u)));
  EXPECT_TRUE(Compare(json::parse(R"({"a":[1.5,"x",null]})"), json::parse(R"({"a":[1.5,"x",null]})")));
  EXPECT_FALSE(Compare(json::parse(R"({"a":[1,2]})"), json::parse(R"({"a":[1.0,2.0]})")));
  EXPECT_TRUE(Compare(Current{"r", "a"}, Current{"r", "b"}));
  EXPECT_FALSE(Compare(Current{"r", ""}, Current{"s", ""}));
  EXPECT_TRUE(Compare(std::optional<int>(), std::optional<int>()));
  EXPECT_FALSE(Compare(std::optional<int>(), std::optional<int>(0)));
  EXPECT_TRUE(Compare(std::map<std::string, int>{{"a", 1}}, std::map<std::string, int>{{"a", 1}}));
  EXPECT_FALSE(Compare(std::map<std::string, int>{{"a", 1}}, std::map<std::string, int>{{"b", 1}}));

  EXPECT_TRUE(IsZero(json()));
  EXPECT_TRUE(IsZero(RegistrationRequest{}));
  EXPECT_TRUE(IsZero(Current{"", "hidden"}));
  EXPECT_FALSE(IsZero(Current{"x", ""}));
}

TEST(KitTest, NonZeroFieldPath) {
  RegistrationRequest tenant;
  tenant.TenantID = "t";
  EXPECT_EQ(GetNonZeroFieldPath(tenant).value(), std::vector<std::string>{"tenant_id"});
  RegistrationRequest release;
  release.AgentCoreVersion.Current_.ReleaseID = "r1";
  EXPECT_EQ(GetNonZeroFieldPath(release).value(),
            (std::vector<std::string>{"AgentCoreVersion", "Current", "release_id"}));
  RegistrationRequest limit;
  limit.Limit = 0;  // set, though to zero
  EXPECT_EQ(GetNonZeroFieldPath(limit).value(), std::vector<std::string>{"limit"});

  EXPECT_EQ(GetNonZeroFieldPath(RegistrationRequest{}).error().Message(),
            "value doesn't contain non zero field");
  EXPECT_EQ(GetNonZeroFieldPath(std::optional<RegistrationRequest>()).error().Message(), "value isn't valid");
  EXPECT_EQ(GetNonZeroFieldPath(5).error().Message(), "value must be the struct");
  EXPECT_FALSE(errors::FindDomainError(GetNonZeroFieldPath(5).error()));
}

TEST(KitTest, CopiesDropNullsAndNumbersAreDoubles) {
  const json copied = CopyRawJson(json::parse(R"({"a":null,"b":[1,null,{"c":null}],"d":"x"})")).value();
  EXPECT_EQ(copied, json::parse(R"({"b":[1.0,{}],"d":"x"})"));
  EXPECT_TRUE(copied["b"][0].is_number_float());
  EXPECT_TRUE(CopyRawJson(json()).value().is_null());
  const auto bad = CopyRawJson(json::array());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "[bug] invalid type of raw json: array");
  EXPECT_EQ(errors::FindDomainError(bad.error())->model().Code, "BUG");

  RegistrationRequest tenant;
  tenant.TenantID = "t";
  const json raw = ConvertToRawJson(tenant).value();
  EXPECT_EQ(raw, json::parse(R"({"tenant_id":"t","agent_core_version":{"current":{}}})"));
}

TEST(KitTest, Merges) {
  struct Case {
    const char* a;
    const char* b;
    const char* merged;  // null: a conflict
    const char* error;
  };
  const Case cases[] = {
      {R"({"a":1})", R"({"b":2})", R"({"a":1,"b":2})", ""},
      {R"({"a":{"x":1}})", R"({"a":{"y":2}})", R"({"a":{"x":1,"y":2}})", ""},
      {R"({"a":1,"n":null})", R"({"a":1})", R"({"a":1})", ""},
      {"null", R"({"a":1})", R"({"a":1})", ""},
      {R"({"a":1})", R"({"a":2})", nullptr, "merging raw jsons: conflict on a"},
      {R"({"a":{"x":1}})", R"({"a":{"x":"1"}})", nullptr, "merging raw jsons: conflict on a.x"},
      {R"({"a":[1]})", R"({"a":[2]})", nullptr, "merging raw jsons: conflict on a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + std::string(" + ") + c.b);
    auto merged = MergeRawJsons(json::parse(c.a), json::parse(c.b));
    if (c.merged != nullptr) {
      ASSERT_TRUE(merged) << merged.error().Message();
      EXPECT_EQ(*merged, json::parse(c.merged));
      continue;
    }
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().Message(), c.error);
    EXPECT_NE(platform::As<ConflictError>(merged.error()), nullptr);
  }
}

TEST(KitTest, UnmarshalWithExtras) {
  struct Named {
    std::string ID;
    static constexpr auto Fields() { return platform::Fields(PLATFORM_FIELD(Named, ID, "id")); }
  };
  Named named;
  json extras = json::object();
  ASSERT_TRUE(UnmarshalJson(R"({"id":"x","foo":{"bar":2}})", named, &extras));
  EXPECT_EQ(named.ID, "x");
  EXPECT_EQ(extras, json::parse(R"({"foo":{"bar":2.0}})"));

  Named plain;
  ASSERT_TRUE(UnmarshalJson(R"({"id":"y","foo":1})", plain, nullptr));
  EXPECT_EQ(plain.ID, "y");

  RegistrationRequest nested;
  json more;
  ASSERT_TRUE(UnmarshalRawJson(json::parse(R"({"agent_core_version":{"current":{"release_id":"r","build":7}},
      "units":["a"],"extra":true})"),
                               nested, &more));
  EXPECT_EQ(nested.AgentCoreVersion.Current_.ReleaseID, "r");
  EXPECT_EQ(more, json::parse(R"({"agent_core_version":{"current":{"build":7.0}},"extra":true})"));

  const auto bad = UnmarshalJson(R"({"id":5})", named, &extras);
  ASSERT_FALSE(bad);
  EXPECT_EQ(errors::FindDomainError(bad.error())->model().Code, "UNMARSHAL_ERROR");
  EXPECT_EQ(errors::HTTPStatus(bad.error()), 500);
  EXPECT_FALSE(UnmarshalJson("{", named, nullptr));
}

TEST(KitTest, Versions) {
  const Version v = ParseSemanticVersion("1.2.3-rc.1+build.5").value();
  EXPECT_EQ(v, (Version{1, 2, 3, "build.5", "rc.1"}));
  EXPECT_EQ(v.String(), "1.2.3-rc.1+build.5");
  EXPECT_EQ(v.Core(), "1.2.3");
  EXPECT_EQ(String(nullptr), "");
  for (const char* bad : {"01.2.3", "1.2", "1.2.3-", "9223372036854775808.0.0"}) {
    const auto r = ParseSemanticVersion(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), std::string("invalid semantic version format: ") + bad);
  }

  struct Holder {
    Version Ver;
    static constexpr auto Fields() { return platform::Fields(PLATFORM_FIELD(Holder, Ver, "version")); }
  };
  Holder h{.Ver = v};
  EXPECT_EQ(platform::ToYaml(h), "version: 1.2.3-rc.1+build.5\n");
  ASSERT_TRUE(platform::YamlDocument::Parse("version: ''").value().ReadInto(h));
  EXPECT_EQ(h.Ver, v);
  EXPECT_EQ(platform::FromYaml<Holder>("version: 2.0.0").value().Ver.Core(), "2.0.0");
  EXPECT_FALSE(platform::FromYaml<Holder>("version: x"));
}

}  // namespace
}  // namespace ovmera::kit
