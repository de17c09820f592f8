// The web-process half of the page-call channel. WebKit loads this module into every web
// process of our context. It installs the page API into the top-level document of each page
// and carries calls to the UI process and events back.
//
// The address and the security origin of the calling document are captured when that document's
// window object is created and bound into its own send function. They are never read at call
// time: during a pending navigation the frame already reports the next document's address, which
// would let a page that is about to be replaced speak with the rights of its successor. The
// origin is the document's own, not its address's: a page that its server sandboxes has an
// opaque origin on an address that would otherwise be allowed, and may not call.
//
// Whether that document may call at all is decided here too, from the same permission lists
// that the UI process builds: a call from a document on no allowed origin is refused before its
// arguments are carried anywhere, so that an outside page cannot make the UI process copy and
// parse hundreds of megabytes only to refuse them. The UI process still checks every call that
// reaches it.
//
// What the extension keeps of each document, its event dispatcher and whether it may call, it
// keeps in a script world of its own, which page scripts cannot reach. That world's global object
// lives exactly as long as the document does, also while the document waits in the back/forward
// cache, so that events always reach the document the main frame shows now.

#include "common/names.h"
#include "common/page_call.h"
#include "config/permissions.h"
#include "embedded/page_api_script.h"
#include "shell/core/memory.h"
#include "shell/core/origin.h"
#include "shell/gobject_ptr.h"
#include "shell/webprocess/memory_guard.h"
#include "update/sealed_piece.h"

#include <algorithm>
#include <gio/gunixfdlist.h>
#include <jsc/jsc.h>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <webkit2/webkit-web-extension.h>

namespace {

using velmo::shell::adopt;
using velmo::shell::GRef;
namespace channel = velmo::names::channel;

// The build this extension belongs to; the program finds it in the file before it starts and
// refuses an extension of another build.
[[gnu::used]] constexpr auto kBuildMarker = velmo::names::pageApiBuildMarker(VELMO_BUILD_TOKEN);

// The names under which a document's dispatcher and its right to call are kept in the
// extension's own script world.
constexpr char kDispatchName[] = "dispatch";
constexpr char kMayCallName[] = "mayCall";
// An expression that gives the document's own security origin, as the document reports it.
constexpr char kOriginExpression[] = "self.origin";
// The name under which the page API's script appears in error reports and the inspector.
constexpr char kPageApiSourceUri[] = "velmo-shell:///page-api.js";

// The permission lists, built once when the web process starts; absent when the UI process sent
// no hosts, and then no document may call.
std::optional<velmo::config::PermissionLists> g_permissions;

// The extension's own script world, made when the web process starts.
WebKitScriptWorld* g_privateWorld = nullptr;

// What one document's functions know about their caller.
struct DocumentBinding {
    GRef<WebKitWebPage> page;
    std::string address;
    std::string origin;
    bool mayCall = false;
};

// One call in flight: the promise's settle functions, kept until the UI process answers.
struct PendingCall {
    PendingCall(JSCValue* resolveFunction, JSCValue* rejectFunction)
        : resolve(resolveFunction), reject(rejectFunction) {}
    GRef<JSCValue> resolve;
    GRef<JSCValue> reject;
};

void callSettler(JSCValue* settler, const char* json) {
    JSCContext* context = jsc_value_get_context(settler);
    auto value = adopt(jsc_value_new_from_json(context, json));
    if (!value) {
        value = adopt(jsc_value_new_null(context));
    }
    auto ignored =
        adopt(jsc_value_function_call(settler, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
    // An exception thrown by a settle function belongs to the page; drop it here so that it
    // cannot surface in the next unrelated evaluation.
    jsc_context_clear_exception(context);
}

void settle(PendingCall& call, bool resolved, const char* json) {
    callSettler(resolved ? call.resolve.get() : call.reject.get(), json);
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    velmo::shell::GErrorPtr error;
    auto reply = adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, out(error)));
    if (!reply) {
        // The UI process could not answer (it is ending, or the view is gone). The promise
        // still settles once, so page code waiting on it is not left hanging.
        settle(*call, false, "\"the shell did not answer the call\"");
        return;
    }
    GVariant* params = webkit_user_message_get_parameters(reply.get());
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kReplyType))) {
        settle(*call, false, "\"the shell sent a malformed answer\"");
        return;
    }
    gboolean resolved = FALSE;
    const char* json = nullptr;
    g_variant_get(params, channel::kReplyRead, &resolved, &json);
    settle(*call, resolved, json);
}

// The bytes of a Uint8Array, or nothing for any other value.
std::optional<std::span<const unsigned char>> bytesOf(JSCValue* value) {
    if (!jsc_value_is_typed_array(value) ||
        jsc_value_typed_array_get_type(value) != JSC_TYPED_ARRAY_UINT8) {
        return std::nullopt;
    }
    gsize length = 0;
    const auto* data =
        static_cast<const unsigned char*>(jsc_value_typed_array_get_data(value, &length));
    return std::span<const unsigned char>(data, data ? length : 0);
}

GVariant* byteArray(std::span<const unsigned char> bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// A value that the page API handed over whole, an ArrayBuffer or a view of one: raw bytes for an
// ArrayBuffer or a Uint8Array, the value's JSON text for any other view.
GVariant* bodyOfValue(JSCValue* value, unsigned char* kind) {
    if (jsc_value_is_array_buffer(value)) {
        gsize size = 0;
        const auto* data =
            static_cast<const unsigned char*>(jsc_value_array_buffer_get_data(value, &size));
        *kind = channel::kBodyBytes;
        return byteArray({data, data ? size : 0});
    }
    if (auto bytes = bytesOf(value)) {
        *kind = channel::kBodyBytes;
        return byteArray(*bytes);
    }
    *kind = channel::kBodyJson;
    velmo::shell::GCharPtr json(jsc_value_to_json(value, 0));
    jsc_context_clear_exception(jsc_value_get_context(value));
    // A value that JSON cannot express travels as null, as the page API's own path does.
    const std::string_view text = json ? std::string_view(json.get()) : std::string_view("null");
    return byteArray({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// The message's files, owned by the list; empty for a body that travels whole in the message.
using FdList = GRef<GUnixFDList>;

// A large decoded piece travels in a sealed memory file: the UI process writes it into the
// installer file straight from there, which spares the two copies of the message's own path.
// When the system gives no memory file, the piece travels inside the message as a small one does.
GVariant* bodyOfPiece(std::span<const unsigned char> bytes, unsigned char* kindOut, FdList* files) {
    if (velmo::update::travelsSealed(bytes.size())) {
        if (auto sealed = velmo::update::sealPiece(bytes)) {
            const int fd = sealed->release();
            // The list takes the descriptor over.
            *files = adopt(G_UNIX_FD_LIST(g_unix_fd_list_new_from_array(&fd, 1)));
            *kindOut = channel::kBodySealedPiece;
            return byteArray(velmo::update::statedLength(bytes.size()));
        }
    }
    *kindOut = channel::kBodyPiece;
    return byteArray(bytes);
}

// The body of one call, in the form the page API prepared it (names::page_api):
//   kBodyJsonText: `body` is a Uint8Array whose first `length` bytes are the arguments' JSON text;
//   kBodyPiece: `body` is the decoded `data` of an update piece;
//   kBodyValue: `body` is the arguments themselves, an ArrayBuffer or a view of one.
// Everything is copied into the message or its file before this returns, so the page API may
// reuse its buffer for the next call.
GVariant* bodyOf(const std::string& kind, JSCValue* body, JSCValue* length, unsigned char* kindOut,
                 FdList* files) {
    if (kind == velmo::names::page_api::kBodyValue) {
        return bodyOfValue(body, kindOut);
    }
    auto bytes = bytesOf(body).value_or(std::span<const unsigned char>());
    if (kind == velmo::names::page_api::kBodyPiece) {
        return bodyOfPiece(bytes, kindOut, files);
    }
    *kindOut = channel::kBodyJson;
    const double used = jsc_value_to_double(length);
    if (used >= 0 && used < static_cast<double>(bytes.size())) {
        bytes = bytes.first(static_cast<std::size_t>(used));
    }
    return byteArray(bytes);
}

std::string stringOf(JSCValue* value) {
    velmo::shell::GCharPtr text(jsc_value_to_string(value));
    jsc_context_clear_exception(jsc_value_get_context(value));
    return text ? std::string(text.get()) : std::string();
}

// The page API's send function: (name bytes, kind, body, length, resolve, reject).
void sendCall(GPtrArray* args, gpointer data) {
    auto* binding = static_cast<DocumentBinding*>(data);
    if (args->len != 6) {
        return;
    }
    auto arg = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
    const auto name = bytesOf(arg(0)).value_or(std::span<const unsigned char>());
    const std::string_view command(reinterpret_cast<const char*>(name.data()), name.size());
    if (!binding->mayCall) {
        const std::string refusal = velmo::rejectWith(velmo::notPermittedText(command)).json;
        callSettler(arg(5), refusal.c_str());
        return;
    }
    unsigned char kind = 0;
    FdList files;
    GVariant* body = bodyOf(stringOf(arg(1)), arg(2), arg(3), &kind, &files);
    GVariant* params = g_variant_new(channel::kInvokeBuild, byteArray(name),
                                     binding->address.c_str(), binding->origin.c_str(), kind, body);
    WebKitUserMessage* message =
        webkit_user_message_new_with_fd_list(channel::kInvoke, params, files.get());
    auto call = std::make_unique<PendingCall>(arg(4), arg(5));
    // The reply callback takes the pending call over; WebKit always calls it, also when the UI
    // process cannot answer.
    webkit_web_page_send_message_to_view(binding->page.get(), message, nullptr, onReply,
                                         call.release());
}

void destroyBinding(gpointer data) {
    delete static_cast<DocumentBinding*>(data);
}

// A script error in the page API names its file and line, so that it can be found.
void reportException(JSCContext*, JSCException* exception, gpointer) {
    velmo::shell::GCharPtr report(jsc_exception_report(exception));
    g_warning("velmo: page API not installed: %s", report.get());
}

// Evaluates the page API script, a function expression, and calls it with the document's send
// function and whether the document may call; the document's event dispatcher, or nothing when
// the API could not be installed.
GRef<JSCValue> installPageApi(JSCContext* context, JSCValue* send, bool mayCall) {
    jsc_context_push_exception_handler(context, reportException, nullptr, nullptr);
    const auto& script = velmo::shell::kPageApiScript;
    auto installer = adopt(jsc_context_evaluate_with_source_uri(
        context, reinterpret_cast<const char*>(script.data()), static_cast<gssize>(script.size()),
        kPageApiSourceUri, 1));
    GRef<JSCValue> dispatch;
    if (installer && jsc_value_is_function(installer.get())) {
        dispatch = adopt(jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, send,
                                                 G_TYPE_BOOLEAN, mayCall, G_TYPE_NONE));
    }
    jsc_context_pop_exception_handler(context);
    if (dispatch && !jsc_value_is_function(dispatch.get())) {
        dispatch.reset();
    }
    return dispatch;
}

// The document's own security origin, read in the extension's world before any page script of
// the document has run; empty when it cannot be read.
std::string documentOrigin(JSCContext* privateContext) {
    auto value = adopt(jsc_context_evaluate(privateContext, kOriginExpression, -1));
    jsc_context_clear_exception(privateContext);
    return value && jsc_value_is_string(value.get()) ? stringOf(value.get()) : std::string();
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
    // Frames inside the page get no API: only the top-level document may call the shell.
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto privateContext =
        adopt(webkit_frame_get_js_context_for_script_world(frame, g_privateWorld));
    const char* uri = webkit_frame_get_uri(frame);
    const std::string address = uri ? uri : "";
    const std::string origin = documentOrigin(privateContext.get());
    // The window's label is known only to the UI process, which checks it; here the document's
    // address and its own origin decide.
    const bool mayCall = g_permissions &&
                         velmo::shell::core::originIsItsAddress({address, origin}) &&
                         g_permissions->trusts(velmo::names::kMainWindowLabel,
                                               velmo::config::classifyCaller(address));
    auto send = adopt(jsc_value_new_function_variadic(
        context.get(), nullptr, G_CALLBACK(sendCall),
        new DocumentBinding{GRef<WebKitWebPage>(page), address, origin, mayCall}, destroyBinding,
        G_TYPE_NONE));
    const auto dispatch = installPageApi(context.get(), send.get(), mayCall);

    // Kept where only the extension can reach them, for as long as the document lives.
    if (dispatch && mayCall) {
        jsc_context_set_value(privateContext.get(), kDispatchName, dispatch.get());
    }
    auto mayCallValue = adopt(jsc_value_new_boolean(privateContext.get(), mayCall));
    jsc_context_set_value(privateContext.get(), kMayCallName, mayCallValue.get());
}

gboolean answerPing(WebKitWebPage*, WebKitUserMessage* message) {
    webkit_user_message_send_reply(message, webkit_user_message_new(channel::kPing, nullptr));
    return TRUE;
}

gboolean deliverEvent(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kEventType))) {
        return TRUE;
    }
    // The document the main frame shows now, whichever way it got there: a page restored from
    // the back/forward cache made no new window object, yet it is the one the event is for.
    // WebKit marks this call deprecated for a time when a page's frames live in several
    // processes; this program's pages keep every frame in one.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame) {
        return TRUE;
    }
    auto privateContext =
        adopt(webkit_frame_get_js_context_for_script_world(frame, g_privateWorld));
    auto mayCall = adopt(jsc_context_get_value(privateContext.get(), kMayCallName));
    auto dispatch = adopt(jsc_context_get_value(privateContext.get(), kDispatchName));
    if (!mayCall || !jsc_value_to_boolean(mayCall.get()) || !dispatch ||
        !jsc_value_is_function(dispatch.get())) {
        return TRUE;
    }
    const char* name = nullptr;
    const char* payload = nullptr;
    g_variant_get(params, channel::kEventRead, &name, &payload);
    auto ignored = adopt(jsc_value_function_call(dispatch.get(), G_TYPE_STRING, name, G_TYPE_STRING,
                                                 payload, G_TYPE_NONE));
    jsc_context_clear_exception(privateContext.get());
    return TRUE;
}

// The messages the UI process sends a page, by name.
struct PageMessage {
    std::string_view name;
    gboolean (*handle)(WebKitWebPage*, WebKitUserMessage*);
};
constexpr PageMessage kPageMessages[] = {
    {channel::kEvent, deliverEvent},
    {channel::kPing, answerPing},
};

gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    for (const auto& known : kPageMessages) {
        if (name && known.name == name) {
            return known.handle(page, message);
        }
    }
    return FALSE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* settings) {
    // The memory guard runs before the first page does, so that every page of this process is
    // watched from its start.
    velmo::shell::startMemoryGuard(velmo::shell::core::webProcessMemoryLimitBytes());
    auto* value = const_cast<GVariant*>(settings);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE(channel::kExtensionSettingsType))) {
        const char* panelHost = nullptr;
        const char* serviceDomain = nullptr;
        g_variant_get(value, channel::kExtensionSettingsRead, &panelHost, &serviceDomain);
        auto lists = velmo::config::PermissionLists::build(panelHost, serviceDomain);
        if (lists) {
            g_permissions.emplace(std::move(lists).value());
        }
    }
    g_privateWorld = webkit_script_world_new_with_name("velmo-shell");
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(onWindowObjectCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
