// What a page asks of the user in WebKit's own dialogs: its script dialogs
// (alert, confirm, prompt, and the question before leaving it) and HTTP
// sign-ins. WebKit's dialogs are in English, show a page's words as if they
// were the program's, and come from frames as readily as from the page. Here
// each is the application's own dialog, in its words, naming who asks, or it
// is refused and the application told.
//
// The dialogs are never modal and never run a loop of their own: each is a
// window attached to the page's window, answered through its "response", so
// the window's menu, its close button, Ctrl+Q and the session's end all keep
// working while one is up (WebKit's page waits meanwhile, not the program).
// When the window goes, each is answered as dismissed.
//
// WebKitGTK does not say which frame opened a script dialog. What is added:
// every document's page-world wrapper (dialog_asks.js) tells its isolated
// world just before it calls alert, confirm or prompt, and the isolated world
// (dialog_words.js) passes the word on with what the page cannot forge: the
// document's origin and whether it is the top-level one. Each word is taken
// by the dialog that follows it; a dialog with no fresh word of the top
// document before it is a frame's, or a document's that went around the
// wrapper, and is refused.
//
// An HTTP sign-in names its server (the protection space's origin), not its
// frame: only the top document's origin, or the proxy, may ask the user; a
// server of another origin, asking for a frame or a resource of the page,
// would otherwise ask for a password over the service's window.
#include <algorithm>

#include "platform/gtk/engine_impl.h"
#include "platform/page/scripts.h"
#include "platform/window_keys.h"

namespace mirva::platform::gtk {

namespace {

constexpr const char* kWordsWorld = "mirva-dialogs";
constexpr const char* kWordsHandler = "mirvaDialogs";

// From the page's call to WebKit's dialog: one message each way, in order on
// the same channel; a word left unused longer is forgotten.
constexpr gint64 kWordLife = 2 * G_USEC_PER_SEC;
constexpr std::size_t kMaxWords = 16;
// A page shows one script dialog at a time (it waits on it); sign-ins may
// come together. More than this at once are refused.
constexpr std::size_t kMaxOpen = 4;
// What a dialog shows of a page's or a server's words.
constexpr std::size_t kMaxMessageChars = 1000;
constexpr int kMaxMessageLines = 20;
constexpr std::size_t kMaxRealmChars = 120;
constexpr std::size_t kMaxEntryChars = 2000;

std::string words_native_post() {
  return std::string(R"js((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var native = handlers && handlers[")js") +
         kWordsHandler + R"js("];
  return native ? function (message) { return native.postMessage(message); } : null;
})())js";
}

// A page's or a server's text as plain, valid UTF-8: at most `chars`
// characters and `lines` lines, "…" where it was cut.
std::string shown_text(const char* text, std::size_t chars, int lines) {
  if (text == nullptr) return {};
  GCharPtr valid(g_utf8_make_valid(text, -1));
  std::string out;
  std::size_t count = 0;
  int line = 1;
  bool cut = false;
  for (const char* p = valid.get(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (count == chars || (c == '\n' && line == lines)) {
      cut = true;
      break;
    }
    if (c == '\n') ++line;
    out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    ++count;
  }
  if (cut) out += "\u2026";
  return out;
}

// One line: line breaks and tabs become spaces.
std::string one_line(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return text;
}

std::string fill(std::string pattern, std::string_view key, std::string_view value) {
  if (const auto at = pattern.find(key); at != std::string::npos) pattern.replace(at, key.size(), value);
  return pattern;
}

// The name a dialog gives the site whose document asks: its host (and port,
// when not the scheme's own), or nothing for a document of no site.
std::string site_name(const std::string& origin) {
  const auto url = url::Url::parse(origin);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return {};
  return url->host();
}

const char* dialog_kind(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return "prompt";
    default:
      return nullptr;
  }
}

struct ScriptDialogUnref {
  void operator()(WebKitScriptDialog* d) const {
    if (d != nullptr) webkit_script_dialog_unref(d);
  }
};
using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, ScriptDialogUnref>;

void refuse(WebWindow& w, PageRefusal::Kind kind, std::string origin) {
  if (w.engine->tearing_down()) return;
  w.engine->host().refused(w.label, PageRefusal{kind, std::move(origin)});
}

}  // namespace

struct PageDialogs::Open {
  enum class Kind { alert, confirm, prompt, leave, sign_in };

  Kind kind = Kind::alert;
  GObjectPtr<GtkWidget> dialog;  // none: refused unseen, answered soon as `unseen_answer`
  bool unseen_answer = false;
  std::vector<SignalConnection> connections;  // the dialog's and the request's
  GtkEntry* entry = nullptr;                  // prompt: the answer; sign-in: the user name
  GtkEntry* password = nullptr;               // sign-in
  std::string sign_in;                        // sign-in: the server's origin and realm
  ScriptDialogPtr script;                     // what the page waits on
  GObjectPtr<WebKitAuthenticationRequest> request;

  Open() = default;
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  ~Open() { answer(false); }

  // Answers WebKit, once, and takes the dialog away. Not accepted: an alert
  // closed, a confirm refused, a prompt with no text, the page kept, a
  // sign-in without credentials (the server's own answer shows).
  void answer(bool accepted) {
    connections.clear();
    if (auto page = std::move(script)) {
      if (kind == Kind::confirm || kind == Kind::leave) {
        webkit_script_dialog_confirm_set_confirmed(page.get(), accepted ? TRUE : FALSE);
      }
      if (kind == Kind::prompt && accepted && entry != nullptr) {
        webkit_script_dialog_prompt_set_text(page.get(), gtk_entry_get_text(entry));
      }
      webkit_script_dialog_close(page.get());
    }
    if (auto asking = std::move(request)) {
      if (accepted && entry != nullptr && password != nullptr) {
        // Held by WebKit for this session only; never written down here.
        WebKitCredential* credential = webkit_credential_new(gtk_entry_get_text(entry), gtk_entry_get_text(password),
                                                             WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(asking.get(), credential);
        webkit_credential_free(credential);
      } else {
        webkit_authentication_request_authenticate(asking.get(), nullptr);
      }
    }
    withdraw();
  }

  // Takes the dialog away, WebKit needing no answer (any more).
  void withdraw() {
    connections.clear();
    script.reset();
    request.reset();
    entry = nullptr;
    password = nullptr;
    if (auto widget = std::move(dialog)) gtk_widget_destroy(widget.get());
  }
};

PageDialogs::PageDialogs() = default;

PageDialogs::~PageDialogs() {
  // Answered one by one, each out of the list first: answering lets the page
  // run on, never back into this list, but keep it whole meanwhile anyway.
  while (!open.empty()) {
    std::unique_ptr<Open> last = std::move(open.back());
    open.pop_back();
    last->answer(false);
  }
}

namespace {

using Open = PageDialogs::Open;

std::unique_ptr<Open> take_open(WebWindow& w, const std::function<bool(const Open&)>& match) {
  auto& open = w.page_dialogs.open;
  const auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) { return match(*o); });
  if (it == open.end()) return nullptr;
  std::unique_ptr<Open> found = std::move(*it);
  open.erase(it);
  return found;
}

Open::Kind kind_of(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return Open::Kind::confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return Open::Kind::prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return Open::Kind::leave;
    default:
      return Open::Kind::alert;
  }
}

std::size_t shown_count(const WebWindow& w) {
  const auto& open = w.page_dialogs.open;
  return static_cast<std::size_t>(
      std::count_if(open.begin(), open.end(), [](const auto& o) { return o->dialog != nullptr; }));
}

// Answers a script dialog without showing it, from the loop (held until
// then, answered as dismissed should the window go first): an alert closed, a
// confirm refused, a prompt with no text, and leaving the page as `leave`.
void answer_unseen(WebWindow& w, ScriptDialogPtr script, bool leave) {
  auto& open = w.page_dialogs.open;
  // One pending turn of the loop answers every one refused meanwhile.
  const bool pending = std::any_of(open.begin(), open.end(), [](const auto& o) { return !o->dialog; });
  auto unseen = std::make_unique<Open>();
  unseen->kind = kind_of(webkit_script_dialog_get_dialog_type(script.get()));
  unseen->script = std::move(script);
  unseen->unseen_answer = unseen->kind == Open::Kind::leave && leave;
  open.push_back(std::move(unseen));
  if (pending) return;
  const auto answer_all = +[](gpointer data) -> gboolean {
    guarded("unseen dialogs", [&] {
      auto& window = *static_cast<WebWindow*>(data);
      window.page_dialogs.answering.forget();
      while (auto found = take_open(window, [](const Open& o) { return !o.dialog; })) {
        found->answer(found->unseen_answer);
      }
    });
    return G_SOURCE_REMOVE;
  };
  w.page_dialogs.answering = SourceId(g_idle_add(answer_all, &w));
}

// Every script dialog of the page, dismissed: its document is going away.
void dismiss_script_dialogs(WebWindow& w) {
  while (auto found = take_open(w, [](const Open& o) { return o.script != nullptr; })) found->answer(false);
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  guarded("page dialog answer", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    auto found = take_open(w, [&](const Open& o) { return o.dialog.get() == GTK_WIDGET(dialog); });
    if (!found) return;
    if (found->request && response == GTK_RESPONSE_ACCEPT && found->entry != nullptr) {
      w.page_dialogs.last_sign_in = found->sign_in;
      w.page_dialogs.last_user = gtk_entry_get_text(found->entry);
    }
    found->answer(response == GTK_RESPONSE_ACCEPT);
  });
}

void on_request_cancelled(WebKitAuthenticationRequest* request, gpointer data) {
  guarded("sign-in cancelled", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    auto found = take_open(w, [&](const Open& o) { return o.request.get() == request; });
    if (found) found->withdraw();
  });
}

// Keys the dialog leaves alone are the window's: Ctrl+Q quits and the menu's
// accelerators act, as with the focus in the window itself.
gboolean on_dialog_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  return guarded("page dialog key", [&]() -> gboolean {
    auto& w = *static_cast<WebWindow*>(data);
    if (event->type != GDK_KEY_PRESS || w.engine->tearing_down()) return FALSE;
    const auto state = static_cast<GdkModifierType>(event->state);
    window_keys::KeyPress key;
    key.ctrl = (state & GDK_CONTROL_MASK) != 0;
    key.shift = (state & GDK_SHIFT_MASK) != 0;
    key.alt = (state & GDK_MOD1_MASK) != 0;
    key.super = (state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0;
    key.base = gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval));
    key.shifted = gdk_keyval_to_unicode(event->keyval);
    if (window_keys::action_for(key) == window_keys::Action::quit) {
      w.engine->post([engine = w.engine] { engine->close_all_windows(); });
      return TRUE;
    }
    const auto modifiers = GdkModifierType(state & gtk_accelerator_get_default_mod_mask());
    return gtk_accel_groups_activate(G_OBJECT(w.window.get()), event->keyval, modifiers);
  });
}

// A dialog attached to the window, under its title; shown, not run.
GtkWidget* make_dialog(WebWindow& w, const std::string& primary, const std::string& secondary) {
  GtkWidget* dialog = gtk_message_dialog_new(w.window.get(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", primary.c_str());
  if (!secondary.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  if (const char* title = gtk_window_get_title(w.window.get())) gtk_window_set_title(GTK_WINDOW(dialog), title);
  return dialog;
}

GtkEntry* new_entry(const char* text, bool visible) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(entry), static_cast<gint>(kMaxEntryChars));
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_visibility(GTK_ENTRY(entry), visible ? TRUE : FALSE);
  gtk_widget_set_hexpand(entry, TRUE);
  if (text != nullptr) gtk_entry_set_text(GTK_ENTRY(entry), text);
  return GTK_ENTRY(entry);
}

// A field under the dialog's words, read out with them (the page's question).
GtkEntry* add_answer_entry(GtkWidget* dialog, const char* text) {
  GtkEntry* entry = new_entry(text, true);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  // The last label of the area is the page's words.
  for (GList* c = g_list_last(children); c != nullptr; c = c->prev) {
    if (GTK_IS_LABEL(c->data)) {
      gtk_label_set_mnemonic_widget(GTK_LABEL(c->data), GTK_WIDGET(entry));
      break;
    }
  }
  g_list_free(children);
  gtk_box_pack_start(GTK_BOX(area), GTK_WIDGET(entry), FALSE, FALSE, 0);
  return entry;
}

// A labelled field on a row of `grid`; the label is read out with it.
GtkEntry* add_labelled_entry(GtkGrid* grid, int row, const std::string& label_text, const char* text, bool visible) {
  GtkWidget* label = gtk_label_new(label_text.c_str());
  gtk_widget_set_halign(label, GTK_ALIGN_END);
  GtkEntry* entry = new_entry(text, visible);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), GTK_WIDGET(entry));
  gtk_grid_attach(grid, label, 0, row, 1, 1);
  gtk_grid_attach(grid, GTK_WIDGET(entry), 1, row, 1, 1);
  return entry;
}

void show(WebWindow& w, std::unique_ptr<Open> open, gint default_response) {
  GtkWidget* dialog = open->dialog.get();
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  open->connections.emplace_back(dialog, g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), &w));
  open->connections.emplace_back(dialog,
                                 g_signal_connect_after(dialog, "key-press-event", G_CALLBACK(on_dialog_key), &w));
  if (open->request) {
    open->connections.emplace_back(
        open->request.get(), g_signal_connect(open->request.get(), "cancelled", G_CALLBACK(on_request_cancelled), &w));
  }
  GtkEntry* focus = open->entry;
  w.page_dialogs.open.push_back(std::move(open));
  gtk_widget_show_all(dialog);
  if (focus != nullptr) gtk_widget_grab_focus(GTK_WIDGET(focus));
  gtk_window_present(GTK_WINDOW(dialog));
}

// The word the document that opens a `kind` dialog now gave just before, if
// any: the newest of that kind. Older words were never followed by theirs
// (WebKit opened none): forgotten with it.
std::optional<PageDialogs::Word> take_word(WebWindow& w, const char* kind) {
  auto& words = w.page_dialogs.words;
  const gint64 now = g_get_monotonic_time();
  std::erase_if(words, [now](const auto& word) { return word.until < now; });
  const auto it = std::find_if(words.rbegin(), words.rend(), [&](const auto& word) { return word.kind == kind; });
  if (it == words.rend()) return std::nullopt;
  PageDialogs::Word word = *it;
  words.erase(words.begin(), it.base());
  return word;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  // Held until answered; should anything below throw, releasing it answers
  // WebKit as a dismissal.
  ScriptDialogPtr held(webkit_script_dialog_ref(dialog));
  guarded("script dialog", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    auto& texts = w.engine->host().texts();
    if (w.engine->tearing_down() || w.page_dialogs.closing) {
      // The window is going: its page leaves without asking.
      answer_unseen(w, std::move(held), true);
      return;
    }
    auto open = std::make_unique<Open>();
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      if (shown_count(w) >= kMaxOpen) {
        answer_unseen(w, std::move(held), false);
        return;
      }
      // The question is the application's, in its words: the page's own
      // sentence (which WebKit still passes) could say anything.
      open->kind = Open::Kind::leave;
      open->dialog = retain(make_dialog(w, texts.leave_question, texts.leave_detail));
      gtk_dialog_add_buttons(GTK_DIALOG(open->dialog.get()), texts.leave_refuse.c_str(), GTK_RESPONSE_CANCEL,
                             texts.leave_accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
      open->script = std::move(held);
      show(w, std::move(open), GTK_RESPONSE_ACCEPT);
      return;
    }
    const char* kind = dialog_kind(type);
    const auto word = kind != nullptr ? take_word(w, kind) : std::nullopt;
    if (!word || !word->top || shown_count(w) >= kMaxOpen) {
      answer_unseen(w, std::move(held), false);
      refuse(w, PageRefusal::Kind::dialog, word ? word->origin : std::string());
      return;
    }
    const std::string site = site_name(word->origin);
    const std::string says = site.empty() ? texts.dialog_page_says : fill(texts.dialog_origin_says, "{origin}", site);
    const std::string message =
        shown_text(webkit_script_dialog_get_message(dialog), kMaxMessageChars, kMaxMessageLines);
    open->dialog = retain(make_dialog(w, says, message));
    auto* buttons = GTK_DIALOG(open->dialog.get());
    if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
      open->kind = Open::Kind::alert;
      gtk_dialog_add_button(buttons, texts.dialog_ok.c_str(), GTK_RESPONSE_ACCEPT);
    } else {
      open->kind = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? Open::Kind::confirm : Open::Kind::prompt;
      gtk_dialog_add_buttons(buttons, texts.dialog_cancel.c_str(), GTK_RESPONSE_CANCEL, texts.dialog_ok.c_str(),
                             GTK_RESPONSE_ACCEPT, nullptr);
    }
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      const std::string initial =
          shown_text(webkit_script_dialog_prompt_get_default_text(dialog), kMaxEntryChars, kMaxEntryChars);
      open->entry = add_answer_entry(open->dialog.get(), initial.c_str());
    }
    open->script = std::move(held);
    show(w, std::move(open), GTK_RESPONSE_ACCEPT);
  });
  // Answered (or held until it is) here, whatever happened: never WebKit's own.
  return TRUE;
}

bool asks_for_password(WebKitAuthenticationScheme scheme) {
  switch (scheme) {
    case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    case WEBKIT_AUTHENTICATION_SCHEME_HTML_FORM:
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
      return true;
    default:
      return false;
  }
}

// The origin of the server asking, as WebKit knows it: empty when unknown.
std::string asking_origin(WebKitAuthenticationRequest* request) {
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  if (origin == nullptr) return {};
  GCharPtr text(webkit_security_origin_to_string(origin));
  webkit_security_origin_unref(origin);
  const auto url = url::Url::parse(text ? text.get() : "");
  return url ? url->origin() : std::string();
}

gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer data) {
  // Held until answered; an exception below cancels it.
  auto held = retain(request);
  guarded("sign-in", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (w.engine->tearing_down() || w.page_dialogs.closing) {
      webkit_authentication_request_cancel(held.get());
      held.reset();
      return;
    }
    const bool proxy = webkit_authentication_request_is_for_proxy(request) != FALSE;
    const std::string origin = asking_origin(request);
    const auto page = url::Url::parse(view_uri(view));
    const bool service =
        page && (page->scheme() == "http" || page->scheme() == "https") && !origin.empty() && page->origin() == origin;
    // The proxy is the user's own (the system's settings), whoever's load
    // met it; a server is asked about only for the top document's origin.
    if ((!proxy && !service) || !asks_for_password(webkit_authentication_request_get_scheme(request)) ||
        shown_count(w) >= kMaxOpen) {
      webkit_authentication_request_cancel(held.get());
      held.reset();
      refuse(w, PageRefusal::Kind::authentication, origin);
      return;
    }
    auto& texts = w.engine->host().texts();
    // The server as the user knows it from an address: host, and port
    // unless the scheme's own.
    std::string host_name = site_name(origin);
    if (proxy || host_name.empty()) {
      const char* host = webkit_authentication_request_get_host(request);
      host_name = shown_text(host != nullptr ? host : "", kMaxRealmChars, 1) + ":" +
                  std::to_string(webkit_authentication_request_get_port(request));
    }
    std::string detail;
    const std::string realm = one_line(shown_text(webkit_authentication_request_get_realm(request), kMaxRealmChars, 1));
    if (!realm.empty()) detail = fill(texts.auth_realm, "{realm}", realm);
    if (webkit_authentication_request_is_retry(request)) detail += (detail.empty() ? "" : "\n") + texts.auth_retry;
    auto open = std::make_unique<Open>();
    open->kind = Open::Kind::sign_in;
    open->dialog =
        retain(make_dialog(w, fill(proxy ? texts.auth_proxy_asks : texts.auth_site_asks, "{host}", host_name), detail));
    gtk_dialog_add_buttons(GTK_DIALOG(open->dialog.get()), texts.auth_cancel.c_str(), GTK_RESPONSE_CANCEL,
                           texts.auth_sign_in.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_widget_set_margin_top(grid, 6);
    // The user name tried last, when the server refused it.
    const std::string space = origin + " " + realm;
    std::string user;
    if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
      if (const char* name = webkit_credential_get_username(proposed)) user = shown_text(name, kMaxEntryChars, 1);
      webkit_credential_free(proposed);
    }
    if (user.empty() && webkit_authentication_request_is_retry(request) && w.page_dialogs.last_sign_in == space) {
      user = w.page_dialogs.last_user;
    }
    open->sign_in = space;
    open->entry = add_labelled_entry(GTK_GRID(grid), 0, texts.auth_user, user.c_str(), true);
    open->password = add_labelled_entry(GTK_GRID(grid), 1, texts.auth_password, nullptr, false);
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(open->dialog.get()))), grid,
                       FALSE, FALSE, 0);
    open->request = std::move(held);
    show(w, std::move(open), GTK_RESPONSE_ACCEPT);
  });
  if (held) webkit_authentication_request_cancel(held.get());
  return TRUE;
}

// A document of the page is about to open a script dialog (its isolated
// world's word).
gboolean on_word(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  guarded("dialog word", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    if (!jsc_value_is_object(message)) return;
    auto read = [&](const char* name) { return adopt(jsc_value_object_get_property(message, name)); };
    auto kind = read("dialog");
    auto origin = read("origin");
    auto top = read("top");
    if (!kind || !jsc_value_is_string(kind.get()) || !origin || !jsc_value_is_string(origin.get()) || !top ||
        !jsc_value_is_boolean(top.get())) {
      return;
    }
    GCharPtr kind_text(jsc_value_to_string(kind.get()));
    GCharPtr origin_text(jsc_value_to_string(origin.get()));
    const std::string_view k = kind_text ? kind_text.get() : "";
    if (k != "alert" && k != "confirm" && k != "prompt") return;
    PageDialogs::Word word;
    word.kind = std::string(k);
    word.top = jsc_value_to_boolean(top.get()) != FALSE;
    word.origin = shown_text(origin_text ? origin_text.get() : "", PageRefusal::kMaxSourceBytes, 1);
    word.until = g_get_monotonic_time() + kWordLife;
    auto& words = w.page_dialogs.words;
    if (words.size() >= kMaxWords) words.pop_front();
    words.push_back(std::move(word));
  });
  auto value = adopt(jsc_value_new_null(jsc_value_get_context(message)));
  webkit_script_message_reply_return_value(reply, value.get());
  return TRUE;
}

// The address changes under an open script dialog only when the program
// itself loads something (a menu's Accueil, Précédent, a key): the page waits
// on its dialog and can do nothing. The dialog's document is leaving: it is
// dismissed, or the load would wait behind it.
void on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  guarded("page dialogs on a new address", [&] { dismiss_script_dialogs(*static_cast<WebWindow*>(data)); });
}

void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  guarded("page dialogs of an ended page", [&] { dismiss_script_dialogs(*static_cast<WebWindow*>(data)); });
}

// The window is asked to close (its button, Ctrl+Q, the session's end):
// whatever its page waits on is answered now, so nothing holds the page.
gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
  guarded("page dialogs on close", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    w.page_dialogs.closing = true;
    while (!w.page_dialogs.open.empty()) {
      std::unique_ptr<Open> last = std::move(w.page_dialogs.open.back());
      w.page_dialogs.open.pop_back();
      last->answer(false);
    }
  });
  return FALSE;
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void watch_page_dialogs(WebWindow& w) {
  add_script(w.content.get(), std::string(page::dialog_asks_script()), nullptr);
  add_script(w.content.get(), page::dialog_words_script(words_native_post()), kWordsWorld);
  const std::string signal = std::string("script-message-with-reply-received::") + kWordsHandler;
  connect_signal(w, w.content.get(), signal.c_str(), on_word);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content.get(), kWordsHandler, kWordsWorld);
  connect_signal(w, w.view.get(), "script-dialog", on_script_dialog);
  connect_signal(w, w.view.get(), "authenticate", on_authenticate);
  connect_signal(w, w.view.get(), "notify::uri", on_uri_changed);
  connect_signal(w, w.view.get(), "web-process-terminated", on_process_gone);
  connect_signal(w, w.window.get(), "delete-event", on_close_request);
}

}  // namespace mirva::platform::gtk
