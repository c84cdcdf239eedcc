#pragma once
// UTF-8, the program's own text, to and from UTF-16, the Win32 API's.
#include <optional>
#include <string>
#include <string_view>

namespace mirva::platform::win32 {

// Ill-formed UTF-8 comes out as U+FFFD: for text that is shown.
std::wstring widen(std::string_view text);
// Nothing when `text` is not well-formed UTF-8: for names the system acts on
// (a pipe, a registry key), where a replaced character would name another.
std::optional<std::wstring> widen_exact(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace mirva::platform::win32
