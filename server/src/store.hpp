#pragma once
// The service's SQLite storage. Jobs run one at a time, in the order submitted; jobs that
// arrive together share one transaction (group commit), and what a job wants to happen once its
// writes are durable runs after that commit, still in submission order.
//
// Jobs run on a writer thread of the store's own, never on the caller's: an I/O thread that ran a
// batch itself would leave every connection it serves waiting meanwhile. While a batch runs, the
// next one gathers, so batches grow with the load.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "db.hpp"

namespace corvalin {

class Tx {
 public:
  explicit Tx(Db& db) : db(db) {}
  Db& db;
  // Runs after the transaction holding this job's writes has committed, before any later job's.
  void after_commit(std::function<void()> fn) { pending_.push_back(std::move(fn)); }

 private:
  friend class Store;
  std::vector<std::function<void()>> pending_;
};

struct StoreJob {
  std::function<void(Tx&)> work;
  // Called instead of the after-commit actions when the job or its commit failed.
  std::function<void(std::exception_ptr)> failed;
};

// Runs `fn` once every after-commit action of the batch whose actions are running on this thread
// has run, or at once anywhere else. A caller that hands work to other threads from its actions
// can gather what one commit produces and hand it over once.
void after_batch_actions(std::function<void()> fn);

class Store {
 public:
  // Opens (creating when needed) DIR/corvalin.db.
  explicit Store(const std::string& data_dir);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  void post(StoreJob job);
  void post(std::function<void(Tx&)> work);

  // Runs `fn` and waits until its writes are committed. Not from inside a job.
  template <class F>
  auto call(F fn) -> std::invoke_result_t<F, Tx&> {
    using R = std::invoke_result_t<F, Tx&>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    StoreJob job;
    job.work = [promise, fn = std::move(fn)](Tx& tx) mutable {
      if constexpr (std::is_void_v<R>) {
        fn(tx);
        tx.after_commit([promise] { promise->set_value(); });
      } else {
        auto value = std::make_shared<R>(fn(tx));
        tx.after_commit([promise, value] { promise->set_value(std::move(*value)); });
      }
    };
    job.failed = [promise](std::exception_ptr e) { promise->set_exception(e); };
    post(std::move(job));
    return future.get();
  }

  // Finishes the queued jobs, checkpoints and closes. Later posts fail.
  void stop();

 private:
  void writer_loop();
  struct Done {
    StoreJob* job;
    std::vector<std::function<void()>> actions;
    std::exception_ptr error;
  };
  void run_batch(std::deque<StoreJob>& batch);
  void run_actions(std::vector<Done>& done);

  std::unique_ptr<Db> db_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<StoreJob> queue_;
  bool stopping_ = false;
  bool closed_ = false;
  std::thread writer_;

  std::thread checkpointer_;
  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_wake_;
  bool checkpoint_stop_ = false;
};

}  // namespace corvalin
