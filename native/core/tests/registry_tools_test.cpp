// The registry tools and the not-found answers against Wine's registry, with reg.exe as the outside reader; a
// key the caller may not read comes from a fake of the NT call layer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/registry/registry.h"
#include "common/registry/tools.h"
#include "winex/layer_nt.h"
#include "winex_test_support.h"

namespace {

using Common::Error;
using winex_test::LayerScope;
using winex_test::Narrow;
using winex_test::RunReg;

// Gives each test a key of its own under HKEY_CURRENT_USER, so tests and processes running side by
// side don't meet. Throughout, a Common call returns an Error that converts to false on success,
// so EXPECT_FALSE around a call means it worked; the answer itself comes back through the
// reference argument.
class RegistryToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Only the text is built here; no key exists until a test creates one. The name is widened
    // character by character, which is enough because a test name is a plain C++ identifier.
    path = L"Software\\DirlinkRegistryToolsTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::wstring(name, name + std::strlen(name));
  }
  // Runs after a failed ASSERT too. The result is ignored because several tests end with the key
  // already gone.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); }

  // Asks Windows directly rather than through Common, so the code under test doesn't vouch for
  // itself. Any failure to open counts as absent, not only a missing key.
  bool KeyExists(const std::wstring& sub) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  // An ASSERT inside a helper leaves only the helper: when the write fails the test is marked
  // failed but goes on with its next line.
  void Write(const std::wstring& sub, const std::wstring& name, std::uint32_t number) {
    ASSERT_FALSE(Common::WriteRegValue(HKEY_CURRENT_USER, sub, name, Common::RegValueData(number), false));
  }

  std::wstring path;
};

// Refuses every opening of a key whose path ends in "private".
struct PrivateLayer : Windows::LayerNT {
  LONG RegOpenKeyExW(HKEY root, LPCWSTR sub, DWORD options, REGSAM access, PHKEY key) override {
    const std::wstring text(sub != nullptr ? sub : L"");
    // The length test must come first: for a shorter text, size() - 7 would wrap around and
    // compare would throw. The match is case-sensitive and on the ending alone.
    if (text.size() >= 7 && text.compare(text.size() - 7, 7, L"private") == 0) return ERROR_ACCESS_DENIED;
    return LayerNT::RegOpenKeyExW(root, sub, options, access, key);
  }
};

TEST_F(RegistryToolsTest, ExistenceTestsAnswerMissingKeysAndValues) {
  // Starts at true, so a false afterwards proves the call wrote its answer instead of leaving the
  // variable alone. The same reset comes before later checks that expect false.
  bool exists = true;
  EXPECT_FALSE(Common::IsRegKeyExists(HKEY_CURRENT_USER, path, exists));
  EXPECT_FALSE(exists);
  exists = true;
  EXPECT_FALSE(Common::IsRegValueExists(HKEY_CURRENT_USER, path, L"v", exists));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(KeyExists(path));  // the tests create nothing

  Write(path, L"v", 1);
  EXPECT_FALSE(Common::IsRegKeyExists(HKEY_CURRENT_USER, path, exists));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(Common::IsRegValueExists(HKEY_CURRENT_USER, path, L"v", exists));
  EXPECT_TRUE(exists);
  EXPECT_FALSE(Common::IsRegValueExists(HKEY_CURRENT_USER, path, L"other", exists));
  EXPECT_FALSE(exists);

  // The key and its value really exist before the layer is put in place, so the refusal is the
  // only reason for the failures below.
  Write(path + L"\\private", L"v", 1);
  LayerScope<PrivateLayer> scope;
  exists = true;
  Error error = Common::IsRegKeyExists(HKEY_CURRENT_USER, path + L"\\private", exists);
  // A refused key is an error, unlike a missing one, yet exists is false in both cases. A caller
  // has to look at the error before taking false to mean "not there".
  EXPECT_EQ(Error::GetCode(error), Common::kRegSubkeyOpenFailed);
  EXPECT_FALSE(exists);
  exists = true;
  error = Common::IsRegValueExists(HKEY_CURRENT_USER, path + L"\\private", L"v", exists);
  EXPECT_EQ(Error::GetCode(error), Common::kRegSubkeyOpenFailed);
  EXPECT_FALSE(exists);
}

TEST_F(RegistryToolsTest, DeletionsTreatMissingAsDone) {
  // The key itself is missing here, not just the value, and all three deletions still report
  // success.
  EXPECT_FALSE(Common::DeleteRegValueIfExists(HKEY_CURRENT_USER, path, L"v"));
  EXPECT_FALSE(Common::DeleteRegKeyIfExists(HKEY_CURRENT_USER, path));
  EXPECT_FALSE(Common::DeleteRegKeyIfEmpty(HKEY_CURRENT_USER, path));
  Write(path, L"v", 7);
  EXPECT_FALSE(Common::DeleteRegValueIfExists(HKEY_CURRENT_USER, path, L"missing"));

  // A value keeps the key; once it is gone, so is the key.
  EXPECT_FALSE(Common::DeleteRegKeyIfEmpty(HKEY_CURRENT_USER, path));
  EXPECT_TRUE(KeyExists(path));
  EXPECT_FALSE(Common::DeleteRegValueIfExists(HKEY_CURRENT_USER, path, L"v"));
  bool exists = true;
  EXPECT_FALSE(Common::IsRegValueExists(HKEY_CURRENT_USER, path, L"v", exists));
  EXPECT_FALSE(exists);
  // Deleting the last value leaves the now empty key in place; removing it takes the separate call
  // below.
  EXPECT_TRUE(KeyExists(path));
  EXPECT_FALSE(Common::DeleteRegKeyIfEmpty(HKEY_CURRENT_USER, path));
  EXPECT_FALSE(KeyExists(path));

  // A subkey keeps it too; DeleteRegKeyIfExists takes the whole tree.
  Write(path + L"\\child", L"v", 1);
  // The key holds no value of its own at this point, since only the child was written, so the
  // subkey alone is what keeps it.
  EXPECT_FALSE(Common::DeleteRegKeyIfEmpty(HKEY_CURRENT_USER, path));
  EXPECT_TRUE(KeyExists(path + L"\\child"));
  EXPECT_FALSE(Common::DeleteRegKeyIfExists(HKEY_CURRENT_USER, path));
  EXPECT_FALSE(KeyExists(path));
}

TEST_F(RegistryToolsTest, IteratorsOverTheKeysSubkeysAndValues) {
  std::unique_ptr<Common::RegKey::KeyIterator> subkeys;
  // Unlike the existence tests and deletions, opening an iterator on a missing key is an error
  // with its own code.
  EXPECT_EQ(Error::GetCode(Common::OpenRegSubkeyIterator(HKEY_CURRENT_USER, path, subkeys, true)),
            Common::kRegSubkeyNotFound);
  // One subkey and one value under the same key: each iterator must yield its own kind and nothing
  // of the other.
  Write(path + L"\\a", L"x", 1);
  Write(path, L"y", 2);
  ASSERT_FALSE(Common::OpenRegSubkeyIterator(HKEY_CURRENT_USER, path, subkeys, true));
  ASSERT_TRUE(subkeys->IsValid());
  std::wstring name;
  ASSERT_FALSE(subkeys->CurrentKey()->GetName(name));
  EXPECT_EQ(name, L"a");
  subkeys->Next();
  // One step past the single subkey ends the iteration, so the value y was not counted as a
  // subkey.
  EXPECT_FALSE(subkeys->IsValid());
  std::unique_ptr<Common::RegKey::ValueIterator> values;
  ASSERT_FALSE(Common::OpenRegValueIterator(HKEY_CURRENT_USER, path, values, false));
  ASSERT_TRUE(values->IsValid());
  ASSERT_FALSE(values->CurrentValue()->GetName(name));
  EXPECT_EQ(name, L"y");
  std::unique_ptr<Common::RegKey> key;
  ASSERT_FALSE(Common::OpenRootSubKey(HKEY_CURRENT_USER, path + L"\\a", key, true));
  ASSERT_FALSE(key->GetName(name));
  // The variable still held "y" from the value above. The name is the last level only, not the
  // path used for opening.
  EXPECT_EQ(name, L"a");
}

TEST_F(RegistryToolsTest, WritingUnderAMissingLastLevelCreatesIt) {
  Write(path, L"top", 1);
  Write(path + L"\\new", L"v", 5);
  // reg.exe prints a DWORD in hexadecimal, so the 5 written above appears as 0x5.
  const std::string output = RunReg("query \"HKCU\\" + Narrow(path) + "\\new\" /v v");
  EXPECT_NE(output.find("REG_DWORD"), std::string::npos) << output;
  EXPECT_NE(output.find("0x5"), std::string::npos) << output;

  std::wstring text;
  // The list goes to text and back before it is written, so the stored value depends on both
  // conversions.
  ASSERT_FALSE(Common::MultiStringFromList({L"one", L"two"}, text));
  std::vector<std::wstring> list;
  ASSERT_FALSE(Common::ListFromMultiString(text, list));
  ASSERT_FALSE(
      Common::WriteRegValue(HKEY_CURRENT_USER, path + L"\\new", L"m", Common::RegValueData(list), false));
  const std::string multi = RunReg("query \"HKCU\\" + Narrow(path) + "\\new\" /v m");
  EXPECT_NE(multi.find("REG_MULTI_SZ"), std::string::npos) << multi;
  // reg.exe shows the zero between two strings as a backslash and the digit 0, hence the escaped
  // backslash in the expected text.
  EXPECT_NE(multi.find("one\\0two"), std::string::npos) << multi;
}

TEST_F(RegistryToolsTest, RecursiveCreationMakesEachMissingLevel) {
  std::unique_ptr<Common::RegKey> parent;
  ASSERT_FALSE(Common::CreateRegKey(HKEY_CURRENT_USER, path, parent));
  std::unique_ptr<Common::RegKey> a;
  // Level A exists beforehand, so the recursive call has to open one level and then create B and C
  // below it.
  ASSERT_FALSE(parent->CreateSubkey(L"A", a));

  std::unique_ptr<Common::RegKey> key;
  ASSERT_FALSE(Common::CreateRegistryKeyRecursive(key, *parent, L"A\\B\\C\\"));
  // The cast is unchecked and relies on the created key being a WinRegKey. Its path starts below
  // the root key and has lost the trailing separator of the request.
  EXPECT_EQ(static_cast<Common::WinRegKey&>(*key).path(), path + L"\\A\\B\\C");
  ASSERT_FALSE(Common::WriteKeyValue(*key, L"v", Common::RegValueData(std::wstring(L"deep")), false));
  const std::string output = RunReg("query \"HKCU\\" + Narrow(path) + "\\A\\B\\C\" /v v");
  EXPECT_NE(output.find("deep"), std::string::npos) << output;

  // A slash separates levels as well; an existing path is only opened.
  ASSERT_FALSE(Common::CreateRegistryKeyRecursive(key, *parent, L"A/D//"));
  // "A/D//" yields just the levels A and D; the doubled slash at the end adds no empty level.
  EXPECT_TRUE(KeyExists(path + L"\\A\\D"));
  ASSERT_FALSE(Common::CreateRegistryKeyRecursive(key, *parent, L"A\\B\\C"));
  EXPECT_EQ(static_cast<Common::WinRegKey&>(*key).path(), path + L"\\A\\B\\C");

  // An empty path fails in two layers: the outer error says the creation failed, the inner one
  // says why. CreateKeyRecursive, checked last, returns the inner error without the wrapping.
  const Error error = Common::CreateRegistryKeyRecursive(key, *parent, L"");
  EXPECT_EQ(Error::GetCode(error), Common::kRegSubkeyCreateFailed);
  EXPECT_EQ(Narrow(Error::ToString(error)), "An error has occurred while creating the registry subkey.");
  EXPECT_STREQ(error.Record()->kind->GetFieldNames(error.Record()), "path,$module");
  const Error cause = Error::GetInner(error);
  EXPECT_EQ(Error::GetCode(cause), Common::kRegSubkeyPathInvalid);
  EXPECT_EQ(Narrow(Error::ToString(cause)), "The specified registry subkey path is invalid.");
  EXPECT_EQ(Error::GetCode(Common::CreateKeyRecursive(key, *parent, L"")), Common::kRegSubkeyPathInvalid);
}

TEST_F(RegistryToolsTest, AFailedLevelNamesThePathAsGiven) {
  std::unique_ptr<Common::RegKey> parent;
  ASSERT_FALSE(Common::OpenRegRoot(HKEY_CURRENT_USER, true, parent));  // read-only: nothing can be created
  std::unique_ptr<Common::RegKey> key;
  // The parent is the root itself, so the given path spans every level from Software down. The
  // error must carry this text unchanged, trailing separator included, rather than the level at
  // which creation stopped.
  const std::wstring given = path + L"\\X\\Y\\";
  const Error error = Common::CreateRegistryKeyRecursive(key, *parent, given);
  ASSERT_EQ(Error::GetCode(error), Common::kRegSubkeyCreateFailed);
  EXPECT_EQ(std::wstring(error.Record()->kind->GetWideTextField(error.Record(), "path")), given);
  EXPECT_NE(Error::GetInner(error).Record(), nullptr);
  EXPECT_FALSE(KeyExists(path + L"\\X"));
}

TEST_F(RegistryToolsTest, ATreeCopyTakesValuesAndWithTheFlagSubkeys) {
  std::unique_ptr<Common::RegKey> source, target;
  ASSERT_FALSE(Common::CreateRegKey(HKEY_CURRENT_USER, path + L"\\From", source));
  // An empty name addresses the key's default value, which the copy must carry along like a named
  // one.
  ASSERT_FALSE(Common::WriteKeyValue(*source, L"", Common::RegValueData(std::wstring(L"default")), false));
  ASSERT_FALSE(Common::WriteKeyValue(*source, L"bytes", Common::RegValueData(std::vector<std::uint8_t>{1, 0, 2}),
                                     false));
  Write(path + L"\\From\\Sub\\Deep", L"n", 7);
  ASSERT_FALSE(Common::CreateRegKey(HKEY_CURRENT_USER, path + L"\\To", target));

  ASSERT_FALSE(Common::CopyRegKeyTree(*source, *target, false));
  EXPECT_FALSE(KeyExists(path + L"\\To\\Sub"));  // values only
  // The second copy runs over a target that already holds the values from the first, so existing
  // values must not make it fail.
  ASSERT_FALSE(Common::CopyRegKeyTree(*source, *target, true));
  const std::string output = RunReg("query \"HKCU\\" + Narrow(path) + "\\To\" /s");
  // The three bytes 1, 0, 2 appear in reg.exe's output as 010002. "Sub\Deep" and 0x7 show that the
  // copy went down two levels.
  for (const char* text : {"default", "REG_BINARY", "010002", "Sub\\Deep", "0x7"})
    EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
}

// Each value arrives with its type and bytes as stored, including those the typed reader would reshape.
TEST_F(RegistryToolsTest, ATreeCopyKeepsEachValuesTypeAndBytes) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::vector<std::uint8_t> bytes;
  };
  // Data that a typed read and write could alter: text with a variable to expand, a string of
  // three bytes that ends in half a character, a list with an empty item in the middle, a DWORD
  // one byte short, and a value with no data.
  const Case cases[] = {
      {L"expand", REG_EXPAND_SZ, {'%', 0, 'T', 0, 'M', 0, 'P', 0, '%', 0, 0, 0}},
      {L"unterminated", REG_SZ, {'a', 0, 'b'}},
      {L"gap", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {L"short", REG_DWORD, {1, 2, 3}},
      {L"big", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 9}},
      {L"none", REG_NONE, {}},
      {L"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  std::unique_ptr<Common::RegKey> source, target;
  ASSERT_FALSE(Common::CreateRegKey(HKEY_CURRENT_USER, path + L"\\From\\Sub", source));
  // Opens the key or creates it, and the caller closes the handle. EXPECT is used because ASSERT
  // returns without a value and so can't stand in a lambda that returns a handle.
  const auto raw_key = [&](const std::wstring& sub) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (path + sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    return key;
  };
  HKEY from = raw_key(L"\\From\\Sub");
  for (const Case& item : cases)
    ASSERT_EQ(RegSetValueExW(from, item.name, 0, item.type, item.bytes.data(),
                             static_cast<DWORD>(item.bytes.size())),
              ERROR_SUCCESS);
  RegCloseKey(from);
  ASSERT_FALSE(Common::CreateRegKey(HKEY_CURRENT_USER, path + L"\\To", target));
  // The source is reopened one level up and read-only: the copy needs no write access to it, and
  // the values have to arrive through the subkey.
  ASSERT_FALSE(Common::OpenRegKey(HKEY_CURRENT_USER, path + L"\\From", source, true));
  ASSERT_FALSE(Common::CopyRegKeyTree(*source, *target, true));

  // This would create the key if the copy had not, but the first query below would then fail for
  // want of the value.
  HKEY to = raw_key(L"\\To\\Sub");
  for (const Case& item : cases) {
    DWORD type = 0;
    // The filler makes bytes that were never written stand out. size goes in as the capacity and
    // comes back as the stored length, so "unterminated" is cut to 3 bytes and "none" to 0 before
    // the comparison.
    std::vector<std::uint8_t> bytes(64, 0xEE);
    DWORD size = static_cast<DWORD>(bytes.size());
    ASSERT_EQ(RegQueryValueExW(to, item.name, nullptr, &type, bytes.data(), &size), ERROR_SUCCESS) << item.name;
    bytes.resize(size);
    EXPECT_EQ(type, item.type) << item.name;
    EXPECT_EQ(bytes, item.bytes) << item.name;
  }
  RegCloseKey(to);
}

// Below HKEY_LOCAL_MACHINE: the QWORD read back by reg.exe, a type mismatch, the key deleted only while marked.
TEST_F(RegistryToolsTest, TheInstallationTimeMarksTheKeyToDelete) {
  // TearDown clears only the path under HKEY_CURRENT_USER, so this test deletes its key itself.
  const std::wstring key = L"Software\\DirlinkRegistryToolsTest\\" + std::to_wstring(GetCurrentProcessId());
  Common::WriteInstallationTime(key, 0x123456789ull);
#ifdef _WIN64
  // The core writes the 64-bit view, which a 32-bit test's reg.exe does not see.
  const std::string exported = winex_test::RegExport("HKLM\\" + Narrow(key));
  // The export lists the eight bytes lowest first: 0x123456789 becomes 89,67,45,23,01 and three
  // zeros. The number needs more than 32 bits, so a cut to a DWORD would show.
  EXPECT_NE(exported.find("\"product_installation_time\"=hex(b):89,67,45,23,01,00,00,00"), std::string::npos)
      << exported;
#endif
  unsigned long long seconds = 0;
  EXPECT_FALSE(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, Common::kInstallationTimeValue, seconds, false));
  EXPECT_EQ(seconds, 0x123456789ull);
  unsigned long dword = 7;
  EXPECT_EQ(Error::GetCode(Common::RegistryReadValue(HKEY_LOCAL_MACHINE, key, Common::kInstallationTimeValue,
                                                     dword, false)),
            0xBE0083u);
  // On a type mismatch the output keeps its former value, here the 7 set beforehand.
  EXPECT_EQ(dword, 7u);

  const std::wstring unmarked = key + L"\\unmarked";
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, unmarked, L"other", Common::RegValueData(1u), false));
  // A key with some other value but no installation time must survive the call, and a missing key
  // must pass quietly.
  Common::DeleteKeyIfInstallationTime(unmarked);
  Common::DeleteKeyIfInstallationTime(key + L"\\missing");
  bool exists = false;
  ASSERT_FALSE(Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, unmarked, exists));
  EXPECT_TRUE(exists);
  ASSERT_FALSE(Common::DeleteRegKeyIfExists(HKEY_LOCAL_MACHINE, unmarked));
  Common::DeleteKeyIfInstallationTime(key);
  ASSERT_FALSE(Common::IsRegKeyExists(HKEY_LOCAL_MACHINE, key, exists));
  EXPECT_FALSE(exists);
}

TEST(RegistryMultiString, ListsAndTexts) {
  std::wstring text = L"stale";
  ASSERT_FALSE(Common::MultiStringFromList({L"one", L"two"}, text));
  // The length is given because the literal would otherwise end at its first zero. Each item is
  // followed by one zero, 3 + 1 + 3 + 1 = 8 characters, and no further zero closes the list.
  EXPECT_EQ(text, std::wstring(L"one\0two\0", 8));
  std::vector<std::wstring> list{L"kept"};
  ASSERT_FALSE(Common::ListFromMultiString(text, list));
  // The two conversions treat their output differently: MultiStringFromList replaces the old text,
  // while ListFromMultiString appends to what the list already holds. That is why the list is
  // cleared before each later case.
  EXPECT_EQ(list, (std::vector<std::wstring>{L"kept", L"one", L"two"}));
  ASSERT_FALSE(Common::MultiStringFromList({}, text));
  EXPECT_EQ(text, L"");
  list.clear();
  ASSERT_FALSE(Common::ListFromMultiString(std::wstring(L"a\0\0b\0", 5), list));  // stops at the empty item
  EXPECT_EQ(list, (std::vector<std::wstring>{L"a"}));
  list.clear();
  ASSERT_FALSE(Common::ListFromMultiString(L"last", list));  // no final zero
  EXPECT_EQ(list, (std::vector<std::wstring>{L"last"}));
}

TEST(RegistryMultiString, TrailingSeparatorsAreTrimmed) {
  // Both kinds of separator are trimmed, in any mixture, but only at the end: "A/\/" becomes "A",
  // a lone backslash becomes empty, and a leading one stays.
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"A\\B\\", L"A\\B"}, {L"A/\\/", L"A"}, {L"A\\B", L"A\\B"}, {L"\\", L""}, {L"", L""}, {L"\\A", L"\\A"}};
  for (const auto& [given, expected] : cases) EXPECT_EQ(Common::TrimTrailingKeySeparators(given), expected);
}

}  // namespace
