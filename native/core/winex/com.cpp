#include "winex/com.h"

namespace Windows {

ComEntries Com = {&::CoCreateInstance, &::CoInitializeSecurity, &::CoInitialize, &::CoSetProxyBlanket};

}  // namespace Windows
