#include "inst_supp/msi_supp/ca_data.h"

#include <aclapi.h>
#include <rpc.h>
#include <wincrypt.h>

#include <memory>
#include <new>

#include "common/assert.h"
#include "common/sync.h"
#include "common/unique_handle.h"
#include "common/xml_parser.h"
#include "file/windows/win32_dir.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "winex/security.h"

namespace ca_data {
namespace {

constexpr char kSourceName[] = "inst_supp\\msi_supp\\ca_data";
constexpr char kRootName[] = "custom_action_data";
constexpr char kBranchName[] = "branch";
constexpr char kPropertyName[] = "property";
constexpr std::uint32_t kWriteFlags = xml_parser::kWriteIndent | xml_parser::kWriteByteOrderMark;

// The process-wide store, released without writing when the module is unloaded. The lock is ready before any
// constructor runs.
Common::RecursiveMutex g_lock;
std::unique_ptr<rio_file> s_DataFile;
std::unique_ptr<xml_parser::tag> s_Data;
std::wstring s_DataFileName;
std::wstring g_tail;  // written by the constructors, read by GetTail without the lock
bool g_modified = false;
bool g_refused = false;

constexpr wchar_t kEntrySeparator = L'|';
constexpr wchar_t kDigestMark = L'=';

void ReportAssertion(const char* expression, int line) { Common::AssertionFailed(expression, kSourceName, line); }

std::unique_ptr<win32_dir> OpenRoot() { return std::unique_ptr<win32_dir>(CreateRootDir()); }

// Under the lock: the loaded file and document stay when a path is already loaded.
bool Load(const std::wstring& path) {
  Common::RecursiveMutex::Guard guard(&g_lock);
  if (s_DataFile) {
    if (s_DataFileName != path) ReportAssertion("s_DataFileName==Name", __LINE__);
    return s_Data != nullptr;
  }
  if (s_Data) {
    ReportAssertion("s_Data.rootTag()==0", __LINE__);
    s_Data.reset();
  }
  std::unique_ptr<win32_dir> root = OpenRoot();
  if (!root || path.empty()) return false;
  std::unique_ptr<rio_file> file(root->OpenIO(path.c_str(), false));
  if (!file) return false;
  std::unique_ptr<xml_parser::tag> document;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  if (!xml_parser::ParseDocument(document, *file, line, column) || !document) return false;
  s_DataFile = std::move(file);
  s_Data = std::move(document);
  s_DataFileName = path;
  g_modified = false;
  return true;
}

// An access list for the account that runs this code, SYSTEM and the Administrators, each with full access.
struct OwnAcl {
  std::unique_ptr<unsigned char[]> user;
  std::unique_ptr<unsigned char[]> acl;
};

bool MakeOwnAcl(OwnAcl& result) {
  {
    const Common::KernelHandle token(Windows::OpenEffectiveToken(TOKEN_QUERY, true));
    if (!token) return false;
    result.user.reset(Windows::QueryTokenInformation(TokenUser, token.get()));
  }
  if (!result.user) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(result.user.get())->User.Sid;
  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof(system);
  DWORD administrators_size = sizeof(administrators);
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administrators_size)) {
    return false;
  }
  const PSID sids[] = {user, system, administrators};
  DWORD size = sizeof(ACL);
  for (PSID sid : sids) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  result.acl = std::make_unique<unsigned char[]>(size);
  PACL acl = reinterpret_cast<PACL>(result.acl.get());
  if (!InitializeAcl(acl, size, ACL_REVISION)) return false;
  for (PSID sid : sids) {
    if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) return false;
  }
  return true;
}

DWORD SetProtectedFileAcl(const wchar_t* path, PACL acl) {
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                               acl, nullptr);
}

// The new, still empty file is closed to other accounts before anything is written to it: the store holds
// hidden values.
bool ProtectNewFile(const std::wstring& path) {
  OwnAcl own;
  return MakeOwnAcl(own) &&
         detail::g_file_acl_calls.set_file_acl(path.c_str(), reinterpret_cast<PACL>(own.acl.get())) == 0;
}

// Under the lock. Asked while a file is loaded, gives that file: a process never has a second one.
bool Create(std::wstring& path) {
  Common::RecursiveMutex::Guard guard(&g_lock);
  if (s_DataFile || s_Data) {
    ReportAssertion("s_DataFile.get()==0 && s_Data.rootTag()==0", __LINE__);
    if (!s_DataFile) return false;
    path = s_DataFileName;
    return true;
  }
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  if (length == 0 || length > MAX_PATH) return false;
  if (GetTempFileNameW(buffer, L"tmp", 0, buffer) == 0) return false;
  const std::wstring created = buffer;
  if (!ProtectNewFile(created)) {
    DeleteFileW(created.c_str());
    return false;
  }
  {
    std::unique_ptr<win32_dir> root = OpenRoot();
    if (!root) return false;
    std::unique_ptr<rio_file> file(root->CreateO(created.c_str(), false, nullptr));
    if (!file) return false;
    const xml_parser::tag document(kRootName);
    xml_parser::WriteDocument(&document, *file, kWriteFlags);
    if (file->HasError()) return false;
  }
  if (!Load(created)) return false;
  path = created;
  return true;
}

xml_parser::tag* FindBranch(const std::wstring& branch) {
  return s_Data->FindChild(kBranchName, "id", branch);
}

xml_parser::tag* FindProperty(xml_parser::tag* branch, const std::wstring& name) {
  return branch != nullptr ? branch->FindChild(kPropertyName, "name", name) : nullptr;
}

void KeepTail(const std::wstring& tail) {
  if (g_tail.empty()) g_tail = tail;
}

// The digest of a branch as the compact writer gives it: whatever a reader of the branch could see (names,
// attributes, texts, children) changes it.
bool BranchDigest(const xml_parser::tag& branch, std::wstring& digest) {
  const std::shared_ptr<Common::MemoryFile> text = Common::CreateMemoryFile();
  xml_parser::WriteTextElement(branch, *text, -1);
  text->Flush();
  if (text->HasError()) return false;
  return Sha256Hex(text->GetData(), static_cast<std::size_t>(text->Size()), digest);
}

// The value for a document as read from a file: the path, then each branch in document order.
bool DescribeDocument(const std::wstring& path, const xml_parser::tag& document, std::wstring& value) {
  // A store without branches is still told from a bare path by its separator.
  value = path + kEntrySeparator;
  bool first = true;
  for (const std::unique_ptr<xml_parser::tag>& branch : document.children) {
    if (branch->name != kBranchName) continue;
    const auto id = branch->attributes.find("id");
    if (id == branch->attributes.end()) continue;
    std::wstring digest;
    if (!BranchDigest(*branch, digest)) return false;
    if (!first) value += kEntrySeparator;
    first = false;
    value += id->second;
    value += kDigestMark;
    value += digest;
  }
  return true;
}

// The value for the document in memory, under the lock: described as the in-script open will read it, from
// the bytes a flush writes parsed back (the reader's tree, not the writer's, is what both sides digest).
bool AnnouncedValue(const std::wstring& path, const xml_parser::tag& document, std::wstring& value) {
  const std::shared_ptr<Common::MemoryFile> bytes = Common::CreateMemoryFile();
  xml_parser::WriteDocument(&document, *bytes, kWriteFlags);
  if (bytes->HasError()) return false;
  bytes->Rewind();
  std::unique_ptr<xml_parser::tag> read;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  return xml_parser::ParseDocument(read, *bytes, line, column) && read && DescribeDocument(path, *read, value);
}

// Under the lock: whether the loaded branch is the one the text describes (listed and equal, or unlisted and
// absent).
bool MatchesText(const std::wstring& branch, const StoreText& text) {
  if (!s_Data || !text.has_digests) return false;
  const xml_parser::tag* loaded = FindBranch(branch);
  const auto listed = text.digests.find(branch);
  if (listed == text.digests.end()) return loaded == nullptr;
  std::wstring digest;
  return loaded != nullptr && BranchDigest(*loaded, digest) && digest == listed->second;
}

}  // namespace

namespace detail {
FileAclCalls g_file_acl_calls = {&SetProtectedFileAcl};
}  // namespace detail

bool BranchIdentifier(const GUID& family, std::wstring& identifier) {
  RPC_CSTR text = nullptr;
  if (UuidToStringA(const_cast<GUID*>(&family), &text) != RPC_S_OK || text == nullptr) return false;
  identifier.clear();
  for (const unsigned char* c = text; *c != 0; ++c) identifier += static_cast<wchar_t>(*c);
  RpcStringFreeA(&text);
  return true;
}

bool Sha256Hex(const void* data, std::size_t size, std::wstring& hex) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return false;
  unsigned char digest[32] = {};
  DWORD length = sizeof digest;
  HCRYPTHASH hash = 0;
  bool done = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) != FALSE;
  if (done) {
    // Hashed in pieces that a DWORD can count.
    const auto* at = static_cast<const BYTE*>(data);
    for (std::size_t left = size; done && left != 0;) {
      const DWORD piece = static_cast<DWORD>(left < 0x40000000 ? left : 0x40000000);
      done = CryptHashData(hash, at, piece, 0) != FALSE;
      at += piece;
      left -= piece;
    }
    done = done && CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) != FALSE && length == sizeof digest;
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  if (!done) return false;
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  hex.clear();
  for (const unsigned char byte : digest) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return true;
}

StoreText ParseStoreText(const std::wstring& file_name) {
  StoreText text;
  std::size_t end = file_name.find(kEntrySeparator);
  text.path = file_name.substr(0, end);
  while (end != std::wstring::npos) {
    text.has_digests = true;
    const std::size_t start = end + 1;
    end = file_name.find(kEntrySeparator, start);
    const std::wstring entry = file_name.substr(start, end == std::wstring::npos ? end : end - start);
    if (entry.empty()) continue;
    const std::size_t mark = entry.find(kDigestMark);
    // A branch listed twice matches neither digest.
    std::wstring digest = mark == std::wstring::npos ? std::wstring() : entry.substr(mark + 1);
    const auto [at, inserted] = text.digests.emplace(entry.substr(0, mark), std::move(digest));
    if (!inserted) at->second.clear();
  }
  return text;
}

bool AnnouncedValueOfFile(const std::wstring& path, std::wstring& value) {
  std::unique_ptr<win32_dir> root = OpenRoot();
  if (!root) return false;
  std::unique_ptr<si_file> file(root->OpenI(path.c_str(), true));
  if (!file) return false;
  std::unique_ptr<xml_parser::tag> document;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  return xml_parser::ParseDocument(document, *file, line, column) && document &&
         DescribeDocument(path, *document, value);
}

bool Refused() {
  Common::RecursiveMutex::Guard guard(&g_lock);
  return g_refused;
}

void SplitValue(const std::wstring& value, std::wstring& file_name, std::wstring& tail) {
  const std::size_t separator = value.find(L';');
  if (separator == std::wstring::npos) {
    file_name = value;
    tail = value;
    return;
  }
  file_name = value.substr(0, separator);
  tail = value.substr(separator + 1);
}

namespace {

// A property that names the data file, read and split.
struct PropertyValue {
  bool Read(MSIHANDLE install, const wchar_t* property) {
    std::wstring value;
    if (!msi_api::getprop(install, property, value)) return false;
    SplitValue(value, file_name, tail);
    return true;
  }
  std::wstring file_name;
  std::wstring tail;
};

}  // namespace

std::wstring LoadedPath() {
  Common::RecursiveMutex::Guard guard(&g_lock);
  return s_DataFile ? s_DataFileName : std::wstring();
}

}  // namespace ca_data

CustomActionData* CustomActionData::Open(MSIHANDLE install, const GUID& family) {
  // All three modes are asked, in this order.
  const bool commit = MsiGetMode(install, MSIRUNMODE_COMMIT) != FALSE;
  const bool rollback = MsiGetMode(install, MSIRUNMODE_ROLLBACK) != FALSE;
  const bool scheduled = MsiGetMode(install, MSIRUNMODE_SCHEDULED) != FALSE;
  std::wstring branch;
  if (!ca_data::BranchIdentifier(family, branch)) return nullptr;
  if (!(commit || rollback || scheduled)) return new (std::nothrow) OutOfScriptCustomActionData(install, branch);
  std::unique_ptr<InScriptCustomActionData> data(new (std::nothrow) InScriptCustomActionData(install, branch));
  if (data && data->refused_) return nullptr;
  return data.release();
}

bool CustomActionData::Close(MSIHANDLE install) {
  {
    Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
    if (ca_data::s_DataFileName.empty()) return false;
    ca_data::s_Data.reset();
    ca_data::s_DataFile.reset();
    // A file that cannot be deleted stays where it is.
    if (std::unique_ptr<win32_dir> root = ca_data::OpenRoot()) {
      root->Remove(ca_data::s_DataFileName.c_str());
      (void)root->TakeError();
    }
    ca_data::s_DataFileName.clear();
    ca_data::g_modified = false;
  }
  // The installer is called without the store lock held; in a deferred action it refuses, which is logged.
  msi_api::setprop(install, ca_data::kAnnouncedProperty, L"");
  return true;
}

InScriptCustomActionData::InScriptCustomActionData(MSIHANDLE install, std::wstring branch)
    : BaseCustomActionData(std::move(branch)) {
  ca_data::PropertyValue value;
  if (!value.Read(install, ca_data::kScriptProperty)) return;
  const ca_data::StoreText text = ca_data::ParseStoreText(value.file_name);
  bool matches = false;
  {
    Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
    ca_data::Load(text.path);
    matches = ca_data::MatchesText(this->branch(), text);
    if (!matches) ca_data::g_refused = true;
  }
  ca_data::KeepTail(value.tail);
  if (matches) return;
  refused_ = true;
  // The installer is called without the store lock held.
  msi_api::log(install, L"TAVRIX:ERROR: The custom action data store '" + text.path + L"' was changed after the "
                        L"installer took its value: branch " + this->branch() + L" is refused.");
}

OutOfScriptCustomActionData::OutOfScriptCustomActionData(MSIHANDLE install, std::wstring branch)
    : BaseCustomActionData(std::move(branch)) {
  ca_data::PropertyValue value;
  if (!value.Read(install, ca_data::kAnnouncedProperty)) return;
  const std::wstring path = ca_data::ParseStoreText(value.file_name).path;
  if (!path.empty()) {
    ca_data::Load(path);
  } else {
    std::wstring created;
    // The installer is called without the store lock held.
    if (ca_data::Create(created)) msi_api::setprop(install, ca_data::kAnnouncedProperty, created.c_str());
  }
  ca_data::KeepTail(value.tail);
  announce_to_ = install;
}

BaseCustomActionData::~BaseCustomActionData() { Flush(); }

bool BaseCustomActionData::GetProperty(const std::wstring& name, std::wstring& value) {
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  if (!ca_data::s_Data || refused_) return false;
  const xml_parser::tag* property = ca_data::FindProperty(ca_data::FindBranch(branch_), name);
  if (property == nullptr) return false;
  value = property->texts.empty() ? std::wstring() : property->texts.front();
  return true;
}

bool BaseCustomActionData::SetProperty(const std::wstring& name, const std::wstring& value) {
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  if (!ca_data::s_Data || refused_) return false;
  xml_parser::tag* branch = ca_data::FindBranch(branch_);
  if (branch == nullptr) {
    auto created = std::make_unique<xml_parser::tag>(ca_data::kBranchName);
    created->attributes["id"] = branch_;
    branch = ca_data::s_Data->AddChild(std::move(created));
  }
  xml_parser::tag* property = ca_data::FindProperty(branch, name);
  if (property == nullptr) {
    auto created = std::make_unique<xml_parser::tag>(ca_data::kPropertyName);
    created->attributes["name"] = name;
    property = branch->AddChild(std::move(created));
  }
  property->SetValue(value);
  ca_data::g_modified = true;
  return true;
}

bool BaseCustomActionData::RemoveProperty(const std::wstring& name) {
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  if (!ca_data::s_Data || refused_) return false;
  xml_parser::tag* branch = ca_data::FindBranch(branch_);
  xml_parser::tag* property = ca_data::FindProperty(branch, name);
  if (property != nullptr) {
    std::unique_ptr<xml_parser::tag> removed;
    branch->RemoveChild(property, removed);
    ca_data::g_modified = true;
  }
  return true;
}

bool BaseCustomActionData::Flush() {
  bool written = false;
  std::wstring announced;
  {
    Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
    rio_file* file = ca_data::s_DataFile.get();
    if (file == nullptr || file->HasError() || !ca_data::s_Data || refused_) return false;
    if (ca_data::g_modified) {
      file->Seek(0);
      file->Truncate(0);
      xml_parser::WriteDocument(ca_data::s_Data.get(), *file, ca_data::kWriteFlags);
      if (file->HasError()) {
        // The next flush writes the whole document again; the announced value stays that of the last write.
        file->TakeError();
        return false;
      }
      ca_data::g_modified = false;
      written = true;
    }
    if (announce_to_ != 0 && !ca_data::AnnouncedValue(ca_data::s_DataFileName, *ca_data::s_Data, announced)) {
      announced.clear();
    }
  }
  // The installer is called without the store lock held. A digest the system cannot compute announces the bare
  // path, which every in-script open of a stored branch refuses.
  if (announce_to_ != 0) {
    msi_api::setprop(announce_to_, ca_data::kAnnouncedProperty,
                     announced.empty() ? ca_data::LoadedPath().c_str() : announced.c_str());
  }
  return written;
}

bool BaseCustomActionData::GetTail(std::wstring& tail) {
  if (ca_data::g_tail.empty()) return false;
  tail = ca_data::g_tail;
  return true;
}
