// What every credential and external-identifier operation of the storage gets from its request.
#pragma once

#include <memory>

#include "keshlin/internal/dto/credentials.h"
#include "keshlin/internal/monitoring/stopwatch.h"

namespace keshlin::storage {

struct Context {
  // Makes the records a listing returns, in the request's API version.
  std::shared_ptr<const dto::Factory> Factory;
  // Every statement and transaction of the operation runs under it.
  monitoring::TracingContext Tracing;
};

}  // namespace keshlin::storage
