// A DLL that links the core: its errors carry its own module identifier and leave it in the binary form.
#include <windows.h>

#include <cstddef>

#include "common/error.h"
#include "common/error_binary.h"
#include "common/messages.h"
#include "message_keys.h"

extern "C" unsigned char* __cdecl CoreTestModuleError(std::size_t* size) {
  Common::Error error = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x25D0003,
                                                     Common::GetMessageText(core_test_module::Msg::OwnFailure));
  Common::Error::AddWindowsError(error, ERROR_FILE_NOT_FOUND);
  return Common::SerializeError(error, *size);
}

extern "C" void __cdecl CoreTestModuleFree(unsigned char* block) { delete[] block; }
