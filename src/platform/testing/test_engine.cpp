/*
 * Drives an EngineHost the way an engine would, for tests: each simulated event first parses its
 * URL text, and is dropped, denied or refused when that fails or no host is attached. Calls from
 * the host are recorded rather than carried out. Requests are appended to `requests` as kind,
 * label and text, windows and their geometry go into maps, and questions wait in `asked` until
 * answer() settles them. start() sets the host; invoke_raw and run_loop use it unchecked, so they
 * need start() first. Posted work waits in a mutex-guarded queue until run_posted() runs it on the
 * caller's thread.
 */
#include "platform/testing/test_engine.h"

#include <nlohmann/json.hpp>

#include "platform/file_io.h"
#include "platform/link_message.h"

namespace mirva::platform::testing {

TestEngine::TestEngine(std::filesystem::path config_root, std::vector<std::string> startup_args)
    : config_root_(std::move(config_root)), startup_args_(std::move(startup_args)) {}

// Copies every recorded request of that kind, in recording order; an unknown kind gives an empty
// vector.
std::vector<Request> TestEngine::of_kind(std::string_view kind) const {
  std::vector<Request> out;
  for (const auto& r : requests) {
    if (r.kind == kind) out.push_back(r);
  }
  return out;
}

// An unparsable URL or a missing host drops the event silently.
void TestEngine::page_load(std::string_view label, PageLoadEvent::Kind kind, std::string_view url) {
  auto parsed = url::Url::parse(url);
  if (host_ && parsed) host_->page_load(label, PageLoadEvent{kind, *parsed});
}

// The host's error page for the failure, or nullopt when there is no host or the URL does not
// parse.
std::optional<ErrorPage> TestEngine::load_failed(std::string_view label, std::string_view url, LoadFailure failure) {
  auto parsed = url::Url::parse(url);
  if (!host_ || !parsed) return std::nullopt;
  return host_->load_failed(label, PageLoadEvent{PageLoadEvent::Kind::failed, *parsed, failure});
}

bool TestEngine::page_crashed(std::string_view label, std::string_view url) {
  auto parsed = url::Url::parse(url);
  return host_ && parsed && host_->page_crashed(label, *parsed);
}

bool TestEngine::navigation(std::string_view label, std::string_view url, bool user_gesture,
                            std::optional<std::uint64_t> activation) {
  auto parsed = url::Url::parse(url);
  if (!host_ || !parsed) return false;
  // A gesture without an explicit activation takes the next counter value, so two such calls count
  // as separate activations (1, then 2); passing the same activation makes them share one. No
  // gesture always gives event 0.
  const std::uint64_t event = user_gesture ? activation.value_or(++last_activation_) : 0;
  return host_->navigation(label, NavigationRequest{*parsed, user_gesture, event});
}

NewWindowResponse TestEngine::new_window(std::string_view label, std::string_view url, bool user_gesture,
                                         std::optional<std::uint64_t> activation) {
  auto parsed = url::Url::parse(url);
  if (!host_ || !parsed) return NewWindowResponse::deny;
  // Same numbering as navigation, from the same counter: after a navigation took 1, the next
  // gestured new window gets 2.
  const std::uint64_t event = user_gesture ? activation.value_or(++last_activation_) : 0;
  return host_->new_window(label, NewWindowRequest{*parsed, std::nullopt, user_gesture, event});
}

void TestEngine::refused(std::string_view label, PageRefusal::Kind kind, std::string source) {
  if (host_) host_->refused(label, PageRefusal{kind, std::move(source)});
}

bool TestEngine::notification(std::string_view label, std::string_view origin) {
  auto parsed = url::Url::parse(origin);
  return host_ && parsed && host_->notification(label, *parsed);
}

DownloadDecision TestEngine::download(std::string_view label, std::string_view url, std::string_view suggested_name,
                                      bool top_document, bool user_gesture, bool program) {
  auto parsed = url::Url::parse(url);
  if (!host_ || !parsed) return DownloadDecision::refuse;
  return host_->download(label,
                         DownloadRequest{*parsed, std::string(suggested_name), top_document, user_gesture, program});
}

void TestEngine::download_event(std::string_view label, DownloadEvent::Kind kind, std::string_view url,
                                std::string_view file) {
  auto parsed = url::Url::parse(url);
  if (host_ && parsed) host_->download_event(label, DownloadEvent{kind, *parsed, file_io::path_from_utf8(file)});
}

void TestEngine::resource_problem(std::string_view label, std::string_view page, std::string url, int status,
                                  LoadFailure failure) {
  auto parsed = url::Url::parse(page);
  if (host_ && parsed) host_->resource_problem(label, ResourceProblem{std::move(url), status, failure, *parsed});
}

void TestEngine::page_refused(std::string_view label, const PageRefusal& refusal) {
  if (host_) host_->refused(label, refusal);
}

std::size_t TestEngine::permission(std::string_view label, PermissionKind kind, std::string_view origin,
                                   bool top_document) {
  // The answer's slot is reserved before the host is asked, and its index is returned; the reply
  // captures the container and that index, so an answer given later still lands in the right slot.
  const std::size_t number = permission_answers->size();
  permission_answers->emplace_back();
  PermissionReply reply([answers = permission_answers, number](bool allowed) { (*answers)[number] = allowed; });
  auto parsed = url::Url::parse(origin);
  if (!host_ || !parsed) {
    // Refused at once, so the slot is filled even when nothing is asked.
    reply.refuse();
    return number;
  }
  host_->permission(label, PermissionRequest{kind, *parsed, top_document}, std::move(reply));
  return number;
}

PermissionState TestEngine::permission_state(std::string_view label, PermissionKind kind, std::string_view origin,
                                             bool top_document) {
  auto parsed = url::Url::parse(origin);
  // No host or an unparsable origin reads as prompt, neither granted nor denied.
  if (!host_ || !parsed) return PermissionState::prompt;
  return host_->permission_state(label, PermissionRequest{kind, *parsed, top_document});
}

void TestEngine::answer(std::size_t index, Answer a) {
  // Out-of-range and already answered indices are ignored, so each question's callback runs at
  // most once, even when close_window dismissed it before the test answers.
  if (index >= asked.size() || asked[index].done) return;
  asked[index].done = true;
  // Moved out first: the answer may put another question.
  auto answered = std::move(asked[index].answered);
  if (answered) answered(a);
}

// Counts the questions answer() has not yet settled.
std::size_t TestEngine::open_questions() const {
  std::size_t n = 0;
  for (const auto& q : asked) n += q.done ? 0 : 1;
  return n;
}

TestEngine::Reply TestEngine::invoke(std::string_view label, std::string_view page_url, std::string_view command,
                                     std::string_view args_json) {
  // Builds {"id":1,"cmd":<command>,"args":<args_json>}, with args_json inserted as given and left
  // out when empty: command "ping" with no arguments gives {"id":1,"cmd":"ping"}.
  std::string request = R"({"id":1,"cmd":)" + nlohmann::json(std::string(command)).dump();
  if (!args_json.empty()) request += ",\"args\":" + std::string(args_json);
  request += "}";
  return invoke_raw(label, page_url, request);
}

TestEngine::Reply TestEngine::invoke_raw(std::string_view label, std::string_view page_url, std::string_view request) {
  Reply reply;
  int calls = 0;
  // Only replies given during the host's invoke call are counted; none or several give a failed
  // Reply naming the count, such as "reply called 0 times".
  host_->invoke(label, page_url, request, [&](bool ok, std::string text) {
    ++calls;
    reply = Reply{ok, std::move(text)};
  });
  if (calls != 1) return Reply{false, "reply called " + std::to_string(calls) + " times"};
  return reply;
}

void TestEngine::click_menu(std::string_view id) {
  if (host_) host_->menu_event(id);
}

bool TestEngine::offers_in_browser(std::string_view link) const {
  auto parsed = url::Url::parse(link);
  // False without a host or when the link does not parse.
  return host_ != nullptr && parsed && host_->opens_in_browser(*parsed);
}

HandOver TestEngine::open_in_browser(std::string_view label, std::string_view link) {
  return host_ != nullptr ? host_->open_in_browser(label, std::string(link)) : HandOver::refused;
}

void TestEngine::close_window(std::string_view label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  // Read before the window's entries are erased, so window_closed gets its last geometry; a window
  // without one reports a default WindowGeometry.
  const WindowGeometry last = geometry(label).value_or(WindowGeometry{});
  windows.erase(it);
  geometry_of.erase(std::string(label));
  // Its questions go with it, unanswered, as a real window's dialogs do.
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (asked[i].label == label) answer(i, Answer::dismissed);
  }
  // Reached only after the window's questions were dismissed, so their callbacks run before the
  // host hears of the closing.
  if (host_) host_->window_closed(label, last);
}

void TestEngine::zoom(std::string_view label, double level) {
  // Ignored for a label that names no open window, as is activation.
  if (host_ && windows.contains(label)) host_->zoom_changed(label, level);
}

void TestEngine::activate_window(std::string_view label) {
  if (host_ && windows.contains(label)) host_->window_activated(label);
}

// Every link must parse: one bad link returns false before the host hears of any; the options pass
// through unchecked.
bool TestEngine::deep_link(const std::vector<std::string>& links, std::vector<std::string> options) {
  std::vector<url::Url> parsed;
  for (const auto& link : links) {
    auto url = url::Url::parse(link);
    if (!url) return false;
    parsed.push_back(std::move(*url));
  }
  return host_ && host_->deep_links_opened(std::move(parsed), std::move(options));
}

bool TestEngine::deep_link_message(std::string_view text) {
  auto message = parse_link_message(text);
  return message && host_ && host_->deep_links_opened(std::move(message->links), std::move(message->options));
}

std::optional<std::string> TestEngine::fetch_asset(std::string_view path) {
  return host_ ? host_->asset(path) : std::nullopt;
}

std::size_t TestEngine::run_posted() {
  std::size_t ran = 0;
  // Loops until the queue is empty, including work that running work posts, so one call drains a
  // whole chain; returns how many ran.
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard<std::mutex> lock(posted_mutex_);
      if (posted_.empty()) return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    // Outside the lock: the work may post more.
    work();
    ++ran;
  }
}

std::size_t TestEngine::posted_count() const {
  const std::lock_guard<std::mutex> lock(posted_mutex_);
  return posted_.size();
}

void TestEngine::post(std::function<void()> work) {
  const std::lock_guard<std::mutex> lock(posted_mutex_);
  posted_.push_back(std::move(work));
}

// The delay is ignored: the work joins the same queue as post() and runs at the next run_posted(),
// while delayed_posts counts these calls.
void TestEngine::post_after(std::chrono::milliseconds /*delay*/, std::function<void()> work) {
  ++delayed_posts;
  post(std::move(work));
}

// Only keeps the host; the config is not read.
Result<void> TestEngine::start(EngineHost& host, const AppConfig& /*config*/) {
  host_ = &host;
  return {};
}

int TestEngine::run_loop() {
  // Returns at once without running posted work: 1 when the host is not ready, else the last code
  // given to exit(), or 0 if it never was.
  if (!host_->ready()) return 1;
  return exit_code.value_or(0);
}

void TestEngine::exit(int code) {
  requests.push_back({"exit", "", std::to_string(code)});
  exit_code = code;
}

void TestEngine::restart() {
  requests.push_back({"restart", "", ""});
  restarted = true;
}

Result<void> TestEngine::create_window(const WindowSpec& window_spec, std::optional<WindowGeometry> restore) {
  // A set fail_create_window fails with its text and records nothing.
  if (fail_create_window) return make_error(ErrorKind::failed, *fail_create_window);
  const std::string& label = window_spec.config.label;
  requests.push_back({"create_window", label, window_spec.config.url.value});
  windows[label] = window_spec;
  restored[label] = restore;
  // Keeps the zoom the host reports for the label at creation, or 1.0 without a host.
  created_zoom[label] = host_ != nullptr ? host_->window_zoom(label) : 1.0;
  // Size comes from the spec's inner size and position only from restore; restore's own size is
  // not used, so restore at 10,20 with an 800x600 spec gives 10,20,800,600.
  WindowGeometry g;
  g.width = window_spec.config.inner_size.width;
  g.height = window_spec.config.inner_size.height;
  if (restore) {
    g.x = restore->x;
    g.y = restore->y;
  }
  geometry_of[label] = g;
  return {};
}

void TestEngine::window_request(std::string_view label, const WindowRequest& request) {
  static constexpr const char* kNames[] = {
      "show",    "focus",    "navigate",   "eval", "close", "back", "forward", "reload", "reload_bypassing_cache",
      "zoom_in", "zoom_out", "zoom_reset", "find", "print"};
  // Names are indexed by the kind's numeric value, so they must follow WindowRequestKind's order;
  // a new or reordered kind needs this table changed too.
  requests.push_back({kNames[static_cast<int>(request.kind)], std::string(label), request.text});
  // Recorded first, then carried out, so the host is told of the closing.
  if (request.kind == WindowRequestKind::close) close_window(label);
}

std::optional<WindowGeometry> TestEngine::geometry(std::string_view label) {
  auto it = geometry_of.find(label);
  if (it == geometry_of.end()) return std::nullopt;
  return it->second;
}

std::vector<Rect> TestEngine::work_areas() { return monitor_work_areas; }

Result<void> TestEngine::set_menu(const Menu& m) {
  // A set fail_set_menu fails with its text, leaving the menu and the requests untouched.
  if (fail_set_menu) return make_error(ErrorKind::failed, *fail_set_menu);
  requests.push_back({"set_menu", "", ""});
  menu = m;
  return {};
}

void TestEngine::open_url(const std::string& url) { requests.push_back({"open_url", "", url}); }

void TestEngine::forget_permissions() { requests.push_back({"forget_permissions", "", ""}); }

void TestEngine::ask(std::string_view label, const Question& question, std::function<void(Answer)> answered) {
  // Recorded twice: as a request with the question's text, and in `asked` with its callback, at
  // the index answer() takes.
  requests.push_back({"ask", std::string(label), question.text});
  asked.push_back({std::string(label), question, std::move(answered), false});
}

// One folder per identifier under the root given at construction.
std::filesystem::path TestEngine::config_dir(const Identity& identity) { return config_root_ / identity.identifier; }

// Taken from the startup arguments given at construction.
std::vector<url::Url> TestEngine::startup_deep_links() { return links_among(startup_args_); }

}  // namespace mirva::platform::testing
