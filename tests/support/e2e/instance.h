#pragma once
// Both ends of the single-instance socket, as other processes of the same
// user would hold them: a fake running instance, and a peer connecting to a
// real one.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirva::e2e {

// Stands in for a running instance whose lock and socket live in `folder`:
// holds the lock, and answers each message it reads whole as told (or not at
// all).
class FakeInstance {
 public:
  enum class Answer { accepted, refused, close_unanswered, never, not_listening };

  FakeInstance(std::filesystem::path folder, Answer answer);
  ~FakeInstance();
  FakeInstance(const FakeInstance&) = delete;
  FakeInstance& operator=(const FakeInstance&) = delete;

  [[nodiscard]] bool locked() const { return locked_; }
  [[nodiscard]] bool listening() const { return listener_ >= 0; }
  [[nodiscard]] std::vector<std::string> messages() const;

 private:
  void serve();

  std::filesystem::path folder_;
  Answer answer_;
  int lock_ = -1;
  bool locked_ = false;
  int listener_ = -1;
  std::vector<int> held_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A connection to the Unix socket at `path`, or -1.
int connect_unix(const std::string& path);

}  // namespace mirva::e2e
