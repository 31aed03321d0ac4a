#include "store.hpp"

#include <pthread.h>

#include <filesystem>
#include <iostream>

namespace corvalin {
namespace {

// WAL with synchronous=NORMAL: a commit is written to the WAL file before COMMIT returns, so it
// survives the process being killed at any point (the bytes sit in the OS page cache); only an OS
// crash or power loss can lose the last transactions before the next checkpoint. That is the
// guarantee the relay promises for acknowledged frames, at a fraction of the cost of an fsync per
// commit. Checkpoints (which do fsync) run on a thread of their own, so that a commit never waits
// for the disk.
constexpr const char* kSchema = R"SQL(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA wal_autocheckpoint=0;
PRAGMA journal_size_limit=67108864;
PRAGMA foreign_keys=ON;
CREATE TABLE IF NOT EXISTS users(
  user_id TEXT PRIMARY KEY,
  display_name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  public_key TEXT NOT NULL,
  vault TEXT,
  avatar TEXT,
  crypto_address TEXT,
  guest INTEGER NOT NULL DEFAULT 0,
  guest_expires_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(user_id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  last_used INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
-- Frames waiting for their recipient. AUTOINCREMENT keeps seq rising even after the newest row is
-- deleted, which the in-order delivery cursor relies on.
CREATE TABLE IF NOT EXISTS outbox(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  recipient TEXT NOT NULL,
  sender TEXT NOT NULL,
  type TEXT NOT NULL,
  msg_id TEXT,
  frame TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS outbox_by_recipient ON outbox(recipient, seq);
CREATE UNIQUE INDEX IF NOT EXISTS outbox_pending_message ON outbox(recipient, sender, msg_id) WHERE type = 'message';
CREATE TABLE IF NOT EXISTS client_errors(
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  message TEXT NOT NULL,
  stack TEXT NOT NULL,
  url TEXT NOT NULL,
  ua TEXT NOT NULL
);
PRAGMA user_version=1;
)SQL";

constexpr std::size_t kMaxBatch = 2048;
constexpr std::size_t kBusyBatch = 32;
constexpr std::size_t kFillTarget = 256;
constexpr auto kFillWait = std::chrono::milliseconds(1);

// Set on the writer thread while a batch's after-commit actions run.
thread_local std::vector<std::function<void()>>* t_batch_end = nullptr;

}  // namespace

void after_batch_actions(std::function<void()> fn) {
  if (t_batch_end) t_batch_end->push_back(std::move(fn));
  else fn();
}

Store::Store(const std::string& data_dir) {
  std::filesystem::create_directories(data_dir);
  db_ = std::make_unique<Db>((std::filesystem::path(data_dir) / "corvalin.db").string());
  db_->exec(kSchema);
  auto checkpoint_db = std::make_shared<Db>((std::filesystem::path(data_dir) / "corvalin.db").string());
  checkpointer_ = std::thread([this, checkpoint_db] {
    pthread_setname_np(pthread_self(), "store-checkpt");  // at most 15 characters
    std::unique_lock lock(checkpoint_mutex_);
    while (!checkpoint_stop_) {
      checkpoint_wake_.wait_for(lock, std::chrono::milliseconds(200));
      if (checkpoint_stop_) break;
      lock.unlock();
      try {
        // PASSIVE copies what it can without holding up the committing side.
        checkpoint_db->exec("PRAGMA wal_checkpoint(PASSIVE);");
      } catch (const std::exception& e) {
        std::cerr << "store: checkpoint failed: " << e.what() << "\n";
      }
      lock.lock();
    }
  });
  writer_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "store-writer");
    writer_loop();
  });
}

Store::~Store() { stop(); }

void Store::post(std::function<void(Tx&)> work) {
  post(StoreJob{std::move(work), [](std::exception_ptr e) {
                  try {
                    std::rethrow_exception(e);
                  } catch (const std::exception& ex) {
                    std::cerr << "store: job failed: " << ex.what() << "\n";
                  }
                }});
}

void Store::post(StoreJob job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    if (job.failed) job.failed(std::make_exception_ptr(DbError("store is closed")));
    return;
  }
  queue_.push_back(std::move(job));
  if (queue_.size() == 1 || queue_.size() == kFillTarget) wake_.notify_one();
}

void Store::writer_loop() {
  std::deque<StoreJob> batch;
  std::size_t last_batch = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // What was accepted before a stop still runs.
    if (queue_.empty()) return;
    // Under load a commit writes each page it touched to the log once, however many jobs share it:
    // a moment's wait for a fuller batch costs a millisecond of latency and saves most of those
    // writes. A quiet service commits at once.
    if (last_batch >= kBusyBatch && queue_.size() < kFillTarget)
      wake_.wait_for(lock, kFillWait, [this] { return stopping_ || queue_.size() >= kFillTarget; });
    while (!queue_.empty() && batch.size() < kMaxBatch) {
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    last_batch = batch.size();
    lock.unlock();
    run_batch(batch);
    batch.clear();
    lock.lock();
  }
}

void Store::stop() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  {
    std::lock_guard stop_lock(checkpoint_mutex_);
    checkpoint_stop_ = true;
  }
  checkpoint_wake_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
  try {
    db_->exec("PRAGMA wal_checkpoint(TRUNCATE);");
  } catch (const std::exception& e) {
    std::cerr << "store: checkpoint at close failed: " << e.what() << "\n";
  }
}

void Store::run_batch(std::deque<StoreJob>& batch) {
  std::vector<Done> done;
  try {
    db_->query("BEGIN IMMEDIATE").run();
  } catch (...) {
    auto e = std::current_exception();
    for (auto& job : batch)
      if (job.failed) job.failed(e);
    return;
  }
  // Each job runs inside its own savepoint, so a failing job leaves no half-written rows and does
  // not take the rest of the batch down with it.
  for (auto& job : batch) {
    Tx tx(*db_);
    try {
      db_->query("SAVEPOINT job").run();
      job.work(tx);
      db_->query("RELEASE job").run();
      done.push_back({&job, std::move(tx.pending_), nullptr});
    } catch (...) {
      auto e = std::current_exception();
      try {
        db_->query("ROLLBACK TO job").run();
        db_->query("RELEASE job").run();
      } catch (...) {
      }
      done.push_back({&job, {}, e});
    }
  }
  try {
    db_->query("COMMIT").run();
  } catch (...) {
    auto e = std::current_exception();
    try {
      db_->exec("ROLLBACK");
    } catch (...) {
    }
    for (auto& job : batch)
      if (job.failed) job.failed(e);
    return;
  }
  std::vector<std::function<void()>> batch_end;
  {
    struct Gathering {
      explicit Gathering(std::vector<std::function<void()>>* to) { t_batch_end = to; }
      ~Gathering() { t_batch_end = nullptr; }
    } gathering(&batch_end);
    run_actions(done);
  }
  for (auto& fn : batch_end) {
    try {
      fn();
    } catch (const std::exception& ex) {
      std::cerr << "store: end-of-batch action failed: " << ex.what() << "\n";
    }
  }
}

void Store::run_actions(std::vector<Done>& done) {
  for (auto& d : done) {
    if (d.error) {
      if (d.job->failed) d.job->failed(d.error);
      continue;
    }
    for (auto& action : d.actions) {
      try {
        action();
      } catch (const std::exception& ex) {
        std::cerr << "store: after-commit action failed: " << ex.what() << "\n";
      }
    }
  }
}

}  // namespace corvalin
