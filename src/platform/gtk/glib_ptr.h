#pragma once
// Owning handles for GLib/GObject resources, so that no early return can skip
// an unref and no handler outlives the data it was given.
#include <glib-object.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace mirva::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" return).
template <class T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}
// Adds a reference of our own; sinks a floating one.
template <class T>
GObjectPtr<T> retain(T* p) {
  if (p != nullptr) g_object_ref_sink(p);
  return GObjectPtr<T>(p);
}

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b != nullptr) g_bytes_unref(b);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// One signal handler, disconnected when this goes away. Holds a reference to
// the instance so the disconnect never touches a finalized object.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(retain(G_OBJECT(instance))), id_(id) {}
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  [[nodiscard]] bool connected() const { return id_ != 0; }

  void disconnect() {
    if (instance_ && id_ != 0 && g_signal_handler_is_connected(instance_.get(), id_)) {
      g_signal_handler_disconnect(instance_.get(), id_);
    }
    id_ = 0;
    instance_.reset();
  }

 private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

// A main-loop source removed when this goes away.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }
  void reset() {
    if (id_ != 0) g_source_remove(id_);
    id_ = 0;
  }
  // The source removed itself (its callback returned G_SOURCE_REMOVE).
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

// Runs `f` inside a GTK/GLib callback: an exception must never unwind into C
// frames, so it is reported and dropped here.
template <class F>
auto guarded(const char* where, F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirva: %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "mirva: %s failed\n", where);
  }
  if constexpr (!std::is_void_v<decltype(f())>) return decltype(f()){};
}

}  // namespace mirva::platform::gtk
