#pragma once
// Small COM helpers of the WebView2 glue: an owning pointer, handler objects
// made from a function, and the strings the runtime hands over.
//
// Threads: the loop thread only (WebView2 calls back on the thread that made
// the environment).
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/text.h"
#include "platform/win32/webview2/webview2_api.h"

namespace mirva::platform::win32::webview2 {

// Owns one reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Takes a reference of its own.
  explicit ComPtr(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Adopts a reference the caller already holds (an out parameter's).
  static ComPtr adopt(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // For an out parameter: the old reference goes first.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> result;
    if (p_ != nullptr && FAILED(p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(result.put())))) {
      result.reset();
    }
    return result;
  }

 private:
  T* p_ = nullptr;
};

// IUnknown for an object of ours that the runtime holds: counted references
// (one at birth, the maker's), and answers for IUnknown and each of
// `Interfaces`, the first standing for IUnknown.
template <class First, class... More>
class ComObject : public First, public More... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(First))) {
      *out = static_cast<First*>(this);
    } else if (!(answers_for<More>(riid, out) || ...)) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  template <class Interface>
  bool answers_for(REFIID riid, void** out) {
    if (!IsEqualIID(riid, __uuidof(Interface))) return false;
    *out = static_cast<Interface*>(this);
    return true;
  }

  std::atomic<ULONG> refs_{1};
};

// A handler the runtime calls back: one interface with one Invoke, made from
// a function. No exception leaves it: the runtime's thread is not ours to
// unwind.
template <class Interface, class... Args>
class Handler final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(Function fn) { return ComPtr<Interface>::adopt(new Handler(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_ ? fn_(args...) : S_OK;
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  explicit Handler(Function fn) : fn_(std::move(fn)) {}
  ~Handler() override = default;
  Function fn_;
};

// A string the runtime allocated for us (CoTaskMemAlloc), read as UTF-8 and
// freed; empty when the call failed.
template <class Getter>
std::string take_string(Getter&& get) {
  LPWSTR raw = nullptr;
  const HRESULT hr = std::forward<Getter>(get)(&raw);
  std::string text;
  if (SUCCEEDED(hr) && raw != nullptr) text = narrow(raw);
  if (raw != nullptr) CoTaskMemFree(raw);
  return text;
}

}  // namespace mirva::platform::win32::webview2
