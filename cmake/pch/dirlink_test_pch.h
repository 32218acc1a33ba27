// The precompiled header of the services' test programs: the common one and nlohmann-json.
#pragma once

#include <dirlink_test_pch_common.h>
#include <nlohmann/json.hpp>
