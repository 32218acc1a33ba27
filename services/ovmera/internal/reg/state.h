// The registration state of one operation with the management server: the operation's own copy of the
// registration data and the metadata merged into its request.
#pragma once

#include "ovmera/internal/kit/kit.h"
#include "ovmera/internal/reg/reg.h"

namespace ovmera::reg {

struct State {
  Data regData;
  kit::RawJson metadata;  // null: none
};

}  // namespace ovmera::reg
