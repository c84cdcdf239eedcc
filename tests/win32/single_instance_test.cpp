// One instance per user on Windows, as separate processes where it matters:
// this executable re-runs itself with --launch to play a later launch, whose
// exit code tells the outcome it got. Raw pipe clients play the hostile peers.
#include "platform/win32/single_instance.h"

#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/user_security.h"

namespace mirva::platform::win32 {
namespace {

using Outcome = SingleInstance::Outcome;
using Clock = std::chrono::steady_clock;

// Generous: Wine starts a process in well under this, even on a busy machine.
constexpr auto kDeadline = std::chrono::seconds(30);
// Anything else a failing child might return stays distinct from these.
constexpr int kExitBase = 40;
constexpr int kExitListening = 60;
constexpr int kExitNotListening = 61;

int exit_code(Outcome outcome) { return kExitBase + static_cast<int>(outcome); }

// What each named launch sends; computed on both sides, so that the parent
// knows the exact bytes without passing them on a command line.
std::string payload(const std::string& name) {
  if (name == "small") return R"(["mirva-desktop://auth/callback?code=abc"])";
  if (name == "unicode") return "[\"mirva-desktop://auth/callback?code=\xc3\xa9t\xc3\xa9 \\\"x\\\" & y\"]";
  if (name == "largest" || name == "too-large") {
    std::string text(SingleInstance::kMaxMessage + (name == "too-large" ? 1 : 0), '\0');
    // No run of equal bytes: a chunk lost, doubled or reordered shows.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + (i * 7 + i / 251) % 90);
    return text;
  }
  return "unknown launch " + name;
}

std::wstring widen(const std::string& text) { return widen_exact(text).value_or(L"?"); }

std::string unique_identifier() {
  static std::atomic<int> counter{0};
  return "mirva-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

// The loop of a test: tasks posted from the pipe's thread run here, on the
// test's thread, while it waits for something.
class Loop {
 public:
  Loop() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  std::function<void(std::function<void()>)> poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      SetEvent(wake_.get());
    };
  }

  // Runs posted tasks until `handle` is signalled; false if the deadline
  // passed first.
  bool run_until(HANDLE handle) {
    const auto deadline = Clock::now() + kDeadline;
    for (;;) {
      run_pending();
      if (WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      HANDLE both[] = {handle, wake_.get()};
      WaitForMultipleObjects(2, both, FALSE, static_cast<DWORD>(left));
    }
  }

  void run_pending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  UniqueHandle wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// The instance in this process, with what it was handed.
struct Primary {
  Loop loop;
  std::vector<std::string> messages;
  bool accept = true;
  std::unique_ptr<SingleInstance> instance;

  explicit Primary(const std::string& identifier) {
    Outcome outcome = Outcome::standalone;
    instance = SingleInstance::acquire(identifier, "unused", outcome);
    EXPECT_EQ(outcome, Outcome::primary);
  }
  bool listen() {
    return instance && instance->listen(loop.poster(), [this](std::string message) {
      messages.push_back(std::move(message));
      return accept;
    });
  }
};

std::wstring self_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// A later launch: this executable in --launch mode.
class Launch {
 public:
  explicit Launch(const std::vector<std::string>& args) {
    std::wstring command = L"\"" + self_path() + L"\"";
    for (const auto& arg : args) command += L" \"" + widen(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      process_.reset(info.hProcess);
      CloseHandle(info.hThread);
    }
  }
  ~Launch() {
    if (process_ && WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 1);
  }
  [[nodiscard]] HANDLE handle() const { return process_.get(); }
  // The exit code once ended, running `loop` meanwhile; -1 if it did not end.
  int wait(Loop& loop) {
    if (!process_ || !loop.run_until(process_.get())) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

 private:
  UniqueHandle process_;
};

// A raw client of the instance's pipe: a peer that does what it likes.
class Peer {
 public:
  explicit Peer(const std::string& identifier) {
    const auto name = SingleInstance::object_name(identifier);
    if (!name) return;
    const auto path = SingleInstance::pipe_path(*name);
    const auto deadline = Clock::now() + kDeadline;
    // The instance makes its next pipe instance just after each connection.
    while (!pipe_ && Clock::now() < deadline) {
      pipe_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
      if (!pipe_) WaitNamedPipeW(path.c_str(), 1000);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe_) SetNamedPipeHandleState(pipe_.get(), &mode, nullptr, nullptr);
    overlapped_.hEvent = event_.get();
  }
  ~Peer() {
    if (pipe_) {
      CancelIoEx(pipe_.get(), &overlapped_);
      DWORD ignored = 0;
      GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
    }
  }
  [[nodiscard]] bool connected() const { return static_cast<bool>(pipe_); }

  // Writes `data` as one message; true if all of it went.
  bool send(Loop& loop, const std::string& data) {
    DWORD done = 0;
    if (!WriteFile(pipe_.get(), data.data(), static_cast<DWORD>(data.size()), nullptr, &overlapped_) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    return finish(loop, done) && done == data.size();
  }
  // Starts waiting for the instance's answer. Silent peers do so at once:
  // under Wine, a read started just as the instance drops the connection
  // from another thread of the same process may never complete.
  void await_answer() {
    if (awaiting_) return;
    awaiting_ = true;
    read_started_ = ReadFile(pipe_.get(), &byte_, 1, nullptr, &overlapped_) || GetLastError() == ERROR_IO_PENDING;
  }
  // The instance's answer byte; -1 if the pipe ended without one.
  int answer(Loop& loop) {
    await_answer();
    DWORD done = 0;
    return read_started_ && finish(loop, done) && done == 1 ? byte_ : -1;
  }
  // Whether the instance still holds the connection open (nothing to read,
  // not broken).
  [[nodiscard]] bool still_open() const {
    DWORD available = 0;
    return PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr) != 0 && available == 0;
  }

 private:
  bool finish(Loop& loop, DWORD& done) {
    if (!loop.run_until(event_.get())) {
      ADD_FAILURE() << "the instance neither answered nor closed the connection";
      return false;
    }
    return GetOverlappedResult(pipe_.get(), &overlapped_, &done, FALSE) != 0;
  }

  UniqueHandle pipe_;
  bool awaiting_ = false;
  bool read_started_ = false;
  char byte_ = 0;
  UniqueHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped_{};
};

TEST(SingleInstanceNames, IdentifiersThatCannotNameAnObjectAreRefused) {
  const std::string bad[] = {"", "a\\b", "a/b", std::string("a\x01"), "a\x7f", "\xff\xfe", std::string(129, 'a')};
  for (const auto& identifier : bad) EXPECT_FALSE(SingleInstance::object_name(identifier)) << identifier;
  const auto sid = current_user_sid();
  ASSERT_TRUE(sid);
  EXPECT_EQ(SingleInstance::object_name("fr.mirva.desktop"), L"fr.mirva.desktop-" + *sid);
  EXPECT_EQ(SingleInstance::object_name("mirva-\xc3\xa9"), L"mirva-\u00e9-" + *sid);
}

TEST(SingleInstanceNames, OnlyOurOwnProcessesCountAsTheUsers) {
  EXPECT_TRUE(process_is_current_user(GetCurrentProcessId()));
  EXPECT_FALSE(process_is_current_user(0));
  EXPECT_FALSE(process_is_current_user(0xfffffff0));  // no such process
}

TEST(SingleInstanceNames, AnIdentifierThatCannotBeUsedRunsStandalone) {
  Outcome outcome = Outcome::primary;
  EXPECT_EQ(SingleInstance::acquire("a\\b", "[]", outcome), nullptr);
  EXPECT_EQ(outcome, Outcome::standalone);
}

struct HandOverCase {
  const char* launch;
  bool accept;
  Outcome expected;
  bool received;
};

class HandOver : public testing::TestWithParam<HandOverCase> {};

TEST_P(HandOver, ALaterLaunchGetsTheInstancesAnswer) {
  const auto& c = GetParam();
  const auto identifier = unique_identifier();
  Primary primary(identifier);
  primary.accept = c.accept;
  ASSERT_TRUE(primary.listen());

  Launch launch({"--launch", identifier, c.launch});
  EXPECT_EQ(launch.wait(primary.loop), exit_code(c.expected));
  // Once: a launch that was answered does not try again.
  if (c.received) {
    EXPECT_EQ(primary.messages, std::vector<std::string>{payload(c.launch)});
  } else {
    EXPECT_TRUE(primary.messages.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOver,
                         testing::Values(HandOverCase{"small", true, Outcome::handed_over, true},
                                         HandOverCase{"unicode", true, Outcome::handed_over, true},
                                         HandOverCase{"largest", true, Outcome::handed_over, true},
                                         HandOverCase{"small", false, Outcome::not_delivered, true},
                                         // Refused by the launch itself: it is never sent.
                                         HandOverCase{"too-large", true, Outcome::not_delivered, false}),
                         [](const auto& info) {
                           std::string name = info.param.launch;
                           for (auto& ch : name)
                             if (ch == '-') ch = '_';
                           return name + (info.param.accept ? "_accepted" : "_refused");
                         });

TEST(SingleInstance, AFirstLaunchIsPrimary) {
  const auto identifier = unique_identifier();
  Launch alone({"--launch", identifier, "small"});
  Loop loop;
  EXPECT_EQ(alone.wait(loop), exit_code(Outcome::primary));
}

HANDLE retried_event = nullptr;

TEST(SingleInstance, AnInstanceSlowToListenStillGetsTheMessage) {
  const auto identifier = unique_identifier();
  Primary primary(identifier);
  const std::string event_name = identifier + "-retried";
  UniqueHandle retried(CreateEventW(nullptr, TRUE, FALSE, widen(event_name).c_str()));
  ASSERT_TRUE(retried);

  Launch launch({"--launch-retrying", identifier, "small", event_name});
  // The launch has tried and found nobody listening before we listen.
  HANDLE either[] = {retried.get(), launch.handle()};
  ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, 30000), WAIT_OBJECT_0);
  ASSERT_TRUE(primary.listen());
  EXPECT_EQ(launch.wait(primary.loop), exit_code(Outcome::handed_over));
  EXPECT_EQ(primary.messages, std::vector<std::string>{payload("small")});
}

TEST(SingleInstance, APeerSendingTooMuchIsCutOffAndNothingIsDelivered) {
  const auto identifier = unique_identifier();
  Primary primary(identifier);
  ASSERT_TRUE(primary.listen());

  Peer flood(identifier);
  ASSERT_TRUE(flood.connected());
  flood.send(primary.loop, std::string(SingleInstance::kMaxMessage + 40 * 1024, 'x'));  // may fail midway
  const int answer = flood.answer(primary.loop);
  EXPECT_TRUE(answer == SingleInstance::kRefused || answer == -1) << answer;
  EXPECT_FALSE(flood.still_open());

  // The instance is unharmed, and took only the real message.
  Launch launch({"--launch", identifier, "small"});
  EXPECT_EQ(launch.wait(primary.loop), exit_code(Outcome::handed_over));
  EXPECT_EQ(primary.messages, std::vector<std::string>{payload("small")});
}

TEST(SingleInstance, ASilentPeerDoesNotBlockOthersAndIsDroppedUnanswered) {
  const auto identifier = unique_identifier();
  Primary primary(identifier);
  ASSERT_TRUE(primary.listen());

  Peer silent(identifier);
  ASSERT_TRUE(silent.connected());
  silent.await_answer();
  Peer talker(identifier);
  ASSERT_TRUE(talker.connected());
  ASSERT_TRUE(talker.send(primary.loop, payload("small")));
  EXPECT_EQ(talker.answer(primary.loop), SingleInstance::kAccepted);
  // Answered within the second the silent peer is given, in this process:
  // one connection at a time would have made it wait that second out.
  EXPECT_TRUE(silent.still_open());

  EXPECT_EQ(silent.answer(primary.loop), -1);
  EXPECT_EQ(primary.messages, std::vector<std::string>{payload("small")});
}

TEST(SingleInstance, MoreSilentPeersThanReadersDoNotStopARealLaunch) {
  const auto identifier = unique_identifier();
  Primary primary(identifier);
  ASSERT_TRUE(primary.listen());

  std::vector<std::unique_ptr<Peer>> silent;
  for (std::size_t i = 0; i < SingleInstance::kMaxReaders + 4; ++i) {
    silent.push_back(std::make_unique<Peer>(identifier));
    ASSERT_TRUE(silent.back()->connected());
    silent.back()->await_answer();
  }
  Peer talker(identifier);
  ASSERT_TRUE(talker.connected());
  ASSERT_TRUE(talker.send(primary.loop, payload("unicode")));
  EXPECT_EQ(talker.answer(primary.loop), SingleInstance::kAccepted);
  Launch launch({"--launch", identifier, "small"});
  EXPECT_EQ(launch.wait(primary.loop), exit_code(Outcome::handed_over));

  EXPECT_EQ(primary.messages, (std::vector<std::string>{payload("unicode"), payload("small")}));
  for (auto& peer : silent) EXPECT_EQ(peer->answer(primary.loop), -1);
}

class Release : public testing::TestWithParam<bool> {};

TEST_P(Release, LetsANewProcessBecomeTheInstanceAndListen) {
  const bool peer_connected = GetParam();
  const auto identifier = unique_identifier();
  Primary primary(identifier);
  ASSERT_TRUE(primary.listen());
  // A connection still open when the instance ends must not keep the pipe's
  // name from the next one.
  std::unique_ptr<Peer> peer;
  if (peer_connected) {
    peer = std::make_unique<Peer>(identifier);
    ASSERT_TRUE(peer->connected());
    peer->await_answer();
  }
  primary.instance->release();

  Launch next({"--launch-listen", identifier});
  EXPECT_EQ(next.wait(primary.loop), kExitListening);
  if (peer) {
    EXPECT_EQ(peer->answer(primary.loop), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Release, testing::Bool(),
                         [](const auto& info) { return info.param ? "with_a_peer" : "alone"; });

TEST(SingleInstance, WithoutReleaseANewProcessIsNotTheInstance) {
  const auto identifier = unique_identifier();
  Primary primary(identifier);
  // Not listening: the launch finds the mutex owned, and a message too large
  // to send ends it at once, without a second instance beside the first.
  Launch next({"--launch", identifier, "too-large"});
  EXPECT_EQ(next.wait(primary.loop), exit_code(Outcome::not_delivered));
}

TEST(SingleInstance, APipeNameHeldByAnotherServerIsNotServed) {
  const auto identifier = unique_identifier();
  const auto name = SingleInstance::object_name(identifier);
  ASSERT_TRUE(name);
  UniqueHandle squatter(CreateNamedPipeW(SingleInstance::pipe_path(*name).c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 64, 64, 0, nullptr));
  ASSERT_TRUE(squatter);
  Primary primary(identifier);
  EXPECT_FALSE(primary.listen());
}

// The child's side of the tests above.
int run_launch(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  if (args.size() == 4 && args[0] == "--launch-retrying") {
    retried_event = OpenEventW(EVENT_MODIFY_STATE, FALSE, widen(args[3]).c_str());
    SingleInstance::set_retry_observer([] { SetEvent(retried_event); });
  } else if (args.size() == 2 && args[0] == "--launch-listen") {
    Outcome outcome = Outcome::standalone;
    auto instance = SingleInstance::acquire(args[1], "[]", outcome);
    if (outcome != Outcome::primary) return exit_code(outcome);
    return instance->listen([](std::function<void()>) {}, [](std::string) { return true; }) ? kExitListening
                                                                                            : kExitNotListening;
  } else if (args.size() != 3 || args[0] != "--launch") {
    return 2;
  }
  Outcome outcome = Outcome::standalone;
  auto instance = SingleInstance::acquire(args[1], payload(args[2]), outcome);
  return exit_code(outcome);
}

}  // namespace
}  // namespace mirva::platform::win32

int main(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  if (wide != nullptr && wide_count > 1 && std::wstring(wide[1]).starts_with(L"--launch")) {
    const int code = mirva::platform::win32::run_launch(wide_count, wide);
    LocalFree(wide);
    return code;
  }
  LocalFree(wide);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
