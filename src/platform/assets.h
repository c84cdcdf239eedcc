#pragma once
// The embedded pages: bytes compiled into the executable, Brotli-compressed
// where the system has a decoder (Linux) and as they are elsewhere (Windows),
// looked up by exact path ("/journal.html"). Read-only, so any thread may read.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirva::platform {

struct Asset {
  std::string_view key;                  // "/journal.html"
  std::span<const std::uint8_t> stored;  // stored bytes
  std::size_t size = 0;                  // size as served
  bool brotli = true;                    // stored compressed, else as served
};

// The Content-Type an embedded page is served with, from its extension.
const char* content_type_for(std::string_view path);

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}
  // Each call decompresses into its own buffer; nothing is cached. Nothing
  // when the stored bytes do not give exactly `size` bytes, or are compressed
  // on a build without the decoder.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  [[nodiscard]] std::span<const Asset> entries() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

}  // namespace mirva::platform
