// The engine's loop: the message pump, work posted from any thread, timers,
// start-up, restart and the system's folders and links.
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <thread>

#include "platform/link_message.h"
#include "platform/win32/engine_impl.h"

namespace mirva::platform::win32 {

namespace {

constexpr wchar_t kLoopClass[] = L"MirvaLoop";
// Posted work is waiting (the queue is read in one go).
constexpr UINT kRunPosted = WM_APP + 1;

LRESULT CALLBACK loop_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* engine = reinterpret_cast<EngineImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (engine == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  return engine->on_loop_message(message, wparam, lparam);
}

bool is_option(const std::wstring& arg) { return !arg.empty() && arg[0] == L'-'; }

std::vector<std::wstring> process_arguments() { return split_command_line(GetCommandLineW()); }

std::filesystem::path module_path() {
  // Paths longer than MAX_PATH exist: grow until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::vector<std::wstring> split_command_line(const std::wstring& line) {
  std::vector<std::wstring> out;
  // An empty line would name the current program instead.
  if (line.empty()) return out;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(line.c_str(), &count);
  if (list != nullptr) {
    for (int i = 0; i < count; ++i) out.emplace_back(list[i]);
    LocalFree(list);
  }
  return out;
}

std::vector<std::string> operands(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  bool options_ended = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!options_ended && args[i] == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || args[i].empty() || args[i][0] != '-') out.push_back(args[i]);
  }
  return out;
}

std::vector<std::wstring> restart_arguments(const std::vector<std::wstring>& args) {
  std::vector<std::wstring> out;
  if (args.empty()) return out;
  out.push_back(args.front());
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == L"--") break;
    if (is_option(args[i])) out.push_back(args[i]);
  }
  return out;
}

std::wstring quote_command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (i > 0) line += L' ';
    if (i == 0) {
      // The program name is read up to the next quote, backslashes and all:
      // it cannot hold a quote, so quoting it whole is exact.
      line += L'"' + arg + L'"';
      continue;
    }
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and the
    // quote itself escaped.
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

EngineImpl::EngineImpl(Win32EngineOptions options) : options_(std::move(options)) {
  // Windows belong to the thread that made them and the engine takes no lock
  // around them: the thread that makes the engine is the loop's.
  loop_thread::adopt("Win32Engine::Win32Engine");
  args_ = options_.arguments.empty() ? process_arguments() : options_.arguments;
  if (args_.empty()) args_.emplace_back(L"mirva-desktop.exe");

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW loop_class{};
  loop_class.cbSize = sizeof loop_class;
  loop_class.lpfnWndProc = loop_proc;
  loop_class.hInstance = instance;
  loop_class.lpszClassName = kLoopClass;
  RegisterClassExW(&loop_class);  // fails harmlessly when a second engine registers it again
  // Made here, not in start(): `post` may be called from the first moment.
  loop_window_.reset(CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr));
  if (loop_window_) SetWindowLongPtrW(loop_window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

EngineImpl::~EngineImpl() {
  destroy_windows_silently();
  instance_.reset();
  if (loop_window_) {
    for (const auto& [id, work] : timers_) KillTimer(loop_window_.get(), id);
    SetWindowLongPtrW(loop_window_.get(), GWLP_USERDATA, 0);
  }
  loop_window_.reset();
  if (com_ready_) OleUninitialize();
}

Result<void> EngineImpl::start(EngineHost& host, const AppConfig& config) {
  loop_thread::check("Win32Engine::start");
  if (started_) return make_error(ErrorKind::already_exists, "the Windows engine was started already");
  started_ = true;
  host_ = &host;
  identity_ = config.identity;
  schemes_ = config.deep_link_schemes;
  if (!loop_window_) return make_error(ErrorKind::unavailable, "cannot make the engine's message window");

  if (options_.single_instance && options_.acquire_instance) {
    // Only this launch's deep links, and the options it passes on, go to a
    // running instance, which refuses a message holding anything else.
    const auto args = arguments_utf8();
    const auto links = host.deep_links_among(links_among(operands(args)));
    const auto options = options_among(args, host.hand_over_options());
    InstanceOutcome outcome = InstanceOutcome::standalone;
    instance_ = options_.acquire_instance(identity_.identifier, link_message(links, options), outcome);
    if (outcome == InstanceOutcome::handed_over || outcome == InstanceOutcome::not_delivered) {
      handed_over_ = outcome == InstanceOutcome::handed_over;
      hand_over_failed_ = !handed_over_;
      instance_.reset();
      return {};
    }
  }

  // The web view, the clipboard and drag and drop want a single-threaded
  // apartment on the loop's thread.
  if (SUCCEEDED(OleInitialize(nullptr))) com_ready_ = true;

  if (options_.web_views) {
    if (auto available = options_.web_views->available(); !available) {
      const std::wstring text = widen(available.error().message);
      const std::wstring title = widen(identity_.product_name);
      MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
      return available;
    }
  }

  if (options_.window_icon_resource != 0) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto* name = MAKEINTRESOURCEW(options_.window_icon_resource);
    icon_big_ = static_cast<HICON>(
        LoadImageW(instance, name, IMAGE_ICON, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
    icon_small_ = static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  }

  if (instance_) {
    const bool listening =
        instance_->listen([this](std::function<void()> work) { post(std::move(work)); },
                          [this](const std::string& message) { return deliver_deep_links(message); });
    if (!listening) instance_.reset();
  }
  if (options_.register_url_schemes && options_.register_schemes && !schemes_.empty()) {
    if (auto registered = options_.register_schemes(schemes_, module_path()); !registered) {
      std::fprintf(stderr, "mirva: the link schemes are not registered: %s\n", registered.error().message.c_str());
    }
  }
  return {};
}

bool EngineImpl::deliver_deep_links(const std::string& message) {
  // Only what a launch of this program sends: a list of links and options,
  // which the host then judges. Anything else came from some other local
  // process.
  EngineHost* h = host();
  if (h == nullptr) return false;
  auto parsed = parse_link_message(message);
  return parsed && h->deep_links_opened(std::move(parsed->links), std::move(parsed->options));
}

std::vector<std::string> EngineImpl::arguments_utf8() const {
  std::vector<std::string> out;
  out.reserve(args_.size());
  for (const auto& arg : args_) out.push_back(narrow(arg));
  return out;
}

int EngineImpl::run_loop() {
  loop_thread::check("Win32Engine::run_loop");
  if (handed_over_) return 0;
  if (hand_over_failed_) return 1;
  if (host_ == nullptr || !loop_window_) return 1;
  if (quit_requested_) {
    destroy_windows_silently();
    return exit_code_;
  }
  post([this] {
    if (!host_->ready()) quit_loop(1);
  });
  loop_running_ = true;
  MSG message{};
  while (!quit_requested_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    // The menu bar's keys act for the window that has them, whichever of its
    // children holds the focus.
    if (accelerators_ && message.hwnd != nullptr) {
      const HWND root = GetAncestor(message.hwnd, GA_ROOT);
      if (window_of(root) != nullptr && TranslateAcceleratorW(root, accelerators_.get(), &message) != 0) continue;
    }
    // The questions' buttons take Tab, Enter and Escape as dialogs do.
    bool handled = false;
    for (const auto& question : questions_) {
      if (question.hwnd != nullptr && IsDialogMessageW(question.hwnd, &message) != 0) {
        handled = true;
        break;
      }
    }
    if (handled) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  loop_running_ = false;
  destroy_windows_silently();
  return exit_code_;
}

void EngineImpl::quit_loop(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  // Also wakes a menu's or a move's own loop, which gives WM_QUIT back to ours.
  if (loop_running_) PostQuitMessage(code);
}

void EngineImpl::exit(int code) {
  loop_thread::check("Win32Engine::exit");
  quit_loop(code);
}

void EngineImpl::post(std::function<void()> work) {
  bool wake = false;
  {
    const std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(work));
    // One wake-up message for any number of items: the system's queue is
    // bounded, ours is not what a flood of posts should fill.
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake && loop_window_) PostMessageW(loop_window_.get(), kRunPosted, 0, 0);
}

void EngineImpl::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(posted_mutex_);
    batch.swap(posted_);
    wake_pending_ = false;
  }
  for (auto& work : batch) {
    if (work) guarded("posted work", work);
  }
}

void EngineImpl::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  loop_thread::check("Win32Engine::post_after");
  if (!loop_window_) return;
  const UINT_PTR id = next_timer_++;
  const auto ms = static_cast<UINT>(
      std::clamp<std::chrono::milliseconds::rep>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  if (SetTimer(loop_window_.get(), id, ms, nullptr) == 0) {
    post(std::move(work));  // no timer left: at the next turn instead
    return;
  }
  timers_.emplace(id, std::move(work));
}

LRESULT EngineImpl::on_loop_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunPosted:
      run_posted();
      return 0;
    case WM_TIMER: {
      KillTimer(loop_window_.get(), wparam);
      auto it = timers_.find(wparam);
      if (it == timers_.end()) return 0;
      auto work = std::move(it->second);
      timers_.erase(it);
      if (work) guarded("timer", work);
      return 0;
    }
    default:
      return DefWindowProcW(loop_window_.get(), message, wparam, lparam);
  }
}

void EngineImpl::restart() {
  loop_thread::check("Win32Engine::restart");
  std::vector<std::wstring> args = restart_arguments(args_);
  const std::filesystem::path exe = module_path();
  if (exe.empty() || args.empty()) {
    std::fputs("mirva: cannot restart: the program's path is unknown\n", stderr);
    return;
  }
  args.front() = exe.wstring();
  if (instance_) instance_->release();  // the new process must become the instance
  instance_.reset();
  destroy_windows_silently();
  std::wstring line = quote_command_line(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process) == 0) {
    std::fprintf(stderr, "mirva: cannot restart: Windows error %lu\n", GetLastError());
    quit_loop(1);
    return;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fflush(nullptr);
  // As an exec would: nothing of this process runs after the new one started.
  ExitProcess(0);
}

std::filesystem::path EngineImpl::config_dir(const Identity& identity) {
  if (!options_.config_dir.empty()) return options_.config_dir;
  std::filesystem::path base;
  PWSTR folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder))) base = folder;
  CoTaskMemFree(folder);
  if (base.empty()) {
    if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata != nullptr) base = appdata;
  }
  return base / widen(identity.identifier);
}

std::vector<url::Url> EngineImpl::startup_deep_links() { return links_among(operands(arguments_utf8())); }

void EngineImpl::open_url(const std::string& url) {
  loop_thread::check("Win32Engine::open_url");
  if (options_.open_url) {
    options_.open_url(url);
    return;
  }
  // The shell's handler may take its time (it can start a browser, or wait
  // on a stuck one): never on the loop.
  std::thread([target = widen(url)] {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
  }).detach();
}

}  // namespace mirva::platform::win32

namespace mirva::platform::win32 {

void print_to_console(std::string_view text, bool error) {
  // A windowed program has no console of its own; the one it was started
  // from, if any, takes the text. Under a pipe (tests, scripts) the standard
  // handles already lead somewhere.
  static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  const HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (attached && out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0) {
    const std::wstring wide = widen(text);
    DWORD written = 0;
    WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::FILE* stream = error ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::unique_ptr<Win32Engine> make_win32_engine(Win32EngineOptions options) {
  return std::make_unique<EngineImpl>(std::move(options));
}

}  // namespace mirva::platform::win32
