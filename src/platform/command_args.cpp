#include "platform/command_args.h"

#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "platform/command_request.h"
#include "platform/engine.h"

namespace mirva::platform {

struct CommandArgs::Tree {
  nlohmann::json object;  // always an object
};

namespace {

using Json = nlohmann::json;

// True when brackets and braces outside strings nest deeper than `limit`.
// Unbalanced or otherwise broken text is left to the parser to refuse.
bool nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

// The size and depth bounds, checked before parsing: a deeply nested value
// would otherwise exhaust the parser's stack.
std::optional<std::string> out_of_bounds(std::string_view text) {
  if (text.size() > kMaxRequestBytes) {
    return "command refused: the request is larger than " + std::to_string(kMaxRequestBytes) + " bytes";
  }
  if (nesting_exceeds(text, kMaxRequestDepth)) {
    return "command refused: the request is nested deeper than " + std::to_string(kMaxRequestDepth) + " levels";
  }
  return std::nullopt;
}

CommandArgs wrap(Json object) {
  return CommandArgs(std::make_shared<const CommandArgs::Tree>(CommandArgs::Tree{std::move(object)}));
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Result<CommandArgs> CommandArgs::parse(std::string_view json_object) {
  if (auto refused = out_of_bounds(json_object)) return make_error(ErrorKind::too_large, std::move(*refused));
  Json parsed = Json::parse(json_object, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return make_error(ErrorKind::invalid_argument, "command arguments: expected a JSON object");
  }
  return wrap(std::move(parsed));
}

bool CommandArgs::has(std::string_view key) const { return tree_ && tree_->object.contains(key); }

std::optional<std::string_view> CommandArgs::string(std::string_view key) const {
  if (!tree_) return std::nullopt;
  const auto it = tree_->object.find(key);
  if (it == tree_->object.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

std::optional<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
  if (!tree_) return std::nullopt;
  const auto it = tree_->object.find(key);
  // The parser keeps every integer in 0..2^64-1 as unsigned; negatives,
  // fractions, exponents and anything wider arrive as other number types.
  if (it == tree_->object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<double> CommandArgs::number(std::string_view key) const {
  if (!tree_) return std::nullopt;
  const auto it = tree_->object.find(key);
  if (it == tree_->object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<bool> CommandArgs::boolean(std::string_view key) const {
  if (!tree_) return std::nullopt;
  const auto it = tree_->object.find(key);
  if (it == tree_->object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string CommandArgs::json_text() const { return tree_ ? dump(tree_->object) : "{}"; }

std::string json_string(std::string_view text) { return dump(Json(std::string(text))); }

CommandOutcome CommandOutcome::ok_string(std::string_view text) { return ok_text(json_string(text)); }

Result<CommandRequest> parse_command_request(std::string_view text) {
  if (auto refused = out_of_bounds(text)) return make_error(ErrorKind::too_large, std::move(*refused));
  Json envelope = Json::parse(text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) {
    return make_error(ErrorKind::invalid_argument, "invalid command request: expected a JSON object");
  }
  const auto cmd = envelope.find("cmd");
  if (cmd == envelope.end() || !cmd->is_string()) {
    return make_error(ErrorKind::invalid_argument, "invalid command request: no command name");
  }
  CommandRequest request{cmd->get<std::string>(), CommandArgs()};
  if (const auto args = envelope.find("args"); args != envelope.end()) {
    if (args->is_object()) {
      request.args = wrap(std::move(*args));
    } else {
      request.args.reset();
    }
  }
  return request;
}

}  // namespace mirva::platform
