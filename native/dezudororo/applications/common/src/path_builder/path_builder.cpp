#include "dezudororo/applications/include/common/path_builder.h"

#include <utility>

#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/errors.h"
#include "dezudororo/applications/include/common/string/escaper.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup {

// One record per flavour, alive as long as the module.
struct PathBuilderTools {
  std::unique_ptr<Escaper> ComponentEscaper;
  wchar_t separator;
};

namespace {

// Registry key paths: made at module start.
const PathBuilderTools kBackslashTools{CreateNullEscaper(), L'\\'};

// Slash paths: made at the first call, once, whichever thread comes first.
const PathBuilderTools& SlashTools() {
  static const PathBuilderTools tools{CreateStandardEscaper(L'/', L'\\'), L'/'};
  return tools;
}

}  // namespace

PathBuilder::PathBuilder(const PathBuilderTools* tools, std::wstring path)
    : Tools(tools), Path(std::move(path)) {
  if (Tools == nullptr || !Tools->ComponentEscaper) {
    throw MakeExpressionTestError(COMMON_ERROR_SITE, "Tools->ComponentEscaper");
  }
}

std::unique_ptr<PathBuilder> PathBuilder::AddChild(const std::wstring& name) const {
  if (name.empty()) {
    throw Common::MakeErrorWithMessage(
        COMMON_ERROR_SITE, kEmptyChildNameCode,
        Common::GetMessageText(CustomActionFramework::Msg::AppBackupEmptyChildName));
  }
  const std::wstring escaped = Tools->ComponentEscaper->Escape(name, 0, name.size());
  return std::make_unique<PathBuilder>(Tools, Path.empty() ? escaped : Path + Tools->separator + escaped);
}

std::unique_ptr<PathBuilder> CreateBackslashPathBuilder(const std::wstring& root) {
  return std::make_unique<PathBuilder>(&kBackslashTools, root);
}

std::unique_ptr<PathBuilder> CreateSlashPathBuilder(const std::wstring& root) {
  return std::make_unique<PathBuilder>(&SlashTools(), root);
}

}  // namespace AppBackup
