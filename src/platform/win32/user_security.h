#pragma once
// Who the current user is, and the access rules that keep the single-instance
// objects (mutex, pipe) to that user. Small owning wrappers for the Win32
// handles these need.
//
// Threads: any thread; nothing here is shared.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/text.h"

namespace mirva::platform::win32 {

// A kernel handle, closed when the owner goes. Win32 uses both null and
// INVALID_HANDLE_VALUE for "none"; both count as empty.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The current user's SID ("S-1-5-21-…"), or nothing if the process token
// cannot be read.
std::optional<std::wstring> current_user_sid();

// Whether process `pid` runs as the current user. Fails closed: a process that
// cannot be opened or whose token cannot be read is not ours.
bool process_is_current_user(DWORD pid);

// Security attributes whose DACL grants full access to the current user and
// to SYSTEM, and nothing to anyone else. Empty (`get()` null) if it could not
// be built; callers then refuse rather than fall back to the default DACL.
class PrivateSecurity {
 public:
  PrivateSecurity();
  ~PrivateSecurity();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  [[nodiscard]] SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace mirva::platform::win32
