// Domain to ASCII on Windows, through the system's IdnToAscii.
#include <windows.h>

#include <string>
#include <string_view>

#include "url/url_internal.h"

namespace mirva::url::detail {

bool uts46_to_ascii(std::string_view domain, std::string& out) {
  if (domain.size() > 4096) return false;
  const int wide_len =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), static_cast<int>(domain.size()), nullptr, 0);
  if (wide_len <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), static_cast<int>(domain.size()), wide.data(),
                      wide_len);
  wchar_t ascii[1024];
  const int len = IdnToAscii(IDN_ALLOW_UNASSIGNED, wide.data(), wide_len, ascii, 1024);
  if (len <= 0) return false;
  out.clear();
  for (int i = 0; i < len; ++i) {
    const wchar_t c = ascii[i];
    if (c >= 0x80) return false;
    out += static_cast<char>(c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c);
  }
  return true;
}

}  // namespace mirva::url::detail
