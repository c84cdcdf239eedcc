#include "platform/assets.h"

#include <brotli/decode.h>

namespace mirva::platform {

std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const auto& asset : assets_) {
    if (asset.key != key) continue;
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    // The stored size is known, so one call into a buffer of exactly that size
    // both decodes and proves the table's size entry right.
    const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace mirva::platform
