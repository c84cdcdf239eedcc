// Domain to ASCII through ICU's UTS #46, where ICU is a library of the
// system (Linux).
#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "url/url_internal.h"

namespace mirva::url::detail {
namespace {

// One UTS #46 object for the whole process: opening it loads ICU data, and
// the conversion functions only read it, so threads can share it.
const UIDNA* idna() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* created =
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return instance;
}

// The URL Standard runs UTS #46 with CheckHyphens and VerifyDnsLength off;
// ICU always checks them, so those reports are ignored.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU refuses labels that need Punycode and exceed 1000 code points
// (U_INPUT_TOO_LONG_ERROR), which bounds the encoder's quadratic cost; such a
// host fails to parse. No real host comes near that, so we keep the guard.
}  // namespace

bool uts46_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* const uts46 = idna();
  if (uts46 == nullptr) return false;
  if (domain.size() > static_cast<std::size_t>((INT32_MAX - 64) / 4)) return false;
  // Punycode makes a short label of two-byte characters up to about four
  // times longer ("\xC3\xA9" becomes "xn--9ca"); sizing for that avoids a
  // second pass in practice, and ICU tells us the size if it is still short.
  out.resize(domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len = uidna_nameToASCII_UTF8(uts46, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(len));
      continue;
    }
    if (U_FAILURE(status)) return false;
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.resize(static_cast<std::size_t>(len));
    return true;
  }
  return false;
}

IdnaBackend idna_backend() { return IdnaBackend::uts46; }

}  // namespace mirva::url::detail
