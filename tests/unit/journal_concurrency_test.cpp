// Several writers and one polling reader on one journal; run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "shell/journal.h"

namespace mirva::shell {
namespace {

TEST(JournalConcurrency, ReadersSeeAppendsWholeAndInOrder) {
  Journal journal;
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 20000;
  std::atomic<bool> done{false};
  std::atomic<bool> reading{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&journal, &reading, w] {
      // Start once the reader is polling, so the two really overlap.
      while (!reading.load()) std::this_thread::yield();
      for (int i = 0; i < kPerWriter; ++i) {
        journal.append("w" + std::to_string(w), std::to_string(i) + " code=secret&n=" + std::to_string(i));
      }
    });
  }
  std::uint64_t after = 0;
  std::map<std::string, int> last_per_writer;
  bool failed = false;
  auto poll = [&] {
    const auto entries = journal.entries_after(after);
    for (const auto& e : entries) {
      // Strictly increasing, and no entry seen before an older one still stored.
      if (e.seq <= after) failed = true;
      if (e.detail.find("secret") != std::string::npos) failed = true;
      const int n = std::stoi(e.detail);
      auto it = last_per_writer.find(e.kind);
      if (it != last_per_writer.end() && n <= it->second) failed = true;
      last_per_writer[e.kind] = n;
      after = e.seq;
    }
    // Anything newer than the reader's position that is still stored must be
    // contiguous: a later entry is never visible without its predecessors.
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].seq != entries[i - 1].seq + 1) failed = true;
    }
  };
  std::thread reader([&] {
    poll();
    reading = true;
    while (!done.load()) poll();
  });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  poll();
  EXPECT_FALSE(failed);
  EXPECT_EQ(after, static_cast<std::uint64_t>(kWriters * kPerWriter));
  EXPECT_EQ(journal.entries_after(0).size(), Journal::kCapacity);
}

}  // namespace
}  // namespace mirva::shell
