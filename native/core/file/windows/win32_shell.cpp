/*
 * Presents the Windows shell namespace as directories, items and identifiers. A directory holds a
 * bound IShellFolder and the absolute item list that leads to it from the desktop; opening a child
 * binds a relative list and joins it to that one. An iterator holds its folder and one item list
 * relative to it, reads the attributes when the item is set, and fetches names and find data when
 * asked. Volume questions and the resolving of path names go to a file system directory opened on
 * the folder's path. Opening methods return null on failure.
 */
#include "file/windows/win32_shell.h"

#include <objbase.h>
#include <oleauto.h>
#include <shlguid.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "common/assert.h"
#include "common/messages.h"
#include "common/sync.h"
#include "file/detail/message_error.h"
#include "file/path.h"
#include "file/windows/shell_guard.h"
#include "file/windows/win32_dir.h"
#include "file/windows/win32_file.h"

using Common::GuardedShellCall;
using Common::WideChar;
using Common::WideString;

namespace {

constexpr std::size_t kMaxPath = MAX_PATH;
// GetAttributesOf takes the wanted bits as input, so a bit missing here may read as unset in
// attributes_ even when the item has it.
constexpr std::uint32_t kItemAttributes = Common::kShellFileSystem | Common::kShellFolder |
                                          Common::kShellFileSystemAncestor | Common::kShellBrowsable |
                                          Common::kShellHidden | Common::kShellLink;
constexpr SHCONTF kListedItems = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN;
constexpr SHGDNF kParsingName = SHGDN_FORPARSING;
constexpr SHGDNF kInFolderParsingName = SHGDN_INFOLDER | SHGDN_FORPARSING;

// These names are 40 characters long, two colons and a braced GUID of 38, which is the length
// GetShellFolderKind tests before it compares.
constexpr WideChar kComputerName[] = L"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
constexpr WideChar kNetworkName[] = L"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}";
constexpr WideChar kOldNetworkName[] = L"::{208D2C60-3AEA-1069-A2D7-08002B30309D}";
constexpr WideChar kDocumentsName[] = L"::{450D8FBA-AD25-11D0-98A8-0800361B1103}";

// The find data and the size of an item, as the details interface answers for them.
constexpr SHCOLUMNID kFindDataColumn = {
    {0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}}, 0};
constexpr SHCOLUMNID kSizeColumn = {
    {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 12};

// The shell objects every folder shares, made once as the process.
struct ShellGlobals {
  IMalloc* allocator = nullptr;
  IShellFolder* desktop = nullptr;
  HMODULE shfolder = nullptr;
};

// A step that fails leaves its member null instead of raising an error. CreateDesktopDir returns
// null without the allocator or the desktop, so the directories it starts use the desktop without
// testing it.
ShellGlobals MakeShellGlobals() {
  ShellGlobals globals;
  try {
    Common::ThreadToken token;
    token.Revert();
    globals.shfolder = LoadLibraryW(L"shfolder.dll");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(SHGetMalloc(&globals.allocator))) globals.allocator = nullptr;
    if (FAILED(SHGetDesktopFolder(&globals.desktop))) globals.desktop = nullptr;
    // Going on under the process's identity where the caller's was expected is not safe.
    if (!token.Impersonate()) ExitThread(ERROR_CANNOT_IMPERSONATE);
  } catch (const Common::Error&) {
  }
  return globals;
}

const ShellGlobals& ShellObjects() {
  // Initialised once even when several threads make the first call together.
  static const ShellGlobals globals = MakeShellGlobals();
  return globals;
}

void FreeShellMemory(void* block) {
  if (block != nullptr && ShellObjects().allocator != nullptr) ShellObjects().allocator->Free(block);
}

using Common::detail::MakeMessageError;

// code with the HRESULT attached; a Windows error the file library maps gives that error instead.
Common::Error ShellError(const Common::ErrorLocation& location, std::uint32_t code, std::uint32_t message,
                         HRESULT result, const char* function) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    SetLastError(static_cast<DWORD>(result));
    Common::Error mapped = Common::MakeWindowsFileError(location, function, 0, nullptr);
    // kSystemErrorCode counts as no mapping; the caller's own code is then used, with the HRESULT
    // attached.
    if (Common::Error::GetCode(mapped) != Common::kSystemErrorCode) return mapped;
  }
  Common::Error error = MakeMessageError(location, code, message);
  return Common::Error::AddHResult(error, static_cast<std::uint32_t>(result));
}

Common::Error NoMemory(const Common::ErrorLocation& location) {
  return MakeMessageError(location, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
}

// Binding and listing are repeated once on a thread whose COM is not initialised yet.
template <typename Call>
HRESULT WithCom(Call&& call) {
  // The call may run twice, so it must be repeatable. CoUninitialize balances just the
  // CoInitialize that succeeded here and leaves COM alone on a thread that had it already.
  HRESULT result = call();
  if (result == CO_E_NOTINITIALIZED && SUCCEEDED(CoInitialize(nullptr))) {
    result = call();
    CoUninitialize();
  }
  return result;
}

// An item starts with its own length in bytes, the length field included, so an item of 20 bytes
// has its successor 20 bytes on. A length of zero ends the list.
const ITEMIDLIST* NextItem(const ITEMIDLIST* item) {
  return reinterpret_cast<const ITEMIDLIST*>(reinterpret_cast<const std::uint8_t*>(item) + item->mkid.cb);
}

// The last item of a list (its terminator when it has none) and the number of items.
const ITEMIDLIST* LastItem(const ITEMIDLIST* list, std::size_t& count) {
  count = 0;
  const ITEMIDLIST* last = list;
  for (const ITEMIDLIST* item = list; item->mkid.cb != 0; item = NextItem(item)) {
    last = item;
    ++count;
  }
  return last;
}

std::string ListBytes(const ITEMIDLIST* list) {
  return std::string(reinterpret_cast<const char*>(list), Common::GetIDListSize(list));
}

// The first bytes of a list, terminated.
std::string ListPrefix(const ITEMIDLIST* list, const ITEMIDLIST* end) {
  // The end must point into the same list. When it points at the first item the result is just the
  // terminator, an empty list, which stands for the desktop.
  std::string bytes(reinterpret_cast<const char*>(list),
                    reinterpret_cast<const char*>(end) - reinterpret_cast<const char*>(list));
  // The two bytes are the zero length field that NextItem loops stop at; without them a walk would
  // run past the string.
  bytes.append(2, '\0');
  return bytes;
}

WideString FromAnsi(const char* text) {
  WideChar buffer[kMaxPath + 1];
  // With a length of -1 the terminator is converted too. Text that does not fit makes the call
  // return 0, so it comes back empty, not cut short.
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, kMaxPath + 1);
  if (n <= 0) return WideString();
  buffer[kMaxPath] = 0;
  return WideString(buffer);
}

// The text of a display name; the shell's copy is freed.
WideString StrRetText(STRRET& name, const ITEMIDLIST* item) {
  // The shell picks the form. STRRET_WSTR carries allocated memory that must be freed here,
  // STRRET_OFFSET points into the bytes of the item itself, which is why the item is a parameter,
  // and STRRET_CSTR holds the text inside the structure.
  switch (name.uType) {
    case STRRET_WSTR: {
      WideString text = name.pOleStr != nullptr ? WideString(name.pOleStr) : WideString();
      FreeShellMemory(name.pOleStr);
      return text;
    }
    case STRRET_OFFSET:
      return FromAnsi(reinterpret_cast<const char*>(item) + name.uOffset);
    case STRRET_CSTR:
      return FromAnsi(name.cStr);
    default:
      return WideString();
  }
}

// A failed call and an item without a name both give an empty string, so callers cannot tell them
// apart.
WideString DisplayName(IShellFolder* folder, const ITEMIDLIST* item, SHGDNF flags) {
  STRRET name = {};
  if (FAILED(GuardedShellCall::GetDisplayNameOf(folder, item, flags, &name))) return WideString();
  return StrRetText(name, item);
}

HRESULT BindFolder(IShellFolder* parent, const ITEMIDLIST* list, IShellFolder** folder) {
  *folder = nullptr;
  return WithCom([&] {
    return GuardedShellCall::BindToObject(parent, list, nullptr, IID_IShellFolder,
                                          reinterpret_cast<void**>(folder));
  });
}

HRESULT ParseName(IShellFolder* folder, const WideChar* text, ITEMIDLIST** list) {
  *list = nullptr;
  // ParseDisplayName takes a pointer to writable text, so it gets a copy and the caller's string
  // stays untouched.
  WideString copy(text);
  ULONG eaten = 0;
  return GuardedShellCall::ParseDisplayName(folder, Common::ShellOwnerWindow::Get(), nullptr, copy.data(),
                                            &eaten, list, nullptr);
}

// Tests just the first three characters, so a longer path such as C:\dir passes too;
// GetShellFolderKind adds a length test where the root alone is meant. The tests stop at the first
// mismatch, so a shorter string is not read past its terminator.
bool IsDriveRoot(const WideChar* text) {
  const WideChar letter = text[0];
  return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && text[1] == ':' &&
         text[2] == '\\';
}

// Folds the letters a to z and nothing else, which is enough for the hexadecimal digits of the
// GUID names it is used on.
bool EqualsAsciiNoCase(const WideChar* a, const WideChar* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    const WideChar x = (*a >= 'a' && *a <= 'z') ? static_cast<WideChar>(*a - 0x20) : *a;
    const WideChar y = (*b >= 'a' && *b <= 'z') ? static_cast<WideChar>(*b - 0x20) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

BOOL CALLBACK FirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR out) {
  *reinterpret_cast<WORD*>(out) = language;
  // FALSE ends the enumeration, so the first language reported is the one kept.
  return FALSE;
}

using ILIsEqualFunction = BOOL(WINAPI*)(PCIDLIST_ABSOLUTE, PCIDLIST_ABSOLUTE);

// The shell's item-list comparison, exported by ordinal.
ILIsEqualFunction ShellListsEqual() {
  // GetProcAddress accepts an ordinal in the low word of the name pointer. The result may be null,
  // and GetRelation then answers unrelated.
  static const auto function = reinterpret_cast<ILIsEqualFunction>(reinterpret_cast<void*>(GetProcAddress(
      GetModuleHandleW(L"shell32.dll"), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(21)))));
  return function;
}

}  // namespace

namespace Common {

std::size_t GetIDListSize(const ITEMIDLIST* list) noexcept {
  if (list == nullptr) return 0;
  // Starts at 2 for the terminator: items of 20 and 30 bytes give 52, and an empty list gives 2.
  // Zero is returned for a null list alone.
  std::size_t size = 2;
  for (const ITEMIDLIST* item = list; item->mkid.cb != 0; item = NextItem(item)) size += item->mkid.cb;
  return size;
}

std::uint32_t GetShellDriveKind(std::uint32_t drive_type, const char* dos_device) {
  const std::uint32_t kind = MapDriveType(drive_type);
  // Compares the first 14 characters, so a device name with a drive number after the prefix, such
  // as \Device\Floppy0, matches as well.
  if (kind == kind_removable && dos_device != nullptr && _strnicmp(dos_device, "\\Device\\Floppy", 14) == 0) {
    return kind_floppy;
  }
  return kind;
}

// Judges by the text of the name alone, except for a drive root, where the system is asked for the
// drive type. A name that fits no case is taken as a plain directory.
std::uint32_t GetShellFolderKind(const WideChar* name) {
  std::size_t length = 0;
  while (name[length] != 0) ++length;
  if (length == 3 && IsDriveRoot(name)) {
    const char root[4] = {static_cast<char>(name[0]), ':', '\\', 0};
    const UINT drive_type = GetDriveTypeA(root);
    char device[1024] = {};
    const char drive[3] = {root[0], ':', 0};
    // The device name is looked up for removable drives only, since it merely decides between
    // removable and floppy. If the lookup fails the name is emptied and the drive stays removable.
    if (MapDriveType(drive_type) == kind_removable && QueryDosDeviceA(drive, device, sizeof device) == 0) {
      device[0] = 0;
    }
    return GetShellDriveKind(drive_type, device);
  }
  if (length >= 2 && name[0] == '\\' && name[1] == '\\') {
    int components = 0;
    bool in_component = false;
    for (std::size_t i = 2; i < length; ++i) {
      if (name[i] == '\\') {
        in_component = false;
      } else if (!in_component) {
        in_component = true;
        ++components;
      }
    }
    return components <= 1 ? kind_computer : components == 2 ? kind_share : kind_directory;
  }
  if (length == 40) {
    if (EqualsAsciiNoCase(name, kComputerName)) return kind_root;
    if (EqualsAsciiNoCase(name, kOldNetworkName) || EqualsAsciiNoCase(name, kNetworkName))
      return kind_network;
    if (EqualsAsciiNoCase(name, kDocumentsName)) return kind_documents;
  }
  return kind_directory;
}

}  // namespace Common

// --- the directory ---

win32_shell_dir::win32_shell_dir(IShellFolder* folder, std::string list) noexcept
    : folder_(folder), list_(std::move(list)) {}

// The constructor takes over the caller's reference without adding one, so code that passes a
// folder it does not own calls AddRef first.
win32_shell_dir::~win32_shell_dir() {
  if (folder_ != nullptr) GuardedShellCall::Release(folder_);
}

// The directory's own terminator is cut off and the relative list brings the new one: 52 bytes
// joined with 22 make 72. This relies on list_ holding at least its two terminating bytes, which
// the code that creates directories ensures.
std::string win32_shell_dir::Join(const ITEMIDLIST* relative) const {
  std::string bytes(list_, 0, list_.size() - 2);
  bytes += ListBytes(relative);
  return bytes;
}

// Files cannot be opened through a shell directory; this and the next two overloads fail for
// whatever they are given.
si_file* win32_shell_dir::OpenI(const file_identifier*, bool) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  return nullptr;
}
si_file* win32_shell_dir::OpenI(i_dir::iterator*, bool) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  return nullptr;
}
si_file* win32_shell_dir::OpenI(const WideChar*, bool) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  return nullptr;
}

// Expects an absolute list. For items A, B, C it binds A, B from the desktop, and for one item or
// none it gives the desktop itself. The caller releases the result.
IShellFolder* win32_shell_dir::BindToParent(const ITEMIDLIST* list) {
  std::size_t count = 0;
  const ITEMIDLIST* last = LastItem(list, count);
  IShellFolder* desktop = ShellObjects().desktop;
  if (count <= 1) {
    // Added so that the caller can release the result the same way in both cases.
    desktop->AddRef();
    return desktop;
  }
  const std::string parent = ListPrefix(list, last);
  IShellFolder* folder = nullptr;
  const HRESULT result = BindFolder(desktop, reinterpret_cast<const ITEMIDLIST*>(parent.data()), &folder);
  if (FAILED(result)) {
    AssignError(ShellError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed, result,
                           "BindToObject"));
    return nullptr;
  }
  return folder;
}

// The new directory keeps the list without its last item. An empty list has nothing to cut, so the
// parent of the desktop is the desktop again.
win32_shell_dir* win32_shell_dir::GetParentDir(const ITEMIDLIST* list) {
  IShellFolder* folder = BindToParent(list);
  if (folder == nullptr) return nullptr;
  std::size_t count = 0;
  const ITEMIDLIST* last = LastItem(list, count);
  win32_shell_dir* dir = nullptr;
  try {
    dir = new win32_shell_dir(folder, ListPrefix(list, last));
  } catch (const std::bad_alloc&) {
    // No directory was made to own the folder, so the reference from BindToParent is given back
    // here.
    GuardedShellCall::Release(folder);
    AssignError(NoMemory(COMMON_ERROR_SITE));
  }
  return dir;
}

i_dir* win32_shell_dir::OpenRelative(const ITEMIDLIST* relative) {
  IShellFolder* folder = nullptr;
  if (relative->mkid.cb == 0) {
    // An empty relative list means this folder, so it is shared with one more reference instead of
    // being bound.
    folder_->AddRef();
    folder = folder_;
  } else {
    const HRESULT result = BindFolder(folder_, relative, &folder);
    if (FAILED(result)) {
      AssignError(ShellError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed,
                             result, "BindToObject"));
      return nullptr;
    }
  }
  try {
    // The directory owns the folder once it is constructed. If building the joined list or the
    // object runs out of memory, the handler below releases the folder instead.
    auto* dir = new win32_shell_dir(folder, Join(relative));
    AssignError(Common::Error());
    return dir;
  } catch (const std::bad_alloc&) {
    GuardedShellCall::Release(folder);
    AssignError(NoMemory(COMMON_ERROR_SITE));
    return nullptr;
  }
}

i_dir* win32_shell_dir::OpenDir(const file_identifier* id) {
  // The identifier's extra data is an item list relative to this folder. An identifier of another
  // class or without that data is refused here.
  const auto* identifier = dynamic_cast<const the_identifier*>(id);
  if (identifier == nullptr || identifier->GetExtra() == nullptr) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  return OpenRelative(static_cast<const ITEMIDLIST*>(identifier->GetExtra()));
}

i_dir* win32_shell_dir::OpenDir(i_dir::iterator* iter) {
  auto* item = dynamic_cast<win32_shell_dir::iterator*>(iter);
  // An iterator that has reached the end of its listing carries an error as well, so it is refused
  // too.
  if (item == nullptr || item->HasError() || item->Item() == nullptr) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  return OpenRelative(item->Item());
}

// Turns text into an item list and binds it, both through the same parser. The flag must match the
// parser: true when it is this folder, so that the parsed list is joined to list_, and false when
// it is the desktop, whose lists are absolute already. A wrong flag would pair a folder with a
// list that leads elsewhere.
i_dir* win32_shell_dir::ParseAndOpen(IShellFolder* parser, const WideChar* text, bool relative) {
  ITEMIDLIST* parsed = nullptr;
  HRESULT result = ParseName(parser, text, &parsed);
  if (FAILED(result) || parsed == nullptr) {
    AssignError(ShellError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed, result,
                           "ParseDisplayName"));
    return nullptr;
  }
  IShellFolder* folder = nullptr;
  result = BindFolder(parser, parsed, &folder);
  if (FAILED(result)) {
    FreeShellMemory(parsed);
    AssignError(ShellError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed, result,
                           "BindToObject"));
    return nullptr;
  }
  win32_shell_dir* dir = nullptr;
  try {
    dir = new win32_shell_dir(folder, relative ? Join(parsed) : ListBytes(parsed));
    AssignError(Common::Error());
  } catch (const std::bad_alloc&) {
    GuardedShellCall::Release(folder);
    AssignError(NoMemory(COMMON_ERROR_SITE));
  }
  // The directory holds its own copy of the bytes, so the shell's list is freed whether or not the
  // directory was made.
  FreeShellMemory(parsed);
  return dir;
}

// Names for this directory and its parent are answered from the item list. Other names are
// resolved by the file system first, when this folder has a path, and the shell then parses the
// outcome.
i_dir* win32_shell_dir::OpenDir(const WideChar* name) {
  if (name == nullptr) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  // The lengths 2 here and 3 below take in the terminator, so a longer name that merely begins
  // with dots does not match.
  if (std::char_traits<WideChar>::compare(name, Common::kCurrentDirName, 2) == 0) {
    folder_->AddRef();
    try {
      auto* dir = new win32_shell_dir(folder_, list_);
      AssignError(Common::Error());
      return dir;
    } catch (const std::bad_alloc&) {
      GuardedShellCall::Release(folder_);
      AssignError(NoMemory(COMMON_ERROR_SITE));
      return nullptr;
    }
  }
  if (std::char_traits<WideChar>::compare(name, Common::kParentDirName, 3) == 0) {
    win32_shell_dir* parent = GetParentDir(List());
    if (parent == nullptr) {
      AssignError(NoMemory(COMMON_ERROR_SITE));
    } else {
      AssignError(Common::Error());
    }
    return parent;
  }
  const WideChar* path = GetPath();
  // A folder without a path, such as a virtual one, has no file system to resolve the name
  // against, so the desktop parses it as an absolute name.
  if (path[0] == 0) return ParseAndOpen(ShellObjects().desktop, name, false);
  const std::unique_ptr<i_dir> file_system(OpenFileSystemDir());
  if (file_system == nullptr) return nullptr;
  const std::unique_ptr<i_dir> target(file_system->OpenDir(name));
  if (target == nullptr) {
    AssignError(file_system->TakeError());
    return nullptr;
  }
  const WideChar* base = file_system->GetPath();
  const WideChar* full = target->GetPath();
  if (file_system->GetRelation(target.get()) == relation_inside) {
    return ParseAndOpen(folder_, full + std::char_traits<WideChar>::length(base), true);
  }
  return ParseAndOpen(ShellObjects().desktop, full, false);
}

i_dir* win32_shell_dir::OpenParentDir(const WideChar*& path) {
  const WideChar* last = nullptr;
  for (const WideChar* p = path; p != nullptr && *p != 0; ++p) {
    if (*p == L'/' || *p == L'\\' || *p == L':') last = p;
  }
  // Without a separator, or for a null path, the parent is this directory and the path stays as it
  // is.
  if (last == nullptr) return OpenDir(Common::kCurrentDirName);
  const WideString parent(path, last + 1);
  i_dir* dir = OpenDir(parent.c_str());
  if (dir != nullptr) path = last + 1;
  return dir;
}

i_dir* win32_shell_dir::OpenFileSystemDir() {
  const std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  if (root == nullptr) return nullptr;
  i_dir* dir = root->OpenDir(GetPath());
  // The root object goes away on return, so its error is moved to this directory, where callers
  // look for it. On success this replaces an older error.
  AssignError(root->TakeError());
  return dir;
}

i_dir* win32_shell_dir::OpenFolderPath(int folder_id) {
  WideChar path[kMaxPath] = {};
  // CSIDL_FLAG_CREATE has the system make the folder when it is missing, so the code further down
  // runs only when this call fails.
  if (SUCCEEDED(
          SHGetFolderPathW(nullptr, folder_id | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return OpenDir(path);
  }
  // Built by hand: the all-users profile beside the user's, and the folder's name from shfolder's strings.
  const auto fail = [this](const Common::ErrorLocation& location, DWORD windows_error) -> i_dir* {
    Common::Error error = MakeMessageError(location, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed);
    if (windows_error != 0) Common::Error::AddWindowsError(error, static_cast<std::int32_t>(windows_error));
    AssignError(error);
    return nullptr;
  };
  WideChar profile[kMaxPath];
  const DWORD expanded = ExpandEnvironmentStringsW(L"%USERPROFILE%", profile, kMaxPath);
  if (expanded == 0) return fail(COMMON_ERROR_SITE, GetLastError());
  // The count includes the terminator. A count above the buffer size is the size that would be
  // needed, and the buffer then holds no usable text.
  if (expanded > kMaxPath) return fail(COMMON_ERROR_SITE, 0);
  std::size_t cut = WideString::npos;
  for (std::size_t i = 0; profile[i] != 0; ++i) {
    const WideChar c = profile[i];
    if ((c == '/' || c == ':' || c == '\\') && profile[i + 1] != '\\' && profile[i + 1] != '/') cut = i + 1;
  }
  if (cut == WideString::npos) return fail(COMMON_ERROR_SITE, 0);
  WideString all_users(profile, cut);
  all_users += L"All Users\\";
  if (all_users.size() >= kMaxPath) return fail(COMMON_ERROR_SITE, 0);
  // Worked out once for the process, so an empty result from a failed lookup is kept as well.
  static const WideString folder_name = [] {
    HMODULE shell32 = GetModuleHandleW(L"shell32.dll");
    WORD language = 0;
    if (shell32 != nullptr) {
      EnumResourceLanguagesW(shell32, RT_VERSION, MAKEINTRESOURCEW(1), FirstLanguage,
                             reinterpret_cast<LONG_PTR>(&language));
    }
    // Used when shell32 reported no language for its version resource.
    if (language == 0) language = GetSystemDefaultLangID();
    HMODULE shfolder = ShellObjects().shfolder;
    HRSRC block = nullptr;
    if (shfolder != nullptr) {
      block = FindResourceExW(shfolder, RT_STRING, MAKEINTRESOURCEW(1), language);
      if (block == nullptr) block = FindResourceExW(shfolder, RT_STRING, MAKEINTRESOURCEW(1), 1033);
    }
    const auto* entry =
        block != nullptr ? static_cast<const WCHAR*>(LockResource(LoadResource(shfolder, block))) : nullptr;
    if (entry == nullptr) return WideString();
    // A text is stored as a length followed by that many characters, with no terminator. Stepping
    // over one takes 1 + length units, so three steps reach text 3, and its length must be passed
    // on explicitly.
    for (int i = 0; i < 3; ++i) entry += 1 + *entry;  // texts 0 to 2
    return WideString(entry + 1, *entry);
  }();
  if (folder_name.empty()) return fail(COMMON_ERROR_SITE, ERROR_RESOURCE_NAME_NOT_FOUND);
  all_users += folder_name;
  if (all_users.size() >= kMaxPath) return fail(COMMON_ERROR_SITE, 0);
  i_dir* dir = OpenDir(all_users.c_str());
  // The folder is created only after it failed to open, and then opened a second time; if creating
  // fails too, the error of the first open remains.
  if (dir == nullptr && CreateDirectoryW(all_users.c_str(), nullptr)) dir = OpenDir(all_users.c_str());
  return dir;
}

// Virtual folders are parsed from their GUID names, the others go through a CSIDL path. The
// network folder is tried under its newer name first and then under the old one.
i_dir* win32_shell_dir::OpenSpecialDir(std::uint32_t number) {
  switch (number) {
    case special_computer:
      return ParseAndOpen(ShellObjects().desktop, kComputerName, false);
    case special_network: {
      i_dir* dir = ParseAndOpen(ShellObjects().desktop, kNetworkName, false);
      return dir != nullptr ? dir : ParseAndOpen(ShellObjects().desktop, kOldNetworkName, false);
    }
    case special_documents:
      return ParseAndOpen(ShellObjects().desktop, kDocumentsName, false);
    case special_common_appdata:
    case special_common_appdata_alias:
      return OpenFolderPath(CSIDL_COMMON_APPDATA);
    case special_appdata:
      return OpenFolderPath(CSIDL_APPDATA);
    case special_local_appdata:
      return OpenFolderPath(CSIDL_LOCAL_APPDATA);
    case special_desktop:
      return OpenFolderPath(CSIDL_DESKTOPDIRECTORY);
    default:
      AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
      return nullptr;
  }
}

// Takes ownership of the iterator: it comes back usable or is deleted and its error moved to the
// directory. Null is read as a failed allocation, which fits the nothrow news of the callers.
i_dir::iterator* win32_shell_dir::CheckedIterator(i_dir::iterator* iter, bool end_is_success) {
  if (iter == nullptr) {
    AssignError(NoMemory(COMMON_ERROR_SITE));
    return nullptr;
  }
  Common::Error error = iter->TakeError();
  if (end_is_success && Common::Error::GetCode(error) == Common::kEndOfFileErrorCode) {
    // TakeError removed the end-of-file error, so it is put back. A listing of an empty folder
    // thus succeeds, and its iterator already stands at the end.
    iter->AssignError(error);
    AssignError(Common::Error());
    return iter;
  }
  if (error) {
    delete iter;
    AssignError(error);
    return nullptr;
  }
  AssignError(Common::Error());
  return iter;
}

i_dir::iterator* win32_shell_dir::GetIterator(const file_identifier* id) {
  const auto* identifier = dynamic_cast<const the_identifier*>(id);
  if (identifier == nullptr || identifier->GetExtra() == nullptr) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  return CheckedIterator(new (std::nothrow)
                             iterator(folder_, static_cast<const ITEMIDLIST*>(identifier->GetExtra()), true),
                         false);
}

i_dir::iterator* win32_shell_dir::GetIterator(const WideChar* name) {
  ITEMIDLIST* item = nullptr;
  const HRESULT result = name != nullptr ? ParseName(folder_, name, &item) : E_INVALIDARG;
  if (FAILED(result) || item == nullptr) {
    AssignError(ShellError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed, result,
                           "ParseDisplayName"));
    return nullptr;
  }
  // The iterator copies the item into memory of its own, so the parsed list can be freed at once,
  // even when the allocation failed.
  i_dir::iterator* iter = new (std::nothrow) iterator(folder_, item, false);
  FreeShellMemory(item);
  return CheckedIterator(iter, false);
}

i_dir::iterator* win32_shell_dir::GetIterator() {
  i_dir::iterator* items = new (std::nothrow) normal_iterator(folder_);
  // The root of a share that refuses the listing may need its connection first, where a handler is set and
  // no window could ask for credentials.
  if (items != nullptr && items->HasError()) {
    // An empty folder gets here too, with its end-of-file error; that fails the first test below
    // and is put back unchanged. The connect call stands last in the condition, so it runs only
    // when the other tests pass.
    Common::Error error = items->TakeError();
    const Common::ShareConnectFunction connect = Common::ShellShareConnectHandler::Get();
    if (Common::Error::GetCode(error) == kFileAccessDeniedErrorCode &&
        Common::ShellOwnerWindow::Get() == nullptr && connect != nullptr &&
        Common::GetShellFolderKind(WideString(GetPath()).c_str()) == kind_share && connect(GetPath())) {
      delete items;
      items = new (std::nothrow) normal_iterator(folder_);
    } else {
      items->AssignError(error);
    }
  }
  return CheckedIterator(items, true);
}

i_dir::iterator* win32_shell_dir::GetSelfIterator() {
  // A size of 2 is the bare terminator, so this is the desktop. It has no parent to name it and is
  // asked about its own empty list.
  if (list_.size() == 2)
    return CheckedIterator(new (std::nothrow) iterator(ShellObjects().desktop, List(), false), false);
  IShellFolder* parent = BindToParent(List());
  if (parent == nullptr) return nullptr;
  std::size_t count = 0;
  i_dir::iterator* iter = new (std::nothrow) iterator(parent, LastItem(List(), count), false);
  // The iterator added its own reference to the parent, so the one from BindToParent is released
  // whether or not the iterator was made.
  GuardedShellCall::Release(parent);
  return CheckedIterator(iter, false);
}

// Tries the target of a folder that is itself a link, then the path the system knows for the list,
// then a network name from the parent. The answer is cached even when empty, and the pointer stays
// good as long as the directory.
const WideChar* win32_shell_dir::GetPath() {
  if (path_known_) return path_.c_str();
  WideString path;
  IShellLinkW* wide_link = nullptr;
  IShellLinkA* ansi_link = nullptr;
  WideChar buffer[kMaxPath + 1] = {};
  if (SUCCEEDED(
          GuardedShellCall::QueryInterface(folder_, IID_IShellLinkW, reinterpret_cast<void**>(&wide_link)))) {
    if (SUCCEEDED(Common::CallGuarded([&] { return wide_link->GetPath(buffer, kMaxPath, nullptr, 0); }))) {
      path = buffer;
    }
    GuardedShellCall::Release(wide_link);
  } else if (SUCCEEDED(GuardedShellCall::QueryInterface(folder_, IID_IShellLinkA,
                                                        reinterpret_cast<void**>(&ansi_link)))) {
    char ansi[kMaxPath + 1] = {};
    if (SUCCEEDED(Common::CallGuarded([&] { return ansi_link->GetPath(ansi, kMaxPath, nullptr, 0); }))) {
      path = FromAnsi(ansi);
    }
    GuardedShellCall::Release(ansi_link);
  } else if (SHGetPathFromIDListW(List(), buffer)) {
    path = buffer;
  } else {
    IShellFolder* parent = BindToParent(List());
    if (parent != nullptr) {
      std::size_t count = 0;
      WideString name = DisplayName(parent, LastItem(List(), count), kParsingName);
      // A parsing name can also be a GUID name or other text that is no path, so just names that
      // begin with two backslashes are taken.
      if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') path = std::move(name);
      GuardedShellCall::Release(parent);
    }
  }
  if (!path.empty() && path.back() != '\\') path += '\\';
  const bool kept = path.size() > 2 && ((path[0] == '\\' && path[1] == '\\') || IsDriveRoot(path.c_str()));
  if (!kept) path.clear();
  path += L'\0';  // two terminating zeros
  path_ = std::move(path);
  path_known_ = true;
  return path_.c_str();
}

int win32_shell_dir::GetRelation(i_dir* other) {
  const ITEMIDLIST* theirs = other != nullptr ? other->GetIDList(nullptr, false) : nullptr;
  if (theirs == nullptr) return relation_unrelated;
  const ILIsEqualFunction equal = ShellListsEqual();
  if (equal == nullptr) return relation_unrelated;
  std::size_t mine_count = 0, their_count = 0;
  LastItem(List(), mine_count);
  LastItem(theirs, their_count);
  if (mine_count < their_count) {
    const ITEMIDLIST* end = theirs;
    // The other list is cut to this one's number of items and compared. With this at A, B and the
    // other at A, B, C, the prefix A, B is equal and the other lies inside. When this list is the
    // longer one the answer is unrelated, so the result depends on which side asks.
    for (std::size_t i = 0; i < mine_count; ++i) end = NextItem(end);
    const std::string prefix = ListPrefix(theirs, end);
    return equal(List(), reinterpret_cast<const ITEMIDLIST*>(prefix.data())) ? relation_inside
                                                                             : relation_unrelated;
  }
  if (mine_count == their_count && equal(List(), theirs)) return relation_same;
  return relation_unrelated;
}

int win32_shell_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  const auto* first = dynamic_cast<const the_identifier*>(a);
  const auto* second = dynamic_cast<const the_identifier*>(b);
  if (first == nullptr || second == nullptr || first->GetExtra() == nullptr ||
      second->GetExtra() == nullptr) {
    return 0;
  }
  const HRESULT result =
      GuardedShellCall::CompareIDs(folder_, 0, static_cast<const ITEMIDLIST*>(first->GetExtra()),
                                   static_cast<const ITEMIDLIST*>(second->GetExtra()));
  // The order is in the low 16 bits of the result as a signed number: 0xFFFF becomes -1, 0 means
  // equal and 1 means after. Without the cast to short, -1 would read as 65535.
  return static_cast<short>(HRESULT_CODE(result));
}

std::uint32_t win32_shell_dir::GetVolumeType() {
  const std::unique_ptr<i_dir> file_system(OpenFileSystemDir());
  return file_system != nullptr ? file_system->GetVolumeType() : kind_unknown_drive;
}

void win32_shell_dir::GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) {
  // Cleared first, so a folder without a file system directory reports zeros and not the caller's
  // old values.
  total = free = available = 0;
  const std::unique_ptr<i_dir> file_system(OpenFileSystemDir());
  if (file_system == nullptr) return;
  file_system->GetDriveSize(total, free, available);
  AssignError(file_system->TakeError());
}

namespace {

// Ways to a shell link of an item: the folder's own object, else a new link loaded from the item's file.
template <typename Link>
Link* GetItemLink(IShellFolder* folder, const ITEMIDLIST* item, REFIID iid) {
  Link* link = nullptr;
  if (SUCCEEDED(GuardedShellCall::GetUIObjectOf(folder, Common::ShellOwnerWindow::Get(), 1, &item, iid,
                                                nullptr, reinterpret_cast<void**>(&link))) &&
      link != nullptr) {
    return link;
  }
  // The first attempt may have failed or succeeded with null, so the pointer is cleared before it
  // is used for the new link.
  link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, iid,
                              reinterpret_cast<void**>(&link))) ||
      link == nullptr) {
    return nullptr;
  }
  IPersistFile* file = nullptr;
  // The parsing name serves as the file name to load from, so this second way works for items that
  // are stored as link files.
  const WideString name = DisplayName(folder, item, kParsingName);
  HRESULT result = GuardedShellCall::QueryInterface(link, IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(result)) {
    result = Common::CallGuarded([&] { return file->Load(name.c_str(), STGM_READ); });
    GuardedShellCall::Release(file);
  }
  if (FAILED(result)) {
    // A link that could not be loaded has no target to offer, so it is released and null returned,
    // and callers see no link at all.
    GuardedShellCall::Release(link);
    return nullptr;
  }
  return link;
}

WideString LinkPath(IShellLinkW* link) {
  WideChar buffer[kMaxPath + 1] = {};
  if (FAILED(Common::CallGuarded([&] { return link->GetPath(buffer, kMaxPath, nullptr, 0); })))
    return WideString();
  return buffer;
}

WideString LinkPath(IShellLinkA* link) {
  char buffer[kMaxPath + 1] = {};
  if (FAILED(Common::CallGuarded([&] { return link->GetPath(buffer, kMaxPath, nullptr, 0); })))
    return WideString();
  return FromAnsi(buffer);
}

// The link's target list (the shell's memory), or null.
template <typename Link>
ITEMIDLIST* LinkTarget(Link* link, std::uint32_t flags) {
  ITEMIDLIST* stored = nullptr;
  // Without the lowest flag bit the list stored in the link is returned as it is, with no check
  // that the target still exists.
  if ((flags & 1) == 0) {
    if (FAILED(Common::CallGuarded([&] { return link->GetIDList(&stored); }))) stored = nullptr;
    return stored;
  }
  if (FAILED(Common::CallGuarded([&] { return link->Resolve(nullptr, 0); }))) return nullptr;
  ITEMIDLIST* target = nullptr;
  // After Resolve the path may have changed, so it is parsed into a fresh list. The stored list is
  // the fallback for targets without a path or with one that does not parse.
  const WideString path = LinkPath(link);
  ITEMIDLIST* parsed = nullptr;
  if (!path.empty() && SUCCEEDED(ParseName(ShellObjects().desktop, path.c_str(), &parsed))) {
    if (target != nullptr) Common::AssertionFailed("NewIDList == 0", __FILE__, __LINE__);
    target = parsed;
  }
  if (target == nullptr && FAILED(Common::CallGuarded([&] { return link->GetIDList(&target); })))
    target = nullptr;
  return target;
}

template <typename Link>
ITEMIDLIST* ResolveItemLink(IShellFolder* folder, const ITEMIDLIST* item, REFIID iid, std::uint32_t flags,
                            bool& found) {
  Link* link = GetItemLink<Link>(folder, item, iid);
  // Tells a missing link object from a link without a target. The caller tries the ANSI interface
  // only in the first case.
  found = link != nullptr;
  if (link == nullptr) return nullptr;
  ITEMIDLIST* target = LinkTarget(link, flags);
  GuardedShellCall::Release(link);
  return target;
}

}  // namespace

i_dir::resolved_entry win32_shell_dir::ResolveSymLinks(const file_identifier* id, std::uint32_t flags) {
  const auto* identifier = dynamic_cast<const the_identifier*>(id);
  const auto* item = identifier != nullptr ? static_cast<const ITEMIDLIST*>(identifier->GetExtra()) : nullptr;
  // Serves as the question and the answer: the bit is set on entry and must still be set
  // afterwards for the item to count as a link. Items that are no links go to the base class.
  SFGAOF attributes = Common::kShellLink;
  if (item == nullptr || FAILED(GuardedShellCall::GetAttributesOf(folder_, 1, &item, &attributes)) ||
      (attributes & Common::kShellLink) == 0) {
    return i_dir::ResolveSymLinks(id, flags);
  }
  bool found = false;
  ITEMIDLIST* target = ResolveItemLink<IShellLinkW>(folder_, item, IID_IShellLinkW, flags, found);
  if (!found) target = ResolveItemLink<IShellLinkA>(folder_, item, IID_IShellLinkA, flags, found);
  if (target == nullptr) return i_dir::ResolveSymLinks(id, flags);
  // The answer is a pair: for a target A, B, C, a directory on A, B and an identifier for C. If
  // the identifier cannot be made the directory is deleted, so the caller never gets a directory
  // without its item.
  resolved_entry result{GetParentDir(target), nullptr};
  if (result.first != nullptr) {
    std::size_t count = 0;
    const ITEMIDLIST* last = LastItem(target, count);
    const std::string bytes = ListBytes(last);
    result.second = the_identifier::Create(nullptr, bytes.data(), bytes.size());
    if (result.second == nullptr) {
      delete result.first;
      result.first = nullptr;
      AssignError(NoMemory(COMMON_ERROR_SITE));
    } else {
      AssignError(Common::Error());
    }
  }
  FreeShellMemory(target);
  return result;
}

// The result is not the caller's to free: it points into this directory or into the identifier. A
// null identifier asks for the directory itself, which has an absolute list but no relative one.
_ITEMIDLIST* win32_shell_dir::GetIDList(const file_identifier* id, bool relative) {
  const auto* identifier = dynamic_cast<const the_identifier*>(id);
  if (identifier == nullptr) return relative ? nullptr : reinterpret_cast<_ITEMIDLIST*>(list_.data());
  auto* extra = static_cast<const ITEMIDLIST*>(identifier->GetExtra());
  if (relative || extra == nullptr) return const_cast<_ITEMIDLIST*>(extra);
  // One buffer serves these joined lists, so the next call of this kind overwrites the one
  // returned before.
  scratch_ = Join(extra);
  return reinterpret_cast<_ITEMIDLIST*>(scratch_.data());
}

i_dir::resolved_entry win32_shell_dir::SplitIDList(const _ITEMIDLIST* list) {
  resolved_entry result{GetParentDir(list), nullptr};
  if (result.first == nullptr) return result;
  std::size_t count = 0;
  // Last items are relative to the parent just opened, so the bytes are copied as they are and not
  // joined to this directory's list.
  result.second = MakeIdentifier(LastItem(list, count), true);
  if (result.second == nullptr) {
    delete result.first;
    result.first = nullptr;
    AssignError(NoMemory(COMMON_ERROR_SITE));
  }
  return result;
}

file_identifier* win32_shell_dir::MakeIdentifier(const _ITEMIDLIST* list, bool relative) {
  try {
    const std::string bytes = relative ? ListBytes(list) : Join(list);
    return the_identifier::Create(nullptr, bytes.data(), bytes.size());
  } catch (const std::bad_alloc&) {
    // No error is set here; a caller that gets null has to report it, as SplitIDList does.
    return nullptr;
  }
}

void win32_shell_dir::IOCTL(void* request) {
  // A request starts with its 32-bit code, which tells the type of the rest. A null request reads
  // as code 0.
  const std::uint32_t code = request != nullptr ? *static_cast<const std::uint32_t*>(request) : 0;
  if (code == Common::kSetPasswordRequest) {
    std::unique_ptr<i_dir> file_system(OpenFileSystemDir());
    if (file_system == nullptr &&
        static_cast<const Common::SetPasswordRequest*>(request)->check_on_empty_root) {
      // A folder without a file system directory can still have the request handled by an empty
      // root, if the request allows it. Otherwise the call ends without an error and nothing is
      // done.
      file_system.reset(CreateEmptyRootDir());
    }
    if (file_system == nullptr) {
      AssignError(Common::Error());
      return;
    }
    file_system->IOCTL(request);
    AssignError(file_system->TakeError());
  } else if (code == Common::kGetSystemPathRequest) {
    // The pointer refers to the cached path of this directory, so it must not be used after the
    // directory is gone.
    static_cast<Common::GetSystemPathRequest*>(request)->path = GetPath();
    AssignError(Common::Error());
  } else {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
}

win32_shell_dir* CreateDesktopDir() {
  const ShellGlobals& shell = ShellObjects();
  if (shell.allocator == nullptr || shell.desktop == nullptr) return nullptr;
  shell.desktop->AddRef();
  try {
    // Two zero bytes are an empty item list, the absolute position of the desktop, from which the
    // other lists are counted.
    return new win32_shell_dir(shell.desktop, std::string(2, '\0'));
  } catch (const std::bad_alloc&) {
    GuardedShellCall::Release(shell.desktop);
    return nullptr;
  }
}

// --- the items ---

win32_shell_dir::iterator::iterator(IShellFolder* parent) : parent_(parent) {
  // The iterator has its own reference to the folder, so it can outlive the directory that made
  // it.
  parent_->AddRef();
}

win32_shell_dir::iterator::iterator(IShellFolder* parent, const ITEMIDLIST* item, bool check)
    : iterator(parent) {
  const std::size_t size = Common::GetIDListSize(item);
  IMalloc* allocator = ShellObjects().allocator;
  // The copy comes from the shell's allocator because SetItem and the destructor free items with
  // it, as they do with the lists an enumeration returns.
  auto* copy = allocator != nullptr ? static_cast<ITEMIDLIST*>(allocator->Alloc(size)) : nullptr;
  if (copy == nullptr) {
    AssignError(NoMemory(COMMON_ERROR_SITE));
    return;
  }
  std::memcpy(copy, item, size);
  HRESULT result = SetItem(copy);
  // Without the check a failure to read the attributes is dropped: the item stays usable, with no
  // attributes set.
  if (!check) return;
  if (SUCCEEDED(result)) {
    const std::uint32_t kind = GetType();
    // Drives of these kinds keep the attributes SetItem read. Validation has the shell look at the
    // item itself, which here could mean waiting for a medium or a network.
    if (kind != kind_removable && kind != kind_remote && kind != kind_cdrom && kind != kind_unknown_drive) {
      SFGAOF attributes = kItemAttributes | Common::kShellValidate;
      const ITEMIDLIST* items[] = {item_};
      result = GuardedShellCall::GetAttributesOf(parent_, 1, items, &attributes);
      attributes_ = SUCCEEDED(result) ? attributes : 0;
    }
  }
  if (FAILED(result)) {
    AssignError(ShellError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed, result,
                           "GetAttributesOf"));
  }
}

win32_shell_dir::iterator::~iterator() {
  // The find data came from malloc and the item from the shell's allocator, so the two must be
  // freed in different ways.
  std::free(find_data_);
  if (details_ != nullptr) GuardedShellCall::Release(details_);
  FreeShellMemory(item_);
  GuardedShellCall::Release(parent_);
}

// Takes ownership of the item and drops what was cached for the one before; a new cached value
// must be reset here too. The details interface stays, because it belongs to the folder and not to
// the item.
HRESULT win32_shell_dir::iterator::SetItem(ITEMIDLIST* item) {
  FreeShellMemory(item_);
  item_ = item;
  name_.clear();
  display_name_.clear();
  name_known_ = display_name_known_ = false;
  type_ = 0;
  std::free(find_data_);
  find_data_ = nullptr;
  find_data_asked_ = false;
  hint_ = 0;
  SFGAOF attributes = kItemAttributes;
  const ITEMIDLIST* items[] = {item_};
  const HRESULT result = GuardedShellCall::GetAttributesOf(parent_, 1, items, &attributes);
  attributes_ = SUCCEEDED(result) ? attributes : 0;
  return result;
}

void win32_shell_dir::iterator::Next() {
  // An iterator of this class stands for one item; the listing class below overrides this.
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
}

file_identifier* win32_shell_dir::iterator::GetIdentifier() {
  if (!Usable()) return nullptr;
  return the_identifier::Create(nullptr, item_, Common::GetIDListSize(item_));
}

// The pointer is good until SetItem moves on to another item. A failed lookup is cached as an
// empty name and not repeated.
const WideChar* win32_shell_dir::iterator::CachedName(WideString& cache, bool& known, SHGDNF flags) {
  if (!Usable()) return nullptr;
  if (!known) {
    cache = DisplayName(parent_, item_, flags);
    known = true;
  }
  return cache.c_str();
}

const WideChar* win32_shell_dir::iterator::GetName() {
  return CachedName(name_, name_known_, kInFolderParsingName);
}

const WideChar* win32_shell_dir::iterator::GetDisplayName() {
  return CachedName(display_name_, display_name_known_, SHGDN_INFOLDER);
}

const WIN32_FIND_DATAW* win32_shell_dir::iterator::FindData() {
  if (!Usable()) return nullptr;
  if (find_data_asked_) return find_data_;
  // Marked before the work starts, so a failure is remembered as well and the getters below do not
  // ask the shell again for the same item.
  find_data_asked_ = true;
  if (!details_asked_) {
    details_asked_ = true;
    if (FAILED(GuardedShellCall::QueryInterface(parent_, IID_IShellFolder2,
                                                reinterpret_cast<void**>(&details_)))) {
      details_ = nullptr;
    }
  }
  if (details_ == nullptr) return nullptr;
  VARIANT value;
  VariantInit(&value);
  if (SUCCEEDED(
          Common::CallGuarded([&] { return details_->GetDetailsEx(item_, &kFindDataColumn, &value); })) &&
      value.vt == (VT_ARRAY | VT_UI1) && value.parray != nullptr) {
    void* bytes = nullptr;
    // The value should be a byte array that holds a whole WIN32_FIND_DATAW. Its type, its single
    // dimension and its length are checked before the copy, since a shorter array would be read
    // past its end.
    if (SafeArrayGetDim(value.parray) == 1 &&
        value.parray->rgsabound[0].cElements >= sizeof(WIN32_FIND_DATAW) &&
        SUCCEEDED(SafeArrayAccessData(value.parray, &bytes))) {
      find_data_ = static_cast<WIN32_FIND_DATAW*>(std::malloc(sizeof(WIN32_FIND_DATAW)));
      if (find_data_ != nullptr) std::memcpy(find_data_, bytes, sizeof(WIN32_FIND_DATAW));
      SafeArrayUnaccessData(value.parray);
    }
  }
  // Frees the array and leaves the variant empty, ready for the second query below.
  VariantClear(&value);
  if (find_data_ == nullptr) return nullptr;
  if (SUCCEEDED(Common::CallGuarded([&] { return details_->GetDetailsEx(item_, &kSizeColumn, &value); }))) {
    if (SUCCEEDED(VariantChangeType(&value, &value, 0, VT_BSTR)) && value.bstrVal != nullptr &&
        value.bstrVal[0] != 0) {
      std::uint64_t size = 0;
      bool whole = true;
      for (const WCHAR* p = value.bstrVal; *p != 0; ++p) {
        // The size column replaces the size only when its text is all digits: 1234 is taken, while
        // 1,234 or a text with a unit leaves the size from the find data.
        if (*p < '0' || *p > '9') {
          whole = false;
          break;
        }
        size = size * 10 + static_cast<std::uint64_t>(*p - '0');
      }
      if (whole) {
        // The size is split into two 32-bit halves, which GetSize puts together again: 5000000000
        // becomes 1 and 705032704.
        find_data_->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        find_data_->nFileSizeLow = static_cast<DWORD>(size);
      }
    }
    VariantClear(&value);
  }
  return find_data_;
}

namespace {

std::int64_t TimeOf(const FILETIME& time) {
  return Common::FromFileTime(static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

}  // namespace

// Zero means an empty file as well as an item without find data; the times and attributes below
// use zero in the same way.
std::uint64_t win32_shell_dir::iterator::GetSize() {
  const WIN32_FIND_DATAW* data = FindData();
  return data != nullptr ? (static_cast<std::uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow : 0;
}

std::int64_t win32_shell_dir::iterator::GetModificationTime() {
  const WIN32_FIND_DATAW* data = FindData();
  return data != nullptr ? TimeOf(data->ftLastWriteTime) : 0;
}

std::int64_t win32_shell_dir::iterator::GetCreationTime() {
  const WIN32_FIND_DATAW* data = FindData();
  return data != nullptr ? TimeOf(data->ftCreationTime) : 0;
}

std::int64_t win32_shell_dir::iterator::GetAccessTime() {
  const WIN32_FIND_DATAW* data = FindData();
  return data != nullptr ? TimeOf(data->ftLastAccessTime) : 0;
}

std::uint32_t win32_shell_dir::iterator::GetDOSAttributes() {
  const WIN32_FIND_DATAW* data = FindData();
  return data != nullptr ? data->dwFileAttributes : 0;
}

bool win32_shell_dir::iterator::IsHidden() {
  return Usable() && (attributes_ & Common::kShellHidden) != 0;
}

std::uint32_t win32_shell_dir::iterator::GetType() {
  if (!Usable()) return kind_unknown_drive;
  const std::uint32_t a = attributes_;
  const bool plain_browsable = (a & Common::kShellBrowsable) != 0 &&
                               (a & (Common::kShellFileSystemAncestor | Common::kShellLink)) == 0;
  // An item with the folder bit still counts as a file when it is browsable and neither a file
  // system ancestor nor a link. Folder with ancestor set goes on to the name lookup, and a link
  // without the folder bit is a shortcut.
  if ((a & Common::kShellFolder) == 0 || plain_browsable) {
    return (a & Common::kShellLink) != 0 ? kind_shortcut : kind_file;
  }
  // The name lookup can reach for the drive, so its result is kept until SetItem resets it to 0,
  // which means not yet known.
  if (type_ == 0) type_ = Common::GetShellFolderKind(DisplayName(parent_, item_, kParsingName).c_str());
  return type_;
}

std::uint32_t win32_shell_dir::iterator::GetChildrenHint() {
  if (!Usable() || GetType() == kind_file) return children_none;
  constexpr std::uint32_t kAsked = 0x80000000;
  if ((hint_ & kAsked) == 0) {
    SFGAOF attributes = Common::kShellHasSubfolder;
    const ITEMIDLIST* items[] = {item_};
    const bool has = SUCCEEDED(GuardedShellCall::GetAttributesOf(parent_, 1, items, &attributes)) &&
                     (attributes & Common::kShellHasSubfolder) != 0;
    // The top bit records that the shell was asked, apart from the answer itself. No subfolder
    // gives maybe and not none, because the attribute says nothing about plain files.
    hint_ = kAsked | (has ? children_present : children_maybe);
  }
  return hint_ & ~kAsked;
}

win32_shell_dir::normal_iterator::normal_iterator(IShellFolder* folder) : iterator(folder) {
  const HRESULT result = WithCom([&] {
    return GuardedShellCall::EnumObjects(folder, Common::ShellOwnerWindow::Get(), kListedItems, &items_);
  });
  if (FAILED(result)) {
    // Cleared so that the destructor does not release it.
    items_ = nullptr;
    AssignError(ShellError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed, result,
                           "EnumObjects"));
    return;
  }
  // Moves to the first listed item at once, so a new iterator stands on an item or already carries
  // its end or error.
  Next();
}

win32_shell_dir::normal_iterator::~normal_iterator() {
  if (items_ != nullptr) GuardedShellCall::Release(items_);
}

void win32_shell_dir::normal_iterator::Next() {
  // An error ends the listing for good, the end of file included, so calling again after the end
  // changes nothing.
  while (!HasError()) {
    ITEMIDLIST* item = nullptr;
    ULONG fetched = 0;
    const HRESULT result = items_ != nullptr ? GuardedShellCall::Next(items_, 1, &item, &fetched) : S_FALSE;
    if (FAILED(result)) {
      AssignError(ShellError(COMMON_ERROR_SITE, Common::kFileReadErrorCode, Common::Msg::FileReadFailed,
                             result, "Next"));
      return;
    }
    if (result == S_FALSE || fetched == 0 || item == nullptr) {
      Common::Error end =
          MakeMessageError(COMMON_ERROR_SITE, Common::kEndOfFileErrorCode, Common::Msg::EndOfFile);
      AssignError(Common::Error::AddHResult(end, static_cast<std::uint32_t>(result)));
      return;
    }
    // The fetched list now belongs to the iterator, also when the item is skipped; the next
    // SetItem or the destructor frees it.
    SetItem(item);
    // Items that are neither in the file system nor lead to it are passed over, and the loop
    // fetches the next one.
    if ((Attributes() & (Common::kShellFileSystem | Common::kShellFileSystemAncestor)) != 0) return;
  }
}
