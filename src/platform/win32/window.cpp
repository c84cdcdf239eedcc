// The engine's windows: creation, what the application asks of them, their
// size and place, the menu's actions and the questions put to the user.
#include <algorithm>
#include <cmath>

#include "platform/win32/engine_impl.h"

namespace mirva::platform::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"MirvaWindow";
constexpr wchar_t kQuestionClass[] = L"MirvaQuestion";
constexpr int kAcceptButton = 1;
constexpr int kRefuseButton = 2;

int pixels(double logical) { return static_cast<int>(std::lround(std::clamp(logical, 1.0, 32767.0))); }

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK question_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

void register_classes() {
  static bool done = false;
  if (done) return;
  done = true;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kWindowClass;  // no class brush: each window paints its own colour
  RegisterClassExW(&window_class);

  WNDCLASSEXW question_class{};
  question_class.cbSize = sizeof question_class;
  question_class.lpfnWndProc = question_proc;
  question_class.hInstance = instance;
  question_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  question_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  question_class.lpszClassName = kQuestionClass;
  RegisterClassExW(&question_class);
}

RECT client_rect(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r;
}

LRESULT on_window_message(Win32Window& w, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  EngineImpl& engine = *w.engine;
  switch (message) {
    case WM_ERASEBKGND: {
      // The configured colour until the view covers the client area.
      if (!w.background) break;
      const RECT area = client_rect(hwnd);
      FillRect(reinterpret_cast<HDC>(wparam), &area, w.background.get());
      return 1;
    }
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED && w.view) w.view->set_bounds(client_rect(hwnd));
      if (wparam == SIZE_RESTORED) w.measure();
      return 0;
    case WM_MOVE:
      if (IsIconic(hwnd) == 0 && IsZoomed(hwnd) == 0) w.measure();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const WindowConfig& config = w.description.config;
      if (config.min_inner_size) {
        const RECT r = w.outer_for_client(pixels(config.min_inner_size->width), pixels(config.min_inner_size->height));
        info->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
      }
      if (config.max_inner_size) {
        const RECT r = w.outer_for_client(pixels(config.max_inner_size->width), pixels(config.max_inner_size->height));
        info->ptMaxTrackSize = {r.right - r.left, r.bottom - r.top};
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) {
        if (EngineHost* host = engine.host()) host->window_activated(w.label);
      }
      return 0;
    case WM_SETFOCUS:
      if (w.view) w.view->focus();
      return 0;
    case WM_COMMAND:
      // Not a thread hop: posted for re-entrancy, as the action may replace
      // this very menu bar or close its window.
      if (HIWORD(wparam) == 0 || HIWORD(wparam) == 1) {
        engine.post([&engine, label = w.label, id = LOWORD(wparam)] { engine.command(label, id); });
        return 0;
      }
      break;
    case kViewKeyMessage:
      return engine.view_key(w.label, static_cast<WORD>(wparam), lparam) ? 1 : 0;
    case WM_INPUTLANGCHANGE:
      engine.layout_changed();
      break;
    case WM_CLOSE:
      engine.close_window(w);
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      engine.window_destroyed(w);  // `w` is gone after this
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* w = static_cast<Win32Window*>(create->lpCreateParams);
    w->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
  }
  auto* w = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (w == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  LRESULT result = 0;
  bool answered = false;
  guarded("window message", [&] {
    result = on_window_message(*w, hwnd, message, wparam, lparam);
    answered = true;
  });
  return answered ? result : DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK question_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* engine = reinterpret_cast<EngineImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (engine == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kAcceptButton || LOWORD(wparam) == IDOK) {
        engine->answer(hwnd, Answer::accepted);
        return 0;
      }
      if (LOWORD(wparam) == kRefuseButton) {
        engine->answer(hwnd, Answer::refused);
        return 0;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        engine->answer(hwnd, Answer::dismissed);
        return 0;
      }
      break;
    case WM_CLOSE:
      engine->answer(hwnd, Answer::dismissed);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

RECT Win32Window::outer_for_client(int width, int height) const {
  RECT r{0, 0, width, height};
  const bool has_menu = hwnd != nullptr && GetMenu(hwnd) != nullptr;
  AdjustWindowRectEx(&r, style, has_menu ? TRUE : FALSE, 0);
  return r;
}

WindowGeometry Win32Window::measure() {
  if (hwnd == nullptr || IsIconic(hwnd) != 0 || IsZoomed(hwnd) != 0) return normal_geometry;
  RECT outer{};
  RECT inner{};
  if (GetWindowRect(hwnd, &outer) == 0 || GetClientRect(hwnd, &inner) == 0) return normal_geometry;
  WindowGeometry g;
  g.x = outer.left;
  g.y = outer.top;
  g.width = inner.right - inner.left;
  g.height = inner.bottom - inner.top;
  if (g.width >= 1 && g.height >= 1) normal_geometry = g;
  return normal_geometry;
}

Win32Window* EngineImpl::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Win32Window* EngineImpl::window_of(HWND hwnd) {
  for (auto& [label, w] : windows_) {
    if (w->hwnd == hwnd) return w.get();
  }
  return nullptr;
}

Result<void> EngineImpl::create_window(const WindowSpec& window_spec, std::optional<WindowGeometry> restore) {
  loop_thread::check("Win32Engine::create_window");
  if (!started_ || tearing_down_) return make_error(ErrorKind::unavailable, "the Windows engine is not running");
  const WindowConfig& config = window_spec.config;
  if (windows_.contains(config.label)) {
    return make_error(ErrorKind::already_exists, "a window labelled " + config.label + " exists already");
  }
  register_classes();

  auto w = std::make_unique<Win32Window>();
  w->engine = this;
  w->label = config.label;
  w->description = window_spec;
  w->style = WS_OVERLAPPEDWINDOW;
  if (!config.resizable) w->style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  if (config.background) {
    const Rgba& c = *config.background;
    w->background.reset(CreateSolidBrush(RGB(c.r, c.g, c.b)));
  }

  MenuHandle bar;
  std::vector<MenuCommand> commands;
  if (menu_) {
    auto built = build_menu_bar(*menu_, commands, texts());
    if (built) bar = std::move(*built);
  }
  RECT outer{0, 0, pixels(config.inner_size.width), pixels(config.inner_size.height)};
  AdjustWindowRectEx(&outer, w->style, bar ? TRUE : FALSE, 0);
  // Without a saved position the system places the window.
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (restore && restore->x && restore->y) {
    x = *restore->x;
    y = *restore->y;
  }
  const std::wstring title = widen(config.title);
  Win32Window* made = w.get();
  windows_.emplace(config.label, std::move(w));
  const HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), made->style, x, y, outer.right - outer.left,
                                    outer.bottom - outer.top, nullptr, bar.get(), GetModuleHandleW(nullptr), made);
  if (hwnd == nullptr) {
    const DWORD error = GetLastError();
    windows_.erase(config.label);
    return make_error(ErrorKind::failed,
                      "cannot create the window " + config.label + ": Windows error " + std::to_string(error));
  }
  bar.release();  // the window destroys its menu with itself
  if (icon_big_ != nullptr) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_));
  if (icon_small_ != nullptr) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));
  made->measure();

  if (options_.web_views) {
    WebViewParams params;
    params.parent = hwnd;
    params.label = made->label;
    params.window = &made->description;
    params.host = host_;
    params.zoom = host_->window_zoom(made->label);
    std::weak_ptr<int> alive = made->alive;
    options_.web_views->create(std::move(params), [this, made, alive](Result<std::unique_ptr<WebView>> view) {
      if (alive.expired() || tearing_down_) return;
      view_created(*made, std::move(view));
    });
  }

  if (config.visible) {
    int show = config.focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
    if (config.maximized) show = SW_SHOWMAXIMIZED;
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
  }
  return {};
}

void EngineImpl::view_created(Win32Window& w, Result<std::unique_ptr<WebView>> made) {
  if (!made || !*made) {
    std::fprintf(stderr, "mirva: no web view in the window %s: %s\n", w.label.c_str(),
                 made ? "none was made" : made.error().message.c_str());
    w.view_failed = true;
    w.waiting.clear();
    return;
  }
  w.view = std::move(*made);
  w.view->set_bounds(client_rect(w.hwnd));
  if (GetForegroundWindow() == w.hwnd) w.view->focus();
  auto waiting = std::move(w.waiting);
  w.waiting.clear();
  const std::weak_ptr<int> alive = w.alive;
  for (const auto& request : waiting) {
    if (alive.expired()) return;  // a request closed it
    perform(w, request);
  }
}

void EngineImpl::window_request(std::string_view label, const WindowRequest& request) {
  loop_thread::check("Win32Engine::window_request");
  // Always from the loop, never inside the caller: requests often come from a
  // hook that the view is calling for this very window.
  post([this, label = std::string(label), request] {
    if (Win32Window* w = find_window(label)) perform(*w, request);
  });
}

void EngineImpl::perform(Win32Window& w, const WindowRequest& request) {
  switch (request.kind) {
    case WindowRequestKind::show:
      if (IsIconic(w.hwnd) != 0) {
        ShowWindow(w.hwnd, SW_RESTORE);
      } else {
        ShowWindow(w.hwnd, SW_SHOW);
      }
      SetForegroundWindow(w.hwnd);
      return;
    case WindowRequestKind::focus:
      SetForegroundWindow(w.hwnd);
      if (w.view) w.view->focus();
      return;
    case WindowRequestKind::close:
      close_window(w);
      return;
    default:
      break;
  }
  if (!w.view) {
    if (w.view_failed) return;
    if (w.waiting.size() == Win32Window::kMaxWaiting) w.waiting.pop_front();
    w.waiting.push_back(request);
    return;
  }
  switch (request.kind) {
    case WindowRequestKind::navigate:
      w.view->navigate(request.text);
      break;
    case WindowRequestKind::eval:
      w.view->eval(request.text);
      break;
    case WindowRequestKind::back:
      w.view->go_back();
      break;
    case WindowRequestKind::forward:
      w.view->go_forward();
      break;
    case WindowRequestKind::reload:
    case WindowRequestKind::reload_bypassing_cache:
      w.view->reload(request.kind == WindowRequestKind::reload_bypassing_cache);
      break;
    default:
      break;
  }
}

std::optional<WindowGeometry> EngineImpl::geometry(std::string_view label) {
  loop_thread::check("Win32Engine::geometry");
  Win32Window* w = find_window(label);
  if (w == nullptr) return std::nullopt;
  return w->measure();
}

std::vector<Rect> EngineImpl::work_areas() {
  loop_thread::check("Win32Engine::work_areas");
  std::vector<Rect> areas;
  const auto each = [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
    auto& out = *reinterpret_cast<std::vector<Rect>*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info) == 0) return TRUE;
    const RECT& r = info.rcWork;
    if (r.right <= r.left || r.bottom <= r.top) return TRUE;
    const Rect area{r.left, r.top, r.right - r.left, r.bottom - r.top};
    if ((info.dwFlags & MONITORINFOF_PRIMARY) != 0) {
      out.insert(out.begin(), area);
    } else {
      out.push_back(area);
    }
    return TRUE;
  };
  EnumDisplayMonitors(nullptr, nullptr, each, reinterpret_cast<LPARAM>(&areas));
  return areas;
}

void EngineImpl::close_window(Win32Window& w) {
  // Measured now, while the window is still there, then the view goes
  // before its window.
  w.measure();
  w.view.reset();
  DestroyWindow(w.hwnd);
}

void EngineImpl::close_all_windows() {
  if (windows_.empty()) {
    quit_loop(0);
    return;
  }
  // Closing destroys a window, and so erases it, at once.
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  for (const auto& label : labels) {
    if (Win32Window* w = find_window(label)) close_window(*w);
  }
}

void EngineImpl::window_destroyed(Win32Window& w) {
  auto it = windows_.find(w.label);
  if (it == windows_.end() || it->second.get() != &w) return;
  std::unique_ptr<Win32Window> gone = std::move(it->second);
  windows_.erase(it);
  // Its questions go with it, unanswered; told later, from the loop.
  for (auto q = questions_.begin(); q != questions_.end();) {
    if (GetWindow(q->hwnd, GW_OWNER) != gone->hwnd) {
      ++q;
      continue;
    }
    auto answered = std::move(q->answered);
    q = questions_.erase(q);
    if (answered && !tearing_down_) post([answered = std::move(answered)] { answered(Answer::dismissed); });
  }
  gone->view.reset();
  const WindowGeometry last = gone->normal_geometry;
  const std::string label = gone->label;
  gone.reset();
  if (EngineHost* h = host()) h->window_closed(label, last);
}

void EngineImpl::destroy_windows_silently() {
  tearing_down_ = true;
  for (auto& question : questions_) {
    if (question.hwnd != nullptr) DestroyWindow(question.hwnd);
  }
  questions_.clear();
  while (!windows_.empty()) {
    Win32Window& w = *windows_.begin()->second;
    w.view.reset();
    const HWND hwnd = w.hwnd;
    DestroyWindow(hwnd);  // its WM_DESTROY erases it
    if (!windows_.empty() && windows_.begin()->second.get() == &w) windows_.erase(windows_.begin());
  }
}

void EngineImpl::command(const std::string& label, WORD id) {
  if (id < kFirstCommand || static_cast<std::size_t>(id - kFirstCommand) >= commands_.size()) return;
  const MenuCommand command = commands_[id - kFirstCommand];
  menu_action(find_window(label), command);
}

void EngineImpl::menu_action(Win32Window* w, const MenuCommand& command) {
  if (!command.predefined) {
    if (EngineHost* h = host()) h->menu_event(command.id);
    return;
  }
  switch (command.kind) {
    case PredefinedKind::separator:
      break;
    case PredefinedKind::undo:
    case PredefinedKind::redo:
    case PredefinedKind::cut:
    case PredefinedKind::copy:
    case PredefinedKind::paste:
    case PredefinedKind::select_all:
      if (w != nullptr && w->view) w->view->edit(command.kind);
      break;
    case PredefinedKind::minimize:
      if (w != nullptr) ShowWindow(w->hwnd, SW_MINIMIZE);
      break;
    case PredefinedKind::maximize:
      if (w != nullptr) ShowWindow(w->hwnd, IsZoomed(w->hwnd) != 0 ? SW_RESTORE : SW_MAXIMIZE);
      break;
    case PredefinedKind::close_window:
      if (w != nullptr) close_window(*w);
      break;
    case PredefinedKind::quit:
      close_all_windows();
      break;
    case PredefinedKind::about: {
      const Identity& who = menu_ && !menu_->about.product_name.empty() ? menu_->about : identity_;
      std::string text = who.product_name + "\n" + who.version;
      if (!who.description.empty()) text += "\n\n" + who.description;
      const std::wstring body = widen(text);
      const std::wstring title = widen(command.label);
      MessageBoxW(w != nullptr ? w->hwnd : nullptr, body.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
      break;
    }
  }
}

void EngineImpl::ask(std::string_view label, const Question& question, std::function<void(Answer)> answered) {
  loop_thread::check("Win32Engine::ask");
  Win32Window* w = find_window(label);
  if (w == nullptr || tearing_down_) {
    post([answered = std::move(answered)] { answered(Answer::dismissed); });
    return;
  }
  register_classes();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  constexpr int kWidth = 440;
  constexpr int kHeight = 170;
  RECT owner{};
  GetWindowRect(w->hwnd, &owner);
  const int x = owner.left + std::max(0, static_cast<int>((owner.right - owner.left - kWidth) / 2));
  const int y = owner.top + 80;
  const std::wstring title = widen(identity_.product_name);
  // Owned, not modal: the loop and the other windows keep running.
  const HWND box =
      CreateWindowExW(WS_EX_DLGMODALFRAME, kQuestionClass, title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y,
                      kWidth, kHeight, w->hwnd, nullptr, instance, this);
  if (box == nullptr) {
    post([answered = std::move(answered)] { answered(Answer::dismissed); });
    return;
  }
  const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
  const auto child = [&](const wchar_t* cls, const std::wstring& text, DWORD style, int cx, int cy, int cw, int ch,
                         int id) {
    const HWND made = CreateWindowExW(0, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, cx, cy, cw, ch, box,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (made != nullptr) SendMessageW(made, WM_SETFONT, font, TRUE);
    return made;
  };
  RECT inside{};
  GetClientRect(box, &inside);
  const int cw = inside.right - inside.left;
  const int ch = inside.bottom - inside.top;
  // The question's text is a page's or the application's: never a mnemonic.
  child(L"STATIC", widen(question.text), SS_LEFT | SS_NOPREFIX, 16, 14, cw - 32, ch - 70, 0);
  const HWND accept = child(L"BUTTON", widen(question.accept.empty() ? "OK" : question.accept),
                            BS_DEFPUSHBUTTON | WS_TABSTOP, cw - 16 - 2 * 130 - 10, ch - 44, 130, 28, kAcceptButton);
  child(L"BUTTON", widen(question.refuse.empty() ? "Cancel" : question.refuse), BS_PUSHBUTTON | WS_TABSTOP,
        cw - 16 - 130, ch - 44, 130, 28, kRefuseButton);
  questions_.push_back(OpenQuestion{box, std::move(answered)});
  ShowWindow(box, SW_SHOW);
  if (accept != nullptr) SetFocus(accept);
}

void EngineImpl::answer(HWND question, Answer given) {
  auto it = std::find_if(questions_.begin(), questions_.end(), [&](const auto& q) { return q.hwnd == question; });
  if (it == questions_.end()) return;
  auto answered = std::move(it->answered);
  questions_.erase(it);
  DestroyWindow(question);
  // Exactly once, later, on the loop: the answer may close the window.
  if (answered) post([answered = std::move(answered), given] { answered(given); });
}

}  // namespace mirva::platform::win32
