// A scratch folder that lives as long as its object: a fresh upper-case GUID name, created with its missing
// parents, removed with everything in it at the end (what cannot be deleted then stays, silently). The
// resources form extracts entries of the module's ZIP archive into it. Elevated programs load code from these
// folders, so each is closed to other accounts: a protected access list, inherited by its contents, with full
// control for SYSTEM, the Administrators and the process's user only. A caller may hand in a list of its own
// and ask that extraction write new files only.
//
//   DezudororoInstaller::TemporaryResources resources;
//   std::wstring helper = resources.ExtractResource(L"helper.exe");
#pragma once

#include <memory>
#include <string>

#include "common/unique_handle.h"
#include "file/dir.h"

namespace DezudororoInstaller {

namespace detail {

// The folders' security in SDDL for the given user SID text.
std::wstring TemporaryFolderSddl(const std::wstring& user_sid);

}  // namespace detail

// A security record made from SDDL text; a text that does not convert (or an empty one) gives null from Get
// (and so the file library's "no memory" error at the creation).
class SddlSecurity : public security_provider {
 public:
  explicit SddlSecurity(const std::wstring& sddl);
  _SECURITY_ATTRIBUTES* Get() override;
  std::uint32_t Prepare() override { return 0; }
  void Release() override {}

 private:
  Common::LocalMemory descriptor_;
  _SECURITY_ATTRIBUTES attributes_{};
};

namespace detail {

// The folders' default security for the process token's user.
class TemporaryFolderSecurity final : public SddlSecurity {
 public:
  TemporaryFolderSecurity();
};

}  // namespace detail

// How a folder is made and filled, where a caller needs more than the default.
struct TemporaryFolderOptions {
  // The folder's security; null: the default list (detail::TemporaryFolderSecurity).
  security_provider* security = nullptr;
  // Extraction creates each file anew and fails on a name already there, so nothing planted is followed.
  bool new_files_only = false;
};

class TemporaryDirectory {
 public:
  // An empty parent is the user's temporary folder; a relative one starts at the current folder. Raises the
  // file library's errors, or 0x00624E20 without a root directory.
  explicit TemporaryDirectory(const std::wstring& parent, security_provider* security = nullptr);
  virtual ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // The folder's full path, ending with one separator.
  std::wstring GetPath() const;

 protected:
  rio_dir& Dir() const { return *dir_; }

 private:
  std::unique_ptr<rio_dir> dir_;
};

class TemporaryResources : public TemporaryDirectory {
 public:
  TemporaryResources();
  explicit TemporaryResources(const TemporaryFolderOptions& options);
  ~TemporaryResources() override;

  // Copies the archive entry into a new file of that name in the folder; a missing entry, or a file name that
  // is no plain name ("\", "/", ":", "." or ".."), raises 0x00624E20.
  void ExtractZipFile(const std::wstring& entry, const std::wstring& file_name);
  // The entry extracted as file_name; its full path.
  std::wstring ExtractFile(const std::wstring& entry, const std::wstring& file_name);
  // The entry extracted under its own name; its full path.
  std::wstring ExtractFile(const std::wstring& name) { return ExtractFile(name, name); }
  std::wstring ExtractResource(const std::wstring& name) { return ExtractFile(name); }
  // ExtractResource into path; failures are raised, so always true.
  bool GetResourcePath(const std::wstring& name, std::wstring& path);

 private:
  bool new_files_only_ = false;
};

}  // namespace DezudororoInstaller
