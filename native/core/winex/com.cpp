#include "winex/com.h"

namespace Windows {

ComCalls detail::g_com_calls = {&::CoCreateInstance, &::CoInitializeSecurity, &::CoInitialize,
                                &::CoSetProxyBlanket};

}  // namespace Windows
