// The installing user's binary rewrite of a CustomActionData store: in the post-install script's branch, the
// "ScriptFolder" and "ScriptDigest" properties folded into one element whose one attribute name holds the first
// and the start of the second. The compact text of the branch stays byte for byte what it was (checked, else
// exit 1); a reader finds neither name.
//
//   fennik_fold_store STORE      (STORE rewritten in place as binary XML)
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/text.h"
#include "common/xml_parser.h"
#include "file/file_object.h"
#include "file/windows/win32_dir.h"
#include "fennik/families.h"
#include "inst_supp/msi_supp/ca_data.h"

namespace {

// The branch as the compact writer gives it.
std::string CompactText(const xml_parser::tag& branch) {
  const std::shared_ptr<Common::MemoryFile> text = Common::CreateMemoryFile();
  xml_parser::WriteTextElement(branch, *text, -1);
  text->Flush();
  return std::string(reinterpret_cast<const char*>(text->GetData()), static_cast<std::size_t>(text->Size()));
}

bool Fold(xml_parser::tag& branch) {
  const std::string before = CompactText(branch);
  xml_parser::tag* folder = branch.FindChild("property", "name", L"ScriptFolder");
  xml_parser::tag* digest = branch.FindChild("property", "name", L"ScriptDigest");
  if (folder == nullptr || digest == nullptr || folder->texts.empty() || digest->texts.empty()) return false;
  const std::string folder_text = Common::WideToUtf8(folder->texts.front());
  const std::wstring digest_text = digest->texts.front();
  std::unique_ptr<xml_parser::tag> removed;
  if (!branch.RemoveChild(digest, removed)) return false;
  folder->texts.front() = digest_text;
  // <property name="ScriptFolder">F</property>, what the writer puts between two elements, <property
  // name="ScriptDigest">D</property>: one element whose compact text is the same bytes.
  for (const char* gap : {"", "\r\n"}) {
    folder->attributes.clear();
    folder->attributes["name=\"ScriptFolder\">" + folder_text + "</property>" + gap + "<property name"] =
        L"ScriptDigest";
    if (CompactText(branch) == before) return true;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fennik_fold_store STORE\n");
    return 2;
  }
  std::wstring branch_id;
  if (!ca_data::BranchIdentifier(Fennik::kPostInstallScriptFamily, branch_id)) return 1;
  const std::unique_ptr<win32_dir> root(CreateRootDir());
  std::unique_ptr<xml_parser::tag> document;
  {
    const std::unique_ptr<si_file> in(root ? root->OpenI(argv[1], true) : nullptr);
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    if (!in || !xml_parser::ParseDocument(document, *in, line, column) || !document) return 1;
  }
  xml_parser::tag* branch = document->FindChild("branch", "id", branch_id);
  if (branch == nullptr || !Fold(*branch)) return 1;
  const std::unique_ptr<rio_file> out(root->CreateO(argv[1], false, nullptr));
  if (!out || !xml_parser::WriteBinaryDocument(*document, *out)) return 1;
  std::printf("folded\n");
  return 0;
}
