// The module-resource functions as a DLL that links the core sees them: copies of the DLL carrying archives
// made by python's zipfile (appended, beside as ".dat", damaged, none), loaded one copy at a time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/error_binary.h"
#include "common/module_resources.h"
#include "file/file_object.h"

namespace {

// Only the assertion event output, read by the DLL's counter; set before any copy loads.
[[maybe_unused]] const int g_assert_mode = _putenv("QUENLOR_SAFE_ASSERT=event");

std::wstring Fixture(const char* name) {
  const std::string path = std::string(DIRLINK_MODULE_RESOURCE_FIXTURES) + "/" + name;
  return std::wstring(path.begin(), path.end());
}

std::string BigText() {
  std::string text;
  char line[64];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(line, sizeof line, "line %05d of the big entry\n", i);
    text += line;
  }
  return text;
}

// One loaded copy of the test DLL and its exports; unloaded with the object.
class ResourceModule {
 public:
  explicit ResourceModule(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
  ~ResourceModule() { Unload(); }
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  void Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }

  void* Archive() { return Call<void* (*)()>("ResourceModuleArchive")(); }
  void* Xml() {
    bool raised = false;
    void* table = Call<void* (*)(bool*)>("ResourceModuleXml")(&raised);
    EXPECT_FALSE(raised);
    return table;
  }
  bool XmlRaises() {
    bool raised = false;
    Call<void* (*)(bool*)>("ResourceModuleXml")(&raised);
    return raised;
  }
  void RaiseNextReport() { Call<void (*)()>("ResourceModuleRaiseNextReport")(); }
  int LoaderReports() { return Call<int (*)()>("ResourceModuleLoaderReports")(); }
  std::unique_ptr<si_file> Open(const wchar_t* name) {
    return std::unique_ptr<si_file>(Call<si_file* (*)(const wchar_t*)>("ResourceModuleOpen")(name));
  }
  const wchar_t* Find(const char* name) {
    return Call<const wchar_t* (*)(const char*)>("ResourceModuleFind")(name);
  }

  // The whole entry, "<null>" when there is none.
  std::string Read(const char* name) {
    std::uint32_t size = 0xABCD;
    unsigned char* block =
        Call<unsigned char* (*)(const char*, std::uint32_t*)>("ResourceModuleRead")(name, &size);
    if (block == nullptr) return "<null>";
    std::string data(reinterpret_cast<char*>(block), size);
    Free(block);
    return data;
  }

  // The string, or the raised error read back from its binary form.
  bool GetString(const char* name, std::wstring& text, Common::Error& error) {
    using Get = bool (*)(const char*, wchar_t*, std::size_t, unsigned char**, std::size_t*);
    wchar_t buffer[256];
    unsigned char* block = nullptr;
    std::size_t size = 0;
    if (Call<Get>("ResourceModuleGetString")(name, buffer, 256, &block, &size)) {
      text = buffer;
      return true;
    }
    error = Common::DeserializeError(block, size);
    Free(block);
    return false;
  }

 private:
  template <typename Function>
  Function Call(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  void Free(unsigned char* block) { Call<void (*)(unsigned char*)>("ResourceModuleFree")(block); }

  HMODULE module_;
};

// A fresh folder under the prefix's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"module_resources_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring Copy(const char* fixture, const wchar_t* name) {
    const std::wstring target = path_ + L"\\" + name;
    EXPECT_TRUE(CopyFileW(Fixture(fixture).c_str(), target.c_str(), FALSE));
    files_.push_back(target);
    return target;
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

TEST(ModuleArchive, TheArchiveBesideComesFirstThenTheModulesOwn) {
  const struct {
    const char* module;
    const char* hello;
    const wchar_t* title;
  } cases[] = {{"own.dll", "from the module file", L"Welcome"},
               {"beside.dll", "from the archive beside", L"Beside"},
               {"broken.dll", "from the broken module", nullptr}};
  for (const auto& c : cases) {
    ResourceModule module(Fixture(c.module));
    ASSERT_TRUE(module.Loaded()) << c.module;
    void* archive = module.Archive();
    EXPECT_NE(archive, nullptr) << c.module;
    EXPECT_EQ(module.Archive(), archive) << c.module;
    EXPECT_EQ(module.Read("hello.txt"), c.hello) << c.module;
    const wchar_t* title = module.Find("title");
    EXPECT_EQ(title == nullptr ? std::wstring(L"<null>") : std::wstring(title),
              c.title == nullptr ? L"<null>" : c.title)
        << c.module;
  }
  // The test program itself carries no archive.
  std::uint32_t size = 0;
  EXPECT_EQ(Common::GetModuleArchive(), nullptr);
  EXPECT_EQ(Common::ReadModuleZipEntry("hello.txt", size), nullptr);
}

TEST(ModuleArchive, WithoutAnArchiveNothingIsCachedAndTheArchiveIsClosedAtUnload) {
  TempFolder folder;
  ResourceModule module(folder.Copy("bare.dll", L"late.dll"));
  ASSERT_TRUE(module.Loaded());
  EXPECT_EQ(module.Archive(), nullptr);
  EXPECT_EQ(module.Read("hello.txt"), "<null>");
  EXPECT_EQ(module.Open(L"hello.txt"), nullptr);
  const std::wstring archive = folder.Copy("beside.dat", L"late.dat");
  EXPECT_NE(module.Archive(), nullptr);
  EXPECT_EQ(module.Read("hello.txt"), "from the archive beside");
  // Held open by the module, which only reads it, until the module unloads.
  EXPECT_FALSE(DeleteFileW(archive.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  module.Unload();
  EXPECT_TRUE(DeleteFileW(archive.c_str()));
}

TEST(ModuleEntries, WholeEntriesOfTheArchive) {
  ResourceModule module(Fixture("own.dll"));
  ASSERT_TRUE(module.Loaded());
  const struct {
    const char* name;
    std::string data;
  } cases[] = {{"hello.txt", "from the module file"},
               {"big.txt", BigText()},
               {"packed.txt", BigText()},
               {"empty.txt", "<null>"},
               {"missing.txt", "<null>"}};
  for (const auto& c : cases) EXPECT_EQ(module.Read(c.name), c.data) << c.name;
}

TEST(ModuleEntries, AnOpenedEntryReadsAndTellsItsSizeButCannotRewind) {
  ResourceModule module(Fixture("own.dll"));
  ASSERT_TRUE(module.Loaded());
  EXPECT_EQ(module.Open(L"missing.txt"), nullptr);
  std::unique_ptr<si_file> entry = module.Open(L"big.txt");
  ASSERT_NE(entry, nullptr);
  const std::string expected = BigText();
  EXPECT_EQ(entry->Size(), expected.size());
  std::string data(10, '\0'), chunk(5000, '\0');
  entry->Read(data.data(), 10);
  // The archive's entries only read forwards: the error is the entry's own, not the wrapper's default.
  entry->Rewind();
  const Common::Error error = entry->TakeError();
  EXPECT_EQ(Common::Error::GetCode(error), 0x4000Eu);
  EXPECT_EQ(Common::Error::ToString(error), L"The operation is not supported.");
  for (std::uint32_t read = 1; read != 0;) {
    entry->Read(chunk.data(), 5000, read);
    data.append(chunk.data(), read);
  }
  EXPECT_EQ(data, expected);
  EXPECT_FALSE(entry->HasError());
}

TEST(ModuleEntries, ADamagedEntryHoldsItsOwnErrorAndReadsNothingUntilItIsTaken) {
  ResourceModule module(Fixture("broken.dll"));
  ASSERT_TRUE(module.Loaded());
  std::unique_ptr<si_file> entry = module.Open(L"damaged.txt");
  ASSERT_NE(entry, nullptr);
  const std::uint64_t size = entry->Size();
  std::string chunk(100, '\0');
  std::uint64_t total = 0;
  std::uint32_t read = 0;
  do {
    entry->Read(chunk.data(), 100, read);
    total += read;
  } while (read != 0 && !entry->HasError());
  // The check fails after the last byte, which is still handed out.
  EXPECT_EQ(total, size);
  ASSERT_TRUE(entry->HasError());
  for (int i = 0; i < 2; ++i) {
    read = 7;
    entry->Read(chunk.data(), 100, read);
    EXPECT_EQ(read, 0u);
  }
  EXPECT_EQ(entry->Size(), 0u);
  const Common::Error error = entry->TakeError();
  EXPECT_EQ(Common::Error::GetCode(error), 0x4000Du);
  EXPECT_EQ(Common::Error::ToString(error), L"The file is corrupted.");
  EXPECT_EQ(Common::Error::GetInner(error).Record(), nullptr);
  EXPECT_EQ(entry->Size(), size);
  EXPECT_FALSE(entry->HasError());
}

TEST(ModuleStrings, KnownAndUnknownNames) {
  ResourceModule module(Fixture("own.dll"));
  ASSERT_TRUE(module.Loaded());
  std::wstring text;
  Common::Error error;
  ASSERT_TRUE(module.GetString("greeting", text, error));
  EXPECT_EQ(text,
            L"\u0414\u043e\u0431\u0440\u043e \u043f\u043e\u0436\u0430\u043b\u043e\u0432\u0430\u0442\u044c");
  EXPECT_EQ(std::wstring(module.Find("title")), L"Welcome");
  EXPECT_EQ(module.Find("unknown"), nullptr);
  ASSERT_FALSE(module.GetString("unknown", text, error));
  EXPECT_EQ(Common::Error::GetCode(error), Common::kStringResourceNotFoundErrorCode);
  EXPECT_EQ(Common::Error::ToString(error), L"The string resource is not found.");
  const Common::ErrorRecord* record = error.Record();
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->kind->GetFieldNames(record), "token,$module");
  EXPECT_STREQ(record->kind->GetTextField(record, "token"), "unknown");
  EXPECT_STREQ(record->kind->GetTextField(record, "$module"),
               "core_test_resources_" DIRLINK_TEST_PLATFORM_TAG);
  EXPECT_EQ(module.LoaderReports(), 0);
}

// Both caches are filled once whoever comes first; a missing table is reported once.
TEST(ModuleStrings, ConcurrentFirstUseGivesOneArchiveAndOneTable) {
  for (const char* name : {"own.dll", "broken.dll"}) {
    ResourceModule module(Fixture(name));
    ASSERT_TRUE(module.Loaded()) << name;
    constexpr int kThreads = 8;
    std::vector<void*> archives(kThreads), tables(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        archives[i] = i % 2 == 0 ? module.Archive() : nullptr;
        tables[i] = module.Xml();
        if (archives[i] == nullptr) archives[i] = module.Archive();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<void*>(archives.begin(), archives.end()).size(), 1u) << name;
    EXPECT_NE(archives[0], nullptr) << name;
    EXPECT_EQ(std::set<void*>(tables.begin(), tables.end()).size(), 1u) << name;
    const bool has_table = std::string(name) == "own.dll";
    EXPECT_EQ(tables[0] != nullptr, has_table) << name;
    EXPECT_EQ(module.LoaderReports(), has_table ? 0 : 1) << name;
    EXPECT_EQ(module.Find("title") != nullptr, has_table) << name;
    EXPECT_EQ(module.Xml(), tables[0]) << name;
    EXPECT_EQ(module.LoaderReports(), has_table ? 0 : 1) << name;
  }
}

// A first use that raises leaves the table to be loaded again by the next call.
TEST(ModuleStrings, AFirstUseThatRaisesIsTriedAgain) {
  ResourceModule module(Fixture("broken.dll"));
  ASSERT_TRUE(module.Loaded());
  module.RaiseNextReport();
  EXPECT_TRUE(module.XmlRaises());
  EXPECT_EQ(module.LoaderReports(), 1);
  EXPECT_EQ(module.Xml(), nullptr);
  EXPECT_EQ(module.LoaderReports(), 2);
  EXPECT_EQ(module.Xml(), nullptr);
  EXPECT_EQ(module.LoaderReports(), 2);
}

}  // namespace
