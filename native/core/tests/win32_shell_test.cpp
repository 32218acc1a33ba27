#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "file/detail/file_api.h"
#include "file/path.h"
#include "file/windows/shell_guard.h"
#include "file/windows/win32_dir.h"
#include "file/windows/win32_shell.h"
#include "win32_dir_test_support.h"
#include "winex_test_support.h"

namespace {

using Common::Error;
using Common::WideChar;
using Common::WideString;
using dir_test::Narrow;
using dir_test::TempFolder;

std::uint32_t CodeOf(file_object& object) {
  return Error::GetCode(object.TakeError());
}

std::string ListOf(i_dir& dir) {
  const auto* list = dir.GetIDList(nullptr, false);
  return std::string(reinterpret_cast<const char*>(list), Common::GetIDListSize(list));
}

std::unique_ptr<win32_shell_dir> Desktop() {
  return std::unique_ptr<win32_shell_dir>(CreateDesktopDir());
}

std::unique_ptr<i_dir> OpenShellFolder(const std::wstring& path) {
  return std::unique_ptr<i_dir>(Desktop()->OpenDir(path.c_str()));
}

// The in-folder parsing names of a listing, with the iterator's end.
std::set<std::wstring> Names(i_dir& dir, std::uint32_t& end) {
  std::set<std::wstring> names;
  std::unique_ptr<i_dir::iterator> items(dir.GetIterator());
  if (items == nullptr) return names;
  for (; !items->HasError(); items->Next()) names.insert(items->GetName());
  end = Error::GetCode(items->TakeError());
  return names;
}

std::wstring PathOf(i_dir& dir) {
  return dir.GetPath() != nullptr ? dir.GetPath() : L"(null)";
}

TEST(ShellDir, PathsOfTheComputerAndOfADrive) {
  auto desktop = Desktop();
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(ListOf(*desktop).size(), 2u);
  std::unique_ptr<i_dir> computer(desktop->OpenSpecialDir(special_computer));
  ASSERT_NE(computer, nullptr) << Narrow(Error::ToString(desktop->TakeError()));
  EXPECT_EQ(computer->GetPath()[0], 0);
  std::unique_ptr<i_dir> c(computer->OpenDir(L"C:\\"));
  ASSERT_NE(c, nullptr) << Narrow(Error::ToString(computer->TakeError()));
  const WideChar* path = c->GetPath();
  EXPECT_EQ(std::wstring(path), L"C:\\");
  EXPECT_EQ(path[3], 0);
  EXPECT_EQ(path[4], 0);
  std::unique_ptr<i_dir> file_system(c->OpenFileSystemDir());
  ASSERT_NE(file_system, nullptr);
  EXPECT_EQ(std::wstring(file_system->GetPath()), L"C:\\");
  EXPECT_EQ(c->GetVolumeType(), kind_fixed);  // the drive kind of the NT directory on C:
  // The drives are items of the computer, the computer one of the desktop.
  EXPECT_EQ(computer->GetRelation(c.get()), relation_inside);
  EXPECT_EQ(c->GetRelation(computer.get()), relation_unrelated);
  EXPECT_EQ(desktop->GetRelation(c.get()), relation_inside);
  EXPECT_EQ(c->GetRelation(file_system.get()), relation_unrelated);
  std::unique_ptr<i_dir> again(desktop->OpenDir(L"C:\\"));
  EXPECT_EQ(c->GetRelation(again.get()), relation_same);
  EXPECT_EQ(c->OpenI(L"x", false), nullptr);
  EXPECT_EQ(CodeOf(*c), 0x4000Eu);
}

TEST(ShellDir, ParentOfTheDesktopIsTheDesktop) {
  auto desktop = Desktop();
  std::unique_ptr<i_dir> parent(desktop->OpenDir(L".."));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(ListOf(*parent).size(), 2u);
  std::unique_ptr<i_dir> self(desktop->OpenDir(L"."));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(desktop->GetRelation(self.get()), relation_same);
}

TEST(ShellDir, PathsInsideKeepTheListPrefix) {
  TempFolder folder;
  folder.Folder(L"sub");
  const std::wstring other = folder.Folder(L"other");
  auto dir = OpenShellFolder(folder.path);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(PathOf(*dir), folder.path + L"\\");
  const std::string list = ListOf(*dir);

  std::unique_ptr<i_dir> sub(dir->OpenDir(L"sub"));
  ASSERT_NE(sub, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  EXPECT_EQ(PathOf(*sub), folder.path + L"\\sub\\");
  const std::string sub_list = ListOf(*sub);
  ASSERT_GT(sub_list.size(), list.size());
  EXPECT_EQ(sub_list.compare(0, list.size() - 2, list, 0, list.size() - 2), 0);
  EXPECT_EQ(dir->GetRelation(sub.get()), relation_inside);
  EXPECT_EQ(sub->GetRelation(dir.get()), relation_unrelated);

  // Outside: the list starts at the desktop.
  std::unique_ptr<i_dir> outside(sub->OpenDir(L"..\\other"));
  ASSERT_NE(outside, nullptr) << Narrow(Error::ToString(sub->TakeError()));
  EXPECT_EQ(PathOf(*outside), other + L"\\");
  // Item lists carry the folders' write times, which other tests in the prefix move: same shape and path.
  EXPECT_EQ(ListOf(*outside).size(), ListOf(*OpenShellFolder(other)).size());

  std::unique_ptr<i_dir> up(sub->OpenDir(L".."));
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(ListOf(*up), list);
  EXPECT_EQ(dir->OpenDir(L"missing"), nullptr);
  EXPECT_NE(CodeOf(*dir), 0u);

  // Lists split and join again.
  const auto* absolute = reinterpret_cast<const ITEMIDLIST*>(sub_list.data());
  i_dir::resolved_entry split = dir->SplitIDList(absolute);
  std::unique_ptr<i_dir> parent(split.first);
  std::unique_ptr<file_identifier> id(split.second);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(ListOf(*parent), list);
  const auto* joined = parent->GetIDList(id.get(), false);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(joined), Common::GetIDListSize(joined)), sub_list);
  std::unique_ptr<i_dir> by_id(parent->OpenDir(id.get()));
  ASSERT_NE(by_id, nullptr);
  EXPECT_EQ(PathOf(*by_id), folder.path + L"\\sub\\");
  std::unique_ptr<file_identifier> made(
      static_cast<win32_shell_dir*>(parent.get())->MakeIdentifier(parent->GetIDList(id.get(), true), false));
  const auto* made_id = dynamic_cast<the_identifier*>(made.get());
  ASSERT_NE(made_id, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(made_id->GetExtra()), made_id->GetExtraSize()), sub_list);
  folder.Write(L"sub\\x.txt", "x");
  const WideChar* name = L"sub\\x.txt";
  std::unique_ptr<i_dir> holder(dir->OpenParentDir(name));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(std::wstring(name), L"x.txt");
  EXPECT_EQ(PathOf(*holder), folder.path + L"\\sub\\");  // the write just moved sub's time in its list
  std::unique_ptr<i_dir::iterator> self(sub->GetSelfIterator());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(std::wstring(self->GetName()), L"sub");
  EXPECT_EQ(self->GetType(), kind_directory);
}

TEST(ShellDir, ListingShowsFileSystemItemsAndFlagsHiddenOnes) {
  TempFolder folder;
  folder.Write(L"a.txt", "aaa");
  folder.Write(L"h.txt", "h", FILE_ATTRIBUTE_HIDDEN);
  folder.Folder(L"sub");
  const std::wstring empty = folder.Folder(L"empty");
  auto dir = OpenShellFolder(folder.path);
  ASSERT_NE(dir, nullptr);
  std::unique_ptr<i_dir::iterator> items(dir->GetIterator());
  ASSERT_NE(items, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  std::set<std::wstring> names;
  for (; !items->HasError(); items->Next()) {
    const std::wstring name = items->GetName();
    names.insert(name);
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(items->IsHidden(), name == L"h.txt");
    const bool folder_item = name == L"sub" || name == L"empty";
    EXPECT_EQ(items->GetType(), folder_item ? kind_directory : kind_file);
    if (!folder_item) {
      EXPECT_EQ(items->GetChildrenHint(), children_none);
    }
  }
  EXPECT_EQ(Error::GetCode(items->TakeError()), 0x40002u);
  EXPECT_EQ(names, (std::set<std::wstring>{L"a.txt", L"h.txt", L"sub", L"empty"}));

  // An empty folder lists as end of data, the folder itself without an error.
  auto empty_dir = OpenShellFolder(empty);
  std::unique_ptr<i_dir::iterator> none(empty_dir->GetIterator());
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(empty_dir->HasError());
  EXPECT_EQ(CodeOf(*none), 0x40002u);

  // An item by name and by identifier.
  std::unique_ptr<i_dir::iterator> a(dir->GetIterator(L"a.txt"));
  ASSERT_NE(a, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  a->Next();
  EXPECT_EQ(CodeOf(*a), 0x4000Eu);
  std::unique_ptr<file_identifier> id(a->GetIdentifier());
  ASSERT_NE(id, nullptr);
  std::unique_ptr<i_dir::iterator> by_id(dir->GetIterator(id.get()));
  ASSERT_NE(by_id, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  EXPECT_EQ(std::wstring(by_id->GetName()), L"a.txt");
  EXPECT_EQ(dir->CompareIdentifiers(id.get(), id.get()), 0);
}

TEST(ShellDir, TheComputerListsOnlyFileSystemPlaces) {
  auto desktop = Desktop();
  std::unique_ptr<i_dir> computer(desktop->OpenSpecialDir(special_computer));
  ASSERT_NE(computer, nullptr);
  std::uint32_t end = 0;
  const std::set<std::wstring> names = Names(*computer, end);
  EXPECT_EQ(end, 0x40002u);
  // Every drive, by its parsing name.
  std::set<std::wstring> drives;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if ((mask & (1u << i)) != 0) drives.insert(std::wstring{static_cast<wchar_t>('A' + i), L':', L'\\'});
  }
  std::set<std::wstring> listed_drives;
  for (const std::wstring& name : names) {
    if (name.size() == 3 && name[1] == ':') listed_drives.insert(name);
  }
  EXPECT_EQ(listed_drives, drives);
  // Items the shell lists beside them that lie outside the file system are left out.
  IEnumIDList* raw = nullptr;
  ASSERT_EQ(computer->GetShellFolder()->EnumObjects(nullptr, 0xE0, &raw), S_OK);
  ITEMIDLIST* item = nullptr;
  ULONG fetched = 0;
  int left_out = 0;
  while (raw->Next(1, &item, &fetched) == S_OK) {
    SFGAOF attributes = 0x50000000;
    const ITEMIDLIST* items[] = {item};
    computer->GetShellFolder()->GetAttributesOf(1, items, &attributes);
    STRRET text = {};
    computer->GetShellFolder()->GetDisplayNameOf(item, SHGDN_INFOLDER | SHGDN_FORPARSING, &text);
    WideChar name[MAX_PATH] = {};
    if (text.uType == STRRET_WSTR) {
      wcsncpy(name, text.pOleStr, MAX_PATH - 1);
      CoTaskMemFree(text.pOleStr);
    }
    EXPECT_EQ(names.count(name) == 1, (attributes & 0x50000000) != 0) << Narrow(name);
    if ((attributes & 0x50000000) == 0) ++left_out;
    CoTaskMemFree(item);
  }
  raw->Release();
  EXPECT_GT(left_out, 0);  // the control panel
  // A drive item of the computer: the checked iterator, its kind and its children.
  std::unique_ptr<i_dir::iterator> c(computer->GetIterator(L"C:\\"));
  ASSERT_NE(c, nullptr) << Narrow(Error::ToString(computer->TakeError()));
  EXPECT_EQ(c->GetType(), kind_fixed);
  EXPECT_EQ(c->GetChildrenHint(), children_present);
}

// A shortcut through the shell's own link object.
void WriteShortcut(const std::wstring& link, const std::wstring& target) {
  IShellLinkW* shell_link = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&shell_link)),
            S_OK);
  shell_link->SetPath(target.c_str());
  IPersistFile* file = nullptr;
  ASSERT_EQ(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
  EXPECT_EQ(file->Save(link.c_str(), TRUE), S_OK);
  file->Release();
  shell_link->Release();
}

TEST(ShellDir, ShortcutsAreKindSixAndResolveToTheirTarget) {
  auto desktop = Desktop();  // COM on this thread
  TempFolder folder;
  const std::wstring target_folder = folder.Folder(L"target");
  const std::wstring target = target_folder + L"\\t.txt";
  folder.Write(L"target\\t.txt", "target");
  WriteShortcut(folder.path + L"\\link.lnk", target);
  auto dir = OpenShellFolder(folder.path);
  ASSERT_NE(dir, nullptr);
  std::unique_ptr<i_dir::iterator> link(dir->GetIterator(L"link.lnk"));
  ASSERT_NE(link, nullptr) << Narrow(Error::ToString(dir->TakeError()));
  EXPECT_EQ(link->GetType(), kind_shortcut);
  std::unique_ptr<file_identifier> id(link->GetIdentifier());
  for (const std::uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    i_dir::resolved_entry resolved = dir->ResolveSymLinks(id.get(), flags);
    std::unique_ptr<i_dir> where(resolved.first);
    std::unique_ptr<file_identifier> what(resolved.second);
    ASSERT_NE(where, nullptr) << Narrow(Error::ToString(dir->TakeError()));
    EXPECT_EQ(PathOf(*where), target_folder + L"\\");
    std::unique_ptr<i_dir::iterator> item(where->GetIterator(what.get()));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::wstring(item->GetName()), L"t.txt");
  }
  // A plain file resolves to itself.
  folder.Write(L"plain.txt", "p");
  std::unique_ptr<i_dir::iterator> plain(dir->GetIterator(L"plain.txt"));
  std::unique_ptr<file_identifier> plain_id(plain->GetIdentifier());
  i_dir::resolved_entry same = dir->ResolveSymLinks(plain_id.get(), 0);
  std::unique_ptr<i_dir> same_dir(same.first);
  std::unique_ptr<file_identifier> same_id(same.second);
  ASSERT_NE(same_dir, nullptr);
  EXPECT_EQ(dir->GetRelation(same_dir.get()), relation_same);
}

TEST(ShellDir, SpecialFolders) {
  auto desktop = Desktop();
  for (const auto& [number, csidl] :
       {std::pair{special_appdata, CSIDL_APPDATA}, std::pair{special_local_appdata, CSIDL_LOCAL_APPDATA},
        std::pair{special_common_appdata_alias, CSIDL_COMMON_APPDATA},
        std::pair{special_desktop, CSIDL_DESKTOPDIRECTORY}}) {
    WideChar path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path), S_OK);
    std::unique_ptr<i_dir> special(desktop->OpenSpecialDir(number));
    ASSERT_NE(special, nullptr) << number << " " << Narrow(Error::ToString(desktop->TakeError()));
    EXPECT_EQ(PathOf(*special), std::wstring(path) + L"\\");
  }
  WideChar documents[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents), S_OK);
  std::unique_ptr<i_dir> by_class(desktop->OpenSpecialDir(special_documents));
  ASSERT_NE(by_class, nullptr);
  EXPECT_EQ(PathOf(*by_class), std::wstring(documents) + L"\\");
  std::unique_ptr<i_dir> network(desktop->OpenSpecialDir(special_network));
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->GetPath()[0], 0);
  EXPECT_EQ(desktop->OpenSpecialDir(special_temp), nullptr);
  EXPECT_EQ(CodeOf(*desktop), 0x4000Eu);
  Common::GetSystemPathRequest request;
  desktop->IOCTL(&request);
  EXPECT_EQ(request.path, desktop->GetPath());
}

TEST(ShellFolderKind, ByParsingName) {
  const struct {
    const WideChar* name;
    std::uint32_t kind;
  } cases[] = {
      {L"C:\\", kind_fixed},
      {L"\\\\server", kind_computer},
      {L"\\\\server\\share", kind_share},
      {L"\\\\server\\share\\dir", kind_directory},
      {L"::{20d04fe0-3aea-1069-a2d8-08002b30309d}", kind_root},
      {L"::{208D2C60-3AEA-1069-A2D7-08002B30309D}", kind_network},
      {L"::{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}", kind_network},
      {L"::{450D8FBA-AD25-11D0-98A8-0800361B1103}", kind_documents},
      {L"::{00000000-0000-0000-0000-000000000000}", kind_directory},
      {L"C:\\dir", kind_directory},
  };
  for (const auto& c : cases) EXPECT_EQ(Common::GetShellFolderKind(c.name), c.kind) << Narrow(c.name);
  EXPECT_EQ(Common::GetShellDriveKind(DRIVE_REMOVABLE, "\\Device\\Floppy0"), kind_floppy);
  EXPECT_EQ(Common::GetShellDriveKind(DRIVE_REMOVABLE, "\\device\\FLOPPY1"), kind_floppy);
  EXPECT_EQ(Common::GetShellDriveKind(DRIVE_REMOVABLE, "\\Device\\Harddisk1\\DP(1)0-0+5"), kind_removable);
  EXPECT_EQ(Common::GetShellDriveKind(DRIVE_FIXED, "\\Device\\Floppy0"), kind_fixed);
  EXPECT_EQ(Common::GetShellDriveKind(DRIVE_CDROM, ""), kind_cdrom);
}

// An ANSI shell link answering as the shell's does: a stored list, a path, and a resolve that may find the
// target elsewhere.
class FakeLinkA final : public IShellLinkA {
 public:
  std::string path;
  std::string resolved_path;  // the path after a successful Resolve; empty: Resolve fails
  std::string stored;         // the stored absolute list, its terminator included
  int resolves = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellLinkA)) {
      *out = static_cast<IShellLinkA*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetPath(LPSTR buffer, int size, WIN32_FIND_DATAA*, DWORD) override {
    if (path.empty()) return S_FALSE;
    lstrcpynA(buffer, path.c_str(), size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* list) override {
    *list = nullptr;
    if (stored.empty()) return S_FALSE;
    *list = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(stored.size()));
    std::memcpy(*list, stored.data(), stored.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Resolve(HWND window, DWORD flags) override {
    ++resolves;
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(flags, 0u);
    if (resolved_path.empty()) return E_FAIL;
    path = resolved_path;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(LPSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetArguments(LPSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR, int, int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPath(LPCSTR) override { return E_NOTIMPL; }

  int references = 1;
};

// A folder answering as the shell does, with every request it gets recorded.
class FakeFolder final : public IShellFolder2 {
 public:
  std::wstring parsing_name = L"C:\\";
  STRRET name = {};  // the in-folder names; uType STRRET_WSTR copies name_text
  std::wstring name_text = L"item";
  std::uint32_t attributes = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
  HRESULT validate_result = S_OK;
  std::vector<std::uint32_t> asked;  // the masks of GetAttributesOf
  bool details = true;
  std::wstring size_text = L"5678";
  DWORD find_data_size = 1234;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellFolder) ||
        (details && IsEqualIID(iid, IID_IShellFolder2))) {
      *out = static_cast<IShellFolder2*>(this);
      AddRef();
      return S_OK;
    }
    if (is_link && link != nullptr && IsEqualIID(iid, IID_IShellLinkA)) return link->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, PIDLIST_RELATIVE*,
                                             ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EnumObjects(HWND, SHCONTF flags, IEnumIDList** out) override {
    *out = nullptr;
    enum_flags = flags;
    ++enum_calls;
    if (enum_calls <= denials) return E_ACCESSDENIED;
    return enum_calls <= com_refusals ? CO_E_NOTINITIALIZED : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** out) override {
    *out = nullptr;
    if (++bind_calls <= com_refusals) return CO_E_NOTINITIALIZED;
    AddRef();
    *out = static_cast<IShellFolder*>(this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF* mask) override {
    asked.push_back(*mask);
    if ((*mask & SFGAO_VALIDATE) != 0 && FAILED(validate_result)) return validate_result;
    *mask &= attributes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID iid, UINT*,
                                          void** out) override {
    *out = nullptr;
    if (link != nullptr && IsEqualIID(iid, IID_IShellLinkA)) return link->QueryInterface(iid, out);
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF flags, STRRET* out) override {
    if (crash_in_names) *static_cast<volatile int*>(nullptr) = 0;
    if ((flags & SHGDN_INFOLDER) == 0) return Wide(parsing_name, out);
    if (name.uType == STRRET_WSTR) return Wide(name_text, out);
    *out = name;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultSearchGUID(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumSearches(IEnumExtraSearch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultColumn(DWORD, ULONG*, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultColumnState(UINT, SHCOLSTATEF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDetailsEx(PCUITEMID_CHILD, const SHCOLUMNID* column, VARIANT* value) override {
    ++details_asked;
    if (column->pid == 0) {
      WIN32_FIND_DATAW data = {};
      data.dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
      data.nFileSizeLow = find_data_size;
      data.ftLastWriteTime = {0x256D4000, 0x01BF53EB};  // 2000-01-01 00:00 UTC
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, sizeof data);
      void* bytes = nullptr;
      SafeArrayAccessData(array, &bytes);
      std::memcpy(bytes, &data, sizeof data);
      SafeArrayUnaccessData(array);
      value->vt = VT_ARRAY | VT_UI1;
      value->parray = array;
      return S_OK;
    }
    if (column->pid == 12) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(size_text.c_str());
      return S_OK;
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetDetailsOf(PCUITEMID_CHILD, UINT, SHELLDETAILS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MapColumnToSCID(UINT, SHCOLUMNID*) override { return E_NOTIMPL; }

  int references = 1;
  int details_asked = 0;
  FakeLinkA* link = nullptr;    // the items' ANSI link object
  bool is_link = false;         // the folder itself is that link
  bool crash_in_names = false;  // an extension that faults
  int denials = 0;              // listings refused before they work
  int com_refusals = 0;         // answers of "COM not initialised" before binding and listing work
  int bind_calls = 0;
  int enum_calls = 0;
  SHCONTF enum_flags = 0;

 private:
  static HRESULT Wide(const std::wstring& text, STRRET* out) {
    out->uType = STRRET_WSTR;
    out->pOleStr = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    std::memcpy(out->pOleStr, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return S_OK;
  }
};

// One item of two bytes, then the terminator.
struct OneItem {
  USHORT cb = 4;
  BYTE data[2] = {'a', 'b'};
  USHORT end = 0;
};

const ITEMIDLIST* ListOf(const OneItem& item) {
  return reinterpret_cast<const ITEMIDLIST*>(&item);
}

TEST(ShellItem, TheCheckedIteratorValidatesFixedDrivesOnly) {
  Desktop();  // the shell's allocator
  OneItem item;
  const struct {
    const WideChar* parsing_name;
    std::size_t requests;
  } cases[] = {{L"C:\\", 2}, {L"Q:\\", 1}, {L"\\\\server\\share", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.parsing_name));
    FakeFolder folder;
    folder.parsing_name = c.parsing_name;
    {
      win32_shell_dir::iterator checked(&folder, ListOf(item), true);
      EXPECT_FALSE(checked.HasError());
      ASSERT_EQ(folder.asked.size(), c.requests);
      EXPECT_EQ(folder.asked[0], 0x78090000u);
      if (c.requests == 2) {
        EXPECT_EQ(folder.asked[1], 0x79090000u);
      }
      win32_shell_dir::iterator unchecked(&folder, ListOf(item), false);
      EXPECT_EQ(folder.asked.size(), c.requests + 1);
    }
    EXPECT_EQ(folder.references, 1);
  }
  // The shell's refusal: a Windows error the file library knows gives its error, others the HRESULT.
  for (const auto& [result, code] :
       {std::pair{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x40011u},
        std::pair{HRESULT_FROM_WIN32(ERROR_GEN_FAILURE), 0x40007u}, std::pair{E_FAIL, 0x40007u}}) {
    FakeFolder folder;
    folder.validate_result = result;
    win32_shell_dir::iterator checked(&folder, ListOf(item), true);
    const Error error = checked.TakeError();
    EXPECT_EQ(Error::GetCode(error), code);
    EXPECT_EQ(winex_test::WindowsCause(error), static_cast<std::uint32_t>(result));
  }
}

TEST(ShellItem, ChildrenHintAsksOnce) {
  Desktop();
  OneItem item;
  FakeFolder folder;
  win32_shell_dir::iterator iter(&folder, ListOf(item), false);
  EXPECT_EQ(iter.GetChildrenHint(), children_present);
  EXPECT_EQ(iter.GetChildrenHint(), children_present);
  ASSERT_EQ(folder.asked.size(), 2u);
  EXPECT_EQ(folder.asked[1], SFGAO_HASSUBFOLDER);

  FakeFolder files;
  files.attributes = SFGAO_FILESYSTEM;
  win32_shell_dir::iterator file(&files, ListOf(item), false);
  EXPECT_EQ(file.GetType(), kind_file);
  EXPECT_EQ(file.GetChildrenHint(), children_none);
  EXPECT_EQ(files.asked.size(), 1u);

  FakeFolder empty;
  empty.attributes = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
  win32_shell_dir::iterator leaf(&empty, ListOf(item), false);
  EXPECT_EQ(leaf.GetChildrenHint(), children_maybe);
}

TEST(ShellItem, KindsFromAttributes) {
  Desktop();
  OneItem item;
  const struct {
    std::uint32_t attributes;
    const WideChar* parsing_name;
    std::uint32_t kind;
  } cases[] = {
      {SFGAO_FILESYSTEM, L"C:\\a.txt", kind_file},
      {SFGAO_FILESYSTEM | SFGAO_LINK, L"C:\\a.lnk", kind_shortcut},
      {SFGAO_FILESYSTEM | SFGAO_FOLDER | SFGAO_BROWSABLE, L"C:\\a.zip", kind_file},
      {SFGAO_FOLDER | SFGAO_BROWSABLE | SFGAO_FILESYSANCESTOR, L"C:\\", kind_fixed},
      {SFGAO_FOLDER | SFGAO_FILESYSANCESTOR, L"\\\\server", kind_computer},
      {SFGAO_FOLDER, L"::{450D8FBA-AD25-11D0-98A8-0800361B1103}", kind_documents},
  };
  for (const auto& c : cases) {
    FakeFolder folder;
    folder.attributes = c.attributes;
    folder.parsing_name = c.parsing_name;
    win32_shell_dir::iterator iter(&folder, ListOf(item), false);
    EXPECT_EQ(iter.GetType(), c.kind) << Narrow(c.parsing_name);
  }
}

TEST(ShellItem, NamesInEveryReturnForm) {
  Desktop();
  struct ItemWithText {
    USHORT cb = 10;
    char text[8] = "offset";
    USHORT end = 0;
  } item;
  const auto* list = reinterpret_cast<const ITEMIDLIST*>(&item);
  FakeFolder wide;
  win32_shell_dir::iterator a(&wide, list, false);
  EXPECT_EQ(std::wstring(a.GetName()), L"item");
  EXPECT_EQ(std::wstring(a.GetDisplayName()), L"item");

  FakeFolder offset;
  offset.name.uType = STRRET_OFFSET;
  offset.name.uOffset = 2;
  win32_shell_dir::iterator b(&offset, list, false);
  EXPECT_EQ(std::wstring(b.GetName()), L"offset");

  FakeFolder inline_text;
  inline_text.name.uType = STRRET_CSTR;
  std::strcpy(inline_text.name.cStr, "inline \xE9");
  win32_shell_dir::iterator c(&inline_text, list, false);
  WideChar expected[16] = {};
  MultiByteToWideChar(CP_ACP, 0, "inline \xE9", -1, expected, 16);
  EXPECT_EQ(std::wstring(c.GetName()), std::wstring(expected));

  FakeFolder unknown;
  unknown.name.uType = 7;
  win32_shell_dir::iterator d(&unknown, list, false);
  EXPECT_EQ(std::wstring(d.GetName()), L"");

  // A folder that faults inside the call gives no name; the process goes on.
  FakeFolder faulting;
  faulting.crash_in_names = true;
  win32_shell_dir::iterator e(&faulting, list, false);
  EXPECT_EQ(std::wstring(e.GetName()), L"");
  EXPECT_EQ(e.GetType(), kind_directory);
}

TEST(ShellItem, FindDataAndSizeFromTheDetails) {
  Desktop();
  OneItem item;
  const struct {
    const WideChar* size_text;
    std::uint64_t size;
  } cases[] = {{L"5678", 5678}, {L"12 KB", 1234}, {L"", 1234}, {L"99999999999", 99999999999ull}};
  for (const auto& c : cases) {
    FakeFolder folder;
    folder.attributes = SFGAO_FILESYSTEM;
    folder.size_text = c.size_text;
    win32_shell_dir::iterator iter(&folder, ListOf(item), false);
    EXPECT_EQ(iter.GetSize(), c.size) << Narrow(c.size_text);
    EXPECT_EQ(iter.GetDOSAttributes(), static_cast<std::uint32_t>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(iter.GetModificationTime(), 946684800000);
    EXPECT_EQ(folder.details_asked, 2);
  }
  FakeFolder plain;
  plain.details = false;
  win32_shell_dir::iterator none(&plain, ListOf(item), false);
  EXPECT_EQ(none.GetSize(), 0u);
  EXPECT_EQ(none.GetDOSAttributes(), 0u);
  EXPECT_EQ(none.GetModificationTime(), 0);
  EXPECT_FALSE(none.HasError());
}

TEST(ShellItem, AnsiLinksResolveAndGiveTheFolderPath) {
  auto desktop = Desktop();
  TempFolder folder;
  const std::wstring moved = folder.Folder(L"moved");
  folder.Write(L"moved\\t.txt", "t");
  folder.Folder(L"first");
  folder.Write(L"first\\t.txt", "t");
  std::unique_ptr<i_dir> first_dir(OpenShellFolder(folder.path + L"\\first"));
  std::unique_ptr<i_dir::iterator> first_item(first_dir->GetIterator(L"t.txt"));
  std::unique_ptr<file_identifier> first_id(first_item->GetIdentifier());
  const auto* stored = first_dir->GetIDList(first_id.get(), false);

  FakeLinkA link;
  link.stored.assign(reinterpret_cast<const char*>(stored), Common::GetIDListSize(stored));
  link.path = dir_test::Narrow(folder.path) + "\\first\\t.txt";
  link.resolved_path = dir_test::Narrow(moved) + "\\t.txt";
  FakeFolder links;
  links.attributes = SFGAO_FILESYSTEM | SFGAO_LINK;
  links.parsing_name = L"C:\\no such folder\\x.lnk";  // so that a new wide link cannot load it
  links.link = &link;
  links.AddRef();
  {
    win32_shell_dir dir(&links, std::string(2, '\0'));
    OneItem item;
    std::unique_ptr<the_identifier> id(the_identifier::Create(nullptr, &item, sizeof item));
    for (const auto& [flags, where] :
         {std::pair{0u, folder.path + L"\\first\\"}, std::pair{1u, moved + L"\\"}}) {
      i_dir::resolved_entry resolved = dir.ResolveSymLinks(id.get(), flags);
      std::unique_ptr<i_dir> target_dir(resolved.first);
      std::unique_ptr<file_identifier> target(resolved.second);
      ASSERT_NE(target_dir, nullptr) << flags;
      EXPECT_EQ(PathOf(*target_dir), where);
      std::unique_ptr<i_dir::iterator> target_item(target_dir->GetIterator(target.get()));
      ASSERT_NE(target_item, nullptr);
      EXPECT_EQ(std::wstring(target_item->GetName()), L"t.txt");
    }
    EXPECT_EQ(link.resolves, 1);
    // A resolve that fails leaves no target: the entry stays where it is.
    link.resolved_path.clear();
    i_dir::resolved_entry unresolved = dir.ResolveSymLinks(id.get(), 1);
    std::unique_ptr<i_dir> same(unresolved.first);
    std::unique_ptr<file_identifier> same_id(unresolved.second);
    EXPECT_EQ(same->GetIDList(nullptr, false)->mkid.cb, 0);
  }
  // A folder that is itself a link has the link's path.
  links.is_link = true;
  link.path = "C:\\windows";
  links.AddRef();
  {
    win32_shell_dir dir(&links, std::string(2, '\0'));
    EXPECT_EQ(PathOf(dir), L"C:\\windows\\");
  }
  EXPECT_EQ(links.references, 1);
  EXPECT_EQ(link.references, 1);
}

TEST(ShellItem, BindingAndListingAreRepeatedOnceWithCom) {
  Desktop();
  OneItem item;
  // A thread of its own, where COM is not initialised yet.
  const auto run = [&](int refusals, int& binds, int& enums, bool& opened, std::uint32_t& listed) {
    std::thread([&] {
      FakeFolder folder;
      folder.com_refusals = refusals;
      folder.AddRef();
      {
        win32_shell_dir dir(&folder, std::string(2, '\0'));
        std::unique_ptr<the_identifier> id(the_identifier::Create(nullptr, &item, sizeof item));
        std::unique_ptr<i_dir> sub(dir.OpenDir(id.get()));
        opened = sub != nullptr;
        std::unique_ptr<i_dir::iterator> items(dir.GetIterator());
        listed = items != nullptr ? Error::GetCode(items->TakeError()) : Error::GetCode(dir.TakeError());
        EXPECT_EQ(folder.enum_flags, 0xE0u);
      }
      binds = folder.bind_calls;
      enums = folder.enum_calls;
      EXPECT_EQ(folder.references, 1);
    }).join();
  };
  int binds = 0, enums = 0;
  bool opened = false;
  std::uint32_t listed = 0;
  run(1, binds, enums, opened, listed);
  EXPECT_TRUE(opened);
  EXPECT_EQ(listed, 0x40002u);  // an empty folder
  EXPECT_EQ(binds, 2);
  EXPECT_EQ(enums, 2);
  run(2, binds, enums, opened, listed);
  EXPECT_FALSE(opened);
  EXPECT_EQ(listed, 0x40007u);
  EXPECT_EQ(binds, 2);
  EXPECT_EQ(enums, 2);
}

TEST(ShellDir, ARefusedShareRootIsConnectedAndListedAgain) {
  Desktop();
  static std::wstring asked;
  static bool answer = true;
  Common::ShellShareConnectHandler::Set([](const WideChar* path) {
    asked = path;
    return answer;
  });
  FakeLinkA link;
  link.path = "\\\\srv\\share";
  for (const bool connects : {true, false}) {
    SCOPED_TRACE(connects);
    answer = connects;
    asked.clear();
    FakeFolder folder;
    folder.is_link = true;
    folder.link = &link;
    folder.denials = 1;
    folder.AddRef();
    {
      win32_shell_dir dir(&folder, std::string(2, '\0'));
      std::unique_ptr<i_dir::iterator> items(dir.GetIterator());
      EXPECT_EQ(asked, L"\\\\srv\\share\\");
      EXPECT_EQ(folder.enum_calls, connects ? 2 : 1);
      if (connects) {
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(CodeOf(*items), 0x40002u);
      } else {
        EXPECT_EQ(items, nullptr);
        EXPECT_EQ(CodeOf(dir), 0x40014u);
      }
    }
  }
  Common::ShellShareConnectHandler::Unset();
}

// The logon of the credentials requests, replaced for one test: refuses, or gives a handle that cannot be
// impersonated, so that every call made under it fails.
struct FakeLogonScope {
  FakeLogonScope() : before(Common::detail::g_file_calls.logon_user) {
    calls = 0;
    refuse = false;
    Common::detail::g_file_calls.logon_user = Logon;
  }
  ~FakeLogonScope() { Common::detail::g_file_calls.logon_user = before; }
  static BOOL WINAPI Logon(LPCWSTR user, LPCWSTR domain, LPCWSTR, DWORD, DWORD, PHANDLE token) {
    ++calls;
    last_user = std::wstring(domain) + L"|" + user;
    if (refuse) {
      SetLastError(ERROR_LOGON_FAILURE);
      return FALSE;
    }
    *token = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return TRUE;
  }
  decltype(Common::detail::g_file_calls.logon_user) before;
  static inline int calls = 0;
  static inline bool refuse = false;
  static inline std::wstring last_user;
};

TEST(ShellDir, CredentialsAreCheckedNotKept) {
  FakeLogonScope logon;
  TempFolder folder;
  folder.Write(L"a.txt", "a");
  auto dir = OpenShellFolder(folder.path);
  Common::SetPasswordRequest request;
  request.user = L"DOM\\user";
  request.password = L"secret";
  FakeLogonScope::refuse = true;
  dir->IOCTL(&request);
  EXPECT_EQ(CodeOf(*dir), 0x40025u);
  EXPECT_EQ(FakeLogonScope::last_user, L"DOM|user");
  FakeLogonScope::refuse = false;
  dir->IOCTL(&request);
  EXPECT_FALSE(dir->HasError());
  std::unique_ptr<i_dir> file_system(dir->OpenFileSystemDir());
  std::unique_ptr<si_file> file(file_system->OpenI(L"a.txt", false));
  EXPECT_NE(file, nullptr);
  // A place outside the file system checks them on an empty root only when asked to.
  std::unique_ptr<i_dir> computer(Desktop()->OpenSpecialDir(special_computer));
  const int before = FakeLogonScope::calls;
  computer->IOCTL(&request);
  EXPECT_FALSE(computer->HasError());
  EXPECT_EQ(FakeLogonScope::calls, before);
  request.check_on_empty_root = &request;
  computer->IOCTL(&request);
  EXPECT_FALSE(computer->HasError());
  EXPECT_EQ(FakeLogonScope::calls, before + 1);
}

TEST(Win32DirControl, CredentialsApplyToTheDirectoryAndWhatItOpens) {
  FakeLogonScope logon;
  TempFolder folder;
  folder.Write(L"a.txt", "a");
  folder.Folder(L"sub");
  folder.Write(L"sub\\b.txt", "b");
  std::unique_ptr<win32_dir> root(CreateEmptyRootDir());
  std::unique_ptr<rio_dir> dir(root->OpenDir(folder.path.c_str()));
  Common::SetPasswordRequest request;
  request.user = L"user";
  request.password = L"secret";
  FakeLogonScope::refuse = true;
  dir->IOCTL(&request);
  const Error refused = dir->TakeError();
  EXPECT_EQ(Error::GetCode(refused), 0x40025u);
  EXPECT_EQ(winex_test::WindowsCause(refused),
            static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE)));
  EXPECT_EQ(FakeLogonScope::last_user, L"|user");
  std::unique_ptr<si_file> before(dir->OpenI(L"a.txt", false));
  EXPECT_NE(before, nullptr);
  FakeLogonScope::refuse = false;
  dir->IOCTL(&request);
  EXPECT_FALSE(dir->HasError());
  EXPECT_EQ(dir->OpenI(L"a.txt", false), nullptr);
  EXPECT_EQ(CodeOf(*dir), 0x40014u);
  std::unique_ptr<rio_dir> sub(dir->OpenDir(L"sub"));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->OpenI(L"b.txt", false), nullptr);
  EXPECT_EQ(CodeOf(*sub), 0x40014u);
  // Other directories keep running as the thread.
  std::unique_ptr<rio_dir> other(root->OpenDir(folder.path.c_str()));
  std::unique_ptr<si_file> file(other->OpenI(L"a.txt", false));
  EXPECT_NE(file, nullptr);
}

}  // namespace
