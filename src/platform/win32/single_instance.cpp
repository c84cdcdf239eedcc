#include "platform/win32/single_instance.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/user_security.h"

namespace mirva::platform::win32 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kRetryPauseMs = 50;
constexpr std::size_t kMaxIdentifier = 128;
constexpr DWORD kChunk = 16 * 1024;
// A pipe instance that could not be made is tried again after this long.
constexpr auto kRecreatePause = std::chrono::milliseconds(100);

std::atomic<void (*)()> retry_observer{nullptr};

DWORD millis_until(Clock::time_point deadline) {
  // Rounded up: a wait that ends just before the deadline would only wait again.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(left);
}

// An overlapped operation and the event it signals. Never moved while an
// operation is pending: the system writes into it on completion.
struct Io {
  OVERLAPPED overlapped{};
  UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool pending = false;

  Io() { overlapped.hEvent = event.get(); }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // Stops what is pending on `handle` and waits until the system is done
  // with `overlapped`; a cancelled operation completes at once.
  void cancel(HANDLE handle) {
    if (!pending) return;
    CancelIoEx(handle, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
    pending = false;
  }
  [[nodiscard]] bool signalled() const { return WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }
};

enum class Attempt {
  accepted,
  refused,   // the instance said no, or is not one we may talk to: no point trying again
  again,     // not listening yet, or dropped us before answering
  too_late,  // the time given to the whole hand-over ran out
};

enum class Wait { done, failed, too_late };

// Waits for a started overlapped operation until `deadline`; on time out it
// is cancelled. `error` tells why it failed.
Wait finish_io(HANDLE pipe, Io& io, Clock::time_point deadline, DWORD& transferred, DWORD& error) {
  if (WaitForSingleObject(io.event.get(), millis_until(deadline)) != WAIT_OBJECT_0) {
    io.cancel(pipe);
    return Wait::too_late;
  }
  io.pending = false;
  if (GetOverlappedResult(pipe, &io.overlapped, &transferred, FALSE)) return Wait::done;
  error = GetLastError();
  return Wait::failed;
}

Attempt hand_over_once(const std::wstring& pipe_path, const std::string& payload, Clock::time_point deadline) {
  // SECURITY_IDENTIFICATION: whoever serves the pipe may learn who we are,
  // never act as us.
  UniqueHandle pipe(CreateFileW(pipe_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    // The instance owns the mutex but may not be listening yet, or all its
    // pipe instances are taken for a moment.
    const DWORD error = GetLastError();
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY) ? Attempt::again : Attempt::refused;
  }
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server) || !process_is_current_user(server)) return Attempt::refused;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return Attempt::again;

  Io io;
  if (!io.event) return Attempt::refused;
  DWORD transferred = 0;
  DWORD error = 0;
  if (!WriteFile(pipe.get(), payload.data(), static_cast<DWORD>(payload.size()), nullptr, &io.overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return Attempt::again;  // the instance closed the connection (it is full, or ending)
  }
  io.pending = true;
  switch (finish_io(pipe.get(), io, deadline, transferred, error)) {
    case Wait::too_late:
      return Attempt::too_late;
    case Wait::failed:
      return Attempt::again;
    case Wait::done:
      break;
  }
  char answer = 0;
  if (!ReadFile(pipe.get(), &answer, 1, nullptr, &io.overlapped)) {
    const DWORD started = GetLastError();
    if (started != ERROR_IO_PENDING && started != ERROR_MORE_DATA) return Attempt::again;
  }
  io.pending = true;
  transferred = 0;
  switch (finish_io(pipe.get(), io, deadline, transferred, error)) {
    case Wait::too_late:
      return Attempt::too_late;
    case Wait::failed:
      // More than one byte is no answer of ours, but the first one counts.
      if (error != ERROR_MORE_DATA) return Attempt::again;
      break;
    case Wait::done:
      break;
  }
  if (transferred != 1) return Attempt::again;
  return answer == SingleInstance::kAccepted ? Attempt::accepted : Attempt::refused;
}

// A pipe instance of the pipe that carries the messages. Only the first one
// may create the name: if it exists already, someone else holds it.
UniqueHandle create_pipe_instance(const std::wstring& path, bool first) {
  PrivateSecurity security;
  if (security.get() == nullptr) return {};
  return UniqueHandle(CreateNamedPipeW(
      path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 64,
      kChunk, 0, security.get()));
}

}  // namespace

// The pipe's thread and what it shares with the loop. The thread alone
// touches the pipe instances and the connections; the loop reaches it only
// through `answers` and the `answered` event.
struct SingleInstance::Server {
  struct Connection {
    enum class State { reading, waiting, answering };
    UniqueHandle pipe;
    Io io;
    State state = State::reading;
    std::uint64_t id = 0;
    Clock::time_point deadline;
    std::string data;
    std::array<char, kChunk> chunk{};
    char answer = 0;
  };

  std::wstring pipe_path;
  std::function<void(std::function<void()>)> post_to_loop;
  std::function<bool(std::string)> on_message;

  UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle answered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, bool>> answers;  // guarded by `mutex`
  std::atomic<bool> released{false};
  std::thread thread;

  // The pipe's thread only, once started.
  UniqueHandle listening;
  Io connect;
  bool already_connected = false;  // connected before ConnectNamedPipe: nothing was pending
  std::optional<Clock::time_point> recreate_at;
  std::list<std::unique_ptr<Connection>> connections;  // oldest first
  std::uint64_t next_id = 1;
  std::weak_ptr<Server> self;

  ~Server() {
    halt();
    // Only pending here if the thread never ran.
    connect.cancel(listening.get());
  }

  void halt() {
    released = true;
    if (stop) SetEvent(stop.get());
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }

  // From the loop: what on_message said about message `id`.
  void answer(std::uint64_t id, bool taken) {
    std::lock_guard lock(mutex);
    answers.emplace_back(id, taken);
    SetEvent(answered.get());
  }

  void run() {
    for (;;) {
      if (!listening && recreate_at && Clock::now() >= *recreate_at) listen_again();
      std::vector<HANDLE> events{stop.get(), answered.get()};
      if (listening && connect.pending) events.push_back(connect.event.get());
      auto wake = Clock::time_point::max();
      if (!listening && recreate_at) wake = *recreate_at;
      for (const auto& c : connections) {
        if (c->io.pending && events.size() < MAXIMUM_WAIT_OBJECTS) events.push_back(c->io.event.get());
        if (c->state != Connection::State::waiting) wake = std::min(wake, c->deadline);
      }
      const DWORD timeout = wake == Clock::time_point::max() ? INFINITE : millis_until(wake);
      const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
      if (woken == WAIT_FAILED || WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) break;
      if (WaitForSingleObject(answered.get(), 0) == WAIT_OBJECT_0) take_answers();
      if (listening && connect.pending && connect.signalled()) connected();
      for (auto it = connections.begin(); it != connections.end();) {
        Connection& c = **it;
        ++it;  // `progress` may drop c
        if (c.io.pending && c.io.signalled()) progress(c);
      }
      const auto now = Clock::now();
      for (auto it = connections.begin(); it != connections.end();) {
        Connection& c = **it;
        ++it;
        // A peer that has not sent its message in time is dropped, not
        // waited for; so is one that does not take its answer.
        if (c.state != Connection::State::waiting && c.deadline <= now) drop(c);
      }
    }
    // Dropped unanswered: their launches try again, and reach whoever is the
    // instance next.
    while (!connections.empty()) drop(*connections.front());
    connect.cancel(listening.get());
    listening.reset();
  }

  // The first pipe instance was made by listen(); this makes the next one.
  void start_listening(UniqueHandle pipe) {
    listening = std::move(pipe);
    recreate_at.reset();
    already_connected = false;
    connect.overlapped = OVERLAPPED{};  // nothing of the last instance's connection carries over
    connect.overlapped.hEvent = connect.event.get();
    if (ConnectNamedPipe(listening.get(), &connect.overlapped)) {
      connect.pending = true;  // the event is set: handled on the next turn
      return;
    }
    switch (GetLastError()) {
      case ERROR_IO_PENDING:
        connect.pending = true;
        break;
      case ERROR_PIPE_CONNECTED:
        // A client came between creation and this call: nothing is pending,
        // so the event is raised by hand.
        connect.pending = true;
        already_connected = true;
        SetEvent(connect.event.get());
        break;
      default:  // it connected and left already
        listening.reset();
        recreate_at = Clock::now();
        break;
    }
  }

  void listen_again() {
    UniqueHandle pipe = create_pipe_instance(pipe_path, false);
    if (!pipe) {
      recreate_at = Clock::now() + kRecreatePause;
      return;
    }
    start_listening(std::move(pipe));
  }

  void connected() {
    connect.pending = false;
    DWORD ignored = 0;
    const bool ok =
        already_connected || GetOverlappedResult(listening.get(), &connect.overlapped, &ignored, FALSE) != 0;
    ResetEvent(connect.event.get());
    UniqueHandle pipe = std::move(listening);
    recreate_at = Clock::now();
    if (ok) accept(std::move(pipe));
    listen_again();
  }

  void accept(UniqueHandle pipe) {
    ULONG client = 0;
    if (!GetNamedPipeClientProcessId(pipe.get(), &client) || !process_is_current_user(client)) {
      DisconnectNamedPipe(pipe.get());
      return;
    }
    const auto reading = [](const auto& c) { return c->state == Connection::State::reading; };
    if (static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(), reading)) >= kMaxReaders) {
      // Full: a newcomer pushes out the oldest connection that has sent
      // nothing (else the oldest still reading), so idle connections held
      // open by someone else cannot keep a real launch out. Its launch, if
      // it was one, tries again.
      auto victim = std::find_if(connections.begin(), connections.end(),
                                 [&](const auto& c) { return reading(c) && c->data.empty(); });
      if (victim == connections.end()) victim = std::find_if(connections.begin(), connections.end(), reading);
      drop(**victim);
    }
    auto connection = std::make_unique<Connection>();
    if (!connection->io.event) {
      DisconnectNamedPipe(pipe.get());
      return;
    }
    connection->pipe = std::move(pipe);
    connection->deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    connections.push_back(std::move(connection));
    read_more(*connections.back());
  }

  void read_more(Connection& c) {
    if (!ReadFile(c.pipe.get(), c.chunk.data(), kChunk, nullptr, &c.io.overlapped)) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
        drop(c);
        return;
      }
    }
    c.io.pending = true;
  }

  void progress(Connection& c) {
    c.io.pending = false;
    DWORD n = 0;
    const bool ok = GetOverlappedResult(c.pipe.get(), &c.io.overlapped, &n, FALSE);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (c.state == Connection::State::answering) {
      close(c);  // answered, or the peer left: either way done
      return;
    }
    if (!ok && error != ERROR_MORE_DATA) {
      drop(c);  // the peer left before the end of its message
      return;
    }
    c.data.append(c.chunk.data(), std::min<std::size_t>(n, kChunk));
    if (c.data.size() > kMaxMessage) {
      reply(c, false);
    } else if (!ok) {
      read_more(c);
    } else {
      deliver(c);
    }
  }

  void deliver(Connection& c) {
    const auto waiting = std::count_if(connections.begin(), connections.end(),
                                       [](const auto& other) { return other->state == Connection::State::waiting; });
    // Messages the loop has not answered yet are held to the same bound as
    // those being read; past it, the launch tries again later.
    if (static_cast<std::size_t>(waiting) >= kMaxReaders) {
      drop(c);
      return;
    }
    c.state = Connection::State::waiting;
    c.id = next_id++;
    auto task = [weak = self, id = c.id, message = std::move(c.data)]() {
      const auto server = weak.lock();
      if (!server || server->released) return;
      bool taken = false;
      try {
        taken = server->on_message(message);
      } catch (...) {
        taken = false;  // a failing handler took nothing
      }
      server->answer(id, taken);
    };
    c.data.clear();
    try {
      post_to_loop(std::move(task));
    } catch (...) {
      drop(c);
    }
  }

  void take_answers() {
    std::vector<std::pair<std::uint64_t, bool>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(answers);
      ResetEvent(answered.get());
    }
    for (const auto& [id, accepted] : taken) {
      const auto it = std::find_if(connections.begin(), connections.end(), [id = id](const auto& c) {
        return c->state == Connection::State::waiting && c->id == id;
      });
      if (it != connections.end()) reply(**it, accepted);
    }
  }

  void reply(Connection& c, bool accepted) {
    c.state = Connection::State::answering;
    c.answer = accepted ? kAccepted : kRefused;
    c.deadline = Clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    if (!WriteFile(c.pipe.get(), &c.answer, 1, nullptr, &c.io.overlapped) && GetLastError() != ERROR_IO_PENDING) {
      drop(c);
      return;
    }
    c.io.pending = true;
  }

  // Closing without disconnecting leaves the answer readable by the peer.
  void close(Connection& c) {
    c.io.cancel(c.pipe.get());
    c.pipe.reset();
    connections.remove_if([&](const auto& other) { return other.get() == &c; });
  }

  // Disconnecting ends the peer's side at once: it sees the pipe broken
  // without an answer and tries again.
  void drop(Connection& c) {
    c.io.cancel(c.pipe.get());
    close(c);
  }
};

std::optional<std::wstring> SingleInstance::object_name(const std::string& identifier) {
  if (identifier.empty() || identifier.size() > kMaxIdentifier) return std::nullopt;
  for (const char c : identifier) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\' || c == '/') return std::nullopt;
  }
  const auto wide = widen_exact(identifier);
  const auto sid = current_user_sid();
  if (!wide || !sid) return std::nullopt;
  return *wide + L"-" + *sid;
}

void SingleInstance::set_retry_observer(void (*observer)()) { retry_observer = observer; }

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& identifier, const std::string& payload,
                                                        Outcome& outcome) {
  outcome = Outcome::standalone;
  const auto name = object_name(identifier);
  if (!name) return nullptr;
  PrivateSecurity security;
  if (security.get() == nullptr) return nullptr;
  UniqueHandle mutex(CreateMutexW(security.get(), FALSE, mutex_name(*name).c_str()));
  if (!mutex) return nullptr;
  // Ownership rather than the mutex's existence decides who is the instance:
  // the system gives it up when its owner dies (the wait then says
  // "abandoned"), so there is never a stale owner, and two launches at once
  // cannot both win. A launch that is handing over holds the mutex open too.
  enum class Owner { us, other, unknown };
  const auto try_own = [&] {
    switch (WaitForSingleObject(mutex.get(), 0)) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:
        return Owner::us;
      case WAIT_TIMEOUT:
        return Owner::other;
      default:
        return Owner::unknown;
    }
  };
  switch (try_own()) {
    case Owner::us:
      outcome = Outcome::primary;
      return std::unique_ptr<SingleInstance>(new SingleInstance(*name, mutex.release()));
    case Owner::unknown:
      return nullptr;
    case Owner::other:
      break;
  }

  // From here on an instance runs: this launch either hands over or fails,
  // never starts a second one beside it.
  outcome = Outcome::not_delivered;
  if (payload.size() > kMaxMessage) return nullptr;  // it would refuse it anyway
  const auto deadline = Clock::now() + kHandOverTimeout;
  const auto path = pipe_path(*name);
  for (;;) {
    switch (hand_over_once(path, payload, deadline)) {
      case Attempt::accepted:
        outcome = Outcome::handed_over;
        return nullptr;
      case Attempt::refused:
      case Attempt::too_late:
        return nullptr;
      case Attempt::again:
        break;
    }
    if (Clock::now() >= deadline) return nullptr;
    // The instance may have ended meanwhile; then this launch becomes it.
    if (try_own() == Owner::us) {
      outcome = Outcome::primary;
      return std::unique_ptr<SingleInstance>(new SingleInstance(*name, mutex.release()));
    }
    if (const auto observer = retry_observer.load()) observer();
    Sleep(std::min(kRetryPauseMs, millis_until(deadline)));
  }
}

SingleInstance::SingleInstance(std::wstring object_name, void* mutex)
    : object_name_(std::move(object_name)), mutex_(mutex) {}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::listen(std::function<void(std::function<void()>)> post_to_loop,
                            std::function<bool(std::string)> on_message) {
  if (mutex_ == nullptr || server_ || !post_to_loop || !on_message) return false;
  auto server = std::make_shared<Server>();
  if (!server->stop || !server->answered || !server->connect.event) return false;
  server->self = server;
  server->pipe_path = pipe_path(object_name_);
  server->post_to_loop = std::move(post_to_loop);
  server->on_message = std::move(on_message);
  // We own the mutex, so nobody of ours serves the pipe: a server that
  // answers there is a squatter. FILE_FLAG_FIRST_PIPE_INSTANCE below is what
  // refuses a name that exists; this also catches a squatter listening where
  // that flag is not enforced (Wine).
  if (UniqueHandle probe(CreateFileW(server->pipe_path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
      probe) {
    return false;
  }
  // Made here rather than on the thread, so that a name held by someone
  // else is known now: the first instance fails if the name exists.
  UniqueHandle first = create_pipe_instance(server->pipe_path, true);
  if (!first) return false;
  server->start_listening(std::move(first));
  try {
    server->thread = std::thread([raw = server.get()] { raw->run(); });
  } catch (...) {
    return false;
  }
  server_ = std::move(server);
  return true;
}

void SingleInstance::release() {
  if (server_) {
    server_->halt();
    server_.reset();
  }
  if (mutex_ != nullptr) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

}  // namespace mirva::platform::win32
