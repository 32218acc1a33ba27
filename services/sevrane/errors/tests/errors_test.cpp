#include "sevrane/errors/errors.h"

#include <gtest/gtest.h>

namespace sevrane::errors {
namespace {

TEST(ErrorRecord, JSONOutput) {
  Error notFound{.Domain = "General", .Code = "NotFound"};
  notFound.SetMessage("Credentials object not found");
  EXPECT_EQ(
      notFound.MarshalJSON(),
      R"({"domain":"General","code":"NotFound","reason":"NotFound","debug":{"msg":"Credentials object not found"}})");
  EXPECT_EQ(notFound.ErrorText(), "General:NotFound");

  Error full{.Domain = "Access",
             .Code = "c",
             .Reason = "r",
             .KbLink = KBLinkInfo{.LineTag = "t", .Os = "w"},
             .Message = "shown"};
  full.AddContext("z", 1);
  full.AddContext("a", "x");
  full.AddDebugInfo("trace", nlohmann::json::array({1, 2}));
  EXPECT_EQ(full.MarshalJSON(),
            R"({"domain":"Access","code":"c","reason":"r","context":{"a":"x","z":1},)"
            R"("kbLink":{"lineTag":"t","os":"w"},"debug":{"msg":"shown","trace":[1,2]},"message":"shown"})");
  EXPECT_TRUE(full.Debug.find("msg") == full.Debug.end()) << "writing must not change the record";
}

// A caller's bytes in a message (a path or body that is not UTF-8) are written with U+FFFD, never thrown on.
TEST(ErrorRecord, TextThatIsNotUTF8IsReplaced) {
  Error bad{.Domain = "General", .Code = "BadRequest", .Message = "id \xa2"};
  bad.SetMessage("body \xff");
  bad.AddContext("k\xa2", "v");
  EXPECT_EQ(bad.MarshalJSON(),
            "{\"domain\":\"General\",\"code\":\"BadRequest\",\"reason\":\"BadRequest\",\"context\":{"
            "\"k\xef\xbf\xbd\":\"v\"},"
            "\"debug\":{\"msg\":\"id \xef\xbf\xbd\"},\"message\":\"id \xef\xbf\xbd\"}");
}

TEST(ErrorRecord, JSONInput) {
  auto read =
      Error::UnmarshalJSON(R"({"domain":"General","code":"Conflict","debug":{"msg":"taken"},"extra":1})");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Message, "taken");
  EXPECT_EQ(read->GetMessage(), "taken");
  EXPECT_EQ(read->Reason, "");

  Error e{.Domain = "General", .Code = "X", .KbLink = KBLinkInfo{.Build = "1"}};
  e.AddContext("context", nlohmann::json{{"k", true}});
  auto back = Error::UnmarshalJSON(e.MarshalJSON());
  ASSERT_TRUE(back);
  e.Reason = "X";
  EXPECT_EQ(*back, e);

  for (const char* bad : {"[]", R"({"code":5})", R"({"debug":"x"})", R"({"kbLink":[]})", "{"}) {
    EXPECT_FALSE(Error::UnmarshalJSON(bad)) << bad;
  }
  Error nonText;
  nonText.AddDebugInfo("msg", 3);
  EXPECT_EQ(nonText.GetMessage(), "");
}

}  // namespace
}  // namespace sevrane::errors
