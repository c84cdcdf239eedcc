// The deep-link schemes in the user's registry, written under a scratch key
// of HKCU that each test removes again.
#include "platform/win32/url_scheme.h"

#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace mirva::platform::win32 {
namespace {

const std::filesystem::path kExe = L"C:\\Program Files\\Mirva & Co\\mirva-desktop.exe";

// Every value of HKCU\<path>, by name ("" for the default), as text; a value
// that is not REG_SZ reads as "<type N>". Nothing if the key is missing.
std::optional<std::map<std::wstring, std::wstring>> values_of(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  std::map<std::wstring, std::wstring> values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD name_size = 256;
    DWORD type = 0;
    BYTE data[4096];
    DWORD data_size = sizeof data;
    if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, data, &data_size) != ERROR_SUCCESS) break;
    std::wstring text = L"<type " + std::to_wstring(type) + L">";
    if (type == REG_SZ) {
      text.assign(reinterpret_cast<const wchar_t*>(data), data_size / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
    }
    values[std::wstring(name, name_size)] = text;
  }
  RegCloseKey(key);
  return values;
}

std::vector<std::wstring> subkeys_of(const std::wstring& path) {
  HKEY key = nullptr;
  std::vector<std::wstring> names;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  return names;
}

class UrlScheme : public testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    scratch_ =
        L"Software\\MirvaDesktopTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    classes_ = scratch_ + L"\\Classes";
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, scratch_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\MirvaDesktopTests");  // once no other test uses it
  }

  std::wstring scratch_;
  std::wstring classes_;
};

using Values = std::map<std::wstring, std::wstring>;

TEST_F(UrlScheme, EachSchemeGetsExactlyItsValues) {
  auto written = register_url_schemes({"mirva-desktop", "mirva.dev+x"}, kExe, classes_);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_GT(*written, 0u);

  const std::wstring exe = L"C:\\Program Files\\Mirva & Co\\mirva-desktop.exe";
  for (const std::wstring scheme : {L"mirva-desktop", L"mirva.dev+x"}) {
    const auto root = classes_ + L"\\" + scheme;
    EXPECT_EQ(values_of(root), (Values{{L"", L"URL:" + scheme}, {L"URL Protocol", L""}}));
    EXPECT_EQ(subkeys_of(root), (std::vector<std::wstring>{L"DefaultIcon", L"shell"}));
    EXPECT_EQ(values_of(root + L"\\DefaultIcon"), (Values{{L"", L"\"" + exe + L"\",0"}}));
    EXPECT_EQ(subkeys_of(root + L"\\shell"), std::vector<std::wstring>{L"open"});
    EXPECT_EQ(values_of(root + L"\\shell\\open\\command"), (Values{{L"", L"\"" + exe + L"\" -- \"%1\""}}));
  }
  EXPECT_EQ(subkeys_of(classes_).size(), 2u);
}

TEST_F(UrlScheme, ASecondCallWritesNothingAndAChangedValueIsPutBack) {
  ASSERT_TRUE(register_url_schemes({"mirva-desktop"}, kExe, classes_));
  auto again = register_url_schemes({"mirva-desktop"}, kExe, classes_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);

  // Another program took the scheme over: only that value is written back.
  const auto command = classes_ + L"\\mirva-desktop\\shell\\open\\command";
  const std::wstring other = L"\"C:\\other.exe\" \"%1\"";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, command.c_str(), nullptr, REG_SZ, other.c_str(),
                            static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  auto repaired = register_url_schemes({"mirva-desktop"}, kExe, classes_);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(*repaired, 1u);
  EXPECT_EQ(values_of(command), (Values{{L"", L"\"" + kExe.wstring() + L"\" -- \"%1\""}}));

  // Right text, wrong type: not ours either.
  const DWORD number = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, (classes_ + L"\\mirva-desktop").c_str(), L"URL Protocol", REG_DWORD,
                            &number, sizeof number),
            ERROR_SUCCESS);
  repaired = register_url_schemes({"mirva-desktop"}, kExe, classes_);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(*repaired, 1u);
  EXPECT_EQ(values_of(classes_ + L"\\mirva-desktop"), (Values{{L"", L"URL:mirva-desktop"}, {L"URL Protocol", L""}}));
}

TEST_F(UrlScheme, BadSchemesAreRefusedAndNothingIsWritten) {
  const std::string bad[] = {"",
                             "Mirva",
                             "MIRVA-DESKTOP",
                             "1mirva",
                             "-mirva",
                             "mirva desktop",
                             "mirva/x",
                             "mirva:x",
                             "mirva\\x",
                             "mirva%1",
                             "mirva\"x",
                             "d\xc3\xa9sktop",
                             "http",
                             "https",
                             "file",
                             "mailto",
                             "javascript",
                             "ms-settings",
                             std::string(64, 'a')};
  for (const auto& scheme : bad) {
    EXPECT_FALSE(registrable_scheme(scheme)) << scheme;
    // One bad scheme among good ones: none is registered.
    auto done = register_url_schemes({"mirva-desktop", scheme}, kExe, classes_);
    ASSERT_FALSE(done) << scheme;
    EXPECT_EQ(done.error().kind, ErrorKind::invalid_argument);
    EXPECT_FALSE(values_of(classes_ + L"\\mirva-desktop")) << scheme;
  }
  EXPECT_TRUE(registrable_scheme(std::string(63, 'a')));
}

TEST_F(UrlScheme, ExecutablePathsACommandLineCannotNameAreRefused) {
  const std::filesystem::path bad[] = {L"mirva-desktop.exe", L"C:\\Apps\\100%1\\mirva.exe",
                                       L"C:\\Apps\\a\"b\\mirva.exe", L"C:\\Apps\\a\nb\\mirva.exe", L""};
  for (const auto& exe : bad) {
    auto done = register_url_schemes({"mirva-desktop"}, exe, classes_);
    ASSERT_FALSE(done) << exe.string();
    EXPECT_EQ(done.error().kind, ErrorKind::invalid_argument);
    EXPECT_FALSE(values_of(classes_ + L"\\mirva-desktop"));
  }
}

// What the system's command line splitting makes of the registered command
// once a link is put in for %1: the program, "--", then the link. A link
// cannot end the options itself, so nothing in it is ever taken as one.
struct LinkCase {
  const wchar_t* link;
  bool one_argument;  // the link arrives as exactly one argument, unchanged
};

class OpenCommand : public testing::TestWithParam<LinkCase> {};

TEST_P(OpenCommand, TheLinkComesAfterTheEndOfOptions) {
  std::wstring command = open_command(kExe);
  const auto at = command.find(L"%1");
  ASSERT_NE(at, std::wstring::npos);
  command.replace(at, 2, GetParam().link);

  int count = 0;
  wchar_t** args = CommandLineToArgvW(command.c_str(), &count);
  ASSERT_NE(args, nullptr);
  std::vector<std::wstring> argv(args, args + count);
  LocalFree(args);
  ASSERT_GE(argv.size(), 3u);
  EXPECT_EQ(argv[0], kExe.wstring());
  EXPECT_EQ(argv[1], L"--");
  if (GetParam().one_argument) {
    EXPECT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[2], GetParam().link);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, OpenCommand,
                         testing::Values(LinkCase{L"mirva-desktop://auth/callback?code=abc", true},
                                         LinkCase{L"mirva-desktop://auth/callback?code=a b&state=c d", true},
                                         LinkCase{L"--journal", true}, LinkCase{L"mirva-desktop://x?a=--help", true},
                                         LinkCase{L"mirva-desktop://x\" --journal \"y", false},
                                         LinkCase{L"mirva-desktop://x\\\" --journal", false}));

}  // namespace
}  // namespace mirva::platform::win32
