// What Explorer, the taskbar and installers read from the program file itself:
// its version, its icon group and its manifest, read back from the program
// that was built.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring program() { return L"" MIRVA_PROGRAM_FILE; }

std::wstring version_string(const std::vector<BYTE>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(Resources, TheVersionNamesTheProductLanguageNeutral) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program().c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);              // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);

  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(translation->language, 0);
  EXPECT_EQ(translation->code_page, 1200);

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"mirva"}, {L"FileDescription", L"MIRVA"}, {L"ProductName", L"MIRVA"},
      {L"FileVersion", L"0.1.0"}, {L"ProductVersion", L"0.1.0"},
  };
  for (const auto& [name, expected] : strings) EXPECT_EQ(version_string(info, name), expected) << name;
}

struct IconDirEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};

TEST(Resources, TheIconGroupHoldsSixPngImages) {
  HMODULE module =
      LoadLibraryExW(program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(bytes, nullptr);
  WORD count = 0;
  std::memcpy(&count, bytes + 4, sizeof count);
  ASSERT_EQ(count, 6);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    IconDirEntry entry{};
    std::memcpy(&entry, bytes + 6 + i * 14, 14);
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
    EXPECT_EQ(entry.bits, 32);
    HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image, nullptr);
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, image)));
    ASSERT_GE(SizeofResource(module, image), 8u);
    EXPECT_EQ(std::memcmp(data, "\x89PNG\r\n\x1a\n", 8), 0) << "image " << i << " is not stored as PNG";
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(manifest, nullptr);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                         SizeofResource(module, manifest));
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
  FreeLibrary(module);
}

}  // namespace
