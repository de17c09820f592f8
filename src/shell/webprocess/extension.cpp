// The web-process half of the page-call channel. WebKit loads this module into every web
// process of our context. It installs the page API into the top-level document of each page
// and carries calls to the UI process and events back.
//
// The address of the calling document is captured when that document's window object is
// created and bound into its own send function. It is never read at call time: during a pending
// navigation the frame already reports the next document's address, which would let a page that
// is about to be replaced speak with the rights of its successor.

#include "common/names.h"
#include "shell/gobject_ptr.h"

#include <cstring>
#include <jsc/jsc.h>
#include <memory>
#include <span>
#include <string>
#include <webkit2/webkit-web-extension.h>

namespace velmo::shell {
extern const std::span<const unsigned char> kPageApiScript;
}

namespace {

using velmo::shell::adopt;
using velmo::shell::GRef;
namespace channel = velmo::names::channel;

// What one document's send function knows about its caller.
struct DocumentBinding {
    GRef<WebKitWebPage> page;
    std::string address;
};

// One call in flight: the promise's settle functions, kept until the UI process answers.
struct PendingCall {
    PendingCall(JSCValue* resolveFunction, JSCValue* rejectFunction)
        : resolve(resolveFunction), reject(rejectFunction) {}
    GRef<JSCValue> resolve;
    GRef<JSCValue> reject;
};

// The build this extension belongs to; the program finds it in the file before it starts and
// refuses an extension of another build.
[[gnu::used]] const char kBuildMarker[] = "velmo-page-api-build:" VELMO_BUILD_TOKEN;

constexpr char kDispatchKey[] = "velmo-event-dispatch";
// The name under which the page API's script appears in error reports and the inspector.
constexpr char kPageApiSourceUri[] = "velmo-shell:///page-api.js";

void settle(PendingCall& call, bool resolved, const char* json) {
    JSCContext* context = jsc_value_get_context(call.resolve.get());
    auto value = adopt(jsc_value_new_from_json(context, json));
    if (!value) {
        value = adopt(jsc_value_new_null(context));
    }
    JSCValue* target = resolved ? call.resolve.get() : call.reject.get();
    auto ignored = adopt(jsc_value_function_call(target, JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
    // An exception thrown by a settle function belongs to the page; drop it here so that it
    // cannot surface in the next unrelated evaluation.
    jsc_context_clear_exception(context);
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    velmo::shell::GErrorPtr error;
    auto reply = adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
    if (!reply) {
        // The UI process could not answer (it is ending, or the view is gone). The promise
        // still settles once, so page code waiting on it is not left hanging.
        auto text = std::string("\"") + "the shell did not answer the call" + "\"";
        settle(*call, false, text.c_str());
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

// The body of a call: raw bytes for a Uint8Array or an ArrayBuffer, JSON text otherwise.
GVariant* bodyOf(JSCValue* args, unsigned char* kind) {
    const void* data = nullptr;
    gsize size = 0;
    if (jsc_value_is_array_buffer(args)) {
        data = jsc_value_array_buffer_get_data(args, &size);
        *kind = channel::kBodyBytes;
    } else if (jsc_value_is_typed_array(args) &&
               jsc_value_typed_array_get_type(args) == JSC_TYPED_ARRAY_UINT8) {
        data = jsc_value_typed_array_get_data(args, &size);
        *kind = channel::kBodyBytes;
    }
    if (*kind == channel::kBodyBytes) {
        return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
    }
    *kind = channel::kBodyJson;
    char* json = jsc_value_to_json(args, 0);
    // A value that JSON cannot express (a function, a symbol) travels as null, as JSON.stringify
    // would leave it out.
    if (!json) {
        json = g_strdup("null");
    }
    JSCContext* context = jsc_value_get_context(args);
    jsc_context_clear_exception(context);
    gsize length = std::strlen(json);
    return g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, json, length, TRUE, g_free, json);
}

void sendCall(JSCValue* command, JSCValue* args, JSCValue* resolve, JSCValue* reject,
              gpointer data) {
    auto* binding = static_cast<DocumentBinding*>(data);
    velmo::shell::GBytesPtr name(jsc_value_to_string_as_bytes(command));
    jsc_context_clear_exception(jsc_value_get_context(command));
    if (!name) {
        name.reset(g_bytes_new(nullptr, 0));
    }
    GVariant* nameBytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, name.get(), TRUE);
    unsigned char kind = 0;
    GVariant* body = bodyOf(args, &kind);
    GVariant* params =
        g_variant_new(channel::kInvokeBuild, nameBytes, binding->address.c_str(), kind, body);
    WebKitUserMessage* message = webkit_user_message_new(channel::kInvoke, params);
    auto call = std::make_unique<PendingCall>(resolve, reject);
    // The reply callback takes the pending call over; WebKit always calls it, also when the UI
    // process cannot answer.
    webkit_web_page_send_message_to_view(binding->page.get(), message, nullptr, onReply,
                                         call.release());
}

void setDispatch(JSCValue* dispatch, gpointer data) {
    auto* binding = static_cast<DocumentBinding*>(data);
    g_object_set_data_full(G_OBJECT(binding->page.get()), kDispatchKey,
                           GRef<JSCValue>(dispatch).release(), g_object_unref);
}

void destroyBinding(gpointer data) {
    delete static_cast<DocumentBinding*>(data);
}

// A script error in the page API names its file and line, so that it can be found.
void reportException(JSCContext*, JSCException* exception, gpointer) {
    velmo::shell::GCharPtr report(jsc_exception_report(exception));
    g_warning("velmo: page API not installed: %s", report.get());
}

// Evaluates the page API script, a function expression, and calls it with the document's
// native functions.
void installPageApi(JSCContext* context, JSCValue* send, JSCValue* dispatch) {
    jsc_context_push_exception_handler(context, reportException, nullptr, nullptr);
    const auto& script = velmo::shell::kPageApiScript;
    auto installer = adopt(jsc_context_evaluate_with_source_uri(
        context, reinterpret_cast<const char*>(script.data()), static_cast<gssize>(script.size()),
        kPageApiSourceUri, 1));
    if (installer && jsc_value_is_function(installer.get())) {
        auto ignored = adopt(jsc_value_function_call(installer.get(), JSC_TYPE_VALUE, send,
                                                     JSC_TYPE_VALUE, dispatch, G_TYPE_NONE));
    }
    jsc_context_pop_exception_handler(context);
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
    // Frames inside the page get no API: only the top-level document may call the shell.
    if (!webkit_frame_is_main_frame(frame)) {
        return;
    }
    // The old document's event dispatcher goes with it.
    g_object_set_data(G_OBJECT(page), kDispatchKey, nullptr);

    auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    const char* uri = webkit_frame_get_uri(frame);
    auto makeBinding = [&] {
        return new DocumentBinding{GRef<WebKitWebPage>(page), uri ? uri : ""};
    };

    auto send = adopt(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(sendCall), makeBinding(), destroyBinding, G_TYPE_NONE, 4,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    auto dispatch =
        adopt(jsc_value_new_function(context.get(), nullptr, G_CALLBACK(setDispatch), makeBinding(),
                                     destroyBinding, G_TYPE_NONE, 1, JSC_TYPE_VALUE));

    installPageApi(context.get(), send.get(), dispatch.get());
}

gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), channel::kEvent) != 0) {
        return FALSE;
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    auto* dispatch = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kDispatchKey));
    if (!dispatch || !params ||
        !g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kEventType))) {
        return TRUE;
    }
    const char* name = nullptr;
    const char* payload = nullptr;
    g_variant_get(params, channel::kEventRead, &name, &payload);
    GRef<JSCValue> keep(dispatch);
    auto ignored = adopt(jsc_value_function_call(dispatch, G_TYPE_STRING, name, G_TYPE_STRING,
                                                 payload, G_TYPE_NONE));
    jsc_context_clear_exception(jsc_value_get_context(dispatch));
    return TRUE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(onWindowObjectCleared), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
