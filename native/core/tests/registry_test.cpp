// Registry keys, values, iterators and helpers against Wine's registry, with reg.exe as the outside reader;
// refusals that Wine does not produce (it enforces no key security) come from fakes of the NT call layer and
// of the security calls.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/registry/force_delete.h"
#include "common/registry/helpers.h"
#include "common/registry/registry.h"
#include "winex/layer_nt.h"
#include "winex/wow64.h"
#include "winex_test_support.h"

namespace {

using Common::Error;
using Common::RegValueData;
using winex_test::LayerScope;
using winex_test::Narrow;
using winex_test::RunReg;
using winex_test::WindowsCause;

std::wstring TestName() {
  const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return std::wstring(name, name + std::strlen(name));
}

std::wstring Field(const Error& error, const char* name) {
  const wchar_t* text = error.Record()->kind->GetWideTextField(error.Record(), name);
  return text != nullptr ? text : L"<none>";
}

// A key of its own below HKCU for each test, deleted afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = L"Software\\DirlinkRegistryTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + TestName();
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); }

  bool WriteRaw(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    return raw.SetValue(path, name, data, size, type);
  }
  std::unique_ptr<Common::RegKey> Key(bool read_only = false) {
    std::unique_ptr<Common::RegKey> key;
    const Error error = read_only ? Common::OpenRegKey(HKEY_CURRENT_USER, path, key, true)
                                  : Common::CreateRegKey(HKEY_CURRENT_USER, path, key);
    EXPECT_FALSE(error) << Narrow(Error::ToString(error));
    return key;
  }

  std::wstring path;
  Windows::Registry raw{HKEY_CURRENT_USER, 2};
};

struct ReadCase {
  const char* label;
  DWORD type;
  std::vector<unsigned char> bytes;
  bool expand;
  RegValueData expected;
};

std::vector<unsigned char> Bytes(const wchar_t* text, std::size_t units) {
  const auto* begin = reinterpret_cast<const unsigned char*>(text);
  return {begin, begin + units * 2};
}

std::wstring Expanded(const wchar_t* text) {
  wchar_t buffer[MAX_PATH];
  ExpandEnvironmentStringsW(text, buffer, MAX_PATH);
  return buffer;
}

TEST_F(RegistryTest, EveryValueKindReadsAsItsAlternative) {
  const std::vector<ReadCase> cases = {
      {"sz with two NULs", REG_SZ, Bytes(L"abc\0", 5), false, std::wstring(L"abc")},
      {"sz without NUL", REG_SZ, Bytes(L"abc", 3), false, std::wstring(L"abc")},
      {"sz of 0 bytes", REG_SZ, {}, false, std::wstring()},
      {"sz of 1 byte", REG_SZ, {'x'}, false, std::wstring()},
      {"sz of an odd count", REG_SZ, {'a', 0, 'b', 0, 'c'}, false, std::wstring(L"abc")},
      {"dword of 3 bytes", REG_DWORD, {1, 2, 3}, false, std::uint32_t{0}},
      {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, false, std::uint32_t{0x12345678}},
      {"multi-sz stops at the empty item", REG_MULTI_SZ, Bytes(L"a\0\0b\0", 6), false,
       std::vector<std::wstring>{L"a"}},
      {"multi-sz empty", REG_MULTI_SZ, Bytes(L"", 1), false, std::vector<std::wstring>{}},
      {"expand-sz without the flag", REG_EXPAND_SZ, Bytes(L"%SystemRoot%\\x", 15), false,
       std::wstring(L"%SystemRoot%\\x")},
      {"expand-sz with the flag", REG_EXPAND_SZ, Bytes(L"%SystemRoot%\\x", 15), true,
       Expanded(L"%SystemRoot%\\x")},
      {"sz is never expanded", REG_SZ, Bytes(L"%SystemRoot%", 13), true, std::wstring(L"%SystemRoot%")},
      {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, false, std::uint64_t{0x0807060504030201}},
      {"binary of 0 bytes", REG_BINARY, {}, false, std::vector<std::uint8_t>{}},
      {"binary", REG_BINARY, {9, 8, 7}, false, std::vector<std::uint8_t>{9, 8, 7}},
      {"none as raw type 0", REG_NONE, {'x', 'y'}, false, Common::RegRawValue{REG_NONE, {'x', 'y'}}},
      {"big-endian dword as raw",
       REG_DWORD_BIG_ENDIAN,
       {0, 0, 0, 1},
       false,
       Common::RegRawValue{REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}}},
  };
  for (const ReadCase& c : cases) {
    const std::wstring name(c.label, c.label + std::strlen(c.label));
    ASSERT_TRUE(WriteRaw(name, c.type, c.bytes.empty() ? nullptr : c.bytes.data(),
                         static_cast<DWORD>(c.bytes.size())))
        << c.label;
    RegValueData data = std::wstring(L"before");
    const Error error = Common::ReadRegValue(HKEY_CURRENT_USER, path, name, data, c.expand);
    EXPECT_FALSE(error) << c.label << ": " << Narrow(Error::ToString(error));
    EXPECT_EQ(data.index(), c.expected.index()) << c.label;
    EXPECT_TRUE(data == c.expected) << c.label;
  }
}

TEST_F(RegistryTest, AnOverlongQwordFailsAndLeavesTheUnionAlone) {
  const unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(WriteRaw(L"q", REG_QWORD, nine, sizeof nine));
  RegValueData data = std::uint32_t{5};
  const Error error = Common::ReadRegValue(HKEY_CURRENT_USER, path, L"q", data, false);
  EXPECT_EQ(Error::GetCode(error), Common::kRegQwordReadFailed);
  EXPECT_EQ(Field(error, "path"), path);
  EXPECT_EQ(Field(error, "name"), L"q");
  EXPECT_TRUE(data == RegValueData(std::uint32_t{5}));
}

struct WriteCase {
  const char* label;
  RegValueData data;
  bool expand;
  DWORD type;
  std::vector<unsigned char> bytes;
  const char* reg_line;  // what reg query shows after the name
};

TEST_F(RegistryTest, WrittenValuesAreWhatRegQuerySees) {
  const std::vector<WriteCase> cases = {
      {"text", std::wstring(L"abc"), false, REG_SZ, Bytes(L"abc", 4), "REG_SZ    abc"},
      {"expand", std::wstring(L"%TEMP%"), true, REG_EXPAND_SZ, Bytes(L"%TEMP%", 7),
       "REG_EXPAND_SZ    %TEMP%"},
      {"list", std::vector<std::wstring>{L"a", L"b"}, false, REG_MULTI_SZ, Bytes(L"a\0b\0", 5),
       "REG_MULTI_SZ    a\\0b"},
      {"empty list", std::vector<std::wstring>{}, false, REG_MULTI_SZ, {0, 0}, "REG_MULTI_SZ"},
      {"dword", std::uint32_t{42}, false, REG_DWORD, {42, 0, 0, 0}, "REG_DWORD    0x2a"},
      // Wine's reg.exe shows no QWORD data; RegGetValueW checks the bytes.
      {"qword", std::uint64_t{0x100000000}, false, REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}, "REG_QWORD"},
      {"binary",
       std::vector<std::uint8_t>{0xAB, 0xCD},
       false,
       REG_BINARY,
       {0xAB, 0xCD},
       "REG_BINARY    ABCD"},
      {"raw", Common::RegRawValue{REG_NONE, {0x01}}, false, REG_NONE, {0x01}, "REG_NONE    01"},
  };
  // Written below a path that does not exist yet: the write creates it.
  const std::wstring deep = path + L"\\new\\deeper";
  for (const WriteCase& c : cases) {
    const std::wstring name(c.label, c.label + std::strlen(c.label));
    const Error error = Common::WriteRegValue(HKEY_CURRENT_USER, deep, name, c.data, c.expand);
    ASSERT_FALSE(error) << c.label << ": " << Narrow(Error::ToString(error));
    DWORD type = 0;
    unsigned char buffer[64] = {};
    DWORD size = sizeof buffer;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, deep.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                           buffer, &size),
              ERROR_SUCCESS)
        << c.label;
    EXPECT_EQ(type, c.type) << c.label;
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + size), c.bytes) << c.label;
  }
  const std::string listing = RunReg("query \"HKCU\\" + Narrow(deep) + "\"");
  for (const WriteCase& c : cases)
    EXPECT_THAT(listing, ::testing::HasSubstr(std::string(c.label) + "    " + c.reg_line)) << listing;
  // Read back without the flag, the expandable text is as stored.
  RegValueData data;
  ASSERT_FALSE(Common::ReadRegValue(HKEY_CURRENT_USER, deep, L"expand", data, false));
  EXPECT_TRUE(data == RegValueData(std::wstring(L"%TEMP%")));
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotCreatedByReads) {
  RegValueData data;
  Error error = Common::ReadRegValue(HKEY_CURRENT_USER, path + L"\\absent", L"v", data, false);
  EXPECT_EQ(Error::GetCode(error), Common::kRegSubkeyNotFound);
  EXPECT_EQ(Field(error, "path"), L"");
  EXPECT_EQ(Field(error, "name"), path + L"\\absent");
  EXPECT_NE(RegDeleteTreeW(HKEY_CURRENT_USER, (path + L"\\absent").c_str()), ERROR_SUCCESS);

  std::unique_ptr<Common::RegKey> key = Key();
  error = Common::ReadRegValue(HKEY_CURRENT_USER, path, L"v", data, false);
  EXPECT_EQ(Error::GetCode(error), Common::kRegValueNotFound);
  EXPECT_EQ(Field(error, "path"), path);
  EXPECT_EQ(Field(error, "name"), L"v");
  EXPECT_EQ(Narrow(Error::ToString(error)), "The value cannot be found.");
  EXPECT_EQ(Error::GetCode(key->DeleteValue(L"v")), Common::kRegValueNotFound);
  EXPECT_EQ(Error::GetCode(key->DeleteSubkey(L"absent")), Common::kRegSubkeyNotFound);
  std::unique_ptr<Common::RegValue> value;
  EXPECT_EQ(Error::GetCode(key->OpenValue(L"v", value)), Common::kRegValueNotFound);
  EXPECT_EQ(value, nullptr);
  ASSERT_FALSE(key->CreateValue(L"v", value));  // a value object, nothing written
  DWORD size = 0;
  EXPECT_FALSE(raw.QueryValue(path, L"v", size));

  // A read-only key never creates.
  std::unique_ptr<Common::RegKey> read_only = Key(true);
  std::unique_ptr<Common::RegKey> sub;
  EXPECT_EQ(Error::GetCode(read_only->CreateSubkey(L"child", sub)), Common::kRegSubkeyNotFound);
  EXPECT_FALSE(raw.OpenKey(path + L"\\child", 0, true));
}

TEST_F(RegistryTest, TheTypedReadersTakeOnlyTheirAlternative) {
  ASSERT_FALSE(Common::WriteRegValue(HKEY_CURRENT_USER, path, L"text", std::wstring(L"t"), false));
  ASSERT_FALSE(Common::WriteRegValue(HKEY_CURRENT_USER, path, L"dword", std::uint32_t{7}, false));
  std::wstring text = L"untouched";
  unsigned long number = 1;
  EXPECT_FALSE(Common::RegistryReadValue(HKEY_CURRENT_USER, path, L"text", text, false));
  EXPECT_EQ(text, L"t");
  EXPECT_FALSE(Common::RegistryReadValue(HKEY_CURRENT_USER, path, L"dword", number, false));
  EXPECT_EQ(number, 7u);
  text = L"untouched";
  const Error mismatch = Common::RegistryReadValue(HKEY_CURRENT_USER, path, L"dword", text, false);
  EXPECT_EQ(Error::GetCode(mismatch), Common::kRegTypeMismatch);
  EXPECT_EQ(Narrow(Error::ToString(mismatch)), "The specified registry value type is mismatched.");
  EXPECT_EQ(text, L"untouched");
  EXPECT_EQ(Error::GetCode(Common::RegistryReadValue(HKEY_CURRENT_USER, path, L"text", number, false)),
            Common::kRegTypeMismatch);
  EXPECT_EQ(Error::GetCode(Common::RegistryReadValue(HKEY_CURRENT_USER, path, L"none", number, false)),
            Common::kRegValueNotFound);
}

// ReadRegValue reads text values through one open and one query: each stored form gives what the key and
// value objects give, errors included.
TEST_F(RegistryTest, TheOneQueryReadMatchesTheValueObjects) {
  struct Stored {
    const wchar_t* name;
    DWORD type;
    std::string bytes;
  };
  const std::string wide_abc("a\0b\0c\0", 6);
  const Stored cases[] = {
      {L"terminated", REG_SZ, wide_abc + std::string("\0\0", 2)},
      {L"two zeros", REG_SZ, wide_abc + std::string(4, '\0')},
      {L"three zeros", REG_SZ, wide_abc + std::string(6, '\0')},
      {L"unterminated", REG_SZ, wide_abc},
      {L"odd length", REG_SZ, wide_abc + "d"},
      {L"one byte", REG_SZ, "x"},
      {L"empty", REG_SZ, ""},
      {L"long", REG_SZ, std::string(1500, 'q') + std::string("\0\0", 2)},
      {L"expandable", REG_EXPAND_SZ, std::string("%\0x\0%\0\0\0\0\0", 10)},
      {L"number", REG_DWORD, std::string("\x07\0\0\0", 4)},
      {L"multi", REG_MULTI_SZ, wide_abc + std::string(4, '\0')},
  };
  std::unique_ptr<Common::RegKey> key = Key();
  for (const Stored& c : cases) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), c.name, c.type, c.bytes.data(),
                              static_cast<DWORD>(c.bytes.size())),
              ERROR_SUCCESS);
  }
  for (const Stored& c : cases) {
    for (bool expand : {false, true}) {
      RegValueData fast, objects;
      const Error fast_error = Common::ReadRegValue(HKEY_CURRENT_USER, path, c.name, fast, expand);
      const Error objects_error = Common::ReadKeyValue(*key, c.name, objects, expand);
      EXPECT_EQ(Error::GetCode(fast_error), Error::GetCode(objects_error)) << Narrow(c.name);
      EXPECT_EQ(fast, objects) << Narrow(c.name) << " expand " << expand;
    }
  }
  RegValueData data;
  EXPECT_EQ(Error::GetCode(Common::ReadRegValue(HKEY_CURRENT_USER, path, L"absent", data, false)),
            Common::kRegValueNotFound);
  EXPECT_EQ(Error::GetCode(Common::ReadRegValue(HKEY_CURRENT_USER, path + L"\\absent", L"x", data, false)),
            Common::kRegSubkeyNotFound);
}

TEST_F(RegistryTest, IteratorsOverTheDefaultValueAndALongName) {
  std::unique_ptr<Common::RegKey> key = Key();
  ASSERT_FALSE(Common::WriteKeyValue(*key, L"", std::wstring(L"default"), false));
  auto values = key->EnumValues();
  ASSERT_TRUE(values->IsValid());
  std::wstring name = L"x";
  ASSERT_NE(values->CurrentValue(), nullptr);
  values->CurrentValue()->GetName(name);
  EXPECT_EQ(name, L"");
  values->Next();
  EXPECT_FALSE(values->IsValid());
  EXPECT_EQ(values->Current(), nullptr);
  values->Next();  // stays ended
  EXPECT_FALSE(values->IsValid());

  // A name of 2,048 characters does not fit the iteration's buffer: the iteration ends there, before z.
  ASSERT_FALSE(Common::WriteKeyValue(*key, std::wstring(2048, L'n'), std::uint32_t{1}, false));
  ASSERT_FALSE(Common::WriteKeyValue(*key, L"z", std::uint32_t{1}, false));
  std::vector<std::size_t> lengths;
  for (auto it = key->EnumValues(); it->IsValid(); it->Next()) {
    it->CurrentValue()->GetName(name);
    lengths.push_back(name.size());
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{0}));

  // Subkeys: opened with the key's read-only flag, in index order.
  std::unique_ptr<Common::RegKey> sub;
  ASSERT_FALSE(key->CreateSubkey(L"one", sub));
  ASSERT_FALSE(key->CreateSubkey(L"two\\deeper", sub));
  std::vector<std::wstring> names;
  for (auto it = Key(true)->EnumSubkeys(); it->IsValid(); it->Next()) {
    std::unique_ptr<Common::RegKey> child = it->CurrentKey();
    ASSERT_NE(child, nullptr);
    child->GetName(name);
    names.push_back(name);
    EXPECT_TRUE(static_cast<Common::WinRegKey&>(*child).read_only());
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"one", L"two"}));
  EXPECT_FALSE(Common::WinRegKey::KeyIterator(nullptr, path, true).IsValid());
}

TEST(RegistryKey, GetNameCases) {
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"", L""}, {L"a", L"a"}, {L"a\\b", L"b"}, {L"a\\b\\", L"b"}, {L"a\\b\\\\", L""}};
  const auto registry = std::make_shared<const Windows::Registry>(HKEY_CURRENT_USER, 0);
  for (const auto& [path, expected] : cases) {
    std::wstring name = L"x";
    EXPECT_FALSE(Common::WinRegKey(registry, path, true).GetName(name));
    EXPECT_EQ(name, expected) << Narrow(path);
  }
}

TEST(RegistryValue, WithoutAnAccessObjectNothingIsWritten) {
  const Common::WinRegValue value(nullptr, L"Software", L"v");
  const Error error = value.SetValue(std::wstring(L"x"), false);
  EXPECT_EQ(Error::GetCode(error), Common::kRegNotInitialized);
  EXPECT_EQ(Narrow(Error::ToString(error)), "The registry is not initialized.");
}

TEST_F(RegistryTest, SubkeysJoinWithOneBackslash) {
  std::unique_ptr<Common::RegKey> key = Key();
  std::unique_ptr<Common::RegKey> sub;
  ASSERT_FALSE(key->CreateSubkey(L"a", sub));
  std::unique_ptr<Common::RegKey> deeper;
  ASSERT_FALSE(sub->CreateSubkey(L"b", deeper));
  EXPECT_EQ(static_cast<Common::WinRegKey&>(*deeper).path(), path + L"\\a\\b");
  EXPECT_FALSE(static_cast<Common::WinRegKey&>(*deeper).read_only());
  // The root is a key with an empty path, made without a registry call.
  std::unique_ptr<Common::RegKey> root;
  ASSERT_FALSE(Common::OpenRegRoot(HKEY_CURRENT_USER, true, root));
  EXPECT_EQ(static_cast<Common::WinRegKey&>(*root).path(), L"");
  ASSERT_FALSE(root->OpenSubkey(path + L"\\a\\b", sub));
}

// Refuses full access to keys whose path ends in "locked" and every deletion of a key ending in "stuck".
struct LockedLayer : Windows::LayerNT {
  static bool EndsWith(LPCWSTR path, const wchar_t* tail) {
    const std::wstring text(path != nullptr ? path : L"");
    const std::wstring end(tail);
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
  LONG RegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) override {
    if (EndsWith(path, L"locked") && (access & KEY_ALL_ACCESS) == KEY_ALL_ACCESS) return ERROR_ACCESS_DENIED;
    return LayerNT::RegOpenKeyExW(root, path, options, access, key);
  }
  LONG RegCreateKeyExW(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR cls, DWORD options, REGSAM access,
                       LPSECURITY_ATTRIBUTES security, PHKEY key, LPDWORD disposition) override {
    if (EndsWith(path, L"locked")) return ERROR_ACCESS_DENIED;
    return LayerNT::RegCreateKeyExW(root, path, reserved, cls, options, access, security, key, disposition);
  }
  LONG RegDeleteKeyExW(HKEY root, LPCWSTR path, REGSAM view, DWORD reserved) override {
    if (EndsWith(path, L"stuck")) return ERROR_ACCESS_DENIED;
    return LayerNT::RegDeleteKeyExW(root, path, view, reserved);
  }
};

TEST_F(RegistryTest, RefusedFullAccessGivesOpenAndCreateErrorsWithTheWindowsError) {
  std::unique_ptr<Common::RegKey> key = Key();
  std::unique_ptr<Common::RegKey> sub;
  ASSERT_FALSE(key->CreateSubkey(L"locked", sub));
  LayerScope<LockedLayer> scope;
  Error error = key->OpenSubkey(L"locked", sub);
  EXPECT_EQ(Error::GetCode(error), Common::kRegSubkeyOpenFailed);
  EXPECT_EQ(WindowsCause(error), 0x80070005u);
  EXPECT_EQ(Field(error, "path"), path);
  EXPECT_EQ(Field(error, "name"), L"locked");
  error = key->CreateSubkey(L"locked", sub);
  EXPECT_EQ(Error::GetCode(error), Common::kRegSubkeyCreateFailed);
  EXPECT_EQ(WindowsCause(error), 0x80070005u);
  // Read-only opening needs no full access.
  EXPECT_FALSE(Key(true)->OpenSubkey(L"locked", sub));
}

TEST_F(RegistryTest, DeleteSubkeyStopsAtTheKeyThatRefuses) {
  std::unique_ptr<Common::RegKey> key = Key();
  std::unique_ptr<Common::RegKey> sub;
  for (const wchar_t* child : {L"tree\\a", L"tree\\b\\stuck\\below", L"tree\\c"})
    ASSERT_FALSE(key->CreateSubkey(child, sub));
  {
    LayerScope<LockedLayer> scope;
    const Error error = key->DeleteSubkey(L"tree");
    EXPECT_EQ(Error::GetCode(error), Common::kRegSubkeyDeleteFailed);
    EXPECT_EQ(Error::GetInner(error).Record(), nullptr);
    EXPECT_EQ(Field(error, "name"), L"tree");
  }
  EXPECT_TRUE(raw.OpenKey(path + L"\\tree", 0, true));
  EXPECT_TRUE(raw.OpenKey(path + L"\\tree\\a", 0, true));         // not yet visited
  EXPECT_TRUE(raw.OpenKey(path + L"\\tree\\b\\stuck", 0, true));  // the refusing key and its ancestors
  EXPECT_FALSE(raw.OpenKey(path + L"\\tree\\b\\stuck\\below", 0, true));
  EXPECT_FALSE(raw.OpenKey(path + L"\\tree\\c", 0, true));  // higher index, deleted before
  EXPECT_FALSE(key->DeleteSubkey(L"tree"));
  EXPECT_FALSE(raw.OpenKey(path + L"\\tree", 0, true));
}

TEST(RegistryView, HelpersWriteTheSixtyFourBitViewFromAnyProcess) {
  const std::wstring path = L"Software\\DirlinkRegistryView" + std::to_wstring(GetCurrentProcessId());
  const std::string key = "HKLM\\" + Narrow(path);
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, path, L"v", std::wstring(L"sixty-four"), false));
  EXPECT_THAT(RunReg("query \"" + key + "\" /reg:64"), ::testing::HasSubstr("sixty-four"));
  EXPECT_THAT(RunReg("query \"" + key + "\" /reg:32"), ::testing::Not(::testing::HasSubstr("sixty-four")));

  // View 3 is the 32-bit view.
  std::unique_ptr<Common::RegKey> root;
  ASSERT_FALSE(Common::OpenWinRegKey(root, HKEY_LOCAL_MACHINE, nullptr, false, 3));
  std::unique_ptr<Common::RegKey> view32;
  ASSERT_FALSE(root->CreateSubkey(path, view32));
  ASSERT_FALSE(Common::WriteKeyValue(*view32, L"v", std::wstring(L"thirty-two"), false));
  EXPECT_THAT(RunReg("query \"" + key + "\" /reg:32"), ::testing::HasSubstr("thirty-two"));
  EXPECT_THAT(RunReg("query \"" + key + "\" /reg:64"), ::testing::Not(::testing::HasSubstr("thirty-two")));

  EXPECT_FALSE(root->DeleteSubkey(path));
  std::unique_ptr<Common::RegKey> hklm;
  ASSERT_FALSE(Common::OpenRegRoot(HKEY_LOCAL_MACHINE, false, hklm));
  EXPECT_FALSE(hklm->DeleteSubkey(path));
  RegValueData data;
  EXPECT_EQ(Error::GetCode(Common::ReadRegValue(HKEY_LOCAL_MACHINE, path, L"v", data, false)),
            Common::kRegSubkeyNotFound);
}

// Forced deletion through fakes: the layer logs every call and refuses deletions until the key's DACL was
// replaced; one child ("stuck") refuses whatever happens.
std::vector<std::wstring>* g_log = nullptr;
std::vector<std::wstring> g_dacl_set;

void Log(const std::wstring& entry) {
  if (g_log != nullptr) g_log->push_back(entry);
}

struct SecuredLayer : Windows::LayerNT {
  LONG RegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access, PHKEY key) override {
    Log(L"open " + std::wstring(path) + L" " + std::to_wstring(access));
    return LayerNT::RegOpenKeyExW(root, path, options, access, key);
  }
  LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD length, LPDWORD reserved, LPWSTR cls,
                     LPDWORD cls_length, PFILETIME time) override {
    Log(L"enum " + std::to_wstring(index));
    return LayerNT::RegEnumKeyExW(key, index, name, length, reserved, cls, cls_length, time);
  }
  LONG RegDeleteKeyW(HKEY root, LPCWSTR path) override {
    const std::wstring name(path);
    Log(L"delete " + name);
    const std::wstring last = name.substr(name.rfind(L'\\') + 1);
    if (last == L"stuck") return ERROR_ACCESS_DENIED;
    bool opened_up = false;
    for (const std::wstring& done : g_dacl_set) opened_up = opened_up || done == last;
    if (!opened_up) return ERROR_ACCESS_DENIED;
    return LayerNT::RegDeleteKeyW(root, path);
  }
};

// Every key the fake security calls see was opened by path just before: the log's last open names it.
std::wstring KeyName(HKEY key) {
  for (auto it = g_log->rbegin(); it != g_log->rend(); ++it) {
    if (it->rfind(L"open ", 0) == 0) {
      const std::wstring rest = it->substr(5, it->rfind(L' ') - 5);
      return rest.substr(rest.rfind(L'\\') + 1);
    }
  }
  (void)key;
  return L"?";
}

SID_IDENTIFIER_AUTHORITY kWorld = SECURITY_WORLD_SID_AUTHORITY;
PSID g_original_owner = nullptr;

DWORD WINAPI FakeGetSecurityInfo(HANDLE key, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID* owner, PSID*,
                                 PACL* dacl, PACL*, PSECURITY_DESCRIPTOR* descriptor) {
  Log(L"read " + KeyName(static_cast<HKEY>(key)) + L" " + std::to_wstring(what));
  *owner = g_original_owner;
  *dacl = nullptr;
  *descriptor = LocalAlloc(LPTR, 16);
  return ERROR_SUCCESS;
}

// Set when the original owner cannot be written back (SYSTEM, say, without the restore privilege).
bool g_refuse_owner = false;

DWORD WINAPI FakeSetSecurityInfo(HANDLE key, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID owner, PSID,
                                 PACL, PACL) {
  const bool owner_written = (what & OWNER_SECURITY_INFORMATION) != 0;
  const bool original = !owner_written || owner == g_original_owner;
  Log((original ? L"restore " : L"owner ") + KeyName(static_cast<HKEY>(key)) + L" " + std::to_wstring(what));
  return original && owner_written && g_refuse_owner ? ERROR_INVALID_OWNER : ERROR_SUCCESS;
}

LONG WINAPI FakeRegSetKeySecurity(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
  Log(L"dacl " + KeyName(key) + L" " + std::to_wstring(what) + (descriptor != nullptr ? L"" : L" null"));
  g_dacl_set.push_back(KeyName(key));
  return ERROR_SUCCESS;
}

class ForcedDeletionTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    AllocateAndInitializeSid(&kWorld, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &g_original_owner);
    before = Windows::detail::g_registry_security_calls;
    Windows::detail::g_registry_security_calls.GetSecurityInfo = FakeGetSecurityInfo;
    Windows::detail::g_registry_security_calls.SetSecurityInfo = FakeSetSecurityInfo;
    Windows::detail::g_registry_security_calls.RegSetKeySecurity = FakeRegSetKeySecurity;
    Windows::detail::g_registry_security_calls.HasPrivilege = [](const char*) {
      Log(L"has-privilege");
      return false;
    };
    Windows::detail::g_registry_security_calls.SetPrivilege = [](const char* privilege, bool enable) {
      Log((enable ? L"privilege on " : L"privilege off ") + std::wstring(privilege, privilege + strlen(privilege)));
      return true;
    };
    g_log = &log;
    g_dacl_set.clear();
    g_refuse_owner = false;
  }
  void TearDown() override {
    g_log = nullptr;
    Windows::detail::g_registry_security_calls = before;
    FreeSid(g_original_owner);
    RegistryTest::TearDown();
  }

  std::vector<std::wstring> Entries(const wchar_t* prefix) const {
    std::vector<std::wstring> out;
    for (const std::wstring& entry : log)
      if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
    return out;
  }

  Windows::RegistrySecurityCalls before;
  std::vector<std::wstring> log;
};

TEST_F(ForcedDeletionTest, TakesOverEachKeyAndRestartsTheChildrenAtZero) {
  std::unique_ptr<Common::RegKey> key = Key();
  std::unique_ptr<Common::RegKey> sub;
  for (const wchar_t* child : {L"tree\\a", L"tree\\b"}) ASSERT_FALSE(key->CreateSubkey(child, sub));
  {
    LayerScope<SecuredLayer> scope;
    const Error error = key->DeleteSubkeyForced(L"tree", 0);
    EXPECT_FALSE(error) << Narrow(Error::ToString(error));
  }
  EXPECT_FALSE(raw.OpenKey(path + L"\\tree", 0, true));
  const std::wstring tree = path + L"\\tree";
  const std::wstring owner_rights = std::to_wstring(WRITE_OWNER);
  ASSERT_GE(log.size(), 10u);
  const std::vector<std::wstring> head(log.begin(), log.begin() + 10);
  EXPECT_EQ(head, (std::vector<std::wstring>{
                      L"delete " + tree,
                      L"open " + tree + L" " + std::to_wstring(READ_CONTROL),
                      L"read tree " + std::to_wstring(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
                      L"has-privilege",
                      L"privilege on SeTakeOwnershipPrivilege",
                      L"open " + tree + L" " + owner_rights,
                      L"owner tree " + std::to_wstring(OWNER_SECURITY_INFORMATION),
                      L"privilege off SeTakeOwnershipPrivilege",
                      L"open " + tree + L" " + std::to_wstring(WRITE_DAC),
                      L"dacl tree " + std::to_wstring(DACL_SECURITY_INFORMATION),
                  }));
  // The tree itself still refuses (it has children), so they go first, each at the index the last one left.
  EXPECT_EQ(Entries(L"enum "), (std::vector<std::wstring>{L"enum 0", L"enum 0", L"enum 0"}));
  EXPECT_EQ(Entries(L"delete "),
            (std::vector<std::wstring>{L"delete " + tree, L"delete " + tree, L"delete a", L"delete a",
                                       L"delete b", L"delete b", L"delete " + tree}));
  EXPECT_TRUE(Entries(L"restore ").empty());
}

TEST_F(ForcedDeletionTest, AKeyThatStillRefusesGetsItsSecurityBack) {
  std::unique_ptr<Common::RegKey> key = Key();
  std::unique_ptr<Common::RegKey> sub;
  for (const wchar_t* child : {L"tree\\a", L"tree\\stuck"}) ASSERT_FALSE(key->CreateSubkey(child, sub));
  Error error;
  static std::vector<std::uint32_t> traced;
  traced.clear();
  Common::SetTraceErrorHandler([](void*, int level, const Error& failure) {
    if (level == 2 && Error::GetCode(failure) == Common::kRegSubkeyForcedDeleteFailed)
      traced.push_back(WindowsCause(failure));
  });
  g_refuse_owner = true;
  {
    // Without RegDeleteKeyExW the view's deletions fall back to the layer's plain deletion.
    LayerScope<SecuredLayer> scope;
    const Windows::RegistryDeleteCalls bound = Windows::detail::g_registry_delete_calls;
    Windows::detail::g_registry_delete_calls = {true, nullptr};
    error = key->DeleteSubkeyForced(L"tree", KEY_WOW64_64KEY);
    Windows::detail::g_registry_delete_calls = bound;
  }
  Common::SetTraceErrorHandler(nullptr);
  EXPECT_EQ(Error::GetCode(error), Common::kRegSubkeyForcedDeleteFailed);
  EXPECT_EQ(WindowsCause(error), 0x80070005u);
  EXPECT_EQ(Field(error, "path"), path);
  EXPECT_EQ(Field(error, "name"), L"tree");
  // a went, stuck and the tree stayed; both got their DACL back on its own, then the owner, which the
  // security calls refused: the failures were traced.
  EXPECT_FALSE(raw.OpenKey(path + L"\\tree\\a", 0, true));
  EXPECT_TRUE(raw.OpenKey(path + L"\\tree\\stuck", 0, true));
  const std::wstring dacl = std::to_wstring(DACL_SECURITY_INFORMATION);
  const std::wstring owner = std::to_wstring(OWNER_SECURITY_INFORMATION);
  EXPECT_EQ(Entries(L"restore "), (std::vector<std::wstring>{L"restore stuck " + dacl, L"restore stuck " + owner,
                                                             L"restore tree " + dacl, L"restore tree " + owner}));
  EXPECT_EQ(traced, (std::vector<std::uint32_t>{0x8007051B, 0x8007051B}));
  // After a child failed the walk moved on to the next index, where it ended.
  EXPECT_EQ(Entries(L"enum "), (std::vector<std::wstring>{L"enum 0", L"enum 0", L"enum 0", L"enum 1"}));
  // Every open carries the extra rights.
  for (const std::wstring& open : Entries(L"open ")) {
    const DWORD rights = std::wcstoul(open.substr(open.rfind(L' ') + 1).c_str(), nullptr, 10);
    EXPECT_EQ(rights & KEY_WOW64_64KEY, static_cast<DWORD>(KEY_WOW64_64KEY)) << Narrow(open);
  }
}

TEST_F(RegistryTest, ForcedDeletionOfARealTree) {
  std::unique_ptr<Common::RegKey> key = Key();
  std::unique_ptr<Common::RegKey> sub;
  for (const wchar_t* child : {L"tree\\a\\deep", L"tree\\b", L"tree\\c"})
    ASSERT_FALSE(key->CreateSubkey(child, sub));
  const Error error = key->DeleteSubkeyForced(L"tree", 0);
  EXPECT_FALSE(error) << Narrow(Common::FormatErrorChain(error));
  EXPECT_FALSE(raw.OpenKey(path + L"\\tree", 0, true));
  EXPECT_EQ(Error::GetCode(key->DeleteSubkeyForced(L"tree", 0)), Common::kRegSubkeyForcedDeleteFailed);
}

}  // namespace
