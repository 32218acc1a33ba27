/*
 * Implements the error kinds behind the factory functions and the search through a chain of
 * causes. Each kind supplies its text and, where it has one, a pointer to the next error; Is
 * follows those pointers until an identity or a Matches call succeeds. Errors share immutable
 * implementations, so copying one keeps its identity.
 */
#include "platform/error.h"

namespace platform {
namespace {

class TextError final : public ErrorImpl {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorImpl {
 public:
  WrapError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  // The pointer leads into this object, so it is valid only while some Error still holds it.
  const Error* Unwrap() const override { return &cause_; }

 private:
  std::string text_;
  Error cause_;
};

class KindedError final : public ErrorImpl {
 public:
  KindedError(Error err, Error kind) : err_(std::move(err)), kind_(std::move(kind)) {}
  std::string Message() const override { return err_.Message(); }
  const Error* Unwrap() const override { return &err_; }
  // Searches the whole chain of kind_, so causes wrapped by the kind are found as well as the kind
  // itself.
  bool Matches(const Error& target) const override { return Is(kind_, target); }

 private:
  Error err_;
  Error kind_;
};

// The error of Derive: base is read only when used.
class DerivedError final : public ErrorImpl {
 public:
  DerivedError(std::string prefix, const Error* base, std::string suffix)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)), base_(base) {}
  std::string Message() const override { return prefix_ + base_->Message() + suffix_; }
  const Error* Unwrap() const override { return base_; }

 private:
  std::string prefix_, suffix_;
  // Not owned, and not to be dereferenced in the constructor, since the base may not be
  // constructed yet.
  const Error* base_;
};

}  // namespace

Error WithKind(Error err, Error kind) {
  return Error::Make<KindedError>(std::move(err), std::move(kind));
}

Error Error::Derive(std::string prefix, const Error& base, std::string suffix) {
  return Make<DerivedError>(std::move(prefix), &base, std::move(suffix));
}

Error Error::New(std::string text) {
  return Make<TextError>(std::move(text));
}

Error Error::Wrap(std::string text, Error cause) {
  return Make<WrapError>(std::move(text), std::move(cause));
}

bool Is(const Error& err, const Error& target) {
  // A KindedError branches here: Matches covers its kind, then Unwrap continues along the original
  // error.
  for (const Error* e = &err; e != nullptr; e = e->Unwrap()) {
    if (e->SameAs(target) || e->Impl().Matches(target)) return true;
  }
  return false;
}

}  // namespace platform
