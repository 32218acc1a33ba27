// The registration actions' calls, one worker thread each: member-function calls bound to copies of their
// arguments, run all at once by the executor, which waits until every one has reported, keeps the latest
// result of each name and queues the failed ones again, so that a second Run repeats exactly those.
//
//   Registration::CallsExecutor executor;
//   executor.Add(L"Storage Node", DezudororoInstaller::MakeCall(&tool, &GolvaneTool::Unregister, name,
//   shown)); executor.Run();                      // returns once every call has reported auto results =
//   executor.GetResults();  // display name -> error (empty for success)
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dezudororo/common/child_process/child_process.h"
#include "common/error.h"
#include "common/noncopyable.h"
#include "common/sync.h"
#include "dezudororo/installer/include/installer/common.h"

namespace DezudororoInstaller {

// A bound call: Invoke calls the member function with the stored arguments, whatever it throws passing
// through.
class Call : public AsyncJob {
 public:
  virtual std::unique_ptr<Call> Clone() const = 0;
  virtual void Invoke() = 0;
  void Execute() final { Invoke(); }
};

// The object is not owned and must outlive the call.
template <typename Object, typename... Parameters>
class BoundCall final : public Call {
 public:
  using Method = void (Object::*)(Parameters...) const;
  template <typename... Values>
  BoundCall(const Object* object, Method method, Values&&... values)
      : object_(object), method_(method), arguments_(std::forward<Values>(values)...) {}

  std::unique_ptr<Call> Clone() const override { return std::make_unique<BoundCall>(*this); }
  void Invoke() override {
    std::apply([this](const auto&... values) { (object_->*method_)(values...); }, arguments_);
  }

 private:
  const Object* object_;
  Method method_;
  std::tuple<std::decay_t<Parameters>...> arguments_;
};

// The three shapes of the registration runner's calls: Unregister, RegisterCloud and RegisterOnPremise.
template <typename Object, typename A1, typename A2>
using Call2 = BoundCall<Object, A1, A2>;
template <typename Object, typename A1, typename A2, typename A3, typename A4, typename A5, typename A6>
using Call6 = BoundCall<Object, A1, A2, A3, A4, A5, A6>;
template <typename Object, typename A1, typename A2, typename A3, typename A4, typename A5, typename A6,
          typename A7>
using Call7 = BoundCall<Object, A1, A2, A3, A4, A5, A6, A7>;

template <typename Object, typename... Parameters, typename... Values>
std::unique_ptr<Call> MakeCall(const Object* object, void (Object::*method)(Parameters...) const,
                               Values&&... values) {
  return std::make_unique<BoundCall<Object, Parameters...>>(object, method, std::forward<Values>(values)...);
}

}  // namespace DezudororoInstaller

namespace Registration {

class CallsExecutor final : public DezudororoInstaller::AsyncCompletionHandler, Common::NonCopyable {
 public:
  CallsExecutor();
  // Waits for every worker thread.
  ~CallsExecutor() override;

  // One call per name.
  void Add(const std::wstring& name, std::unique_ptr<DezudororoInstaller::Call> call);
  // No call was ever added.
  bool IsEmpty();
  // Starts every queued call and returns once all of them have reported; a thread that cannot start throws.
  void Run();
  // On the worker thread: the call's outcome (empty for success); a failure is queued again.
  void OnResult(const std::wstring& name, const Common::Error& error);
  // Every name ever added with its latest result.
  std::map<std::wstring, Common::Error> GetResults();

  void OnCompleted(const std::wstring& name, const Common::Error& error) override { OnResult(name, error); }

 private:
  std::vector<std::wstring> queued_;
  std::vector<std::wstring> running_;
  std::map<std::wstring, std::shared_ptr<DezudororoInstaller::AsyncExecution>> executions_;
  std::map<std::wstring, Common::Error> results_;
  Common::Event all_reported_;
  Common::Mutex lock_;
};

}  // namespace Registration
