// The module's own archive and string table, cached per module, and the entry wrapper over the resource
// library's files.
#include "common/module_resources.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "common/assert.h"
#include "common/error_binary.h"
#include "common/messages.h"
#include "common/sync.h"
#include "common/text_format.h"
#include "file/detail/message_error.h"
#include "file/dir.h"
#include "file/windows/win32_file.h"

// The module that holds this code.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace Common {
namespace {

constexpr char kResourceFile[] = "resource.xml";

// The XML resource's first use: not begun, under way on the thread that holds the lock, done.
enum XmlState : int { kXmlNotLoaded, kXmlLoading, kXmlLoaded };

// Both caches, emptied when the module unloads: the table first, which reads through the archive.
struct ModuleResourceCache {
  ~ModuleResourceCache() {
    ResourceApi::CloseXml(xml.exchange(nullptr));
    ResourceApi::CloseModule(archive.exchange(nullptr));
  }

  std::atomic<ResourceApi::ModuleHandle*> archive{nullptr};
  std::atomic<ResourceApi::XmlHandle*> xml{nullptr};
  std::atomic<int> xml_state{kXmlNotLoaded};
  RecursiveMutex xml_lock{};
};
ModuleResourceCache g_cache;

// The path of this module's file; false when it cannot be had or does not fit MAX_PATH (a cut path would
// name another file).
bool GetOwnModulePath(wchar_t (&path)[MAX_PATH]) {
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path, MAX_PATH);
  return length != 0 && length < MAX_PATH;
}

// Error 25: a message and the missing name in the narrow field "token".
WideString TokenErrorText(const ErrorRecord* record) {
  const auto* text = static_cast<const WideChar*>(GetErrorRecordText(record, 0));
  return text != nullptr ? WideString(text) : WideString();
}

const char* TokenErrorField(const ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "token") == 0) return static_cast<const char*>(GetErrorRecordText(record, 1));
  return ErrorRecord::GetModuleField(record, name);
}

const ErrorKind kTokenErrorKind = {DestroyErrorRecord,
                                   CloneSizedErrorRecord,
                                   TokenErrorText,
                                   NoNumberField,
                                   TokenErrorField,
                                   NoWideTextField,
                                   [](const ErrorRecord*) { return "token,$module"; }};

ResourceApi::XmlHandle* LoadXmlResource() {
  ResourceApi::XmlHandle* xml = ResourceApi::OpenXml(GetModuleArchive(), kResourceFile);
  if (xml == nullptr) AssertionFailed("ResourceLoader", __FILE__, __LINE__);
  return xml;
}

}  // namespace

ResourceApi::ModuleHandle* GetModuleArchive() noexcept {
  if (ResourceApi::ModuleHandle* archive = g_cache.archive.load(std::memory_order_acquire)) return archive;
  // Setting up the catalogue may read it from the archive, and so open and cache it.
  GetMessageText(Msg::Success);
  if (ResourceApi::ModuleHandle* archive = g_cache.archive.load(std::memory_order_acquire)) return archive;
  wchar_t path[MAX_PATH];
  if (!GetOwnModulePath(path)) return nullptr;
  ResourceApi::ModuleHandle* opened = ResourceApi::OpenModule(path);
  if (opened == nullptr) return nullptr;
  ResourceApi::ModuleHandle* installed = nullptr;
  if (!g_cache.archive.compare_exchange_strong(installed, opened, std::memory_order_acq_rel)) {
    ResourceApi::CloseModule(opened);
    return installed;
  }
  return opened;
}

std::unique_ptr<unsigned char[]> ReadModuleZipEntry(const char* name, std::uint32_t& size) {
  ResourceApi::ModuleHandle* archive = GetModuleArchive();
  if (archive == nullptr) return nullptr;
  return std::unique_ptr<unsigned char[]>(
      static_cast<unsigned char*>(ResourceApi::LoadFile(archive, name, nullptr, &size)));
}

std::unique_ptr<SIFileWrapper> OpenModuleZipEntry(const WideChar* name) {
  ResourceApi::ModuleHandle* archive = GetModuleArchive();
  if (archive == nullptr || name == nullptr) return nullptr;
  const std::unique_ptr<char[]> narrow(NarrowCopy(name, kUpToZero));
  ResourceApi::FileHandle* entry = ResourceApi::OpenFile(archive, narrow.get(), nullptr);
  if (entry == nullptr) return nullptr;
  return std::make_unique<SIFileWrapper>(entry);
}

ResourceApi::XmlHandle* GetXmlResource() {
  if (g_cache.xml_state.load(std::memory_order_acquire) == kXmlLoaded)
    return g_cache.xml.load(std::memory_order_acquire);
  RecursiveMutex::Guard hold(&g_cache.xml_lock);
  // Loaded meanwhile, or asked again from inside the load on this thread: what there is so far.
  if (g_cache.xml_state.load(std::memory_order_acquire) != kXmlNotLoaded)
    return g_cache.xml.load(std::memory_order_acquire);
  g_cache.xml_state.store(kXmlLoading, std::memory_order_relaxed);
  try {
    ResourceApi::XmlHandle* xml = LoadXmlResource();
    g_cache.xml.store(xml, std::memory_order_release);
    g_cache.xml_state.store(kXmlLoaded, std::memory_order_release);
    return xml;
  } catch (...) {
    g_cache.xml_state.store(kXmlNotLoaded, std::memory_order_release);
    throw;
  }
}

const WideChar* FindStringResource(const char* name) {
  return ResourceApi::GetXmlString(GetXmlResource(), name);
}

WideString GetStringResource(const char* name) {
  if (const WideChar* text = FindStringResource(name)) return text;
  const ErrorText texts[] = {{GetMessageText(Msg::StringResourceNotFound), true}, {name, false}};
  throw Error(
      MakeTextsErrorRecord(COMMON_ERROR_SITE, kStringResourceNotFoundErrorCode, &kTokenErrorKind, texts));
}

}  // namespace Common

SIFileWrapper::~SIFileWrapper() {
  ResourceApi::CloseFile(entry_);
}

void SIFileWrapper::Read(void* buffer, std::uint32_t count, std::uint32_t& read) {
  read = 0;
  if (HasError()) return;
  if (!ResourceApi::ReadFile(entry_, buffer, count, &read))
    Fail(COMMON_ERROR_SITE, Common::kFileReadErrorCode, Common::Msg::FileReadFailed);
}

void SIFileWrapper::Rewind() {
  if (HasError()) return;
  if (!ResourceApi::RewindFile(entry_))
    Fail(COMMON_ERROR_SITE, Common::kFileSeekErrorCode, Common::Msg::FileSeekFailed);
}

std::uint64_t SIFileWrapper::Size() {
  if (HasError()) return 0;
  std::uint64_t size = 0;
  if (!ResourceApi::GetFileSize(entry_, &size))
    Fail(COMMON_ERROR_SITE, Common::kFileReadErrorCode, Common::Msg::FileReadFailed);
  return size;
}

void SIFileWrapper::Fail(const Common::ErrorLocation& location, std::uint32_t code,
                         std::uint32_t message) noexcept {
  std::uint32_t length = 0;
  const std::unique_ptr<char[]> block(ResourceApi::GetFileError(entry_, &length));
  Common::Error own = block ? Common::DeserializeError(block.get(), length) : Common::Error();
  AssignError(own ? std::move(own) : Common::detail::MakeMessageError(location, code, message));
}
