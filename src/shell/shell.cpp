/*
 * Runs a GTK application whose windows show web pages and answers the calls those pages send.
 * Builder::run starts GTK and hands over to ShellApplication, which prepares the web context, then
 * lets the setup step create windows on activation. A page call arrives at its Window as a user
 * message, is checked against the origin of the last committed load and the configured permission
 * check, and goes to a built-in command or the application's handler; the reply returns on the
 * same message. Events travel the other way, to windows with a matching listener. ShellHandle
 * outlives the application and is cut off from it first at shutdown.
 */
#include "shell/shell.h"

#include "common/json_writer.h"
#include "shell/channel_protocol.h"
#include "shell/gobject_ptr.h"
#include "url/url.h"

#include <algorithm>
#include <brotli/decode.h>
#include <cstdlib>
#include <gtk/gtk.h>
#include <iostream>
#include <mutex>
#include <simdjson.h>
#include <unordered_map>
#include <webkit2/webkit2.h>

namespace velmo::shell {

namespace {

// The origin a page call must come from: scheme, host and port of a web page, or the local
// asset origin. Opaque origins (about:blank, data:) have no key and can never call.
std::string originKey(std::string_view address) {
    // An address that does not parse gives the empty key, which Window::answer refuses.
    auto parsed = url::parse(address);
    if (!parsed) {
        return {};
    }
    // Under the URL standard a scheme of one's own has an opaque origin, so the general path below
    // would give local pages no key; theirs is put together from scheme and host instead.
    if (parsed->scheme() == kLocalScheme) {
        return std::string(kLocalScheme) + "://" + parsed->hostname();
    }
    std::string origin = parsed->origin();
    return origin == "null" ? std::string() : origin;
}

// The refusal is encoded as a JSON string because CallAnswer carries JSON for failed calls as well
// as for resolved ones.
std::string notPermitted(std::string_view command) {
    return json::string("command " + std::string(command) + " not allowed");
}

// Unpacks a whole Brotli stream in pieces of up to 4096 bytes. Input that is damaged or cut short
// ends the loop with another result than success, and the partial output is dropped in favour of
// an empty string.
std::string decompress(std::span<const unsigned char> packed) {
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t availableIn = packed.size();
    const uint8_t* next = packed.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t buffer[4096];
        size_t availableOut = sizeof buffer;
        uint8_t* nextOut = buffer;
        result = BrotliDecoderDecompressStream(state, &availableIn, &next, &availableOut, &nextOut,
                                               nullptr);
        // Only the filled part of the buffer counts: with 2288 of the 4096 bytes still free, 1808
        // are appended.
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - availableOut);
    }
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS ? out : std::string();
}

// Accepts ASCII letters and digits, whatever the locale, and the four signs listed; "job:done"
// passes, while "job done", "job.done" and an empty name do not.
bool validEventName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

class ShellApplication;

// Delivers exit requests from any thread to the main loop, as long as the application lives.
class ShellHandle final : public AppHandle, public std::enable_shared_from_this<ShellHandle> {
public:
    explicit ShellHandle(ShellApplication* app) : m_app(app) {}
    bool emit(std::string_view event, std::string payloadJson) override;
    void requestExit(int code) override;
    // Cuts the handle off from the application. Taking the lock waits for an emit or exit delivery
    // in progress; afterwards emit returns false, a queued exit does nothing and a new exit
    // request ends the process directly.
    void detach() {
        std::lock_guard lock(m_mutex);
        m_app = nullptr;
    }

private:
    // Runs on the main loop: the application may have ended since the request was made.
    void deliverExit(int code);

private:
    // Guards m_app. It is not recursive, so code that runs while it is held must not call back
    // into the same handle.
    std::mutex m_mutex;
    ShellApplication* m_app;
};

} // namespace

// One top-level window with its web view. The application owns it through m_windows, and it goes
// either when GTK destroys the window (onDestroy) or when the application ends (~Window). GTK's
// signal handlers hold its raw address, so it can be neither copied nor moved.
class Window {
public:
    Window(ShellApplication& app, WindowSettings settings);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_settings.label; }
    // One matching listener is enough: a page with two ids on the same event still gets a single
    // message from ShellApplication::emit.
    bool listensFor(std::string_view event) const {
        return std::any_of(m_listeners.begin(), m_listeners.end(),
                           [&](const auto& entry) { return entry.second == event; });
    }
    void sendEvent(std::string_view event, const std::string& payload);

private:
    // GTK calls back through plain C functions, so each static function here turns the `self`
    // pointer given at connection time back into the window. A TRUE result tells WebKit that the
    // signal has been dealt with.
    static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
        return static_cast<Window*>(self)->handleMessage(message);
    }
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        static_cast<Window*>(self)->loadChanged(event);
    }
    static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self) {
        return static_cast<Window*>(self)->permissionRequested(request);
    }
    static void onDestroy(GtkWidget*, gpointer self);

    gboolean handleMessage(WebKitUserMessage* message);
    void loadChanged(WebKitLoadEvent event);
    gboolean permissionRequested(WebKitPermissionRequest* request);
    CallAnswer answer(std::string_view command, std::string_view pageUrl, const CallArgs& args);
    std::optional<CallAnswer> builtIn(std::string_view command, const CallArgs& args);

    // Refers to the application that owns this window and therefore outlives it.
    ShellApplication& m_app;
    WindowSettings m_settings;
    // Both widget pointers are borrowed: GTK holds the widgets. onDestroy sets them to null, and
    // sendEvent and the destructor test them before use.
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::vector<gulong> m_viewHandlers;
    // The origin of the main frame's last committed load; calls from any other are refused.
    std::string m_committedOrigin;
    // Event listeners of the current document, by listener id.
    std::unordered_map<uint64_t, std::string> m_listeners;
};

namespace {

// Owns the web context, the windows and the state shared by commands. run() must fill m_gtk and
// m_context before any window is created, since the Window constructor takes both from here.
class ShellApplication final : public Application {
public:
    ShellApplication(ShellConfig config, CommandHandler handler, SetupStep setup)
        : m_config(std::move(config)), m_handler(std::move(handler)), m_setup(std::move(setup)),
          m_handle(std::make_shared<ShellHandle>(this)) {}
    // The handle is detached first, so that no emit from it can walk m_windows while they are
    // being cleared. The windows go next, while the configuration and web context they refer to
    // still exist.
    ~ShellApplication() override {
        m_handle->detach();
        m_windows.clear();
    }

    int run();

    ManagedState& state() override { return m_state; }
    std::shared_ptr<AppHandle> handle() override { return m_handle; }
    Result<Window*> createWindow(WindowSettings settings) override;

    const ShellConfig& config() const { return m_config; }
    const CommandHandler& handler() const { return m_handler; }
    WebKitWebContext* context() const { return m_context.get(); }
    GtkApplication* gtk() const { return m_gtk.get(); }

    // Deletes the Window object itself, so the caller must not touch it afterwards.
    void windowClosed(Window* window) {
        std::erase_if(m_windows, [&](const auto& owned) { return owned.get() == window; });
    }
    bool emit(std::string_view event, const std::string& payload) {
        for (auto& window : m_windows) {
            if (window->listensFor(event)) {
                window->sendEvent(event, payload);
            }
        }
        return true;
    }
    // g_application_quit takes no exit status, so the code is kept here for run() to return once
    // the loop has ended. If quit is called more than once, the last code counts.
    void quit(int code) {
        m_exitCode = code;
        g_application_quit(G_APPLICATION(m_gtk.get()));
    }

private:
    static void onActivate(GApplication*, gpointer self) {
        static_cast<ShellApplication*>(self)->activate();
    }
    static void onLocalRequest(WebKitURISchemeRequest* request, gpointer self) {
        static_cast<ShellApplication*>(self)->serveLocal(request);
    }
    void activate();
    void buildContext();
    void serveLocal(WebKitURISchemeRequest* request);

    ShellConfig m_config;
    CommandHandler m_handler;
    SetupStep m_setup;
    ManagedState m_state;
    std::shared_ptr<ShellHandle> m_handle;
    GRef<GtkApplication> m_gtk;
    GRef<WebKitWebContext> m_context;
    std::vector<std::unique_ptr<Window>> m_windows;
    // Empty until quit() is called, which keeps a requested exit code of 0 apart from no request
    // at all.
    std::optional<int> m_exitCode;
    bool m_activated = false;
};

// The lock is held for the whole delivery, so the application cannot detach halfway through. The
// result says only whether the application is still there: it is true even when no window listens
// for the event.
bool ShellHandle::emit(std::string_view event, std::string payloadJson) {
    std::lock_guard lock(m_mutex);
    return m_app && m_app->emit(event, payloadJson);
}

// Travels through the main loop's untyped data pointer. Its shared pointer keeps the handle alive
// until the request has run, even if the application and every other holder are gone by then.
struct ExitRequest {
    std::shared_ptr<ShellHandle> handle;
    int code;
};

void ShellHandle::requestExit(int code) {
    bool running = false;
    {
        // The lock covers only this look at m_app. On the main thread deliverExit runs inside the
        // invoke call below and takes the same mutex, so holding it until then would deadlock.
        std::lock_guard lock(m_mutex);
        running = m_app != nullptr;
    }
    if (!running) {
        // The event loop has already ended; there is nothing left to hand the request to.
        std::exit(code);
    }
    // From another thread this queues the request on the main loop; on the main thread it runs
    // at once.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* request = static_cast<ExitRequest*>(data);
            request->handle->deliverExit(request->code);
            return G_SOURCE_REMOVE;
        },
        new ExitRequest{shared_from_this(), code},
        [](gpointer data) { delete static_cast<ExitRequest*>(data); });
}

// Looks at m_app again under the lock, because what requestExit saw may no longer hold when a
// queued request gets its turn.
void ShellHandle::deliverExit(int code) {
    std::lock_guard lock(m_mutex);
    if (m_app) {
        m_app->quit(code);
    }
}

// Sets up everything the windows share: storage folders named after the identifier, cookies, the
// web-process extension and the local scheme. It has to finish before the first web view is made
// from the context.
void ShellApplication::buildContext() {
    std::string dataDir =
        std::string(g_get_user_data_dir()) + G_DIR_SEPARATOR_S + m_config.identifier;
    std::string cacheDir =
        std::string(g_get_user_cache_dir()) + G_DIR_SEPARATOR_S + m_config.identifier;
    auto manager = adopt(webkit_website_data_manager_new(
        "base-data-directory", dataDir.c_str(), "base-cache-directory", cacheDir.c_str(), nullptr));
    m_context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));

    // Cookies are kept only in memory unless they are given a file of their own.
    std::string cookies = dataDir + G_DIR_SEPARATOR_S + "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(m_context.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // WebKit loads extensions when a web process starts, so the folder must be known before any
    // view exists.
    webkit_web_context_set_web_extensions_directory(m_context.get(),
                                                    m_config.webExtensionDir.c_str());
    webkit_web_context_register_uri_scheme(m_context.get(), kLocalScheme, onLocalRequest, this,
                                           nullptr);
    // Without this, WebKit would treat local content used by an HTTPS page as mixed content.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(m_context.get()), kLocalScheme);
}

// Answers a request for the local scheme by looking its path up exactly as it stands among the
// assets: "/index.html" finds only an entry of that name. A missing path is looked up as empty
// text, and an unknown one gets status 404 with an empty body.
void ShellApplication::serveLocal(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = m_config.localAssets.find(std::string_view(path ? path : ""));
    std::string body;
    int status = 404;
    if (asset != m_config.localAssets.end()) {
        body = decompress(asset->second);
        status = 200;
    }
    gsize size = body.size();
    // The stream gets its own copy, released with g_free, because WebKit may still read from it
    // after `body` has gone out of scope.
    auto stream =
        adopt(g_memory_input_stream_new_from_data(g_strndup(body.data(), size), size, g_free));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status,
                                          status == 200 ? "OK" : "Not Found");
    const char* type = status == 200 ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    // Pages read the type from the headers as well; they carry nothing else, no policy above all.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void ShellApplication::activate() {
    // A GtkApplication may be activated again; the setup step runs once.
    if (m_activated) {
        return;
    }
    // Set before the setup step runs, so a failed setup is not tried again by a later activation.
    m_activated = true;
    if (!m_setup) {
        return;
    }
    // This is where windows normally come into being. A GtkApplication that has no window and is
    // not held otherwise leaves its loop, so a setup step that creates none lets the program end.
    auto done = m_setup(*this);
    if (!done) {
        std::cerr << done.error() << std::endl;
        quit(1);
    }
}

int ShellApplication::run() {
    // The application has no id: it is not a desktop-unique service, and a second instance
    // simply opens its own window.
    m_gtk = adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
    buildContext();
    // The icon is used only at exactly 32 * 32 * 4 = 4096 bytes; at any other size the windows
    // keep the default one.
    if (m_config.windowIconRgba.size() == 32 * 32 * 4) {
        // The bytes are not copied, so the pixels behind the configuration's span must stay in
        // place as long as the icon is in use. Each row takes 32 * 4 = 128 bytes.
        GBytesPtr bytes(
            g_bytes_new_static(m_config.windowIconRgba.data(), m_config.windowIconRgba.size()));
        auto icon = adopt(
            gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
        gtk_window_set_default_icon(icon.get());
    }
    g_signal_connect(m_gtk.get(), "activate", G_CALLBACK(onActivate), this);
    // Returns when the last window is gone or quit() was called. No arguments are passed on, so
    // GTK does not see the program's command line.
    int status = g_application_run(G_APPLICATION(m_gtk.get()), 0, nullptr);
    return m_exitCode.value_or(status);
}

// Labels are unique among open windows, since the permission checks tell windows apart by them:
// while "main" is open, a second "main" fails, and it succeeds again once the first is closed. The
// returned pointer does not own the window and is valid only until it closes.
Result<Window*> ShellApplication::createWindow(WindowSettings settings) {
    if (settings.label.empty()) {
        return fail(std::string("a window needs a label"));
    }
    for (const auto& window : m_windows) {
        if (window->label() == settings.label) {
            return fail("a window labelled " + settings.label + " already exists");
        }
    }
    auto window = std::make_unique<Window>(*this, std::move(settings));
    Window* created = window.get();
    m_windows.push_back(std::move(window));
    return created;
}

} // namespace

// Builds the parts in the order they depend on each other: scripts, view, signal handlers, window,
// and the load last.
Window::Window(ShellApplication& app, WindowSettings settings)
    : m_app(app), m_settings(std::move(settings)) {
    auto content = adopt(webkit_user_content_manager_new());
    for (const auto& script : m_settings.initScripts) {
        WebKitUserScript* user =
            webkit_user_script_new(script.source.c_str(),
                                   script.topFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                       : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), user);
        // The content manager holds its own reference to the script, so the one from its creation
        // is given back.
        webkit_user_script_unref(user);
    }
    // The context and the content manager can be set only while the view is constructed, hence
    // g_object_new with both. The new view's floating reference is taken over by the window in
    // gtk_container_add.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context(),
                                          "user-content-manager", content.get(), nullptr));

    // Connected before the load starts: a missed commit would leave m_committedOrigin empty, and
    // every call from the page would be refused.
    m_viewHandlers = {
        g_signal_connect(m_view, "user-message-received", G_CALLBACK(onUserMessage), this),
        g_signal_connect(m_view, "load-changed", G_CALLBACK(onLoadChanged), this),
        g_signal_connect(m_view, "permission-request", G_CALLBACK(onPermissionRequest), this),
    };

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Ties the window to the application, whose loop runs as long as it has windows.
    gtk_window_set_application(GTK_WINDOW(m_window), app.gtk());
    gtk_window_set_title(GTK_WINDOW(m_window), m_settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_settings.width, m_settings.height);
    // One positive minimum is enough to set the hints; the other then stays at 0.
    if (m_settings.minWidth > 0 || m_settings.minHeight > 0) {
        GdkGeometry geometry{};
        geometry.min_width = m_settings.minWidth;
        geometry.min_height = m_settings.minHeight;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (m_settings.maximized) {
        gtk_window_maximize(GTK_WINDOW(m_window));
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(onDestroy), this);

    // An app-relative value is joined to the local origin with nothing in between, so it has to
    // bring its own leading slash, as in "/index.html".
    std::string address = m_settings.address.kind == WindowAddress::Kind::AppRelative
                              ? std::string(kLocalOrigin) + m_settings.address.value
                              : m_settings.address.value;
    webkit_web_view_load_uri(m_view, address.c_str());
    gtk_widget_show_all(m_window);
}

// Does its work only when the application drops a window that is still open; after onDestroy both
// pointers are null and nothing is left to do.
Window::~Window() {
    if (m_view) {
        for (gulong id : m_viewHandlers) {
            g_signal_handler_disconnect(m_view, id);
        }
    }
    if (m_window) {
        // Must come before gtk_widget_destroy, which would otherwise call onDestroy and have
        // windowClosed erase this window a second time.
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

void Window::onDestroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // GTK has destroyed the widgets; forget them before the window object goes.
    for (gulong id : window->m_viewHandlers) {
        g_signal_handler_disconnect(window->m_view, id);
    }
    window->m_viewHandlers.clear();
    window->m_view = nullptr;
    window->m_window = nullptr;
    // This deletes `window`, so it has to stay the last statement. The pointers cleared above keep
    // the destructor from touching the widgets again.
    window->m_app.windowClosed(window);
}

// Only the committed stage counts, because from then on the view shows the new document. Until
// that point calls are still measured against the old document's origin.
void Window::loadChanged(WebKitLoadEvent event) {
    if (event != WEBKIT_LOAD_COMMITTED) {
        return;
    }
    const char* uri = webkit_web_view_get_uri(m_view);
    m_committedOrigin = originKey(uri ? uri : "");
    // A new document has none of the old one's listeners.
    m_listeners.clear();
}

// Decides geolocation requests alone; FALSE leaves other kinds to WebKit's default handling.
// Without a trustedPage function the request is denied.
gboolean Window::permissionRequested(WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        return FALSE;
    }
    const char* uri = webkit_web_view_get_uri(m_view);
    const auto& trusted = m_app.config().trustedPage;
    if (trusted && trusted(m_settings.label, uri ? uri : "")) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// Sends the name and the JSON payload as a pair of strings. No callback is given, so nothing waits
// for the page, and the call does nothing once the view is gone.
void Window::sendEvent(std::string_view event, const std::string& payload) {
    if (!m_view) {
        return;
    }
    std::string name(event);
    auto* message = webkit_user_message_new(protocol::kEvent,
                                            g_variant_new("(ss)", name.c_str(), payload.c_str()));
    webkit_web_view_send_message_to_page(m_view, message, nullptr, nullptr, nullptr);
}

// Unpacks a page call, has answer() decide it and replies on the same message. Each invoke message
// gets a reply, including malformed and refused ones; messages of another name are left to other
// handlers.
gboolean Window::handleMessage(WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), protocol::kInvoke) != 0) {
        return FALSE;
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    // Stands as the reply unless the parameters have the expected type and the call is carried out
    // below.
    CallAnswer result{false, json::string("malformed call")};
    // The type is checked first because g_variant_get requires its format to match the value.
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::kInvokeFormat))) {
        GVariant* name = nullptr;
        const char* pageUrl = nullptr;
        guchar kind = 0;
        GVariant* body = nullptr;
        // The two byte arrays come out as references of their own, released by the owners below,
        // while the page address is borrowed from `params`.
        g_variant_get(params, "(@ay&sy@ay)", &name, &pageUrl, &kind, &body);
        GVariantPtr nameOwner(name);
        GVariantPtr bodyOwner(body);
        gsize nameSize = 0;
        const auto* nameData =
            static_cast<const char*>(g_variant_get_fixed_array(name, &nameSize, 1));
        // Commands arrive as counted bytes without a closing zero, so the size has to go along
        // with the pointer.
        const std::string_view command(nameData, nameSize);
        gsize size = 0;
        const auto* data =
            static_cast<const unsigned char*>(g_variant_get_fixed_array(body, &size, 1));
        // The arguments are views into `body` and are valid only until this block ends; a handler
        // that works on them later needs its own copy. Any kind other than kBodyBytes is taken as
        // JSON text.
        CallArgs args = kind == protocol::kBodyBytes
                            ? CallArgs(ByteArgs{{data, size}})
                            : CallArgs(JsonArgs{{reinterpret_cast<const char*>(data), size}});
        result = answer(command, pageUrl, args);
    }
    auto* reply = webkit_user_message_new(
        protocol::kReply, g_variant_new("(bs)", result.resolved, result.json.c_str()));
    webkit_user_message_send_reply(message, reply);
    return TRUE;
}

// Decides one call in a fixed order: origin and permission, built-in commands, then the
// application's handler. Because the built-ins come first, a handler cannot replace one of them,
// and they need permission like any other command.
CallAnswer Window::answer(std::string_view command, std::string_view pageUrl,
                          const CallArgs& args) {
    // The captured address must belong to the document the main frame shows now: a call still
    // in flight from a replaced document is dropped.
    std::string origin = originKey(pageUrl);
    const auto& mayCall = m_app.config().mayCall;
    // An empty origin is tested by itself, because it would equal m_committedOrigin before the
    // first commit or on an opaque page. Without a mayCall function every call is refused.
    if (origin.empty() || origin != m_committedOrigin || !mayCall ||
        !mayCall(command, m_settings.label, pageUrl)) {
        return {false, notPermitted(command)};
    }
    if (auto answered = builtIn(command, args)) {
        return *answered;
    }
    if (const auto& handler = m_app.handler()) {
        PageCall call{command, args, m_app.handle(), m_app.state()};
        // A handler returns no value for a command it does not know, which leads to the "not
        // found" answer below.
        if (auto answered = handler(call)) {
            return *answered;
        }
    }
    return {false, json::string("command " + std::string(command) + " not found")};
}

// Returns nullopt for a name outside the table, so that answer() goes on to the application's
// handler.
std::optional<CallAnswer> Window::builtIn(std::string_view command, const CallArgs& args) {
    using Handler = CallAnswer (*)(Window&, const CallArgs&);
    // Built on the first call and shared by all windows. The lambdas capture nothing, as they must
    // to become plain function pointers, and therefore get the window as an argument.
    static const std::unordered_map<std::string_view, Handler> kBuiltIns = {
        {"shell:app|name",
         [](Window& w, const CallArgs&) -> CallAnswer {
             return {true, json::string(w.m_app.config().productName)};
         }},
        {"shell:app|version",
         [](Window& w, const CallArgs&) -> CallAnswer {
             return {true, json::string(w.m_app.config().version)};
         }},
        {"shell:app|identifier",
         [](Window& w, const CallArgs&) -> CallAnswer {
             return {true, json::string(w.m_app.config().identifier)};
         }},
        {protocol::kListenCommand,
         [](Window& w, const CallArgs& args) -> CallAnswer {
             const auto* json = std::get_if<JsonArgs>(&args);
             simdjson::dom::parser parser;
             simdjson::padded_string text(json ? json->text : std::string_view("null"));
             std::string_view event;
             uint64_t id = 0;
             auto doc = parser.parse(text);
             // simdjson's get returns an error code, zero on success. Text that does not parse, a
             // missing field and a wrong type, such as a negative id, all end up here, as do byte
             // arguments, which were replaced by "null".
             if (doc["event"].get(event) || doc["handler"].get(id)) {
                 return {false, json::string("event listen needs an event name and a handler id")};
             }
             if (!validEventName(event)) {
                 return {false, json::string("invalid event name " + std::string(event))};
             }
             // The name is copied because `event` points into the parser, which ends with this
             // call. For event "job:done" and handler 7, entry 7 is stored and the call resolves
             // to 7; a repeated id replaces its earlier event.
             w.m_listeners[id] = std::string(event);
             return {true, std::to_string(id)};
         }},
        {protocol::kUnlistenCommand,
         [](Window& w, const CallArgs& args) -> CallAnswer {
             const auto* json = std::get_if<JsonArgs>(&args);
             simdjson::dom::parser parser;
             simdjson::padded_string text(json ? json->text : std::string_view("null"));
             uint64_t id = 0;
             if (parser.parse(text)["eventId"].get(id)) {
                 return {false, json::string("event unlisten needs an event id")};
             }
             // An id that is not registered is no error: nothing is erased and the call still
             // resolves to null.
             w.m_listeners.erase(id);
             return {true, "null"};
         }},
    };
    auto found = kBuiltIns.find(command);
    if (found == kBuiltIns.end()) {
        return std::nullopt;
    }
    return found->second(*this, args);
}

Builder& Builder::commandHandler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    m_setup = std::move(step);
    return *this;
}

// Only a failed GTK start comes back as an error; a failed setup step is printed by activate() and
// returned as exit code 1. The handler and the setup step are moved out, so a Builder serves for
// one run.
Result<int> Builder::run(ShellConfig config) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        // With DISPLAY set to ":1" the text ends in "cannot open display :1"; an unset or empty
        // variable adds nothing.
        return fail(std::string("failed to initialize GTK: cannot open display") +
                    (display && *display ? std::string(" ") + display : std::string()));
    }
    // Lives on the stack for the length of the loop; its destructor then detaches the handles that
    // other threads may still hold.
    ShellApplication app(std::move(config), std::move(m_handler), std::move(m_setup));
    return app.run();
}

} // namespace velmo::shell
