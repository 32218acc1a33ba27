// The storage service over a scripted Virtual Disk Service handed out through Windows::detail::g_com_calls
// (Wine registers no VDS loader), its COM initialisation on a thread of each apartment, and the real loader's
// refusal on Wine.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "dezudororo/network_storage/virtual_disk_service/storage_service.h"
#include "testing/override.h"

namespace NetworkStorage {
namespace {

// The scripted service: its flags and SAN policy, the answer of each call by name (S_OK when none) and the
// calls made; references are counted and must come back to zero.
struct FakeVds {
  ULONG flags = 0;
  Vds::SanPolicyValue policy = Vds::kOnline;
  std::map<std::string, HRESULT> answers;
  std::vector<std::string> calls;
  long references = 0;

  HRESULT Take(const std::string& call) {
    calls.push_back(call);
    const auto found = answers.find(call);
    return found == answers.end() ? S_OK : found->second;
  }
};
FakeVds* g_vds = nullptr;

template <typename Interface>
struct Counted : Interface {
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_vds->references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_vds->references); }
};

struct FakeSan final : Counted<Vds::ServiceSan> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE GetSANPolicy(Vds::SanPolicyValue* policy) override {
    *policy = g_vds->policy;
    return g_vds->Take("GetSANPolicy");
  }
  HRESULT STDMETHODCALLTYPE SetSANPolicy(Vds::SanPolicyValue policy) override {
    g_vds->policy = policy;
    return g_vds->Take("SetSANPolicy " + std::to_string(policy));
  }
} g_san;

struct FakeService final : Counted<Vds::Service> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    const HRESULT result = g_vds->Take("QueryInterface");
    if (FAILED(result) || iid != Vds::kServiceSanInterface) return FAILED(result) ? result : E_NOINTERFACE;
    g_san.AddRef();
    *out = static_cast<Vds::ServiceSan*>(&g_san);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsServiceReady() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WaitForServiceReady() override { return g_vds->Take("WaitForServiceReady"); }
  HRESULT STDMETHODCALLTYPE GetProperties(Vds::ServiceProperties* properties) override {
    properties->version = static_cast<LPWSTR>(CoTaskMemAlloc(4));
    properties->version[0] = L'6';
    properties->version[1] = 0;
    properties->flags = g_vds->flags;
    return g_vds->Take("GetProperties");
  }
  HRESULT STDMETHODCALLTYPE QueryProviders(DWORD, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryMaskedDisks(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryUnallocatedDisks(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetObject(GUID, int, IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryDriveLetters(WCHAR, DWORD, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryFileSystemTypes(void**, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reenumerate() override { return g_vds->Take("Reenumerate"); }
  HRESULT STDMETHODCALLTYPE Refresh() override { return g_vds->Take("Refresh"); }
  HRESULT STDMETHODCALLTYPE CleanupObsoleteMountPoints() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reboot() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFlags(ULONG flags) override {
    g_vds->flags |= flags;
    return g_vds->Take("SetFlags " + std::to_string(flags));
  }
  HRESULT STDMETHODCALLTYPE ClearFlags(ULONG flags) override {
    g_vds->flags &= ~flags;
    return g_vds->Take("ClearFlags " + std::to_string(flags));
  }
} g_service;

struct FakeLoader final : Counted<Vds::ServiceLoader> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE LoadService(LPWSTR machine, Vds::Service** service) override {
    EXPECT_EQ(machine, nullptr);
    const HRESULT result = g_vds->Take("LoadService");
    if (FAILED(result)) return result;
    g_service.AddRef();
    *service = &g_service;
    return S_OK;
  }
} g_loader;

HRESULT WINAPI FakeCreate(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  EXPECT_TRUE(clsid == Vds::kLoaderClass);
  EXPECT_TRUE(iid == Vds::kLoaderInterface);
  EXPECT_EQ(outer, nullptr);
  EXPECT_EQ(context, static_cast<DWORD>(CLSCTX_LOCAL_SERVER));
  const HRESULT result = g_vds->Take("CoCreateInstance");
  if (FAILED(result)) return result;
  g_loader.AddRef();
  *object = static_cast<Vds::ServiceLoader*>(&g_loader);
  return S_OK;
}

class StorageServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { g_vds = &vds_; }
  void TearDown() override {
    EXPECT_EQ(vds_.references, 0) << "references left";
    g_vds = nullptr;
  }
  // The error code construction throws, or 0.
  static std::uint32_t ConstructionCode() {
    try {
      VdsStorageService service;
      return 0;
    } catch (const Common::Error& error) {
      return Common::Error::GetCode(error);
    }
  }

  FakeVds vds_;
  native_testing::Override<decltype(Windows::detail::g_com_calls.CoCreateInstance)> create_{
      Windows::detail::g_com_calls.CoCreateInstance, FakeCreate};
};

TEST_F(StorageServiceTest, AutoMountFlag) {
  auto service = CreateStorageService();
  EXPECT_TRUE(service->IsAutoMountEnabled());
  service->SetAutoMount(false);
  EXPECT_EQ(vds_.flags, Vds::kAutoMountOff);
  EXPECT_FALSE(service->IsAutoMountEnabled());
  vds_.flags |= 0x4;  // another flag beside it changes nothing
  EXPECT_FALSE(service->IsAutoMountEnabled());
  service->SetAutoMount(true);
  EXPECT_TRUE(service->IsAutoMountEnabled());
  EXPECT_EQ(vds_.calls, (std::vector<std::string>{"CoCreateInstance", "LoadService", "WaitForServiceReady",
                                                  "GetProperties", "SetFlags 32", "GetProperties", "GetProperties",
                                                  "ClearFlags 32", "GetProperties"}));
}

TEST_F(StorageServiceTest, SanPolicyMapping) {
  auto service = CreateStorageService();
  const struct {
    Vds::SanPolicyValue stored;
    SanPolicy read;
  } reads[] = {{Vds::kOnline, 1}, {Vds::kOfflineShared, 2}, {Vds::kOffline, 3},
               {static_cast<Vds::SanPolicyValue>(4), 0}, {Vds::kUnknown, 0}};
  for (const auto& c : reads) {
    vds_.policy = c.stored;
    EXPECT_EQ(service->GetSanPolicy(), c.read) << c.stored;
  }
  for (SanPolicy policy : {1, 2, 3, 5, 0, -1}) {
    service->SetSanPolicy(policy);
    EXPECT_EQ(vds_.policy, policy >= 1 && policy <= 3 ? policy : 0) << policy;
  }
  // The SAN interface is asked for once.
  EXPECT_EQ(std::count(vds_.calls.begin(), vds_.calls.end(), "QueryInterface"), 1);
  EXPECT_EQ(service->Rescan(), S_OK);
}

TEST_F(StorageServiceTest, FailuresCarryTheirCodeAndResult) {
  const struct {
    const char* call;
    std::uint32_t code;
  } construction[] = {{"CoCreateInstance", kLoadServiceFailed},
                      {"LoadService", kLoadServiceFailed},
                      {"WaitForServiceReady", kServiceNotReady}};
  for (const auto& c : construction) {
    vds_.answers = {{c.call, E_ACCESSDENIED}};
    EXPECT_EQ(ConstructionCode(), c.code) << c.call;
  }
  const struct {
    const char* call;
    std::uint32_t code;
    void (*run)(StorageService&);
  } operations[] = {
      {"GetProperties", kGetPropertiesFailed, [](StorageService& s) { s.IsAutoMountEnabled(); }},
      {"SetFlags 32", kSetPropertiesFailed, [](StorageService& s) { s.SetAutoMount(false); }},
      {"ClearFlags 32", kSetPropertiesFailed, [](StorageService& s) { s.SetAutoMount(true); }},
      {"QueryInterface", kLoadServiceFailed, [](StorageService& s) { s.GetSanPolicy(); }},
      {"GetSANPolicy", kGetPropertiesFailed, [](StorageService& s) { s.GetSanPolicy(); }},
      {"SetSANPolicy 3", kSetPropertiesFailed, [](StorageService& s) { s.SetSanPolicy(3); }},
  };
  for (const auto& c : operations) {
    vds_.answers = {{c.call, E_FAIL}};
    auto service = CreateStorageService();
    try {
      c.run(*service);
      ADD_FAILURE() << c.call << " did not throw";
    } catch (const Common::Error& error) {
      EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.call;
      const Common::Error cause = Common::Error::GetInner(error);
      EXPECT_NE(Common::FormatErrorChain(error).find(L"0x80004005"), std::wstring::npos) << c.call;
      EXPECT_TRUE(static_cast<bool>(cause)) << c.call;
    }
  }
  vds_.answers = {{"Reenumerate", E_FAIL}, {"Refresh", E_ABORT}};
  EXPECT_EQ(CreateStorageService()->Rescan(), E_ABORT);
}

TEST_F(StorageServiceTest, ASingleThreadedApartmentIsKept) {
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
      ComInitializerHolder holder;
      EXPECT_EQ(holder.result(), RPC_E_CHANGED_MODE);
      auto service = CreateStorageService();
      EXPECT_TRUE(service->IsAutoMountEnabled());
    }
    // Still initialised once, by this thread: the holder took nothing away.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
  }).join();
  std::thread([] {
    { ComInitializerHolder holder; EXPECT_EQ(holder.result(), S_OK); }
    // Uninitialised again at the holder's end.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

TEST(StorageServiceOnWine, TheLoaderIsNotRegistered) {
  try {
    CreateStorageService();
    GTEST_SKIP() << "a VDS loader answered";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), kLoadServiceFailed);
    EXPECT_NE(Common::FormatErrorChain(error).find(L"0x80040154"), std::wstring::npos)
        << std::string(Common::FormatErrorChain(error).begin(), Common::FormatErrorChain(error).end());
  }
}

}  // namespace
}  // namespace NetworkStorage
