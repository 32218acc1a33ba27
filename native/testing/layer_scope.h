// Test helper: a replacement NT call layer for one scope, put in as Windows::LayerNT::Instance and the
// process's own put back afterwards.
//
//   native_testing::LayerScope<RefusingWrites> refusing;   // refusing.layer answers the calls meanwhile
#pragma once

#include "testing/override.h"
#include "winex/layer_nt.h"

namespace native_testing {

template <typename Layer>
struct LayerScope {
  Layer layer;
  Override<Windows::LayerNT*> installed{Windows::LayerNT::Instance, &layer};
};

}  // namespace native_testing
