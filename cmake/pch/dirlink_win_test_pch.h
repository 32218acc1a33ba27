// The precompiled header of the native test programs: the common one (the Windows headers stay out, as units
// define what those read before they include them).
#pragma once

#include <dirlink_test_pch_common.h>
