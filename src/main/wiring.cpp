#include "main/wiring.h"

namespace velmo::startup {

namespace {

bool allowed(const config::PermissionLists& lists, std::string_view command, std::string_view label,
             std::string_view pageUrl) {
    return lists.check(command, label, config::classifyCaller(pageUrl)) == config::Verdict::Allowed;
}

} // namespace

shell::ShellConfig shellConfig(const config::AppConfig& record, std::string webExtensionDir) {
    shell::ShellConfig out;
    out.identifier = record.identity.identifier;
    out.productName = record.identity.productName;
    out.version = record.identity.versionText;
    out.windowIconRgba = assets::kWindowIconRgba;
    out.localAssets.emplace("/index.html", assets::kIndexHtmlBrotli);
    out.webExtensionDir = std::move(webExtensionDir);
    const auto& lists = record.permissions;
    out.mayCall = [&lists](std::string_view command, std::string_view label,
                           std::string_view pageUrl) {
        return allowed(lists, command, label, pageUrl);
    };
    // Every key carries the same three grant entries, so a page that may call the speech probe
    // is exactly a page on the allowed origins; those get the web view's own geolocation.
    out.trustedPage = [&lists](std::string_view label, std::string_view pageUrl) {
        return allowed(lists, config::kNativeCommands[0], label, pageUrl);
    };
    return out;
}

// The largest call body whose buffer is kept for the next call.
constexpr std::size_t kKeepCapacity = 64u << 20;

shell::CommandHandler routerHandler(const router::Router& router) {
    return [&router](const shell::PageCall& call) -> std::optional<shell::CallAnswer> {
        // The JSON text is copied into a buffer that is kept for the next call, with room for
        // the reader's padding, so a multi-megabyte piece neither allocates nor faults in fresh
        // memory on every call.
        thread_local std::string t_text;
        router::CallBody body;
        if (const auto* json = std::get_if<shell::JsonArgs>(&call.args)) {
            body = router::makeJsonBody(json->text, std::move(t_text));
        } else {
            const auto& bytes = std::get<shell::ByteArgs>(call.args).bytes;
            body = router::BytesBody{{bytes.begin(), bytes.end()}};
        }
        auto reply = router.route(call.command, body, {call.app, call.state});
        if (auto* json = std::get_if<router::JsonBody>(&body)) {
            t_text = std::move(json->json);
            // Only buffers of the size the panel's pieces need are kept.
            if (t_text.capacity() > kKeepCapacity) {
                std::string().swap(t_text);
            }
        }
        if (!reply) {
            return std::nullopt;
        }
        return shell::CallAnswer{reply->ok, std::move(reply->json)};
    };
}

} // namespace velmo::startup
