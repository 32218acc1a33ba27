// Transactions of the connector's storage layer, as the repositories and the directory service see them: a
// repository takes a transaction or none and never ends one it was given; its caller commits or rolls back.
#pragma once

#include <memory>

#include "platform/context.h"
#include "platform/error.h"
#include "skelmar/skelmar.h"

namespace quorvane::storage {

class Tx {
 public:
  virtual ~Tx() = default;
  virtual platform::Result<void> Commit() = 0;
  // Does nothing once the transaction has ended.
  virtual platform::Result<void> Rollback() = 0;
  // Whether Commit or Rollback has run.
  virtual bool Done() const = 0;
};

class Transacter {
 public:
  virtual ~Transacter() = default;
  virtual platform::Result<std::shared_ptr<Tx>> Begin(const platform::Context& ctx) = 0;
  // Rolls tx back; silent when it has already ended, otherwise a failure is logged at ERROR
  // "rollback transaction failed".
  virtual void Rollback(Tx& tx, skelmar::Skelmar& l) = 0;
};

// The Rollback of every Transacter.
void RollbackTx(Tx& tx, skelmar::Skelmar& l);

// Rolls a transaction back when the scope is left, unless it was committed by then:
//   auto tx = PLATFORM_TRY(transacter.Begin(ctx));
//   storage::RollbackUnlessCommitted guard(transacter, *tx, l);
//   ... PLATFORM_TRY(work(tx.get())) ...
//   return tx->Commit();
class RollbackUnlessCommitted {
 public:
  // Through the transacter, which logs a failure.
  RollbackUnlessCommitted(Transacter& t, Tx& tx, skelmar::Skelmar& l) : t_(&t), tx_(&tx), l_(&l) {}
  // A transaction of one's own (may be null); a failure to roll back is dropped, the caller's error stands.
  explicit RollbackUnlessCommitted(std::shared_ptr<Tx> own) : own_(std::move(own)), tx_(own_.get()) {}
  RollbackUnlessCommitted(const RollbackUnlessCommitted&) = delete;
  RollbackUnlessCommitted& operator=(const RollbackUnlessCommitted&) = delete;
  ~RollbackUnlessCommitted();

 private:
  Transacter* t_ = nullptr;
  std::shared_ptr<Tx> own_;
  Tx* tx_ = nullptr;
  skelmar::Skelmar* l_ = nullptr;
};

}  // namespace quorvane::storage
