// The installer wrappers over the real installer and a package of Binary streams, and over a fake interface
// for the answers a package cannot give (an installed product's features, long component paths, failing
// calls).
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_api/package.h"
#include "inst_supp/msi_api/product.h"
#include "testing/msi/forwarding_win_api.h"
#include "testing/thrown.h"

namespace {

using native_testing::Thrown;

std::wstring Package() {
  return frame_test::ProgramFolder() + L"\\inst_supp_msi_api.msi";
}

std::vector<char> Expected(std::size_t size) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + size) % 256);
  return bytes;
}

void WriteFile(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// The installer result nested below the wrapper's error, in the system record's HRESULT form; none when
// absent.
std::optional<std::uint64_t> Nested(const Common::Error& error) {
  const Common::Error system = Common::Error::Find(error, Common::kSystemErrorCode);
  if (!system) return std::nullopt;
  return system.Record()->kind->GetNumberField(system.Record(), "code");
}

std::uint64_t HResult(std::uint32_t code) {
  return 0x80070000u | (code & 0xFFFFu);
}

std::wstring Message(const Common::Error& error) {
  return Common::Error::ToString(error);
}

// A folder of its own under the temporary folder, removed with its files.
class Scratch {
 public:
  Scratch() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"msi_api_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~Scratch() {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileW((path_ + L"\\" + entry.cFileName).c_str());
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

class PackageWrapper : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MsiOpenDatabaseW(Package().c_str(), MSIDBOPEN_READONLY, database_.put()), 0u);
  }

  MsiApi::MsiHandle database_;
  std::shared_ptr<MsiApi::Package> package_ = MsiApi::CreatePackage(MsiApi::CreateWinApi());
  Scratch scratch_;
};

TEST_F(PackageWrapper, StreamsAreCopiedByteForByte) {
  for (std::size_t size : {0u, 1u, 4096u, 5000u, 8192u}) {
    const std::wstring name = L"stream_" + std::to_wstring(size);
    const std::wstring path = scratch_.File(name + L".dll");
    package_->ExtractDataFromBinaryTableToFile(database_.get(), name, path);
    EXPECT_EQ(frame_test::ReadFileBytes(path), Expected(size)) << size;
  }
}

TEST_F(PackageWrapper, MissingRowCreatesNoFile) {
  const std::wstring path = scratch_.File(L"missing.dll");
  const Common::Error error =
      Thrown([&] { package_->ExtractDataFromBinaryTableToFile(database_.get(), L"stream_2", path); });
  EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kExtractStreamErrorCode);
  EXPECT_EQ(Nested(error), HResult(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(Message(error), L"Failed to extract stream 'stream_2' to file '" + path + L"'.");
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PackageWrapper, ExistingFileIsReplacedAndAHeldOneKept) {
  const std::wstring path = scratch_.File(L"target.dll");
  WriteFile(path, "a longer earlier content");
  package_->ExtractDataFromBinaryTableToFile(database_.get(), L"stream_1", path);
  EXPECT_EQ(frame_test::ReadFileBytes(path), Expected(1));

  WriteFile(path, "held");
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Common::Error error =
      Thrown([&] { package_->ExtractDataFromBinaryTableToFile(database_.get(), L"stream_5000", path); });
  CloseHandle(held);
  EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kExtractStreamErrorCode);
  EXPECT_EQ(Nested(error), HResult(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(frame_test::ReadFileBytes(path), (std::vector<char>{'h', 'e', 'l', 'd'}));
}

TEST_F(PackageWrapper, LoadedFileExtractsAndADuplicateRowFails) {
  // A writable copy of the package.
  const std::wstring copy = scratch_.File(L"copy.msi");
  ASSERT_TRUE(CopyFileW(Package().c_str(), copy.c_str(), FALSE));
  MsiApi::MsiHandle database;
  ASSERT_EQ(MsiOpenDatabaseW(copy.c_str(), MSIDBOPEN_TRANSACT, database.put()), 0u);
  const std::wstring source = scratch_.File(L"source.bin");
  WriteFile(source, std::string(4100, 'x'));
  package_->LoadFileToBinaryTable(database.get(), source, L"loaded");
  const std::wstring target = scratch_.File(L"loaded.dll");
  package_->ExtractDataFromBinaryTableToFile(database.get(), L"loaded", target);
  EXPECT_EQ(frame_test::ReadFileBytes(target), std::vector<char>(4100, 'x'));

  const Common::Error error =
      Thrown([&] { package_->LoadFileToBinaryTable(database.get(), source, L"loaded"); });
  EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kLoadFileErrorCode);
  EXPECT_TRUE(Nested(error).has_value());
  EXPECT_EQ(Message(error), L"Failed to load file '" + source + L"' into table 'Binary'.");
}

TEST_F(PackageWrapper, SummaryTextPropertiesOnly) {
  MsiApi::MsiHandle by_database(package_->GetSummaryInformation(database_.get()));
  MsiApi::MsiHandle by_path(package_->GetSummaryInformation(Package()));
  EXPECT_EQ(package_->GetStringSummaryInfoProperty(by_database.get(), 2), L"Installation Database");
  EXPECT_EQ(package_->GetStringSummaryInfoProperty(by_path.get(), 3), L"Wrapper streams title");
  // Page count, creation date, last printed (absent): refused, nothing nested.
  for (UINT property : {14u, 12u, 11u}) {
    const Common::Error error =
        Thrown([&] { package_->GetStringSummaryInfoProperty(by_database.get(), property); });
    EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kSummaryPropertyErrorCode) << property;
    EXPECT_FALSE(Nested(error).has_value()) << property;
    EXPECT_EQ(Message(error), L"Failed to get property '" + std::to_wstring(property) +
                                  L"' of the summary information from the package.");
  }
  const Common::Error error = Thrown([&] { package_->GetSummaryInformation(L"C:\\no\\such.msi"); });
  EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kGetSummaryByPathErrorCode);
  EXPECT_EQ(Message(error), L"Failed to get the summary information from package 'C:\\no\\such.msi'.");
}

// The real installer, with the operations a case sets answered by the case instead.
class FakeApi final : public inst_supp_test::ForwardingWinApi {
 public:
  std::function<UINT(const std::wstring&, DWORD, std::wstring&)> enum_features;
  std::function<INSTALLSTATE(const std::wstring&, LPWSTR, LPDWORD)> component_path;
  std::function<UINT(const std::wstring&, LPWSTR, LPDWORD)> get_property;
  std::function<UINT(const std::wstring&)> set_property;
  std::function<UINT(char*, LPDWORD)> read_stream;

  UINT EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature,
                    std::wstring& parent) override {
    parent = L"Parent";
    return enum_features ? enum_features(product, index, feature)
                         : real_.EnumFeatures(product, index, feature, parent);
  }
  INSTALLSTATE QueryFeatureState(const std::wstring&, const std::wstring& feature) override {
    return static_cast<INSTALLSTATE>(feature.size());
  }
  INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component, LPWSTR buffer,
                                LPDWORD count) override {
    return component_path ? component_path(component, buffer, count)
                          : real_.GetComponentPath(product, component, buffer, count);
  }
  UINT GetProperty(MSIHANDLE install, const std::wstring& name, LPWSTR buffer, LPDWORD count) override {
    return get_property ? get_property(name, buffer, count) : real_.GetProperty(install, name, buffer, count);
  }
  UINT SetProperty(MSIHANDLE install, const std::wstring& name, const std::wstring& value) override {
    return set_property ? set_property(name) : real_.SetProperty(install, name, value);
  }
  UINT RecordReadStream(MSIHANDLE record, UINT field, char* buffer, LPDWORD count) override {
    const UINT result = real_.RecordReadStream(record, field, buffer, count);
    return read_stream && result == 0 ? read_stream(buffer, count) : result;
  }
};

TEST_F(PackageWrapper, FailedCopyLeavesNoFile) {
  auto fake = std::make_shared<FakeApi>();
  int reads = 0;
  fake->read_stream = [&](char*, LPDWORD) -> UINT { return ++reads == 2 ? ERROR_FUNCTION_FAILED : 0u; };
  const std::wstring path = scratch_.File(L"broken.dll");
  const Common::Error error = Thrown([&] {
    MsiApi::CreatePackage(fake)->ExtractDataFromBinaryTableToFile(database_.get(), L"stream_8192", path);
  });
  EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kExtractStreamErrorCode);
  EXPECT_EQ(Nested(error), HResult(ERROR_FUNCTION_FAILED));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ProductWrapper, FeatureMapInCodeUnitOrder) {
  auto fake = std::make_shared<FakeApi>();
  const std::vector<std::wstring> features = {L"b", L"\u00C4", L"B", L"a", L"ab"};
  fake->enum_features = [&](const std::wstring&, DWORD index, std::wstring& feature) -> UINT {
    if (index >= features.size()) return ERROR_NO_MORE_ITEMS;
    feature = features[index];
    return 0;
  };
  const auto states = MsiApi::CreateProduct(fake)->GetFeatureStates(L"{P}");
  std::vector<std::pair<std::wstring, INSTALLSTATE>> listed(states->begin(), states->end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::wstring, INSTALLSTATE>>{{L"B", INSTALLSTATE(1)},
                                                                        {L"a", INSTALLSTATE(1)},
                                                                        {L"ab", INSTALLSTATE(2)},
                                                                        {L"b", INSTALLSTATE(1)},
                                                                        {L"\u00C4", INSTALLSTATE(1)}}));

  fake->enum_features = [](const std::wstring&, DWORD, std::wstring&) -> UINT {
    return ERROR_UNKNOWN_PRODUCT;
  };
  const Common::Error error = Thrown([&] { MsiApi::CreateProduct(fake)->GetFeatureStates(L"{P}"); });
  EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kGetFeatureErrorCode);
  EXPECT_EQ(Nested(error), HResult(ERROR_UNKNOWN_PRODUCT));
  EXPECT_EQ(Message(error),
            L"Failed to get the feature with index '0' of the installed product with code '{P}' from Windows "
            L"Installer.");
}

TEST(ProductWrapper, ComponentPaths) {
  auto fake = std::make_shared<FakeApi>();
  std::vector<DWORD> counts;
  fake->component_path = [&](const std::wstring& component, LPWSTR buffer, LPDWORD count) -> INSTALLSTATE {
    counts.push_back(*count);
    if (component == L"unknown") return INSTALLSTATE_UNKNOWN;
    const std::wstring path = component == L"long" ? L"C:\\" + std::wstring(297, L'p') : L"C:\\short";
    const DWORD room = *count;
    *count = static_cast<DWORD>(path.size());
    if (room <= path.size()) return INSTALLSTATE_LOCAL;  // the installer's state, the buffer too small
    wcscpy(buffer, path.c_str());
    return INSTALLSTATE_SOURCE;
  };
  auto product = MsiApi::CreateProduct(fake);
  std::wstring path = L"stale";
  EXPECT_EQ(product->GetComponentPath(L"{P}", L"unknown", path), INSTALLSTATE_UNKNOWN);
  EXPECT_EQ(path, L"");
  EXPECT_EQ(product->GetComponentPath(L"{P}", L"short", path), INSTALLSTATE_SOURCE);
  EXPECT_EQ(path, L"C:\\short");
  EXPECT_EQ(product->GetComponentPath(L"{P}", L"long", path), INSTALLSTATE_SOURCE);
  EXPECT_EQ(path, L"C:\\" + std::wstring(297, L'p'));
  EXPECT_EQ(counts, (std::vector<DWORD>{261, 261, 261, 301}));
}

TEST(ProductWrapper, PropertiesAndTheMaskedValue) {
  auto fake = std::make_shared<FakeApi>();
  std::optional<std::wstring> hidden;
  fake->get_property = [&](const std::wstring& name, LPWSTR buffer, LPDWORD count) -> UINT {
    const std::optional<std::wstring> value =
        name == L"MsiHiddenProperties" ? hidden
                                       : (name == L"Empty" ? std::wstring() : std::wstring(300, L'v'));
    if (!value) return ERROR_INVALID_HANDLE;
    const DWORD room = *count;
    *count = static_cast<DWORD>(value->size());
    if (room <= value->size()) return value->empty() ? 0u : static_cast<UINT>(ERROR_MORE_DATA);
    wcscpy(buffer, value->c_str());
    return 0;
  };
  fake->set_property = [](const std::wstring&) -> UINT { return ERROR_FUNCTION_FAILED; };
  auto product = MsiApi::CreateProduct(fake);
  EXPECT_EQ(product->GetProperty(0, L"Empty"), L"");
  EXPECT_EQ(product->GetProperty(0, L"Long"), std::wstring(300, L'v'));

  struct Case {
    std::optional<std::wstring> hidden;
    const wchar_t* name;
    const wchar_t* shown;
  };
  for (const Case& c : {Case{L"Other;SECRET;More", L"SECRET", L"******"},
                        Case{L"SECRETS", L"SECRET", L"p4ss"}, Case{std::nullopt, L"SECRET", L"******"}}) {
    hidden = c.hidden;
    const Common::Error error = Thrown([&] { product->SetProperty(0, c.name, L"p4ss"); });
    EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kSetPropertyErrorCode);
    EXPECT_EQ(Nested(error), HResult(ERROR_FUNCTION_FAILED));
    EXPECT_EQ(Message(error), std::wstring(L"Failed to set property 'SECRET' to '") + c.shown + L"'.");
  }
}

TEST(ProductWrapper, RealInstallerAnswers) {
  auto product = MsiApi::CreateProduct();
  const Common::Error error = Thrown([&] { product->GetProperty(0, L"ProductCode"); });
  EXPECT_EQ(Common::Error::GetCode(error), MsiApi::kGetPropertyErrorCode);
  EXPECT_EQ(Nested(error), HResult(ERROR_INVALID_HANDLE));
  EXPECT_EQ(Message(error), L"Failed to get property 'ProductCode'.");

  const Common::Error info =
      Thrown([&] { product->GetInfo(L"{00000000-0000-0000-0000-000000000001}", L"VersionString"); });
  EXPECT_EQ(Common::Error::GetCode(info), MsiApi::kGetInfoErrorCode);
  EXPECT_TRUE(Nested(info).has_value());

  // Past the last product (the installer takes the indexes in sequence from 0).
  auto api = MsiApi::CreateWinApi();
  std::wstring code;
  UINT result = 0;
  for (DWORD index = 0; result == 0 && index < 10000; ++index) {
    code = L"stale";
    result = api->EnumProducts(index, code);
  }
  EXPECT_EQ(result, static_cast<UINT>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(code, L"");

  MsiApi::MsiHandle session;
  MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
  ASSERT_EQ(MsiOpenPackageW(Package().c_str(), session.put()), 0u);
  EXPECT_EQ(product->GetProperty(session.get(), L"ProductVersion"), L"1.2.3");
  EXPECT_EQ(product->GetProperty(session.get(), L"NotSetAnywhere"), L"");
  product->SetProperty(session.get(), L"NewOne", L"value");
  EXPECT_EQ(product->GetProperty(session.get(), L"NewOne"), L"value");
}

}  // namespace
