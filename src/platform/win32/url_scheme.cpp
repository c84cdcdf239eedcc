#include "platform/win32/url_scheme.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/win32/user_security.h"

namespace mirva::platform::win32 {

namespace {

constexpr std::size_t kMaxScheme = 63;
// What is there is read only up to this size; anything longer is not ours
// and gets replaced.
constexpr DWORD kMaxValueBytes = 64 * 1024;

// Schemes of the web and of the system: taking one over for the user would
// hijack every link of that kind, so no configuration may ask for it.
constexpr std::array<std::string_view, 12> kReserved = {"about", "blob",       "data",   "file", "ftp", "http",
                                                        "https", "javascript", "mailto", "tel",  "ws",  "wss"};

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

Error registry_error(const std::wstring& path, const char* what, LSTATUS status) {
  return make_error(ErrorKind::io, "HKCU\\" + narrow(path) + ": " + what + ": Windows error " +
                                       std::to_string(static_cast<long>(status)));
}

bool same_string_value(HKEY key, const wchar_t* name, const std::wstring& wanted) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ || size > kMaxValueBytes || size % sizeof(wchar_t) != 0) return false;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // Stored with or without its terminator: both read as the same text.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text == wanted;
}

// Opens HKCU\<path>, creating it if missing; writes the string values that
// differ. Counts what it changed into `writes`.
Result<void> ensure_key(const std::wstring& path, const std::vector<std::pair<const wchar_t*, std::wstring>>& values,
                        std::size_t& writes) {
  Key key;
  DWORD disposition = 0;
  const LSTATUS opened = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.out(), &disposition);
  if (opened != ERROR_SUCCESS) return registry_error(path, "cannot open or create the key", opened);
  if (disposition == REG_CREATED_NEW_KEY) ++writes;
  for (const auto& [name, value] : values) {
    if (same_string_value(key.get(), name, value)) continue;
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    const LSTATUS set = RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    if (set != ERROR_SUCCESS) return registry_error(path, "cannot write a value", set);
    ++writes;
  }
  return {};
}

}  // namespace

bool registrable_scheme(const std::string& scheme) {
  if (scheme.empty() || scheme.size() > kMaxScheme || scheme[0] < 'a' || scheme[0] > 'z') return false;
  const bool plain = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
  if (!plain || scheme.starts_with("ms-")) return false;
  return std::find(kReserved.begin(), kReserved.end(), scheme) == kReserved.end();
}

std::wstring open_command(const std::filesystem::path& executable) {
  return L"\"" + executable.wstring() + L"\" -- \"%1\"";
}

Result<std::size_t> register_url_schemes(const std::vector<std::string>& schemes,
                                         const std::filesystem::path& executable, const std::wstring& classes_key) {
  for (const auto& scheme : schemes) {
    if (!registrable_scheme(scheme))
      return make_error(ErrorKind::invalid_argument, "not a scheme this program may handle: \"" + scheme + "\"");
  }
  const std::wstring exe = executable.wstring();
  // A quote would end the quoted path early; "%" followed by a digit or "*"
  // is replaced by the link when the system runs the command.
  const bool usable = executable.is_absolute() && std::none_of(exe.begin(), exe.end(), [](wchar_t c) {
                        return c < 0x20 || c == 0x7f || c == L'"' || c == L'%';
                      });
  if (!usable)
    return make_error(ErrorKind::invalid_argument, "not an executable path a command line can name: " + narrow(exe));
  if (classes_key.empty()) return make_error(ErrorKind::invalid_argument, "no registry key to register under");

  std::size_t writes = 0;
  for (const auto& scheme : schemes) {
    const std::wstring name(scheme.begin(), scheme.end());  // checked ASCII above
    const std::wstring root = classes_key + L"\\" + name;
    if (auto done = ensure_key(root, {{nullptr, L"URL:" + name}, {L"URL Protocol", L""}}, writes); !done)
      return done.error();
    if (auto done = ensure_key(root + L"\\DefaultIcon", {{nullptr, L"\"" + exe + L"\",0"}}, writes); !done)
      return done.error();
    if (auto done = ensure_key(root + L"\\shell\\open\\command", {{nullptr, open_command(executable)}}, writes); !done)
      return done.error();
  }
  return writes;
}

Result<void> register_url_schemes(const std::vector<std::string>& schemes, const std::filesystem::path& executable) {
  auto done = register_url_schemes(schemes, executable, L"Software\\Classes");
  if (!done) return done.error();
  return {};
}

}  // namespace mirva::platform::win32
