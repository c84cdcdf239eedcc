// The thread contract of the platform: loop-only calls are caught off the
// loop (debug builds), and work posted from any thread runs on the loop, in
// order, and never once the application is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "platform/testing/test_engine.h"

namespace mirva::platform {
namespace {

// One window, "main", created when the loop starts.
AppConfig one_window_config() {
  AppConfig config;
  config.identity.identifier = "fr.mirva.thread-test";
  config.windows = {WindowConfig{}};
  return config;
}

class LoopThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing here writes to the configuration folder.
    engine_ = std::make_unique<testing::TestEngine>(std::filesystem::temp_directory_path() / "mirva-thread-test");
    auto app = Builder().plugin(Facility::url_opener).plugin(Facility::deep_link).build(*engine_, one_window_config());
    ASSERT_TRUE(app.has_value());
    app_.emplace(std::move(app.value()));
    ASSERT_EQ(app_->run(), 0);
  }

  std::unique_ptr<testing::TestEngine> engine_;
  std::optional<App> app_;
};

TEST_F(LoopThread, WorkPostedFromOtherThreadsRunsOnTheLoopInOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  const auto loop = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);  // touched on the loop only
  std::atomic<int> off_loop_runs{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t, handle = app_->handle()] {
      for (int i = 0; i < kEach; ++i) {
        handle.post([&, t, i, loop](const AppHandle& app) {
          if (std::this_thread::get_id() != loop || !app.valid()) ++off_loop_runs;
          // A loop-only call, which would abort here off the loop in a debug build.
          EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});
          seen[t].push_back(i);
        });
      }
    });
  }
  // The loop drains while the workers post, until every item has come.
  std::size_t ran = 0;
  while (ran < kThreads * kEach) {
    ran += engine_->run_posted();
    std::this_thread::yield();
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(engine_->run_posted(), 0u);
  EXPECT_EQ(off_loop_runs.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(LoopThread, WorkPostedBeforeTheAppIsGoneNeverRunsAfterIt) {
  int runs = 0;
  std::thread worker([&, handle = app_->handle()] { handle.post([&](const AppHandle&) { ++runs; }); });
  worker.join();
  ASSERT_EQ(engine_->posted_count(), 1u);
  app_.reset();
  EXPECT_EQ(engine_->run_posted(), 1u);  // taken from the queue, dropped
  EXPECT_EQ(runs, 0);
}

#ifndef NDEBUG
// Each loop-only call made from another thread stops the process, naming it.
TEST_F(LoopThread, LoopOnlyCallsOffTheLoopAreCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const AppHandle handle = app_->handle();
  const auto window = handle.get_window("main");
  auto* opener = handle.state<UrlOpener>();
  auto* links = handle.state<DeepLinks>();
  ASSERT_TRUE(window != nullptr && opener != nullptr && links != nullptr);
  const auto off_loop = [](const std::function<void()>& call) {
    std::thread other(call);
    other.join();
  };
  EXPECT_DEATH(off_loop([&] { (void)handle.window_labels(); }),
               "AppHandle::window_labels called off the event-loop thread");
  EXPECT_DEATH(off_loop([&] { (void)handle.state<UrlOpener>(); }), "AppHandle::state called off the event-loop thread");
  EXPECT_DEATH(off_loop([&] { window->show(); }), "Window::show called off the event-loop thread");
  EXPECT_DEATH(off_loop([&] { (void)opener->open_url("https://www.mirva.fr/"); }),
               "UrlOpener::open_url called off the event-loop thread");
  EXPECT_DEATH(off_loop([&] { (void)links->startup_urls(); }),
               "DeepLinks::startup_urls called off the event-loop thread");
  EXPECT_DEATH(off_loop([&] { (void)Builder().build(*engine_, one_window_config()); }),
               "Builder::build called off the event-loop thread");
  // Posting is the one call that any thread may make.
  off_loop([&] { handle.post([](const AppHandle&) {}); });
  EXPECT_EQ(engine_->run_posted(), 1u);
}

// The last handle given up by another thread would end the application
// there.
TEST_F(LoopThread, ReleasingTheApplicationOffTheLoopIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::optional<AppHandle> kept = app_->handle();
        app_.reset();
        std::thread other([&] { kept.reset(); });
        other.join();
      },
      "releasing the application .* called off the event-loop thread");
}
#endif

}  // namespace
}  // namespace mirva::platform
