#include "platform/assets.h"

#if MIRVA_BROTLI
#include <brotli/decode.h>
#endif

namespace mirva::platform {

namespace {

std::optional<std::string> decoded(const Asset& asset) {
  if (!asset.brotli) {
    if (asset.stored.size() != asset.size) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(asset.stored.data()), asset.stored.size());
  }
#if MIRVA_BROTLI
  std::string out(asset.size, '\0');
  std::size_t written = out.size();
  // The stored size is known, so one call into a buffer of exactly that size
  // both decodes and proves the table's size entry right.
  const auto status = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &written,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) return std::nullopt;
  return out;
#else
  return std::nullopt;
#endif
}

}  // namespace

const char* content_type_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const auto& asset : assets_) {
    if (asset.key == key) return decoded(asset);
  }
  return std::nullopt;
}

}  // namespace mirva::platform
