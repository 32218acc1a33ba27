#include "quorvane/internal/storage/tx.h"

#include "quorvane/internal/log/attributes.h"

namespace quorvane::storage {

void RollbackTx(Tx& tx, skelmar::Skelmar& l) {
  if (tx.Done()) return;
  if (auto rolled = tx.Rollback(); !rolled)
    l.Error("rollback transaction failed", log::Error(rolled.error()));
}

}  // namespace quorvane::storage
