// The task group with its thread starts made to fail at will: what runs
// where, what an exception ends, and that waiting means every task ended.
#include "platform/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace quorvel::platform {
namespace {

// Gives `threads` threads, then fails as a machine out of them does.
ThreadStarter startsThenFails(int threads) {
  auto left = std::make_shared<std::atomic<int>>(threads);
  return [left](std::function<void()> work) {
    if (left->fetch_sub(1) <= 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(work));
  };
}

TEST(TaskGroup, WhereEachTaskRunsWhenStartsFail) {
  struct Case {
    int threads;       // starts that succeed before the rest fail
    int onThreads;     // tasks expected on a thread of their own
    int ranInline;     // tasks expected on the caller
  } cases[] = {{10, 4, 0}, {2, 2, 2}, {0, 0, 4}};
  for (const auto& c : cases) {
    const auto caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0}, here{0};
    TaskGroup g(startsThenFails(c.threads));
    for (int i = 0; i < 4; ++i)
      g.run([&] { (std::this_thread::get_id() == caller ? here : elsewhere).fetch_add(1); });
    g.wait();
    EXPECT_EQ(elsewhere.load(), c.onThreads) << c.threads;
    EXPECT_EQ(here.load(), c.ranInline) << c.threads;
    EXPECT_EQ(g.ranInline(), c.ranInline) << c.threads;
  }
}

// A task that would wait on the caller is never run on it: with no thread it
// is not run at all and the caller is told.
TEST(TaskGroup, RunBesideNeverRunsTheTaskOnTheCaller) {
  TaskGroup g(startsThenFails(1));
  std::atomic<int> ran{0};
  EXPECT_TRUE(g.runBeside([&] { ran.fetch_add(1); }));
  EXPECT_FALSE(g.runBeside([&] { ran.fetch_add(100); }));
  g.wait();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(g.ranInline(), 0);
}

TEST(TaskGroup, AnExceptionEndsItsOwnTaskAlone) {
  for (int threads : {8, 0}) {
    std::atomic<int> finished{0};
    TaskGroup g(startsThenFails(threads));
    g.run([] { throw std::runtime_error("one"); });
    g.run([&] { finished.fetch_add(1); });
    g.run([] { throw 7; });  // not even a std::exception
    g.runBeside([] { throw std::bad_alloc(); });
    g.run([&] { finished.fetch_add(1); });
    g.wait();
    EXPECT_EQ(finished.load(), 2) << threads;
    EXPECT_EQ(g.failed(), threads ? 3 : 2) << threads;  // the one beside is not run without a thread
  }
}

TEST(TaskGroup, WaitAndTheDestructorReturnOnlyWhenEveryTaskEnded) {
  std::atomic<int> ended{0};
  {
    TaskGroup g;
    for (int ms : {30, 60, 10})
      g.run([&, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ended.fetch_add(1);
      });
    g.wait();
    EXPECT_EQ(ended.load(), 3);
    // A group waited for takes more tasks; its end waits for them too.
    g.runBeside([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      ended.fetch_add(1);
    });
  }
  EXPECT_EQ(ended.load(), 4);
}

// The default start is the real one: tasks run on threads of their own.
TEST(TaskGroup, ByDefaultEachTaskHasAThread) {
  const auto caller = std::this_thread::get_id();
  std::atomic<int> here{0};
  TaskGroup g;
  for (int i = 0; i < 3; ++i) g.run([&] { here.fetch_add(std::this_thread::get_id() == caller); });
  g.wait();
  EXPECT_EQ(here.load(), 0);
  EXPECT_EQ(g.ranInline(), 0);
}

}  // namespace
}  // namespace quorvel::platform
