// fennik_proxy.dll in sessions of its test package: the cache made and removed by its exports, the forwarding
// to the stand-in fennik, and the refusals. Owners and reparse points, which this machine does not keep, are
// answered through the proxy's folder calls. Each case has a temporary folder of its own.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/listing_swap.h"
#include "fennik_proxy/proxy.h"
#include "frame/tests/support.h"
#include "testing/linux_run.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using Export = UINT(__stdcall*)(MSIHANDLE);

constexpr const wchar_t* kCacheFiles[] = {L"fennik.dll", L"libssl10.dll", L"libcrypto10.dll", L"msvcr120.dll",
                                          L"schedule.dll"};

std::wstring Bin(const std::wstring& name) {
  return frame_test::ProgramFolder() + L"\\" + name;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring DllDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  GetDllDirectoryW(MAX_PATH, buffer);
  return buffer;
}

// Removes what the folder holds; keep leaves the folder itself.
void RemoveTree(const std::wstring& path, bool keep = false) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\" + name);
      } else {
        DeleteFileW((path + L"\\" + name).c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  if (!keep) RemoveDirectoryW(path.c_str());
}

class Proxy : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    temp_ = std::wstring(temp) + L"proxy_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::wstring(info->name(), info->name() + strlen(info->name()));
    CreateDirectoryW(temp_.c_str(), nullptr);
    SetEnvironmentVariableW(L"TMP", (temp_ + L"\\").c_str());
    cache_ = temp_ + L"\\" + PROXY_PRODUCT_CODE;
    proxy_ = LoadLibraryW(Bin(L"fennik_proxy.dll").c_str());
    ASSERT_NE(proxy_, nullptr);
    SetDllDirectoryW(L"C:\\untouched");
  }
  void TearDown() override {
    SetDllDirectoryW(nullptr);
    if (proxy_ != nullptr) FreeLibrary(proxy_);
    // The installer keeps the first temporary folder it met for the process's later sessions.
    RemoveTree(temp_, true);
  }

  UINT Call(const char* name, MSIHANDLE install) {
    auto call = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(proxy_, name)));
    EXPECT_NE(call, nullptr) << name;
    return call == nullptr ? 0xFFFFFFFFu : call(install);
  }

  std::wstring temp_;
  std::wstring cache_;
  HMODULE proxy_ = nullptr;
  native_testing::Override<FennikProxy::FolderCalls> saved_calls_{FennikProxy::detail::g_folder_calls};
};

std::wstring Package() {
  return Bin(L"fennik_proxy_test.msi");
}

// What the cache folder is created with: the control flags and each entry of its access list.
struct MadeFolder {
  bool protected_list = false;
  std::vector<std::pair<std::string, ACCESS_MASK>> allowed;  // SID text, mask
  std::vector<BYTE> flags;
};
MadeFolder g_made;

BOOL RecordingCreateDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
  g_made = MadeFolder();
  PSECURITY_DESCRIPTOR descriptor = security != nullptr ? security->lpSecurityDescriptor : nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (descriptor != nullptr && GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    g_made.protected_list = (control & SE_DACL_PROTECTED) != 0;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (descriptor != nullptr && GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present &&
      dacl != nullptr) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(dacl, i, &entry)) continue;
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
      wchar_t* text = nullptr;
      ConvertSidToStringSidW(&allowed->SidStart, &text);
      std::string sid;
      if (text != nullptr) Common::EncodeUtf8(sid, text);
      LocalFree(text);
      g_made.allowed.push_back({sid, allowed->Mask});
      g_made.flags.push_back(allowed->Header.AceFlags);
    }
  }
  return CreateDirectoryW(path, security);
}

std::string CurrentUserSid() {
  HANDLE token = nullptr;
  std::string sid;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
  BYTE buffer[256] = {};
  DWORD size = 0;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    if (text != nullptr) Common::EncodeUtf8(sid, text);
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

TEST_F(Proxy, CacheForwardingAndRemoval) {
  inst_supp_test::Session session(Package(), {}, false);
  const MSIHANDLE install = session.handle();
  EXPECT_EQ(Call("EsxUseInstanceUuidInstall", install), 1603u);  // before the cache exists
  EXPECT_EQ(DllDirectory(), L"C:\\untouched");

  ASSERT_EQ(Call("CreateCustomActionsCache", install), 0u);
  EXPECT_EQ(frame_test::ReadFileBytes(cache_ + L"\\fennik.dll"),
            frame_test::ReadFileBytes(Bin(L"proxy_stubs\\fennik.dll")));
  EXPECT_EQ(frame_test::ReadFileBytes(cache_ + L"\\schedule.dll"),
            frame_test::ReadFileBytes(Bin(L"proxy_stubs\\schedule.dll")));
  for (const wchar_t* row : {L"libssl10", L"libcrypto10", L"msvcr120"}) {
    EXPECT_EQ(frame_test::ReadFileBytes(cache_ + L"\\" + row + L".dll"),
              frame_test::ReadFileBytes(Bin(std::wstring(L"proxy_stubs\\cache_") + row + L".bin")));
  }
  session.TakeLines();

  struct Case {
    const char* name;
    UINT result;
    const char* line;  // the stand-in's log line, or none
  };
  for (const Case& c :
       {Case{"EsxUseInstanceUuidInstall", 0, "stub fennik: EsxUseInstanceUuidInstall 42"},
        Case{"DisableCancel", 1602, "stub fennik: DisableCancel 42"},
        Case{"StopServices", 1603, "stub fennik: StopServices 42"}, Case{"StartServices", 1603, nullptr}}) {
    EXPECT_EQ(Call(c.name, install), c.result) << c.name;
    EXPECT_EQ(session.TakeLines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(GetModuleHandleW((cache_ + L"\\fennik.dll").c_str()), nullptr) << c.name;
    EXPECT_EQ(DllDirectory(), L"C:\\untouched") << c.name;
  }

  // Again over the existing cache: made anew.
  EXPECT_EQ(Call("CreateCustomActionsCache", install), 0u);
  EXPECT_EQ(Call("DisableCancel", install), 1602u);

  EXPECT_EQ(Call("RemoveCustomActionsCache", install), 0u);
  EXPECT_FALSE(Exists(cache_));
  EXPECT_EQ(Call("EsxUseInstanceUuidInstall", install), 1603u);
  EXPECT_EQ(Call("RemoveCustomActionsCache", install), 0u);

  // This machine keeps no access lists: the one the folder is made with is read where it is handed over.
  FennikProxy::detail::g_folder_calls.create_directory = &RecordingCreateDirectory;
  ASSERT_EQ(FennikProxy::CreateCacheFolder(install), 0u);
  EXPECT_TRUE(Exists(cache_));
  EXPECT_TRUE(g_made.protected_list);
  const std::vector<std::pair<std::string, ACCESS_MASK>> allowed = {
      {"S-1-5-18", GENERIC_ALL}, {"S-1-5-32-544", GENERIC_ALL}, {CurrentUserSid(), GENERIC_ALL}};
  EXPECT_EQ(g_made.allowed, allowed);
  for (BYTE flags : g_made.flags) {
    EXPECT_EQ(flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  }
  EXPECT_EQ(Call("RemoveCustomActionsCache", install), 0u);
}

TEST_F(Proxy, NoProductCodeOrTooLongATemporaryFolder) {
  inst_supp_test::Session session(Package(), {}, false);
  ASSERT_EQ(Call("CreateCustomActionsCache", session.handle()), 0u);
  MsiSetPropertyW(session.handle(), L"ProductCode", L"");
  EXPECT_EQ(Call("EsxUseInstanceUuidInstall", session.handle()), 1603u);
  EXPECT_EQ(Call("CreateCustomActionsCache", session.handle()), 1603u);
  EXPECT_EQ(Call("RemoveCustomActionsCache", session.handle()), 0u);
  EXPECT_TRUE(Exists(cache_ + L"\\fennik.dll"));
  EXPECT_EQ(DllDirectory(), L"C:\\untouched");

  // A temporary folder that does not exist yet is made with the cache.
  inst_supp_test::Session nested(Package(), {}, false);
  SetEnvironmentVariableW(L"TMP", (temp_ + L"\\a\\b\\").c_str());
  EXPECT_EQ(Call("CreateCustomActionsCache", nested.handle()), 0u);
  EXPECT_TRUE(Exists(temp_ + L"\\a\\b\\" + PROXY_PRODUCT_CODE + L"\\schedule.dll"));

  inst_supp_test::Session other(Package(), {}, false);
  SetEnvironmentVariableW(L"TMP", (L"C:\\" + std::wstring(300, L't') + L"\\").c_str());
  EXPECT_EQ(FennikProxy::GetCacheFolderPath(other.handle()), L"");
  EXPECT_EQ(Call("CreateCustomActionsCache", other.handle()), 1603u);
  EXPECT_EQ(Call("EsxUseInstanceUuidInstall", other.handle()), 1603u);
  EXPECT_EQ(DllDirectory(), L"C:\\untouched");
}

TEST_F(Proxy, MissingRowStopsAtIt) {
  inst_supp_test::Session session(Bin(L"fennik_proxy_test_no_runtime.msi"), {}, false);
  EXPECT_EQ(Call("CreateCustomActionsCache", session.handle()), 1603u);
  for (const wchar_t* file : kCacheFiles) {
    const bool written = std::wstring(file) != L"msvcr120.dll" && std::wstring(file) != L"schedule.dll";
    EXPECT_EQ(Exists(cache_ + L"\\" + file), written) << written;
  }
}

TEST_F(Proxy, HeldLibraryFailsTheCacheAndStaysOnRemoval) {
  inst_supp_test::Session session(Package(), {}, false);
  ASSERT_EQ(Call("CreateCustomActionsCache", session.handle()), 0u);
  HANDLE held = CreateFileW((cache_ + L"\\fennik.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Call("CreateCustomActionsCache", session.handle()), 1603u);
  EXPECT_EQ(Call("RemoveCustomActionsCache", session.handle()), 0u);
  EXPECT_TRUE(Exists(cache_ + L"\\fennik.dll"));
  CloseHandle(held);
}

TEST_F(Proxy, PlantedLibraryNeverLoads) {
  // A fennik.dll in the current folder and on PATH, none in the cache.
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  const std::wstring planted_dir = temp_ + L"\\planted";
  CreateDirectoryW(planted_dir.c_str(), nullptr);
  ASSERT_TRUE(
      CopyFileW(Bin(L"fennik_proxy_planted.dll").c_str(), (planted_dir + L"\\fennik.dll").c_str(), FALSE));
  SetCurrentDirectoryW(planted_dir.c_str());
  wchar_t path[32767] = {};
  GetEnvironmentVariableW(L"PATH", path, 32767);
  SetEnvironmentVariableW(L"PATH", (planted_dir + L";" + path).c_str());

  inst_supp_test::Session session(Package(), {}, false);
  ASSERT_EQ(Call("CreateCustomActionsCache", session.handle()), 0u);
  DeleteFileW((cache_ + L"\\fennik.dll").c_str());
  EXPECT_EQ(Call("EsxUseInstanceUuidInstall", session.handle()), 1603u);
  // The cache's own fennik imports schedule.dll from the cache, not from elsewhere.
  EXPECT_EQ(Call("CreateCustomActionsCache", session.handle()), 0u);
  EXPECT_EQ(Call("EsxUseInstanceUuidInstall", session.handle()), 0u);

  SetEnvironmentVariableW(L"PATH", path);
  SetCurrentDirectoryW(current);
  EXPECT_FALSE(Exists(temp_ + L"\\planted.marker"));
}

// Answers of a machine that keeps owners and reparse points.
DWORD g_attributes_extra = 0;
bool g_always_there = false;
const char* g_owner_sid = nullptr;

DWORD FakeAttributes(const wchar_t* path) {
  const DWORD real = GetFileAttributesW(path);
  if (g_always_there && real == INVALID_FILE_ATTRIBUTES) return FILE_ATTRIBUTE_DIRECTORY;
  return real == INVALID_FILE_ATTRIBUTES ? real : real | g_attributes_extra;
}

DWORD FakeOwner(const wchar_t*, PSID* owner, PSECURITY_DESCRIPTOR* descriptor) {
  PSID sid = nullptr;
  std::wstring text(g_owner_sid, g_owner_sid + strlen(g_owner_sid));
  if (!ConvertStringSidToSidW(text.c_str(), &sid)) return GetLastError();
  *owner = sid;
  *descriptor = sid;  // LocalFree'd by the caller
  return 0;
}

TEST_F(Proxy, UntrustedFoldersAreRefused) {
  inst_supp_test::Session session(Package(), {}, false);
  ASSERT_EQ(Call("CreateCustomActionsCache", session.handle()), 0u);
  session.TakeLines();

  FennikProxy::detail::g_folder_calls.attributes = &FakeAttributes;
  FennikProxy::detail::g_folder_calls.owner = &FakeOwner;
  struct Case {
    const char* owner;
    DWORD extra;
    UINT result;
    const char* reason;
  };
  for (const Case& c : {Case{"S-1-5-18", 0, 0, nullptr}, Case{"S-1-5-32-544", 0, 0, nullptr},
                        Case{"S-1-5-32-545", 0, 1603, "it is owned by another account"},
                        Case{"S-1-5-18", FILE_ATTRIBUTE_REPARSE_POINT, 1603, "it is a reparse point"}}) {
    g_owner_sid = c.owner;
    g_attributes_extra = c.extra;
    EXPECT_EQ(FennikProxy::ForwardCustomAction(session.handle(), "fennik", "EsxUseInstanceUuidInstall"),
              c.result)
        << c.owner;
    const std::vector<std::string> lines = session.TakeLines();
    if (c.reason == nullptr) {
      EXPECT_EQ(lines, (std::vector<std::string>{"stub fennik: EsxUseInstanceUuidInstall 42"}));
    } else {
      std::string folder;
      Common::EncodeUtf8(folder, cache_.c_str());
      EXPECT_EQ(lines, (std::vector<std::string>{"fennik_proxy: the cache folder '" + folder +
                                                 "' is not used: " + c.reason + "."}));
    }
  }
  g_attributes_extra = 0;

  // An old folder that will not go.
  g_always_there = true;
  EXPECT_EQ(FennikProxy::CreateCustomActionsCache(session.handle()), 1603u);
  g_always_there = false;
}

// Another account's folder at the cache's place, one of its folders swapped for a link while it is removed: the
// link goes as the link (Wine removes no Linux link through the Windows calls, so there the link stays and the
// cache is not made), what it leads to stays.
TEST_F(Proxy, AFolderPlantedAtTheCachePlaceIsRemovedWithoutEnteringALinkSwappedIn) {
  // A short temporary folder of its own: the swap is seen where the listed folder's path fits MAX_PATH.
  const std::wstring base = L"C:\\proxy_swap_" + std::to_wstring(GetCurrentProcessId());
  const std::wstring cache = base + L"\\" + PROXY_PRODUCT_CODE;
  const std::wstring outside = base + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  SetEnvironmentVariableW(L"TMP", (base + L"\\").c_str());
  const std::shared_ptr<void> restore(nullptr, [this](void*) { SetEnvironmentVariableW(L"TMP", (temp_ + L"\\").c_str()); });
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((cache + L"\\sub").c_str(), nullptr));
  std::ofstream((outside + L"\\kept.txt").c_str(), std::ios::binary) << "kept";
  bool linked = false;
  UINT result = 0;
  {
    inst_supp_test::Session session(Package(), {}, false);
    core_test::SwapAfterListing swap(cache, [&] {
      RemoveDirectoryW((cache + L"\\sub").c_str());
      linked = native_testing::MakeLinuxLink(outside, cache + L"\\sub");
    });
    result = FennikProxy::CreateCustomActionsCache(session.handle());
    EXPECT_TRUE(swap.Done());
  }
  EXPECT_TRUE(linked);
  EXPECT_EQ(frame_test::ReadFileBytes(outside + L"\\kept.txt"), (std::vector<char>{'k', 'e', 'p', 't'}));
  EXPECT_EQ(result, Exists(cache + L"\\sub") ? 1603u : 0u);
  native_testing::RemoveLinuxLink(cache + L"\\sub");
  RemoveTree(base, false);
}

TEST_F(Proxy, CallersOwnFolderIsTrusted) {
  inst_supp_test::Session session(Package(), {}, false);
  ASSERT_EQ(Call("CreateCustomActionsCache", session.handle()), 0u);
  EXPECT_TRUE(FennikProxy::IsTrustedCacheFolder(session.handle(), cache_));
  EXPECT_FALSE(FennikProxy::IsTrustedCacheFolder(session.handle(), cache_ + L"\\fennik.dll"));
  EXPECT_FALSE(FennikProxy::IsTrustedCacheFolder(session.handle(), cache_ + L"\\none"));
}

}  // namespace
