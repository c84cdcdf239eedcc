#pragma once
// Owning wrappers for the system's handles: each is given back exactly once,
// by the destructor, whatever path the code takes.
#include <windows.h>

#include <utility>

#include "platform/win32/text.h"

namespace mirva::platform::win32 {

template <class H, class Traits>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H handle) : handle_(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, Traits::none())) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, Traits::none()));
    return *this;
  }
  ~Owned() { reset(); }

  [[nodiscard]] H get() const { return handle_; }
  explicit operator bool() const { return handle_ != Traits::none(); }
  // Gives up ownership: the caller (or the system) frees it now.
  H release() { return std::exchange(handle_, Traits::none()); }
  void reset(H handle = Traits::none()) {
    if (handle_ != Traits::none()) Traits::close(handle_);
    handle_ = handle;
  }

 private:
  H handle_ = Traits::none();
};

struct MenuTraits {
  static HMENU none() { return nullptr; }
  static void close(HMENU h) { DestroyMenu(h); }
};
struct AccelTraits {
  static HACCEL none() { return nullptr; }
  static void close(HACCEL h) { DestroyAcceleratorTable(h); }
};
struct BrushTraits {
  static HBRUSH none() { return nullptr; }
  static void close(HBRUSH h) { DeleteObject(h); }
};
struct WindowTraits {
  static HWND none() { return nullptr; }
  static void close(HWND h) { DestroyWindow(h); }
};
struct KernelTraits {
  static HANDLE none() { return nullptr; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct FontTraits {
  static HFONT none() { return nullptr; }
  static void close(HFONT h) { DeleteObject(h); }
};

using MenuHandle = Owned<HMENU, MenuTraits>;
using AccelTable = Owned<HACCEL, AccelTraits>;
using Brush = Owned<HBRUSH, BrushTraits>;
using WindowHandle = Owned<HWND, WindowTraits>;
using KernelHandle = Owned<HANDLE, KernelTraits>;
using Font = Owned<HFONT, FontTraits>;

}  // namespace mirva::platform::win32
