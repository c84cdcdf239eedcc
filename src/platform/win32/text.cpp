#include "platform/win32/text.h"

#include <windows.h>

#include <climits>

namespace mirva::platform::win32 {

namespace {

std::optional<std::wstring> convert(std::string_view text, DWORD flags) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, flags, text.data(), length, wide.data(), needed) != needed) return std::nullopt;
  return wide;
}

}  // namespace

std::wstring widen(std::string_view text) { return convert(text, 0).value_or(std::wstring()); }

std::optional<std::wstring> widen_exact(std::string_view text) { return convert(text, MB_ERR_INVALID_CHARS); }

std::string narrow(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace mirva::platform::win32
