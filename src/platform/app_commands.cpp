// Page commands and hand-overs to the system: a request is bounded and parsed
// once, checked against the page capability, then served by the platform
// (opening a URL) or the application's handler. What may be handed to the
// system, and how often without a user gesture, is decided here for pages
// and the application alike.
#include <algorithm>
#include <array>

#include "platform/app_core.h"
#include "platform/command_request.h"

namespace mirva::platform {

namespace {

// The text the system gets for a URL judged as `parsed`: the caller's own text
// when the system cannot read another scheme into it (no spaces or control
// characters, the same scheme up front), else the parsed form.
std::string as_handed_over(const std::string& text, const url::Url& parsed) {
  const std::string& scheme = parsed.scheme();
  const bool plain =
      std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
  const bool same_scheme = text.size() > scheme.size() && text[scheme.size()] == ':' &&
                           std::equal(scheme.begin(), scheme.end(), text.begin(), [](char a, char b) {
                             return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b);
                           });
  return plain && same_scheme ? text : parsed.href();
}

}  // namespace

std::span<const std::string_view> system_schemes() {
  static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
  return kSchemes;
}

bool may_hand_to_system(const url::Url& url) {
  const auto schemes = system_schemes();
  return std::find(schemes.begin(), schemes.end(), url.scheme()) != schemes.end();
}

void AppCore::invoke(std::string_view label, std::string_view page_url, std::string_view request,
                     std::function<void(bool, std::string)> reply) {
  auto parsed = parse_command_request(request);
  if (!parsed) {
    reply(false, parsed.error().message);
    return;
  }
  const std::string& cmd = parsed->cmd;
  auto page = url::Url::parse(page_url);
  if (!page || !windows_.contains(label) || !capability_.allows(cmd, label, *page)) {
    reply(false, "command " + cmd + " not allowed on window \"" + std::string(label) + "\" for this page");
    return;
  }
  if (!parsed->args) {
    reply(false, "invalid arguments for command " + cmd + ": expected a JSON object");
    return;
  }
  route(label, cmd, *parsed->args, reply);
}

void AppCore::route(std::string_view label, const std::string& cmd, const CommandArgs& args,
                    const std::function<void(bool, std::string)>& reply) {
  try {
    if (cmd == kOpenUrlCommand && has(Facility::url_opener)) {
      const auto url = args.string("url");
      if (!url) {
        reply(false, "invalid args `url` for command " + cmd + ": expected a string");
        return;
      }
      // A page's call carries no trustworthy gesture: rate-limited.
      switch (hand_over(std::string(*url), /*user_gesture=*/false)) {
        case HandOver::opened:
          reply(true, "null");
          return;
        case HandOver::refused:
          reply(false, "command " + cmd + ": this URL may not be opened");
          return;
        case HandOver::limited:
          reply(false, "command " + cmd + ": too many URLs opened without a user action");
          return;
      }
    }
    CommandOutcome outcome;
    if (command_handler_) {
      AppHandle handle(shared_from_this());
      outcome = command_handler_(CommandCall{cmd, args, handle, label});
    }
    switch (outcome.status) {
      case CommandOutcome::Status::ok:
        reply(true, outcome.json_text.empty() ? "null" : std::move(outcome.json_text));
        return;
      case CommandOutcome::Status::rejected:
        reply(false, outcome.error);
        return;
      case CommandOutcome::Status::not_handled:
        reply(false, "command " + cmd + " not found");
        return;
    }
  } catch (const std::exception& e) {
    reply(false, "command " + cmd + " failed: " + e.what());
  }
}

HandOver AppCore::hand_over(const std::string& text, bool user_gesture) {
  auto target = url::Url::parse(text);
  if (!target || !may_hand_to_system(*target)) return HandOver::refused;
  if (!user_gesture) {
    const auto now = engine_.now();
    if (last_ungestured_hand_over_ && now - *last_ungestured_hand_over_ < UrlOpener::kUngesturedInterval) {
      return HandOver::limited;
    }
    last_ungestured_hand_over_ = now;
  }
  engine_.open_url(as_handed_over(text, *target));
  return HandOver::opened;
}

// An application that did not take the URL opener hands nothing to the
// system, not even at the user's word.
bool AppCore::opens_in_browser(const url::Url& link) const {
  return has(Facility::url_opener) && may_hand_to_system(link);
}

HandOver AppCore::open_in_browser(std::string_view label, const std::string& link) {
  if (!has(Facility::url_opener) || !windows_.contains(label)) return HandOver::refused;
  return hand_over(link, /*user_gesture=*/true);
}

HandOver UrlOpener::open_url(const std::string& url, bool user_gesture) const {
  loop_thread::check("UrlOpener::open_url");
  auto core = core_.lock();
  if (!core) return HandOver::refused;
  return core->hand_over(url, user_gesture);
}

}  // namespace mirva::platform
