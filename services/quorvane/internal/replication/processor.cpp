#include "quorvane/internal/replication/processor.h"

#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/replication/model/errors.h"

namespace quorvane::replication {

const platform::Error ErrProcessNotFound = model::Around("replication process ", &quorvane::ds::model::ErrNotFound);
const platform::Error ErrProcessExists = model::Around("replication process ", &quorvane::ds::model::ErrAlreadyExists);

}  // namespace quorvane::replication
