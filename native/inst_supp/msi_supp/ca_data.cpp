#include "inst_supp/msi_supp/ca_data.h"

#include <aclapi.h>
#include <rpc.h>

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
  if (commit || rollback || scheduled) return new (std::nothrow) InScriptCustomActionData(install, branch);
  return new (std::nothrow) OutOfScriptCustomActionData(install, branch);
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
  ca_data::Load(value.file_name);
  ca_data::KeepTail(value.tail);
}

OutOfScriptCustomActionData::OutOfScriptCustomActionData(MSIHANDLE install, std::wstring branch)
    : BaseCustomActionData(std::move(branch)) {
  ca_data::PropertyValue value;
  if (!value.Read(install, ca_data::kAnnouncedProperty)) return;
  if (!value.file_name.empty()) {
    ca_data::Load(value.file_name);
  } else {
    std::wstring created;
    // The installer is called without the store lock held.
    if (ca_data::Create(created)) msi_api::setprop(install, ca_data::kAnnouncedProperty, created.c_str());
  }
  ca_data::KeepTail(value.tail);
}

BaseCustomActionData::~BaseCustomActionData() { Flush(); }

bool BaseCustomActionData::GetProperty(const std::wstring& name, std::wstring& value) {
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  if (!ca_data::s_Data) return false;
  const xml_parser::tag* property = ca_data::FindProperty(ca_data::FindBranch(branch_), name);
  if (property == nullptr) return false;
  value = property->texts.empty() ? std::wstring() : property->texts.front();
  return true;
}

bool BaseCustomActionData::SetProperty(const std::wstring& name, const std::wstring& value) {
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  if (!ca_data::s_Data) return false;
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
  if (!ca_data::s_Data) return false;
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
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  rio_file* file = ca_data::s_DataFile.get();
  if (file == nullptr || file->HasError() || !ca_data::s_Data || !ca_data::g_modified) return false;
  file->Seek(0);
  file->Truncate(0);
  xml_parser::WriteDocument(ca_data::s_Data.get(), *file, ca_data::kWriteFlags);
  if (file->HasError()) {
    // The next flush writes the whole document again.
    file->TakeError();
    return false;
  }
  ca_data::g_modified = false;
  return true;
}

bool BaseCustomActionData::GetTail(std::wstring& tail) {
  if (ca_data::g_tail.empty()) return false;
  tail = ca_data::g_tail;
  return true;
}
