// Hierarchical paths built one component at a time: a root, then child names joined with the flavour's
// separator, each name escaped so that it cannot split the path. Registry key paths use backslashes and
// escape nothing; slash paths escape slash and backslash with a backslash.
//
//   auto root = AppBackup::CreateBackslashPathBuilder(L"SOFTWARE\\Microsoft");
//   root->AddChild(L"NET Framework Setup")->GetPath();  // SOFTWARE\Microsoft\NET Framework Setup
//
// Builders never change after construction.
#pragma once

#include <memory>
#include <string>

namespace AppBackup {

struct PathBuilderTools;

class PathBuilder {
 public:
  PathBuilder(const PathBuilderTools* tools, std::wstring path);
  // A builder for the child; an empty name throws 0x15D0515 and leaves this builder as it was.
  std::unique_ptr<PathBuilder> AddChild(const std::wstring& name) const;
  std::wstring GetPath() const { return Path; }

 private:
  const PathBuilderTools* Tools;
  std::wstring Path;
};

// The root text as it stands (not escaped; it may already hold separators).
std::unique_ptr<PathBuilder> CreateBackslashPathBuilder(const std::wstring& root);
std::unique_ptr<PathBuilder> CreateSlashPathBuilder(const std::wstring& root);

}  // namespace AppBackup
