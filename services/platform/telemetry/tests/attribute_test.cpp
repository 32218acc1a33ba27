/*
 * Tests attribute sets and the resources that carry them. The set cases feed unsorted lists with
 * repeated keys and invalid entries and expect one sorted form whatever the input order, because
 * equality and hashing depend on it. The resource cases write environment variables, which belong
 * to the whole process, read them through EnvironmentResource and merge the result with a
 * configured resource. Reading and merging both return a resource next to an optional error, so a
 * partly bad input is checked for its report as well as for the attributes that survive.
 */
#include <cstdlib>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/telemetry/attribute.h"
#include "platform/telemetry/resource.h"

namespace platform::telemetry {
namespace {

using ::testing::HasSubstr;

TEST(AttributeSet, SortsKeepsTheLastOfAKeyAndDropsInvalidEntries) {
  // Five entries go in and two stay: the later b replaces the earlier one, and the last two
  // entries are invalid. The result is ordered by key, so a is item 0 though it was given second.
  const AttributeSet s{String("b", "1"), Int64("a", 1), String("b", "2"), KeyValue{"", true}, KeyValue{"x", {}}};
  ASSERT_EQ(s.Size(), 2u);
  EXPECT_EQ(s.Items()[0], Int64("a", 1));
  EXPECT_EQ(s.Items()[1], String("b", "2"));
  EXPECT_EQ(*s.Find("b"), Value("2"));
  EXPECT_EQ(s.Find("c"), nullptr);

  // The same content in another order. Equal sets must also hash equal, or a hash table keyed by
  // attributes could hold one set twice.
  const AttributeSet same{String("b", "2"), Int64("a", 1)};
  EXPECT_EQ(s, same);
  EXPECT_EQ(s.Hash(), same.Hash());
  EXPECT_NE(s, (AttributeSet{String("b", "2"), Int64("a", 2)}));
  EXPECT_NE(s, (AttributeSet{String("b", "2"), Float64("a", 1)}));  // the type counts
  EXPECT_TRUE(AttributeSet().Empty());
  EXPECT_EQ(AttributeSet(), AttributeSet(std::vector<KeyValue>{}));

  // On a shared key the argument wins, so a changes from the integer 1 to a string; b comes from s
  // and c from the argument.
  EXPECT_EQ(s.Merge(AttributeSet{String("a", "new"), Bool("c", false)}),
            (AttributeSet{String("a", "new"), String("b", "2"), Bool("c", false)}));
}

// Lists of every length around the small-set sort's limit, in a scrambled order with repeated keys: sorted,
// the last value of a key kept, as a map built in the given order would hold them.
TEST(AttributeSet, ScrambledListsWithRepeatedKeys) {
  for (std::size_t n : {2u, 7u, 13u, 31u, 32u, 33u, 60u}) {
    std::vector<KeyValue> items;
    std::map<std::string, std::int64_t> want;
    for (std::size_t i = 0; i < n; ++i) {
      // The modulus n / 2 + 1 sets how many keys there are. For n = 7 it is 4 and the keys run 3,
      // 2, 1, 0, 3, 2, 1. For n = 13 it is 7, so i * 7 + 3 always leaves 3 and all thirteen
      // entries share one key, whose last value is 12.
      const std::string key = "attribute." + std::to_string((i * 7 + 3) % (n / 2 + 1));
      items.push_back(Int64(Key(key), static_cast<std::int64_t>(i)));
      want[key] = static_cast<std::int64_t>(i);
    }
    const AttributeSet set(items);
    std::map<std::string, std::int64_t> got;
    std::vector<std::string> order;
    for (const auto& kv : set.Items()) {
      got[kv.key] = std::get<std::int64_t>(kv.value);
      // The map got would hide a wrong order or a duplicate, so the keys are also listed as they
      // come. The order is that of text: attribute.10 sorts before attribute.2.
      order.emplace_back(kv.key);
    }
    EXPECT_EQ(got, want) << n;
    EXPECT_TRUE(std::ranges::is_sorted(order)) << n;
    EXPECT_EQ(order.size(), want.size()) << n;
  }
}

// A literal name, a short and a long name of its own: each keeps its text through copies, moves and
// assignments between the forms, and sorts and compares by text alone.
TEST(AttributeSet, KeysKeepTheirTextWhateverTheirForm) {
  const std::string long_name(40, 'z');
  const std::vector<Key> forms{"http.request.method", Key(std::string("short")), Key(long_name), Key()};
  const std::vector<std::string> texts{"http.request.method", "short", long_name, ""};
  for (std::size_t i = 0; i < forms.size(); ++i) {
    Key copy = forms[i];
    EXPECT_EQ(copy, texts[i]);
    Key moved = std::move(copy);
    EXPECT_EQ(moved, texts[i]);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from key is empty
    // Every pair is tried, i == j included, so a key is overwritten by each form, its own too:
    // first by copy, then from a temporary.
    for (std::size_t j = 0; j < forms.size(); ++j) {
      Key assigned = forms[j];
      assigned = forms[i];
      EXPECT_EQ(assigned, texts[i]);
      assigned = Key(forms[j]);
      EXPECT_EQ(assigned.view(), texts[j]);
      EXPECT_EQ(forms[i] < forms[j], texts[i] < texts[j]);
    }
  }
  EXPECT_EQ(String(Key(std::string("http.request.method")), "GET"), String("http.request.method", "GET"));
}

TEST(AttributeSet, ValueText) {
  EXPECT_EQ(ValueString(true), "true");
  EXPECT_EQ(ValueString(std::int64_t{-42}), "-42");
  EXPECT_EQ(ValueString(0.1), "0.1");
  EXPECT_EQ(ValueString(std::string("x\"y")), "x\"y");
  // A string alone is printed as it is, but inside a list it is quoted and its quotes are escaped,
  // as in JSON.
  EXPECT_EQ(ValueString(std::vector<std::string>{"a", "b\"c"}), "[\"a\",\"b\\\"c\"]");
  EXPECT_EQ(ValueString(std::vector<std::int64_t>{1, 2}), "[1,2]");
  EXPECT_EQ(ValueString(std::vector<bool>{true, false}), "[true,false]");
  EXPECT_EQ(ValueString(Value()), "");
}

class EnvironmentResourceTest : public ::testing::Test {
 protected:
  // Runs even when an assertion has ended the test early, so no variable leaks into the next test.
  void TearDown() override {
    unsetenv("OTEL_RESOURCE_ATTRIBUTES");
    unsetenv("OTEL_SERVICE_NAME");
  }
};

TEST_F(EnvironmentResourceTest, ReadsTheListAndTheServiceName) {
  // Blanks around names and values are trimmed before %20 is decoded, so the decoded blank stays.
  // The service name from its own variable beats the one in the list.
  setenv("OTEL_RESOURCE_ATTRIBUTES", "service.name=from-list, deployment.environment = prod%20one ,host.name=h", 1);
  setenv("OTEL_SERVICE_NAME", "from-name", 1);
  const ResourceResult r = EnvironmentResource();
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.resource.Attributes(), (AttributeSet{String("service.name", "from-name"),
                                                   String("deployment.environment", "prod one"), String("host.name", "h")}));
}

TEST_F(EnvironmentResourceTest, BadEntriesAreSkippedAndReported) {
  // Three entries are bad in different ways: no equals sign, no key, and an escape that is not
  // hexadecimal. The good one is still returned beside the error.
  setenv("OTEL_RESOURCE_ATTRIBUTES", "good=1,novalue,=x,bad=%zz", 1);
  const ResourceResult r = EnvironmentResource();
  ASSERT_TRUE(r.error.has_value());
  EXPECT_THAT(r.error->Message(), HasSubstr("novalue"));
  EXPECT_EQ(r.resource.Attributes(), (AttributeSet{String("good", "1")}));
}

TEST_F(EnvironmentResourceTest, ConfiguredValuesWinOverTheEnvironment) {
  setenv("OTEL_SERVICE_NAME", "env", 1);
  const Resource configured(AttributeSet{String("service.name", "")}, "https://opentelemetry.io/schemas/1.24.0");
  // The order of the arguments matters: the second resource wins on a shared key.
  const ResourceResult merged = MergeResources(EnvironmentResource().resource, configured);
  EXPECT_FALSE(merged.error.has_value());
  EXPECT_EQ(*merged.resource.Attributes().Find("service.name"), Value(""));
  EXPECT_EQ(merged.resource.SchemaURL(), "https://opentelemetry.io/schemas/1.24.0");

  const ResourceResult conflict = MergeResources(Resource(AttributeSet{String("a", "1")}, "https://x/1"),
                                                 Resource(AttributeSet{String("b", "2")}, "https://x/2"));
  ASSERT_TRUE(conflict.error.has_value());
  EXPECT_EQ(conflict.resource.SchemaURL(), "");
  EXPECT_EQ(conflict.resource.Attributes().Size(), 2u);  // the attributes are merged all the same
}

TEST(Resource, DefaultNamesTheSDK) {
  const Resource r = Resource::Default();
  EXPECT_EQ(*r.Attributes().Find("telemetry.sdk.language"), Value("cpp"));
  EXPECT_EQ(*r.Attributes().Find("telemetry.sdk.name"), Value("opentelemetry"));
  EXPECT_THAT(ValueString(*r.Attributes().Find("service.name")), HasSubstr("unknown_service:"));
}

}  // namespace
}  // namespace platform::telemetry
