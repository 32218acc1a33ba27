// A scratch folder that lives as long as its object: a fresh upper-case GUID name, created with its missing
// parents, removed with everything in it at the end (what cannot be deleted then stays, silently). The
// resources form extracts entries of the module's ZIP archive into it.
//
//   DezudororoInstaller::TemporaryResources resources;
//   std::wstring helper = resources.ExtractResource(L"helper.exe");
#pragma once

#include <memory>
#include <string>

#include "file/dir.h"

namespace DezudororoInstaller {

class TemporaryDirectory {
 public:
  // An empty parent is the user's temporary folder; a relative one starts at the current folder. Raises the
  // file library's errors, or 0x00624E20 without a root directory.
  explicit TemporaryDirectory(const std::wstring& parent);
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
  ~TemporaryResources() override;

  // Copies the archive entry into a new file of that name in the folder; a missing entry raises 0x00624E20.
  void ExtractZipFile(const std::wstring& entry, const std::wstring& file_name);
  // The entry extracted under its own name; its full path.
  std::wstring ExtractResource(const std::wstring& name);
  // ExtractResource into path; failures are raised, so always true.
  bool GetResourcePath(const std::wstring& name, std::wstring& path);
};

}  // namespace DezudororoInstaller
