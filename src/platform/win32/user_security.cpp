#include "platform/win32/user_security.h"

#include <sddl.h>

#include <limits>
#include <memory>

namespace mirva::platform::win32 {

namespace {

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The TOKEN_USER of a token, in a buffer sized by the token itself.
std::vector<unsigned char> token_user(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 64 * 1024) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

std::vector<unsigned char> process_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  UniqueHandle token(raw);
  return token_user(token.get());
}

PSID sid_of(std::vector<unsigned char>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

}  // namespace

std::optional<std::wstring> current_user_sid() {
  auto user = process_user(GetCurrentProcess());
  if (user.empty()) return std::nullopt;
  wchar_t* raw = nullptr;
  if (!ConvertSidToStringSidW(sid_of(user), &raw)) return std::nullopt;
  std::unique_ptr<wchar_t, LocalFreer> text(raw);
  return std::wstring(text.get());
}

bool process_is_current_user(DWORD pid) {
  if (pid == 0) return false;
  auto ours = process_user(GetCurrentProcess());
  if (ours.empty()) return false;
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  auto theirs = process_user(process.get());
  return !theirs.empty() && EqualSid(sid_of(ours), sid_of(theirs));
}

PrivateSecurity::PrivateSecurity() {
  const auto sid = current_user_sid();
  if (!sid) return;
  // Protected (P): nothing inherited from the parent namespace widens it.
  const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")(A;;GA;;;SY)";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

PrivateSecurity::~PrivateSecurity() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

}  // namespace mirva::platform::win32
