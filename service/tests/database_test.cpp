// The writer of the database: a write that waits too long for another gives up as busy instead of
// queueing behind it for good.
#include "harness.hpp"

#include <atomic>
#include <chrono>
#include <thread>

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
