// What a failed load is called, from the errors WebKitGTK and GIO give.
#include <gtest/gtest.h>

#include "platform/gtk/engine_impl.h"

namespace mirva::platform::gtk {
namespace {

struct ErrorCase {
  const char* name;
  GQuark domain;
  int code;
  bool online;
  std::optional<LoadFailure> expected;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class LoadErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LoadErrors, AreNamed) {
  const auto& c = GetParam();
  GError* error = g_error_new_literal(c.domain, c.code, "x");
  EXPECT_EQ(classify_load_error(error, c.online), c.expected);
  g_error_free(error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadErrors,
    ::testing::Values(
        ErrorCase{"refused", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true, LoadFailure::refused},
        ErrorCase{"timed_out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true, LoadFailure::timeout},
        ErrorCase{"unreachable", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true, LoadFailure::offline},
        ErrorCase{"no_such_host", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true, LoadFailure::not_found},
        ErrorCase{"no_network_first", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, false, LoadFailure::offline},
        // However the network is, a bad certificate is named as such: the
        // user must not think a retry will get past it.
        ErrorCase{"bad_certificate", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false, LoadFailure::certificate},
        ErrorCase{"other", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true, LoadFailure::other},
        // No failure: a load stopped for another, or turned into a download.
        ErrorCase{"cancelled", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, true, std::nullopt},
        ErrorCase{"became_a_download", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
                  true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirva::platform::gtk
