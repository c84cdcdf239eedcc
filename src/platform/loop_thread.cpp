/*
 * In debug builds, keeps one process-wide atomic record of the event-loop thread. adopt claims it
 * once and check compares against it; either one aborts through off_loop on a mismatch.
 */
#include "platform/loop_thread.h"

#ifndef NDEBUG
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#endif

namespace mirva::platform::loop_thread {

#ifndef NDEBUG

namespace {

std::atomic<std::thread::id> g_loop_thread{};

[[noreturn]] void off_loop(const char* call) {
  std::fprintf(stderr, "%s called off the event-loop thread\n", call);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void adopt(const char* call) {
  std::thread::id none{};
  // On failure the exchange loads the recorded thread into none, which the next line compares with
  // the caller.
  if (g_loop_thread.compare_exchange_strong(none, std::this_thread::get_id())) return;
  if (none != std::this_thread::get_id()) off_loop(call);
}

void check(const char* call) {
  const std::thread::id loop = g_loop_thread.load();
  if (loop != std::thread::id{} && loop != std::this_thread::get_id()) off_loop(call);
}

#endif

}  // namespace mirva::platform::loop_thread
