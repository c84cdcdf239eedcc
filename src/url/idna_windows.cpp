// Domain to ASCII on Windows. Debian has no ICU built for Windows, and the
// program would be 30 MB larger with one, so the system's converters serve:
//
// 1. icu.dll, the ICU that Windows 10 1903 and later ship, looked up at run
//    time: the same UTS #46 as the Linux build, so the same answers (with the
//    system's Unicode data).
// 2. Without it (older systems, Wine), IdnToAscii. That is transitional
//    processing with IDNA2003's checks: it maps the deviation characters (ß,
//    ς, the zero-width joiners) to other letters, so "faß.de" would become
//    "fass.de", another host, and it checks no bidi rule. A domain holding a
//    deviation character is therefore refused rather than sent elsewhere;
//    the rest of its differences only accept some names that the URL Standard
//    refuses.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "url/url_internal.h"

namespace mirva::url::detail {
namespace {

// ICU's C interface as icu.dll exports it (unversioned names). Only the
// pieces used here; the layout of UIDNAInfo is ICU's stable one.
using UErrorCode = int;
struct UIDNA;
struct UIDNAInfo {
  std::int16_t size;
  std::int8_t isTransitionalDifferent;
  std::int8_t reservedB3;
  std::uint32_t errors;
  std::int32_t reservedI2;
  std::int32_t reservedI3;
};
constexpr UErrorCode kBufferOverflow = 15;  // U_BUFFER_OVERFLOW_ERROR
constexpr std::uint32_t kCheckBidi = 4, kCheckContextJ = 8, kNontransitionalToAscii = 0x10;
// EMPTY_LABEL, LABEL_TOO_LONG, DOMAIN_NAME_TOO_LONG, LEADING_HYPHEN,
// TRAILING_HYPHEN, HYPHEN_3_4: the URL Standard turns these checks off.
constexpr std::uint32_t kIgnoredErrors = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20;

using OpenUts46 = UIDNA* (*)(std::uint32_t options, UErrorCode* status);
using NameToAscii = std::int32_t (*)(const UIDNA* idna, const char* name, std::int32_t length, char* dest,
                                     std::int32_t capacity, UIDNAInfo* info, UErrorCode* status);

struct SystemIcu {
  const UIDNA* uts46 = nullptr;
  NameToAscii to_ascii = nullptr;
};

// Looked up once; only from the system folder, so a DLL planted beside the
// program or in the current folder is never loaded.
const SystemIcu& system_icu() {
  static const SystemIcu icu = [] {
    SystemIcu found;
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return found;
    auto open = reinterpret_cast<OpenUts46>(reinterpret_cast<void*>(GetProcAddress(module, "uidna_openUTS46")));
    auto convert =
        reinterpret_cast<NameToAscii>(reinterpret_cast<void*>(GetProcAddress(module, "uidna_nameToASCII_UTF8")));
    if (open == nullptr || convert == nullptr) return found;
    UErrorCode status = 0;
    const UIDNA* uts46 = open(kNontransitionalToAscii | kCheckBidi | kCheckContextJ, &status);
    if (status > 0 || uts46 == nullptr) return found;
    found.uts46 = uts46;
    found.to_ascii = convert;
    return found;
  }();
  return icu;
}

bool icu_to_ascii(const SystemIcu& icu, std::string_view domain, std::string& out) {
  if (domain.size() > static_cast<std::size_t>((INT32_MAX - 64) / 4)) return false;
  out.resize(domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = 0;
    UIDNAInfo info{sizeof(UIDNAInfo), 0, 0, 0, 0, 0};
    const std::int32_t len = icu.to_ascii(icu.uts46, domain.data(), static_cast<std::int32_t>(domain.size()),
                                          out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == kBufferOverflow && attempt == 0 && len > 0) {
      out.resize(static_cast<std::size_t>(len));
      continue;
    }
    if (status > 0 || len < 0) return false;
    if ((info.errors & ~kIgnoredErrors) != 0) return false;
    out.resize(static_cast<std::size_t>(len));
    return true;
  }
  return false;
}

// The code points that transitional processing maps and nontransitional
// keeps: ß, ς, ZWNJ, ZWJ, and ẞ, which maps to ß.
bool has_deviation_character(std::wstring_view wide) {
  for (const wchar_t c : wide) {
    if (c == 0x00DF || c == 0x03C2 || c == 0x200C || c == 0x200D || c == 0x1E9E) return true;
  }
  return false;
}

// IdnToAscii refuses names longer than DNS allows and labels over 63
// characters; neither is a limit of the URL Standard, which is why long
// names fail here that the ICU path accepts. Code points unassigned in the
// system's tables are refused too: a name the system cannot judge is not
// guessed at.
bool system_to_ascii(std::string_view domain, std::string& out) {
  if (domain.size() > 4096) return false;
  const int wide_len =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), static_cast<int>(domain.size()), nullptr, 0);
  if (wide_len <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), static_cast<int>(domain.size()), wide.data(),
                      wide_len);
  if (has_deviation_character(wide)) return false;
  const int len = IdnToAscii(0, wide.data(), wide_len, nullptr, 0);
  if (len <= 0) return false;
  std::wstring ascii(static_cast<std::size_t>(len), L'\0');
  if (IdnToAscii(0, wide.data(), wide_len, ascii.data(), len) != len) return false;
  out.clear();
  out.reserve(ascii.size());
  for (const wchar_t c : ascii) {
    if (c >= 0x80) return false;
    // IdnToAscii keeps the case of ASCII letters; hosts are lower case.
    out += static_cast<char>(c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c);
  }
  return true;
}

}  // namespace

IdnaBackend idna_backend() { return system_icu().uts46 != nullptr ? IdnaBackend::uts46 : IdnaBackend::fallback; }

bool uts46_to_ascii(std::string_view domain, std::string& out) {
  const SystemIcu& icu = system_icu();
  if (icu.uts46 != nullptr) return icu_to_ascii(icu, domain, out);
  return system_to_ascii(domain, out);
}

}  // namespace mirva::url::detail
