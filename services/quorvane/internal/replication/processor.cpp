#include "quorvane/internal/replication/processor.h"

#include "quorvane/internal/ds/model/errors.h"

namespace quorvane::replication {

const platform::Error ErrProcessNotFound =
    platform::Error::Derive("replication process ", quorvane::ds::model::ErrNotFound);
const platform::Error ErrProcessExists =
    platform::Error::Derive("replication process ", quorvane::ds::model::ErrAlreadyExists);

}  // namespace quorvane::replication
