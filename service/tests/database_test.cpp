// The writer of the database: a write that waits too long for another gives up as busy instead of
// queueing behind it for good.
#include "harness.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/db.hpp"

TEST(Database, AWriteThatWaitsTooLongGivesUpAsBusy) {
  mzt::TempDir dir;
  mz::svc::Database db(dir.path / "test.db", 1);
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    db.write([&](mz::svc::Conn& c) {
      c.exec("CREATE TABLE t(x)");
      holding = true;
      std::this_thread::sleep_for(mz::svc::Database::kWriteWait + std::chrono::seconds(2));
    });
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  try {
    db.write([](mz::svc::Conn& c) { c.exec("CREATE TABLE u(x)"); });
    ADD_FAILURE() << "the second write did not give up";
  } catch (const mz::svc::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
  }
  holder.join();
  // Once the writer is free again, writes go through.
  db.write([](mz::svc::Conn& c) { c.exec("CREATE TABLE u(x)"); });
  EXPECT_EQ(db.read([](mz::svc::Conn& c) { return c.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('t','u')"); }),
            2);
}

// Writes that arrive while another commits are committed together, each in its own savepoint: one
// that fails (a broken statement or a refusal of its own) changes nothing and fails alone; the
// others are answered once their shared commit is on disk, and are there after a reopen.
TEST(Database, AFailingWriteInAGroupFailsAloneAndTheOthersLast) {
  mzt::TempDir dir;
  const auto file = dir.path / "test.db";
  constexpr int kWriters = 16;
  std::vector<int> outcome(kWriters + 1, -1);  // 1 written, 0 refused
  mz::svc::Database::Stats before, after;
  {
    mz::svc::Database db(file, 1);
    db.write([](mz::svc::Conn& c) { c.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v TEXT NOT NULL)"); });
    std::atomic<bool> holding{false};
    std::atomic<int> started{0};
    before = db.stats();
    std::thread first([&] {
      db.write([&](mz::svc::Conn& c) {
        c.run("INSERT INTO t(k, v) VALUES(0, 'first')");
        holding = true;
        // The others queue behind this commit.
        while (started < kWriters) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      });
    });
    while (!holding) std::this_thread::yield();
    std::vector<std::thread> writers;
    for (int i = 1; i <= kWriters; ++i)
      writers.emplace_back([&, i] {
        ++started;
        try {
          db.writeCommitted([&](mz::svc::Conn& c) {
            c.run("INSERT INTO t(k, v) VALUES(?1, 'mine')", i);
            if (i % 4 == 0) c.run("INSERT INTO t(k, v) VALUES(?1, NULL)", 1000 + i);  // breaks NOT NULL
            if (i % 5 == 0) throw std::runtime_error("refused");
          });
          outcome[static_cast<std::size_t>(i)] = 1;
        } catch (const std::exception&) {
          outcome[static_cast<std::size_t>(i)] = 0;
        }
      });
    first.join();
    for (auto& w : writers) w.join();
    after = db.stats();
  }
  EXPECT_EQ(after.writes - before.writes, kWriters + 1u);
  EXPECT_LT(after.commits - before.commits, after.writes - before.writes) << "no writes were grouped";
  mz::svc::Database db(file, 1);
  for (int i = 1; i <= kWriters; ++i) {
    const bool fails = i % 4 == 0 || i % 5 == 0;
    EXPECT_EQ(outcome[static_cast<std::size_t>(i)], fails ? 0 : 1) << i;
    EXPECT_EQ(db.read([&](mz::svc::Conn& c) { return c.scalar("SELECT count(*) FROM t WHERE k=?1", i); }), fails ? 0 : 1)
        << i;
  }
  EXPECT_EQ(db.read([](mz::svc::Conn& c) { return c.scalar("SELECT count(*) FROM t WHERE k >= 1000 OR k = 0"); }), 1);
}
