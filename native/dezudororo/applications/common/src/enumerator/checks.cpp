/*
 * Raises the enumerator failures, each public function pairing its own error code with its own
 * message key and leaving the throw to one shared helper. The site comes from the caller, so the
 * error points at the place where the enumerator was misused and not at this code.
 */
#include "common/messages.h"
#include "dezudororo/applications/include/common/codes.h"
#include "dezudororo/applications/include/common/enumerator/detail/check.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace AppBackup::Detail {
namespace {

[[noreturn]] void Throw(const Common::ErrorLocation& site, std::uint32_t code, std::uint32_t message) {
  throw Common::MakeErrorWithMessage(site, code, Common::GetMessageText(message));
}

}  // namespace

void ThrowInvalidEnumerator(const Common::ErrorLocation& site) {
  Throw(site, kInvalidEnumeratorCode, CustomActionFramework::Msg::AppBackupInvalidEnumerator);
}

void ThrowEmptyEnumeratorValue(const Common::ErrorLocation& site) {
  Throw(site, kEmptyEnumeratorValueCode, CustomActionFramework::Msg::AppBackupEmptyEnumeratorValue);
}

void ThrowEmptyEnumeratorMove(const Common::ErrorLocation& site) {
  Throw(site, kEmptyEnumeratorMoveCode, CustomActionFramework::Msg::AppBackupEmptyEnumeratorMove);
}

}  // namespace AppBackup::Detail
