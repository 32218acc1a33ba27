// The marker texts an outer program recognises by their exact prefixes, and the serialized objects they carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "inst_supp/msi_supp/serialized_object.h"
#include "dezudororo/include/serialize/deserializer.h"

namespace {

using namespace msi_supp;

// A framework error whose cause is a text error with a Windows error below it.
Common::Error TwoRecordError() {
  Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x450006, L"Failed to set property 'X'.");
  Common::Error cause = Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x450001, "the cause");
  Common::Error::AddWindowsError(cause, 5);
  Common::Error::SetCause(error, cause);
  return error;
}

std::vector<std::uint32_t> Codes(const Common::Error& error) {
  std::vector<std::uint32_t> codes;
  for (const Common::ErrorRecord* record = error.Record(); record != nullptr; record = record->next) {
    codes.push_back(record->code);
  }
  return codes;
}

// The string list of a serialized object: the items of its vector, in order.
std::vector<std::wstring> ReadStrings(const std::vector<unsigned char>& bytes) {
  std::vector<std::wstring> strings;
  DeserializeObject(bytes, strings);
  return strings;
}

TEST(Markers, EachKindHasItsExactPrefix) {
  const Common::Error error = TwoRecordError();
  const InteractionRequest question{L"Caption", L"Text", -1};
  const struct {
    std::wstring marker;
    std::wstring prefix;
    std::wstring rest;  // empty: the Base64 of the object
  } cases[] = {
      {MakeErrorMarker(error), L"{09FC4C04-FD7F-4f4c-967A-62597EBA9218} Common::Error (Base64) = ",
       SerializeToBase64(error)},
      {MakeFatalErrorMarker(error), L"{94CE7DF3-91C5-4ce0-9675-A8B341A91D8B} fatal error ",
       SerializeToBase64(error)},
      {MakeInteractionMarker(question), L"{031CFD74-4BC4-4BE3-9F84-5ACE6C9D8D30} interaction ",
       SerializeToBase64(std::vector<std::wstring>{L"Caption", L"Text", L"-1"})},
      {MakeMessageMarker(1, L"notice"), L"{046DFE71-CFD3-42ae-8747-FC244DDF8B50} ", L"notice"},
      {MakeMessageMarker(2, L"a.dll"), L"{1440320D-F198-4bd3-AAF3-5775CA3DBEDA} files in use ", L"a.dll"},
      {MakeMessageMarker(3, L"Spooler"), L"{217F68A8-0F2D-4a96-885C-61033103000C} require services ", L"Spooler"},
      {MakeMessageMarker(0, L"plain"), L"", L"plain"},
      {MakeMessageMarker(4, L"plain"), L"", L"plain"},
  };
  // The prefix lengths the outer program compares.
  const std::size_t lengths[] = {64, 51, 51, 39, 52, 56, 0, 0};
  std::size_t i = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.prefix.size(), lengths[i++]);
    EXPECT_EQ(c.marker, c.prefix + c.rest);
  }
}

TEST(Markers, ErrorPayloadGivesTheWholeChainBack) {
  const Common::Error error = TwoRecordError();
  std::vector<unsigned char> bytes;
  SerializeObject(error, bytes);
  const std::string head(bytes.begin(), bytes.begin() + 19);
  EXPECT_EQ(head, "\xEF\xBB\xBF<XML_SERIALIZER>");
  Common::Error copy;
  DeserializeObject(bytes, copy);
  EXPECT_EQ(Codes(copy), (std::vector<std::uint32_t>{0x450006, 0x450001, Common::kSystemErrorCode}));
  // Codes, sites, texts and fields of every record.
  EXPECT_EQ(Common::FormatErrorChain(copy), Common::FormatErrorChain(error));

  // A success value is serialized too, and reads back as success.
  SerializeObject(Common::Error(), bytes);
  copy = error;
  DeserializeObject(bytes, copy);
  EXPECT_EQ(copy.Record(), nullptr);
  EXPECT_GT(MakeErrorMarker(Common::Error()).size(), std::wstring(kErrorMarkerPrefix).size());
}

TEST(Markers, InteractionCarriesCaptionTextAndSignedFlags) {
  const std::vector<std::wstring> strings{L"Заголовок", L"line one\nline <two> & more", L"-1"};
  std::vector<unsigned char> bytes;
  SerializeObject(strings, bytes);
  EXPECT_EQ(ReadStrings(bytes), strings);
  SerializeObject(std::vector<std::wstring>{}, bytes);
  EXPECT_TRUE(ReadStrings(bytes).empty());
}

TEST(Markers, DamagedPayloadIsTheDeserializersError) {
  Common::Error error;
  const std::string text = "\xEF\xBB\xBF<XML_SERIALIZER><Other>1</Other></XML_SERIALIZER>";
  EXPECT_THROW(DeserializeObject(std::vector<unsigned char>(text.begin(), text.end()), error), Common::Error);
  EXPECT_THROW(DeserializeObject({}, error), Common::Error);
}

}  // namespace
