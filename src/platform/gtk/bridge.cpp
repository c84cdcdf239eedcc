// The command bridge's WebKit side: the page scripts installed in each window,
// and the script message handler that carries the platform half's messages to
// the application and its answers back.
#include <memory>

#include "platform/gtk/engine_impl.h"
#include "platform/page/scripts.h"

namespace mirva::platform::gtk {

namespace {

// The platform's own script world and message handler. The handler exists in
// that world only, so page scripts (main world) cannot post to it at all.
constexpr const char* kBridgeWorld = "mirva-bridge";
constexpr const char* kBridgeHandler = "mirvaBridge";
// The frames' own world, whose one message is which origin is about to ask
// for a permission; a channel apart, so no frame ever reaches the bridge.
constexpr const char* kFramesWorld = "mirva-frames";
constexpr const char* kFramesHandler = "mirvaFrames";

// How the platform's half reaches this side: WebKit's message handler, whose
// postMessage gives a promise of the reply (none for a handler without one).
std::string webkit_native_post(const char* handler) {
  return std::string(R"js((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var native = handlers && handlers[")js") +
         handler + R"js("];
  return native ? function (message) { return native.postMessage(message); } : null;
})())js";
}

// The page's promise waits on this: it is answered exactly once, with an
// error if the application dropped the call without answering.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    send(false, "the command got no reply");
    webkit_script_message_reply_unref(reply_);
  }
  void send(bool ok, const std::string& text) {
    if (sent_) return;
    sent_ = true;
    if (ok) {
      auto value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
  bool sent_ = false;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  auto value = adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(value.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

void on_frame_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  guarded("frame message", [&] {
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (message == nullptr || !jsc_value_is_object(message)) return;
    const auto ask = string_property(message, "ask");
    const auto origin = string_property(message, "origin");
    if (ask && origin) note_frame_ask(*static_cast<WebWindow*>(data), *ask, *origin);
  });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  guarded("bridge call", [&] {
    auto& w = *static_cast<WebWindow*>(data);
    // The URL is the one the platform's isolated world read from the calling
    // document itself; the request text is the page's and is checked here.
    const auto page_url = jsc_value_is_object(message) ? string_property(message, "url") : std::nullopt;
    // A link of the top document leaving its origin: judged now, loaded only
    // if the application keeps it (see the link handler in the bridge script).
    if (auto leave = jsc_value_is_object(message) ? string_property(message, "leave") : std::nullopt) {
      // Read by the isolated world from the click event itself, which a page
      // script cannot make trusted.
      auto gesture = adopt(jsc_value_object_get_property(message, "gesture"));
      const bool user_gesture = gesture && jsc_value_is_boolean(gesture.get()) && jsc_value_to_boolean(gesture.get());
      follow_leaving_link(w, *leave, user_gesture);
      pending->send(true, "null");
      return;
    }
    // A real click of the user on a link of the top document.
    if (auto vouch = jsc_value_is_object(message) ? string_property(message, "vouch") : std::nullopt) {
      vouch_for_click(w, *vouch);
      pending->send(true, "null");
      return;
    }
    if (auto digest = jsc_value_is_object(message) ? string_property(message, "vouch_digest") : std::nullopt) {
      vouch_for_long_click(w, *digest);
      pending->send(true, "null");
      return;
    }
    // The user's own input in the top document (a trusted event).
    if (auto activation =
            adopt(jsc_value_is_object(message) ? jsc_value_object_get_property(message, "activation") : nullptr);
        activation && jsc_value_is_boolean(activation.get()) && jsc_value_to_boolean(activation.get())) {
      note_activation(w);
      pending->send(true, "null");
      return;
    }
    // A resource of the top document on a port the engine refused by itself.
    if (auto blocked = jsc_value_is_object(message) ? string_property(message, "blocked") : std::nullopt) {
      report_blocked_resource(w, *blocked);
      pending->send(true, "null");
      return;
    }
    // The top document is about to ask for a permission (its own call).
    if (auto ask = jsc_value_is_object(message) ? string_property(message, "ask") : std::nullopt) {
      note_permission_ask(w, *ask);
      pending->send(true, "null");
      return;
    }
    // Alt+Left or Alt+Right, which the page left alone (see keys.cpp).
    if (auto way = jsc_value_is_object(message) ? string_property(message, "history") : std::nullopt) {
      if (*way == "back") go_back(w);
      if (*way == "forward") go_forward(w);
      pending->send(true, "null");
      return;
    }
    const auto request = jsc_value_is_object(message) ? string_property(message, "request") : std::nullopt;
    if (!page_url || !request) {
      pending->send(false, "invalid bridge message");
      return;
    }
    // The text goes to the platform core as the page wrote it: bounded,
    // parsed and checked there, once, whatever the engine.
    w.engine->host().invoke(w.label, *page_url, *request, [pending](bool ok, const std::string& text) {
      // The host answers before invoke returns, on the loop: the reply goes
      // out at once, from the thread WebKit's objects belong to.
      loop_thread::check("the bridge reply");
      pending->send(ok, text);
    });
  });
  return TRUE;
}

void add_script(WebKitUserContentManager* content, std::string_view source, WebKitUserContentInjectedFrames frames,
                const char* world) {
  const std::string text(source);
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr)
          : webkit_user_script_new(text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

Result<void> install_page_scripts(WebWindow& w, const std::optional<std::string>& init_script) {
  // Per window, so that one window's initialization script never runs in
  // another. The platform's scripts come first, the bridge before all.
  w.content = adopt(webkit_user_content_manager_new());
  add_script(w.content.get(), page::bridge_page_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  add_script(w.content.get(), page::bridge_native_script(webkit_native_post(kBridgeHandler)),
             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kBridgeWorld);
  add_script(w.content.get(), page::frame_asks_script(webkit_native_post(kFramesHandler)),
             WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, kFramesWorld);
  add_script(w.content.get(), page::link_opener_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  // Every frame: the top document's words reach the bridge's world, a
  // frame's the frames' world.
  add_script(w.content.get(), page::permission_asks_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  if (init_script) add_script(w.content.get(), *init_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  const std::string message_signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  connect_signal(w, w.content.get(), message_signal.c_str(), on_bridge_message);
  w.handler_registered = webkit_user_content_manager_register_script_message_handler_with_reply(
      w.content.get(), kBridgeHandler, kBridgeWorld);
  if (!w.handler_registered) return make_error(ErrorKind::failed, "cannot register the command bridge");
  const std::string frames_signal = std::string("script-message-received::") + kFramesHandler;
  connect_signal(w, w.content.get(), frames_signal.c_str(), on_frame_message);
  w.frames_handler_registered = webkit_user_content_manager_register_script_message_handler_in_world(
      w.content.get(), kFramesHandler, kFramesWorld);
  return {};
}

void remove_bridge(WebWindow& w) {
  if (!w.content) return;
  if (w.frames_handler_registered) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(w.content.get(), kFramesHandler,
                                                                           kFramesWorld);
    w.frames_handler_registered = false;
  }
  if (!w.handler_registered) return;
  webkit_user_content_manager_unregister_script_message_handler_in_world(w.content.get(), kBridgeHandler, kBridgeWorld);
  w.handler_registered = false;
}

}  // namespace mirva::platform::gtk
