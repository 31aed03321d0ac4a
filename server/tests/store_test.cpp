/*
 * Exercises Store, which runs each posted or called job with a Tx on its writer. The tests check
 * that after_commit actions follow their commit in submission order and that after_batch_actions
 * waits for the end of a batch. They also check that a throwing job rolls back only its own rows
 * and reports to its failed handler, that rows survive a reopen in WAL mode, and that a call after
 * stop throws DbError. Helpers give each test its own directory and count or add rows in
 * client_errors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "store.hpp"

using namespace corvalin;
namespace fs = std::filesystem;

namespace {

// The test name and process id keep directories apart between tests and between concurrent runs.
fs::path fresh_dir(const char* name) {
  auto dir = fs::temp_directory_path() / (std::string("corvalin-store-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

int count_rows(Store& store) {
  // call hands back the job's return value, here the row count read inside the job.
  return store.call([](Tx& tx) {
    auto q = tx.db.query("SELECT count(*) FROM client_errors");
    q.step();
    return static_cast<int>(q.integer(0));
  });
}

void insert_row(Tx& tx, const std::string& message) {
  tx.db.query("INSERT INTO client_errors(at, message, stack, url, ua) VALUES (1, ?, '', '', '')").bind(1, message).run();
}

}  // namespace

TEST(Store, AfterCommitActionsRunInSubmissionOrder) {
  auto dir = fresh_dir("order");
  Store store(dir.string());
  std::vector<int> seen;
  std::mutex m;
  for (int i = 0; i < 500; ++i)
    store.post([&, i](Tx& tx) {
      insert_row(tx, "row");
      tx.after_commit([&, i] {
        std::lock_guard lock(m);
        seen.push_back(i);
      });
    });
  // count_rows is a call queued behind all 500 posts, so by the time it returns the inserts and
  // their after-commit actions have run.
  EXPECT_EQ(count_rows(store), 500);
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
  store.stop();
  fs::remove_all(dir);
}

TEST(Store, EndOfBatchActionsWaitForTheWholeBatchsActions) {
  auto dir = fresh_dir("batch-end");
  Store store(dir.string());
  // The writer is held inside a first job while the rest queue up, so that they share one batch.
  std::promise<void> release;
  auto released = release.get_future().share();
  store.post([released](Tx&) { released.wait(); });
  std::vector<std::string> events;
  std::mutex m;
  auto note = [&](std::string event) {
    std::lock_guard lock(m);
    events.push_back(std::move(event));
  };
  constexpr int kJobs = 50;
  for (int i = 0; i < kJobs; ++i)
    store.post([&, i](Tx& tx) {
      insert_row(tx, "row");
      tx.after_commit([&, i] {
        note("action " + std::to_string(i));
        // Registered from inside an after-commit action, this is held until every action of the
        // batch has run, which gives all "action" events before any "end" event.
        after_batch_actions([&, i] { note("end " + std::to_string(i)); });
      });
    });
  release.set_value();
  EXPECT_EQ(count_rows(store), kJobs);
  // That count may have shared the batch; a job after it comes after the batch's end actions.
  store.call([](Tx&) {});
  std::vector<std::string> expected;
  for (int i = 0; i < kJobs; ++i) expected.push_back("action " + std::to_string(i));
  for (int i = 0; i < kJobs; ++i) expected.push_back("end " + std::to_string(i));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(events, expected);
  }
  // Anywhere else it runs at once.
  bool ran = false;
  after_batch_actions([&] { ran = true; });
  EXPECT_TRUE(ran);
  store.stop();
  fs::remove_all(dir);
}

TEST(Store, AFailingJobLeavesNothingBehindAndSparesItsBatch) {
  auto dir = fresh_dir("fail");
  Store store(dir.string());
  std::atomic<int> committed{0}, failed{0};
  for (int i = 0; i < 20; ++i) {
    StoreJob job;
    job.work = [&, i](Tx& tx) {
      insert_row(tx, "kept");
      // Odd jobs add a second row and then throw, so of 20 jobs 10 commit one row each and 10
      // leave no row at all, "kept" included, while their batch mates still commit.
      if (i % 2) {
        insert_row(tx, "half-written");
        throw std::runtime_error("boom");
      }
      tx.after_commit([&] { ++committed; });
    };
    job.failed = [&](std::exception_ptr) { ++failed; };
    store.post(std::move(job));
  }
  EXPECT_EQ(count_rows(store), 10);
  EXPECT_EQ(committed, 10);
  EXPECT_EQ(failed, 10);
  // A failure inside call is thrown back to the caller as DbError.
  EXPECT_THROW(store.call([](Tx& tx) -> int { tx.db.query("SELECT * FROM no_such_table").step(); return 0; }), DbError);
  store.stop();
  fs::remove_all(dir);
}

TEST(Store, CommittedRowsSurviveAReopen) {
  auto dir = fresh_dir("reopen");
  {
    Store store(dir.string());
    // The inner Store is destroyed without stop(); the committed row must still be there when the
    // directory is opened again.
    store.call([](Tx& tx) { insert_row(tx, "durable"); });
  }
  Store again(dir.string());
  EXPECT_EQ(count_rows(again), 1);
  auto mode = again.call([](Tx& tx) {
    auto q = tx.db.query("PRAGMA journal_mode");
    q.step();
    return q.text(0);
  });
  EXPECT_EQ(mode, "wal");
  again.stop();
  fs::remove_all(dir);
}

TEST(Store, PostsAfterStopFailCleanly) {
  auto dir = fresh_dir("stopped");
  Store store(dir.string());
  store.stop();
  // After stop, call throws DbError instead of waiting on a writer that is gone.
  EXPECT_THROW(store.call([](Tx&) { return 1; }), DbError);
  fs::remove_all(dir);
}
