#pragma once
// The embedded pages: Brotli-compressed bytes compiled into the executable,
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
  std::span<const std::uint8_t> brotli;  // stored bytes
  std::size_t size = 0;                  // size after decompression
};

class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}
  // Each call decompresses into its own buffer; nothing is cached.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  [[nodiscard]] std::span<const Asset> entries() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

}  // namespace mirva::platform
