#include "inst_supp/msi_supp/ca_data.h"

#include <aclapi.h>
#include <rpc.h>
#include <bcrypt.h>

#include <initializer_list>
#include <memory>
#include <new>
#include <set>

#include "common/assert.h"
#include "common/sync.h"
#include "common/unique_handle.h"
#include "common/xml_parser.h"
#include "file/unfollowed_removal.h"
#include "file/windows/win32_file.h"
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
std::unique_ptr<win32_file> s_DataFile;
std::unique_ptr<xml_parser::tag> s_Data;
std::wstring s_DataFileName;
std::wstring g_tail;  // written by the constructors, read by GetTail without the lock
bool g_modified = false;
bool g_refused = false;

// What the steps of the script write for later steps of the same script: a second document in a folder that
// only SYSTEM and the Administrators may write, opened by the first in-script open of the process. A branch
// there replaces the data file's branch of the same identifier.
struct ScriptStore {
  bool looked = false;               // the folder was looked for
  std::wstring folder;               // its path, named from the data file
  Common::KernelHandle folder_handle;  // held while the store is in use: the folder cannot be moved meanwhile
  std::unique_ptr<win32_file> file;
  std::unique_ptr<xml_parser::tag> data;
  bool modified = false;
};
ScriptStore g_script;

constexpr wchar_t kEntrySeparator = L'|';
constexpr wchar_t kDigestMark = L'=';
constexpr wchar_t kScriptFileName[] = L"store.xml";

void ReportAssertion(const char* expression, int line) { Common::AssertionFailed(expression, kSourceName, line); }


constexpr DWORD kStoreAccess = GENERIC_READ | GENERIC_WRITE;

// The file at path, never what a link leads to: a reparse point or a folder there gives null. By default for
// reading and writing without sharing.
std::unique_ptr<win32_file> OpenUnfollowed(const std::wstring& path, DWORD disposition,
                                           BY_HANDLE_FILE_INFORMATION* about = nullptr, DWORD access = kStoreAccess,
                                           DWORD share = 0) {
  if (path.empty()) return nullptr;
  DWORD error = 0;
  Common::KernelHandle handle =
      Windows::OpenUnfollowed(path, access, share, disposition, FILE_ATTRIBUTE_NORMAL, false, error, about);
  if (!handle) return nullptr;
  return std::make_unique<win32_file>(handle.release());
}

// The store's own layout and nothing else: the root, its "branch" children each with the one attribute "id"
// and holding "property" children each with the one attribute "name" and no children; no identifier or name
// twice. This also refuses every name that is not the store's (a binary document may carry any bytes).
bool HasStoreShape(const xml_parser::tag& root) {
  const auto only = [](const xml_parser::tag& element, const char* name, const char* attribute) {
    return element.name == name && element.attributes.size() == 1 && element.attributes.begin()->first == attribute;
  };
  if (root.name != kRootName || !root.attributes.empty()) return false;
  std::set<std::wstring> branches;
  for (const std::unique_ptr<xml_parser::tag>& branch : root.children) {
    // The identifier stands in the announced text between its separators.
    const std::wstring& id = branch->attributes.begin()->second;
    if (!only(*branch, kBranchName, "id") || id.find_first_of(L"|=;") != std::wstring::npos ||
        !branches.insert(id).second) {
      return false;
    }
    std::set<std::wstring> names;
    for (const std::unique_ptr<xml_parser::tag>& property : branch->children) {
      if (!only(*property, kPropertyName, "name") || !property->children.empty() ||
          !names.insert(property->attributes.begin()->second).second) {
        return false;
      }
    }
  }
  return true;
}

// The document in the file, read from its start; null when it is not a store.
std::unique_ptr<xml_parser::tag> ReadStore(i_file& file) {
  std::unique_ptr<xml_parser::tag> document;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  if (!xml_parser::ParseDocument(document, file, line, column) || !document || !HasStoreShape(*document)) {
    return nullptr;
  }
  return document;
}

bool DescribeDocument(const std::wstring& path, const xml_parser::tag& document, std::wstring& value);

enum class Loaded { kYes, kNo, kRefused };

// Under the lock: the loaded file and document stay when a path is already loaded. With announced, the
// immediate phase's value: a file read now must be exactly the store that value describes.
Loaded Load(const std::wstring& path, const std::wstring* announced = nullptr) {
  Common::RecursiveMutex::Guard guard(&g_lock);
  if (s_DataFile) {
    if (s_DataFileName != path) ReportAssertion("s_DataFileName==Name", __LINE__);
    return s_Data != nullptr ? Loaded::kYes : Loaded::kNo;
  }
  if (s_Data) {
    ReportAssertion("s_Data.rootTag()==0", __LINE__);
    s_Data.reset();
  }
  std::unique_ptr<win32_file> file = OpenUnfollowed(path, OPEN_EXISTING);
  if (!file) return Loaded::kNo;
  std::unique_ptr<xml_parser::tag> document = ReadStore(*file);
  if (!document) return Loaded::kRefused;
  if (announced != nullptr) {
    std::wstring described;
    if (!DescribeDocument(path, *document, described) || described != *announced) return Loaded::kRefused;
  }
  s_DataFile = std::move(file);
  s_Data = std::move(document);
  s_DataFileName = path;
  g_modified = false;
  return Loaded::kYes;
}

struct SystemSids {
  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE administrators[SECURITY_MAX_SID_SIZE];
};

bool MakeSystemSids(SystemSids& sids) {
  DWORD system_size = sizeof(sids.system);
  DWORD administrators_size = sizeof(sids.administrators);
  return CreateWellKnownSid(WinLocalSystemSid, nullptr, sids.system, &system_size) &&
         CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sids.administrators, &administrators_size);
}

// An access list that allows each account full access, with these inheritance flags.
bool MakeFullAccessAcl(std::initializer_list<PSID> sids, DWORD inheritance, std::unique_ptr<unsigned char[]>& result) {
  DWORD size = sizeof(ACL);
  for (PSID sid : sids) size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
  result = std::make_unique<unsigned char[]>(size);
  PACL acl = reinterpret_cast<PACL>(result.get());
  if (!InitializeAcl(acl, size, ACL_REVISION)) return false;
  for (PSID sid : sids) {
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS, sid)) return false;
  }
  return true;
}

// An access list for the account that runs this code, SYSTEM and the Administrators, each with full access.
struct OwnAcl {
  std::unique_ptr<unsigned char[]> user;
  SystemSids sids;
  std::unique_ptr<unsigned char[]> acl;
};

bool MakeOwnAcl(OwnAcl& result) {
  {
    const Common::KernelHandle token(Windows::OpenEffectiveToken(TOKEN_QUERY, true));
    if (!token) return false;
    result.user.reset(Windows::QueryTokenInformation(TokenUser, token.get()));
  }
  if (!result.user || !MakeSystemSids(result.sids)) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(result.user.get())->User.Sid;
  return MakeFullAccessAcl({user, result.sids.system, result.sids.administrators}, 0, result.acl);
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

bool AnnouncedValue(const std::wstring& path, const xml_parser::tag& document, std::wstring& value);

// Under the lock: a new data file holding the empty store, kept open; announced is the value that describes
// it. Asked while a file is loaded, gives that file: a process never has a second one.
bool Create(std::wstring& announced) {
  Common::RecursiveMutex::Guard guard(&g_lock);
  if (s_DataFile || s_Data) {
    ReportAssertion("s_DataFile.get()==0 && s_Data.rootTag()==0", __LINE__);
    return s_DataFile && s_Data && AnnouncedValue(s_DataFileName, *s_Data, announced);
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
  // The document is the one written, not one read back: the folder is the user's.
  std::unique_ptr<win32_file> file = OpenUnfollowed(created, OPEN_EXISTING);
  if (!file) return false;
  auto document = std::make_unique<xml_parser::tag>(kRootName);
  file->Truncate(0);
  xml_parser::WriteDocument(document.get(), *file, kWriteFlags);
  if (file->HasError() || !AnnouncedValue(created, *document, announced)) {
    file.reset();
    (void)Common::RemoveFileUnfollowed(created.c_str());
    return false;
  }
  s_DataFile = std::move(file);
  s_Data = std::move(document);
  s_DataFileName = created;
  g_modified = false;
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

// Appends a length-prefixed form of the element and its subtree: the name's bytes, each attribute's name and
// value, each text and each child, every piece after its length. Two different trees never give the same
// bytes, whatever their names and texts hold.
void AppendDigestForm(const xml_parser::tag& element, std::string& form) {
  const auto count = [&form](std::size_t value) {
    for (int shift = 0; shift < 64; shift += 8) form.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  const auto bytes = [&](const std::string& text) {
    count(text.size());
    form += text;
  };
  const auto units = [&](const std::wstring& text) {
    count(text.size());
    for (const wchar_t unit : text) {
      form.push_back(static_cast<char>(unit & 0xFF));
      form.push_back(static_cast<char>((unit >> 8) & 0xFF));
    }
  };
  bytes(element.name);
  count(element.attributes.size());
  for (const auto& [name, value] : element.attributes) {
    bytes(name);
    units(value);
  }
  count(element.texts.size());
  for (const std::wstring& text : element.texts) units(text);
  count(element.children.size());
  for (const std::unique_ptr<xml_parser::tag>& child : element.children) AppendDigestForm(*child, form);
}

// The digest of a branch: whatever a reader of the branch could see (names, attributes, texts, children)
// changes it.
bool BranchDigest(const xml_parser::tag& branch, std::wstring& digest) {
  std::string form;
  AppendDigestForm(branch, form);
  return Sha256Hex(form.data(), form.size(), digest);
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

// The script store's folder for the loaded data file: below the system's own temporary folder, named from the
// file's path, volume, file number and creation time, so that a later installation with the same path finds
// another one.
bool ScriptFolderFor(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& about, std::wstring& folder) {
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length > MAX_PATH) return false;
  std::wstring identity = path;
  for (const DWORD part : {about.dwVolumeSerialNumber, about.nFileIndexHigh, about.nFileIndexLow,
                           about.ftCreationTime.dwHighDateTime, about.ftCreationTime.dwLowDateTime}) {
    identity += L'|' + std::to_wstring(part);
  }
  std::wstring digest;
  if (!Sha256Hex(identity.data(), identity.size() * sizeof(wchar_t), digest)) return false;
  folder = std::wstring(windows) + L"\\Temp\\ca_data." + digest.substr(0, 32);
  return true;
}

// The folder's protected list (SYSTEM and the Administrators, full access, inherited by what it holds) with
// the Administrators as owner.
struct FolderSecurity {
  SystemSids sids;
  std::unique_ptr<unsigned char[]> acl;
};

bool MakeFolderSecurity(FolderSecurity& result) {
  return MakeSystemSids(result.sids) &&
         MakeFullAccessAcl({result.sids.system, result.sids.administrators}, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                           result.acl);
}

// Whether the folder's owner may have made it for this store: the Administrators, SYSTEM, or the account that
// runs this step (SYSTEM itself in a deferred step; the system names it where Administrators cannot own).
bool OwnedByUs(HANDLE folder, const FolderSecurity& security) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (Windows::detail::g_acl_calls.GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                                   nullptr, nullptr, nullptr, &descriptor) != 0) {
    return false;
  }
  bool ours = owner != nullptr && (EqualSid(owner, const_cast<BYTE*>(security.sids.administrators)) ||
                                   EqualSid(owner, const_cast<BYTE*>(security.sids.system)));
  if (!ours && owner != nullptr) {
    const Common::KernelHandle token(Windows::OpenEffectiveToken(TOKEN_QUERY, true));
    std::unique_ptr<unsigned char[]> user(token ? Windows::QueryTokenInformation(TokenUser, token.get()) : nullptr);
    ours = user && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
  }
  LocalFree(descriptor);
  return ours;
}

// Under the lock: the script store's folder opened without following a link, created first when create is
// set, its owner checked and its list reset to the protected one. False when there is none that this step may
// open (and create is not set), or it cannot be trusted: refused then tells the latter.
bool OpenScriptFolder(bool create, bool& refused) {
  refused = false;
  if (g_script.folder_handle) return true;
  FolderSecurity security;
  if (!MakeFolderSecurity(security)) return false;
  const PACL acl = reinterpret_cast<PACL>(security.acl.get());
  if (create) {
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&descriptor, security.sids.administrators, FALSE);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // Where the system refuses the Administrators as owner, the folder is made with the step's own account.
    if (!CreateDirectoryW(g_script.folder.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
      SetSecurityDescriptorOwner(&descriptor, nullptr, FALSE);
      CreateDirectoryW(g_script.folder.c_str(), &attributes);
    }
  }
  constexpr DWORD kFolderAccess = READ_CONTROL | WRITE_DAC | FILE_LIST_DIRECTORY;
  DWORD error = 0;
  Common::KernelHandle folder = Windows::OpenUnfollowed(g_script.folder, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, true, error);
  // Nothing there, or nothing this step may open (a step that runs as the installing user cannot open the folder
  // SYSTEM made): nothing is read from it. A link or a file there is refused.
  if (!folder) {
    refused = error == Windows::kReparsePointEncountered;
    return false;
  }
  if (!OwnedByUs(folder.get(), security) ||
      Windows::detail::g_acl_calls.SetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                   nullptr, nullptr, acl, nullptr) != 0) {
    refused = true;
    return false;
  }
  g_script.folder_handle = std::move(folder);
  return true;
}

// Under the lock, at the first in-script open of the process: the script store of the loaded data file, read
// when it exists. False when it exists and cannot be trusted or read.
bool LookForScriptStore() {
  if (g_script.looked) return true;
  g_script.looked = true;
  BY_HANDLE_FILE_INFORMATION about{};
  if (!s_DataFile || !GetFileInformationByHandle(s_DataFile->Handle(), &about) ||
      !ScriptFolderFor(s_DataFileName, about, g_script.folder)) {
    return false;
  }
  bool refused = false;
  if (!OpenScriptFolder(false, refused)) return !refused;
  std::unique_ptr<win32_file> file = OpenUnfollowed(g_script.folder + L"\\" + kScriptFileName, OPEN_EXISTING);
  if (!file) {
    return GetFileAttributesW((g_script.folder + L"\\" + kScriptFileName).c_str()) == INVALID_FILE_ATTRIBUTES;
  }
  g_script.data = ReadStore(*file);
  g_script.file = std::move(file);
  return g_script.data != nullptr;
}

// Under the lock: the script store written whole, its folder and file made as needed.
bool FlushScriptStore() {
  if (g_script.folder.empty()) return false;
  bool refused = false;
  if (!OpenScriptFolder(true, refused)) return false;
  if (!g_script.file) {
    g_script.file = OpenUnfollowed(g_script.folder + L"\\" + kScriptFileName, OPEN_ALWAYS);
    if (!g_script.file) return false;
  }
  win32_file& file = *g_script.file;
  file.Seek(0);
  file.Truncate(0);
  xml_parser::WriteDocument(g_script.data.get(), file, kWriteFlags);
  if (file.HasError()) {
    file.TakeError();
    return false;
  }
  g_script.modified = false;
  return true;
}

// Under the lock: the branch as an in-script step reads it, the script store's before the data file's.
xml_parser::tag* ScriptBranch(const std::wstring& branch) {
  if (g_script.data) {
    if (xml_parser::tag* written = g_script.data->FindChild(kBranchName, "id", branch)) return written;
  }
  return FindBranch(branch);
}

// Under the lock: the script store's branch for a write, made as a copy of the data file's on the first one.
xml_parser::tag* WritableScriptBranch(const std::wstring& branch) {
  if (!g_script.data) g_script.data = std::make_unique<xml_parser::tag>(kRootName);
  if (xml_parser::tag* written = g_script.data->FindChild(kBranchName, "id", branch)) return written;
  auto created = std::make_unique<xml_parser::tag>(kBranchName);
  created->attributes["id"] = branch;
  if (const xml_parser::tag* stored = FindBranch(branch)) {
    for (const std::unique_ptr<xml_parser::tag>& property : stored->children) {
      auto copy = std::make_unique<xml_parser::tag>(kPropertyName);
      copy->attributes = property->attributes;
      created->AddChild(std::move(copy))->SetValue(property->texts.empty() ? std::wstring() : property->texts.front());
    }
  }
  return g_script.data->AddChild(std::move(created));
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

// Through the system's algorithm provider, which keeps no configuration of its own in the registry.
bool Sha256Hex(const void* data, std::size_t size, std::wstring& hex) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return false;
  unsigned char digest[32] = {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool done = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  if (done) {
    // Hashed in pieces that a ULONG can count.
    auto* at = static_cast<PUCHAR>(const_cast<void*>(data));
    for (std::size_t left = size; done && left != 0;) {
      const ULONG piece = static_cast<ULONG>(left < 0x40000000 ? left : 0x40000000);
      done = BCryptHashData(hash, at, piece, 0) >= 0;
      at += piece;
      left -= piece;
    }
    done = done && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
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
  // Opened as the opens do, for reading only, beside other readers and writers.
  const std::unique_ptr<win32_file> file =
      OpenUnfollowed(path, OPEN_EXISTING, nullptr, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!file) return false;
  const std::unique_ptr<xml_parser::tag> document = ReadStore(*file);
  return document && DescribeDocument(path, *document, value);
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
  std::unique_ptr<BaseCustomActionData> data;
  if (commit || rollback || scheduled) {
    data.reset(new (std::nothrow) InScriptCustomActionData(install, branch));
  } else {
    data.reset(new (std::nothrow) OutOfScriptCustomActionData(install, branch));
  }
  if (data && data->refused_) return nullptr;
  return data.release();
}

bool CustomActionData::Close(MSIHANDLE install) {
  {
    Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
    if (ca_data::s_DataFileName.empty()) return false;
    ca_data::s_Data.reset();
    // Closed first, then removed without following a link (the file lies in the user's folder); a file that
    // cannot be deleted stays where it is.
    ca_data::s_DataFile.reset();
    (void)Common::RemoveFileUnfollowed(ca_data::s_DataFileName.c_str());
    ca_data::s_DataFileName.clear();
    ca_data::g_modified = false;
    // The script store only when this process opened its folder as the store's own.
    ca_data::ScriptStore& script = ca_data::g_script;
    const bool ours = static_cast<bool>(script.folder_handle);
    script.file.reset();
    script.folder_handle.reset();
    if (ours) (void)Common::RemoveTreeUnfollowed(script.folder.c_str(), false);
    script = ca_data::ScriptStore();
  }
  // The installer is called without the store lock held; in a deferred action it refuses, which is logged.
  msi_api::setprop(install, ca_data::kAnnouncedProperty, L"");
  return true;
}

InScriptCustomActionData::InScriptCustomActionData(MSIHANDLE install, std::wstring branch)
    : BaseCustomActionData(std::move(branch)) {
  in_script_ = true;
  ca_data::PropertyValue value;
  if (!value.Read(install, ca_data::kScriptProperty)) return;
  const ca_data::StoreText text = ca_data::ParseStoreText(value.file_name);
  bool matches = false;
  bool script_store = true;
  {
    Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
    matches = ca_data::Load(text.path) == ca_data::Loaded::kYes && ca_data::MatchesText(this->branch(), text);
    if (matches) script_store = ca_data::LookForScriptStore();
    if (!matches || !script_store) ca_data::g_refused = true;
  }
  ca_data::KeepTail(value.tail);
  if (matches && script_store) return;
  refused_ = true;
  // The installer is called without the store lock held.
  if (!matches) {
    msi_api::log(install, L"TAVRIX:ERROR: The custom action data store '" + text.path + L"' was changed after the "
                          L"installer took its value: branch " + this->branch() + L" is refused.");
  } else {
    msi_api::log(install, L"TAVRIX:ERROR: The custom action data store '" + text.path +
                              L"' has a script store that only administrators may have written and others did: "
                              L"branch " + this->branch() + L" is refused.");
  }
}

OutOfScriptCustomActionData::OutOfScriptCustomActionData(MSIHANDLE install, std::wstring branch)
    : BaseCustomActionData(std::move(branch)) {
  ca_data::PropertyValue value;
  if (!value.Read(install, ca_data::kAnnouncedProperty)) return;
  const std::wstring path = ca_data::ParseStoreText(value.file_name).path;
  ca_data::KeepTail(value.tail);
  if (path.empty()) {
    std::wstring announced;
    // The installer is called without the store lock held.
    if (ca_data::Create(announced)) msi_api::setprop(install, ca_data::kAnnouncedProperty, announced.c_str());
    announce_to_ = install;
    return;
  }
  // A file read now must be the store that the installer's value describes: an edit since the last flush of
  // any earlier action is refused.
  const ca_data::Loaded loaded = ca_data::Load(path, &value.file_name);
  if (loaded == ca_data::Loaded::kRefused) {
    {
      Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
      ca_data::g_refused = true;
    }
    refused_ = true;
    msi_api::log(install, L"TAVRIX:ERROR: The custom action data store '" + path +
                              L"' was changed after the installer took its value: the store is refused.");
    return;
  }
  announce_to_ = install;
}

BaseCustomActionData::~BaseCustomActionData() { Flush(); }

bool BaseCustomActionData::GetProperty(const std::wstring& name, std::wstring& value) {
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  if (!ca_data::s_Data || refused_) return false;
  xml_parser::tag* branch = in_script_ ? ca_data::ScriptBranch(branch_) : ca_data::FindBranch(branch_);
  const xml_parser::tag* property = ca_data::FindProperty(branch, name);
  if (property == nullptr) return false;
  value = property->texts.empty() ? std::wstring() : property->texts.front();
  return true;
}

bool BaseCustomActionData::SetProperty(const std::wstring& name, const std::wstring& value) {
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  if (!ca_data::s_Data || refused_) return false;
  xml_parser::tag* branch = nullptr;
  if (in_script_) {
    branch = ca_data::WritableScriptBranch(branch_);
  } else if ((branch = ca_data::FindBranch(branch_)) == nullptr) {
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
  (in_script_ ? ca_data::g_script.modified : ca_data::g_modified) = true;
  return true;
}

bool BaseCustomActionData::RemoveProperty(const std::wstring& name) {
  Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
  if (!ca_data::s_Data || refused_) return false;
  xml_parser::tag* branch = in_script_ ? ca_data::ScriptBranch(branch_) : ca_data::FindBranch(branch_);
  if (ca_data::FindProperty(branch, name) == nullptr) return true;
  if (in_script_) branch = ca_data::WritableScriptBranch(branch_);
  std::unique_ptr<xml_parser::tag> removed;
  branch->RemoveChild(ca_data::FindProperty(branch, name), removed);
  (in_script_ ? ca_data::g_script.modified : ca_data::g_modified) = true;
  return true;
}

bool BaseCustomActionData::Flush() {
  bool written = false;
  std::wstring announced;
  {
    Common::RecursiveMutex::Guard guard(&ca_data::g_lock);
    rio_file* file = ca_data::s_DataFile.get();
    if (file == nullptr || file->HasError() || !ca_data::s_Data || refused_) return false;
    // In script the data file is the immediate phase's and stays as it announced it.
    if (in_script_) return ca_data::g_script.modified && ca_data::FlushScriptStore();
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
  // path, which every later open refuses.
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
