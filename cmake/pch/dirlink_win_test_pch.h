// The precompiled header of the native test programs: the Windows headers (their macros are the build's own,
// set for every unit in cmake/Native.cmake) and the common one.
#pragma once

#include <windows.h>

#include <dirlink_test_pch_common.h>
