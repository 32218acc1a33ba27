#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/error_binary.h"
#include "common/messages.h"

namespace {

using Common::Error;
using Common::ErrorRecord;
using Bytes = std::vector<unsigned char>;

Bytes Serialize(const Error& error) {
  std::size_t size = 99;
  std::unique_ptr<unsigned char[]> block(Common::SerializeError(error, size));
  EXPECT_NE(block, nullptr);
  return Bytes(block.get(), block.get() + size);
}

void Put(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
void PutZ(Bytes& out, const std::string& text) {
  Put(out, text);
  out.push_back(0);
}
void PutNumber(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
// A block's version byte and its first record up to its fields.
Bytes BlockStart(std::uint32_t code, std::uint64_t site, const std::string& message) {
  Bytes block = {0x01};
  PutNumber(block, code, 4);
  PutNumber(block, site, 8);
  PutZ(block, message);
  return block;
}

// A kind with one field of each type: "path" (narrow, slot 0), "wide" (slot 1) and "count".
std::uint64_t SampleNumber(const ErrorRecord*, const char* name) {
  return std::strcmp(name, "count") == 0 ? 0x1122334455667788ull : 0;
}
const char* SampleText(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "path") == 0) return static_cast<const char*>(Common::GetErrorRecordText(record, 0));
  return ErrorRecord::GetModuleField(record, name);
}
const wchar_t* SampleWide(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "wide") != 0) return nullptr;
  return static_cast<const wchar_t*>(Common::GetErrorRecordText(record, 1));
}
const Common::ErrorKind kSampleKind = {
    Common::DestroyErrorRecord, Common::CloneSizedErrorRecord,
    [](const ErrorRecord*) { return Common::WideString(L"sample \u00fc\nsecond line"); },
    SampleNumber, SampleText, SampleWide, [](const ErrorRecord*) { return "path,wide,count,$module"; }};

Error ThreeRecordChain() {
  const Common::ErrorText texts[] = {{"C:\\caf\xC3\xA9", false}, {L"\u00fc\u20ac\xD83D\xDE00", true}};
  Error head(Common::MakeTextsErrorRecord({0x1234, "core/tests/binary_test", "Sample::Head", 12}, 0x25D0002,
                                          &kSampleKind, texts));
  Error middle = Common::MakeErrorWithMessage({0x99, nullptr, "Sample::Middle", 0}, 0x40007, L"\u041e\u0448\u0438\u0431\u043a\u0430");
  Error::AddWindowsError(middle, ERROR_ACCESS_DENIED);
  Error::SetCause(head, middle);
  return head;
}

TEST(BinaryForm, GoldenBlockOfAPlainRecord) {
  const Error error = Common::MakeError({0x10, "a", "f", 7}, 0x25D0001);
  Bytes expected = {0x01, 0x01, 0x00, 0x5D, 0x02, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x00};
  PutZ(expected, "$module");
  Put(expected, "A");
  PutZ(expected, Common::GetModuleIdentifier());
  PutZ(expected, "$file");
  PutZ(expected, "Aa");
  PutZ(expected, "$func");
  PutZ(expected, "Af");
  PutZ(expected, "$line");
  Put(expected, "N");
  PutNumber(expected, 7, 8);
  expected.push_back(0);
  EXPECT_EQ(Serialize(error), expected);

  const Error read = Common::DeserializeError(expected.data(), expected.size());
  ASSERT_TRUE(read);
  const ErrorRecord* record = read.Record();
  EXPECT_EQ(record->count, 1);
  EXPECT_EQ(record->code, 0x25D0001u);
  EXPECT_EQ(record->location.site, 0x10u);
  EXPECT_STREQ(record->location.file, "a");
  EXPECT_STREQ(record->location.function, "f");
  EXPECT_EQ(record->location.line, 7u);
  EXPECT_EQ(record->next, nullptr);
  EXPECT_EQ(Error::ToString(read), L"");
  EXPECT_STREQ(record->kind->GetFieldNames(record), "$module");
  EXPECT_STREQ(record->kind->GetTextField(record, "$module"), Common::GetModuleIdentifier());
  EXPECT_EQ(record->kind->GetTextField(record, "$file"), nullptr);
  EXPECT_EQ(Serialize(read), expected);
}

TEST(BinaryForm, NullIsTheVersionByteAlone) {
  EXPECT_EQ(Serialize(Error()), Bytes{0x01});
  const unsigned char version = 0x01;
  EXPECT_FALSE(Common::DeserializeError(&version, 1));
  EXPECT_FALSE(Common::DeserializeError(&version, 0));
  EXPECT_FALSE(Common::DeserializeError(nullptr, 0));
}

TEST(BinaryForm, ThreeRecordChainRoundTrips) {
  const Error chain = ThreeRecordChain();
  const Bytes block = Serialize(chain);

  // The system value travels as a number, zero-extended.
  Bytes system_field;
  PutZ(system_field, "code");
  Put(system_field, "N");
  PutNumber(system_field, 0x80070005, 8);
  EXPECT_NE(std::search(block.begin(), block.end(), system_field.begin(), system_field.end()), block.end());

  const Error read = Common::DeserializeError(block.data(), block.size());
  EXPECT_EQ(Serialize(read), block);

  const ErrorRecord* head = read.Record();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->code, 0x25D0002u);
  EXPECT_EQ(Error::ToString(read), L"sample \u00fc\nsecond line");
  EXPECT_STREQ(head->kind->GetFieldNames(head), "path,wide,count,$module");
  EXPECT_STREQ(head->kind->GetTextField(head, "path"), "C:\\caf\xC3\xA9");
  EXPECT_STREQ(head->kind->GetWideTextField(head, "wide"), L"\u00fc\u20ac\xD83D\xDE00");
  EXPECT_EQ(head->kind->GetNumberField(head, "count"), 0x1122334455667788ull);
  // A field is answered only under its own type.
  EXPECT_EQ(head->kind->GetTextField(head, "wide"), nullptr);
  EXPECT_EQ(head->kind->GetWideTextField(head, "count"), nullptr);
  EXPECT_EQ(head->kind->GetNumberField(head, "path"), 0u);
  EXPECT_EQ(head->location.line, 12u);

  const Error middle = Error::GetInner(read);
  EXPECT_EQ(Error::ToString(middle), L"\u041e\u0448\u0438\u0431\u043a\u0430");
  EXPECT_EQ(middle.Record()->location.file, nullptr);
  EXPECT_EQ(middle.Record()->location.line, 0u);
  EXPECT_STREQ(middle.Record()->location.function, "Sample::Middle");
  const Error system = Error::GetInner(middle);
  EXPECT_EQ(Error::GetCode(system), Common::kSystemErrorCode);
  EXPECT_EQ(system.Record()->kind->GetNumberField(system.Record(), "code"), 0x80070005u);
  EXPECT_EQ(Error::ToString(system), Error::ToString(Error::GetInner(Error::GetInner(chain))));
  EXPECT_EQ(Error::GetInner(system).Record(), nullptr);

  // Later records hold their predecessor's reference; the chain is freed as one.
  EXPECT_EQ(middle.Record()->count, 2);
}

TEST(BinaryForm, MalformedDataKeepsTheRecordsReadCompletely) {
  const Bytes block = Serialize(ThreeRecordChain());
  // The second record starts where the head's own form ends.
  const Error chain = ThreeRecordChain();
  ErrorRecord* head = chain.Record()->kind->Clone(chain.Record());
  ASSERT_NE(head, nullptr);
  head->count = 0;  // the handle takes the clone's reference
  const Bytes first_only = Serialize(Error(head));
  const std::size_t second = first_only.size();
  ASSERT_EQ(Bytes(block.begin(), block.begin() + second), first_only);

  auto records = [](const Bytes& data) {
    int count = 0;
    for (Error e = Common::DeserializeError(data.data(), data.size()); e; e = Error::GetInner(e)) ++count;
    return count;
  };
  const struct {
    const char* name;
    std::size_t cut;
    int records;
  } cuts[] = {
      {"inside the first code", 3, 0},
      {"inside the first message", 15, 0},
      {"inside the first fields", second - 3, 0},
      {"before the end of the first fields", second - 1, 0},
      {"right after the first record", second, 1},
      {"fewer than 12 bytes of the second", second + 11, 1},
      {"inside the second record", second + 20, 1},
      {"before the last byte", block.size() - 1, 2},
      {"whole", block.size(), 3},
  };
  for (const auto& c : cuts) {
    EXPECT_EQ(records(Bytes(block.begin(), block.begin() + c.cut)), c.records) << c.name;
  }

  Bytes bad_type = block;
  // The second record's first field type: after code, site, the UTF-8 message and the name "$module".
  const std::size_t message_end =
      std::find(bad_type.begin() + second + 12, bad_type.end(), 0) - bad_type.begin();
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(&bad_type[message_end + 1])), "$module");
  bad_type[message_end + 1 + 8] = 'X';
  EXPECT_EQ(records(bad_type), 1);

  Bytes bad_version = block;
  bad_version[0] = 2;
  EXPECT_EQ(records(bad_version), 0);

  Bytes bad_utf8 = block;
  bad_utf8[second + 12] = 0xFF;  // the second record's message
  EXPECT_EQ(records(bad_utf8), 1);

  Bytes zero_code = block;
  std::memset(&zero_code[second], 0, 4);
  EXPECT_EQ(records(zero_code), 1);

  // The field names become one comma-separated list: a name holding a comma would shift every later value.
  Bytes comma = first_only;
  comma.pop_back();
  PutZ(comma, "a,b");
  PutZ(comma, "Ax");
  comma.push_back(0);
  EXPECT_EQ(records(comma), 0);
}

Bytes BlockWithFile(const std::string& file) {
  Bytes block = BlockStart(0x40007, 1, "message");
  PutZ(block, "$file");
  Put(block, "A");
  PutZ(block, file);
  PutZ(block, "$func");
  Put(block, "A");
  PutZ(block, file + "::F");
  block.push_back(0);
  return block;
}

TEST(BinaryForm, SiteTextsAreInternedUpToTheBound) {
  const Bytes block = BlockWithFile("core/tests/interned");
  const Error first = Common::DeserializeError(block.data(), block.size());
  const Error second = Common::DeserializeError(block.data(), block.size());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first.Record()->location.file, second.Record()->location.file);
  EXPECT_EQ(first.Record()->location.file, Common::InternErrorText("core/tests/interned"));

  // Fill the set; later texts stay in their records.
  for (std::size_t i = 0; Common::InternErrorText(("filler " + std::to_string(i)).c_str()) != nullptr; ++i) {
    ASSERT_LT(i, Common::kInternedTextsMax);
  }
  EXPECT_EQ(Common::InternErrorText("past the bound"), nullptr);
  EXPECT_NE(Common::InternErrorText("core/tests/interned"), nullptr);  // those already there are still found

  const Bytes late = BlockWithFile("core/tests/not interned");
  Error own = Common::DeserializeError(late.data(), late.size());
  ASSERT_TRUE(own);
  const char* begin = reinterpret_cast<const char*>(own.Record());
  const char* file = own.Record()->location.file;
  EXPECT_STREQ(file, "core/tests/not interned");
  EXPECT_TRUE(file > begin && file < begin + reinterpret_cast<Common::SizedErrorRecord*>(own.Record())->size);
  EXPECT_STREQ(own.Record()->location.function, "core/tests/not interned::F");

  // A clone carries its own copies: they outlive the original.
  ErrorRecord* copy = own.Record()->kind->Clone(own.Record());
  ASSERT_NE(copy, nullptr);
  copy->count = 0;
  const Error clone(copy);
  own = Error();
  EXPECT_STREQ(clone.Record()->location.file, "core/tests/not interned");
  EXPECT_STREQ(clone.Record()->location.function, "core/tests/not interned::F");
  EXPECT_EQ(Serialize(clone), late);
}

TEST(BinaryForm, SiteFieldsOfAnotherTypeAreOrdinaryFields) {
  Bytes block = BlockStart(5, 0, "");
  PutZ(block, "$file");
  Put(block, "N");
  PutNumber(block, 3, 8);
  PutZ(block, "$line");
  PutZ(block, "Aseven");
  block.push_back(0);
  const Error read = Common::DeserializeError(block.data(), block.size());
  ASSERT_TRUE(read);
  const ErrorRecord* record = read.Record();
  EXPECT_EQ(record->location.file, nullptr);
  EXPECT_EQ(record->location.line, 0u);
  EXPECT_STREQ(record->kind->GetFieldNames(record), "$file,$line");
  EXPECT_EQ(record->kind->GetNumberField(record, "$file"), 3u);
  EXPECT_STREQ(record->kind->GetTextField(record, "$line"), "seven");
}

TEST(BinaryForm, ErrorsOfAnotherModuleKeepTheirModule) {
  HMODULE module = LoadLibraryW(L"core_test_module.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  using Make = unsigned char*(__cdecl*)(std::size_t*);
  using Free = void(__cdecl*)(unsigned char*);
  auto make = reinterpret_cast<Make>(reinterpret_cast<void*>(GetProcAddress(module, "CoreTestModuleError")));
  auto release = reinterpret_cast<Free>(reinterpret_cast<void*>(GetProcAddress(module, "CoreTestModuleFree")));
  ASSERT_TRUE(make != nullptr && release != nullptr);
  std::size_t size = 0;
  unsigned char* block = make(&size);
  ASSERT_NE(block, nullptr);
  const Error read = Common::DeserializeError(block, size);
  release(block);
  // The module can go: the chain read lives in this program.
  EXPECT_TRUE(FreeLibrary(module));

  ASSERT_TRUE(read);
  const ErrorRecord* head = read.Record();
  const std::string tag = sizeof(void*) == 8 ? "vsa64" : "vs";
  const std::string dll_module = "core_test_module_" + tag + "_s_41198";
  EXPECT_EQ(head->kind->GetTextField(head, "$module"), dll_module);
  EXPECT_EQ(Common::GetModuleIdentifier(), "native_core_test_" + tag + "_s_41198");
  EXPECT_EQ(head->code, 0x25D0003u);
  EXPECT_EQ(Error::ToString(read), L"The module's own failure");
  EXPECT_STREQ(head->location.file, "core/tests/test_module");
  EXPECT_STREQ(head->location.function, "CoreTestModuleError");
  const Error system = Error::GetInner(read);
  EXPECT_EQ(system.Record()->kind->GetNumberField(system.Record(), "code"), 0x80070002u);
  EXPECT_EQ(system.Record()->kind->GetTextField(system.Record(), "$module"), dll_module);
}

TEST(DynamicBuffer, GrowsAndOverwrites) {
  Common::DynamicBuffer buffer;
  EXPECT_EQ(buffer.GetSize(), 0u);
  ASSERT_TRUE(buffer.Append("abc", 3));
  ASSERT_TRUE(buffer.Append(nullptr, 2));
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(buffer.Append("x", 1));
  buffer.WriteAt(1, "Z", 1);
  EXPECT_EQ(buffer.GetSize(), 1005u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Data()), 6), std::string("aZc\0\0x", 6));
  std::unique_ptr<unsigned char[]> block(buffer.Release());
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_EQ(block[1005 - 1], 'x');
}

}  // namespace
