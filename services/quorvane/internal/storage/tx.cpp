#include "quorvane/internal/storage/tx.h"

#include "quorvane/internal/log/attributes.h"

namespace quorvane::storage {

void RollbackTx(Tx& tx, skelmar::Skelmar& l) {
  if (tx.Done()) return;
  if (auto rolled = tx.Rollback(); !rolled)
    l.Error("rollback transaction failed", log::Error(rolled.error()));
}

RollbackUnlessCommitted::~RollbackUnlessCommitted() {
  if (tx_ == nullptr) return;
  if (t_ != nullptr) {
    t_->Rollback(*tx_, *l_);
  } else {
    (void)tx_->Rollback();
  }
}

}  // namespace quorvane::storage
