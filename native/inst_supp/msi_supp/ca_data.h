// The CustomActionData store: named wide-string values that the immediate actions of one installation hand to
// its deferred, rollback and commit actions, in one XML file in the temporary folder. Each family of actions
// has its own branch, named by the family's GUID in lower case; all objects of a process share one document,
// one file and one lock.
//
// The first immediate action creates the file and announces it in "MsiSuppCustomActionData": its path, "|",
// then for each branch the branch identifier, "=" and the SHA-256 digest of a length-prefixed form of the
// branch (every name, attribute and text after its length), the branches parted by "|". Each immediate object
// announces again when it is flushed. That property is private, so no user sets it: an immediate open that
// reads the file refuses it unless it is exactly the store the property describes (an edit made between two
// immediate actions is refused, not described anew). The package passes the value, optionally followed by ";"
// and a tail, as the start of each deferred action's "CustomActionData", which the installer keeps where the
// installing user cannot reach it; an in-script open refuses a branch whose digest differs from that text (a
// branch the text lists must be there, one it does not list must be absent, a text without digests describes
// none). Every open refuses a file that is not the store's own layout (a root, "branch" elements with one "id",
// "property" elements with one "name"), so no other name reaches a step, and opens the file without following
// a reparse point. A refusal logs a line naming the store and gives no object (ca_data::Refused() tells).
//
// In script the data file is only read. What a deferred step writes for a later deferred, rollback or commit
// step of the same script goes into a second store, "store.xml" in a folder below the system's temporary
// folder named from the data file (path and file identity); SYSTEM makes it with the Administrators as owner
// and a protected list (SYSTEM and the Administrators, full access), opens it without following a reparse
// point, resets its list, and refuses it when another account owns it (one the step may not open is not
// read). A branch written there is a copy of the data file's branch with the step's changes, and in-script
// reads take it before the data file's.
//
//   std::shared_ptr<CustomActionData> data(CustomActionData::Open(install, family));
//   if (!data || !data->SetProperty(L"ServiceName", name)) ...;   // immediate
//   std::wstring name;
//   if (!data || !data->GetProperty(L"ServiceName", name)) ...;   // deferred
//
// Every object flushes the whole document when it is destroyed. Nothing here throws, and only a refusal writes
// to the log; failures are false answers. The file is held open without sharing until the module is unloaded.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CustomActionData {
 public:
  CustomActionData() = default;
  CustomActionData(const CustomActionData&) = delete;
  CustomActionData& operator=(const CustomActionData&) = delete;
  virtual ~CustomActionData() = default;

  // True with the value (possibly empty) when the branch holds the name; out untouched otherwise.
  virtual bool GetProperty(const std::wstring& name, std::wstring& value) = 0;
  // Creates the branch and the property as needed and replaces the value; false when nothing is loaded.
  virtual bool SetProperty(const std::wstring& name, const std::wstring& value) = 0;
  // True whenever a document is loaded, whether or not the name was there.
  virtual bool RemoveProperty(const std::wstring& name) = 0;
  // True only when the whole document was written just now; false with nothing loaded, nothing changed since
  // the last write, or a failed write.
  virtual bool Flush() = 0;
  // The process's tail text (what followed the first ";" of the property value); false when it is empty.
  virtual bool GetTail(std::wstring& tail) = 0;

  // The in-script kind while the installer runs the script (commit, rollback or scheduled mode), else the
  // out-of-script kind. Null when the GUID cannot be written as text, memory runs out, or the in-script branch
  // does not match the installer's text (ca_data::Refused() then tells).
  static CustomActionData* Open(MSIHANDLE install, const GUID& family);
  // Ends the process's store: the document dropped unsaved, the file closed and removed without following a link
  // (Common::RemoveFileUnfollowed), the script store's folder too when this process opened it as the store's own,
  // the path forgotten, then "MsiSuppCustomActionData" emptied (its failure only logged). False, with nothing
  // changed, when no store file was recorded. The next immediate open creates a new file.
  static bool Close(MSIHANDLE install);
};

class BaseCustomActionData : public CustomActionData {
 public:
  ~BaseCustomActionData() override;

  bool GetProperty(const std::wstring& name, std::wstring& value) override;
  bool SetProperty(const std::wstring& name, const std::wstring& value) override;
  bool RemoveProperty(const std::wstring& name) override;
  bool Flush() override;
  bool GetTail(std::wstring& tail) override;

 protected:
  explicit BaseCustomActionData(std::wstring branch) : branch_(std::move(branch)) {}

  const std::wstring& branch() const { return branch_; }
  // The immediate phase's installation, to which each flush announces the store; 0 in script.
  MSIHANDLE announce_to_ = 0;
  // A store or branch that failed its check: nothing is read or written through this object.
  bool refused_ = false;
  // Reads and writes go to the script store first (see the top of this file).
  bool in_script_ = false;

 private:
  friend class CustomActionData;
  std::wstring branch_;
};

// Deferred, rollback and commit actions: loads the file named by "CustomActionData" and the script store, and
// reads no other property.
class InScriptCustomActionData final : public BaseCustomActionData {
 public:
  InScriptCustomActionData(MSIHANDLE install, std::wstring branch);
};

// Immediate actions: loads the file that "MsiSuppCustomActionData" describes, or creates one and announces it
// there.
class OutOfScriptCustomActionData final : public BaseCustomActionData {
 public:
  OutOfScriptCustomActionData(MSIHANDLE install, std::wstring branch);
};

namespace ca_data {

// The error of an open that was refused or failed (module 0xDC): "Failed to open the custom action data."
inline constexpr std::uint32_t kOpenFailedErrorCode = 0xDC001A;

// The installer's properties that carry the file's path.
inline constexpr wchar_t kAnnouncedProperty[] = L"MsiSuppCustomActionData";
inline constexpr wchar_t kScriptProperty[] = L"CustomActionData";

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, no braces; false when the RPC runtime refuses.
bool BranchIdentifier(const GUID& family, std::wstring& identifier);

// The value cut at its first ";": the file name before it and the tail after it; without ";" the whole value
// is both.
void SplitValue(const std::wstring& value, std::wstring& file_name, std::wstring& tail);

// The file part of a value: the path before the first "|", and the "<branch>=<digest>" entries after it by
// branch; has_digests tells whether any "|" was there. Empty entries are skipped; an entry without "=", or a
// branch listed twice, is kept with an empty digest, which matches no branch.
struct StoreText {
  std::wstring path;
  std::map<std::wstring, std::wstring> digests;
  bool has_digests = false;
};
StoreText ParseStoreText(const std::wstring& file_name);

// The SHA-256 digest of the bytes in lower-case hexadecimal; false when the system cannot compute it.
bool Sha256Hex(const void* data, std::size_t size, std::wstring& hex);

// What an immediate flush of the store file at path would announce (its path and each branch's digest as the
// file holds it now); false when the file cannot be read as a store.
bool AnnouncedValueOfFile(const std::wstring& path, std::wstring& value);

// True once an in-script open of this process was refused.
bool Refused();

// The full path of the loaded data file; empty while none is loaded.
std::wstring LoadedPath();

namespace detail {
// The one security call of a new data file: its access list replaced by acl, protected from inheritance.
// Replaceable by tests, as the test machine keeps no file access lists.
using SetFileAclFunction = DWORD (*)(const wchar_t* path, PACL acl);
struct FileAclCalls {
  SetFileAclFunction set_file_acl;
};
extern FileAclCalls g_file_acl_calls;
}  // namespace detail

}  // namespace ca_data
