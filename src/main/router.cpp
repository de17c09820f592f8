/*
 * Answers the native commands by name. Router::route looks the name up in a fixed table and calls
 * that entry's run function, which checks the state it needs, takes its arguments and calls the
 * matching Commands method. Results and errors alike come back as a Reply holding JSON text. Each
 * run function returns at its first failure, so the order of its checks decides which error the
 * page sees.
 */
#include "main/router.h"

#include "common/json_writer.h"
#include "update/download_slot.h"

#include <array>

namespace velmo::router {

std::string unregisteredStateText(std::string_view command, std::string_view parameter) {
    return "command " + std::string(command) + ": state " + std::string(parameter) +
           " is not registered";
}

std::string missingAppHandleText(std::string_view command) {
    return "command " + std::string(command) + ": no application handle";
}

namespace {

// The name of the download slot's state parameter, used only in the unregistered-state error.
constexpr std::string_view kSlotParameter = "slot";

// Takes finished JSON, whereas reject() takes plain text and quotes it; plain text given here
// would reach the page as broken JSON.
Reply resolve(std::string json) {
    return Reply{true, std::move(json)};
}
Reply reject(std::string_view text) {
    return Reply{false, json::string(text)};
}

// Lives for one route() call. It refers to the commands and the context without owning them, so a
// run function must not keep it.
struct Call {
    std::string_view command;
    Commands& commands;
    const CallContext& context;
    Args args;
};

// For commands whose result is text: the value and the error both become JSON strings, and only
// the reply's `ok` tells them apart.
template <typename T> Reply answerString(Result<T>&& result) {
    if (!result)
        return reject(result.error());
    return resolve(json::string(*result));
}

Reply runTtsAvailable(Call& call) {
    return resolve(json::boolean(call.commands.ttsAvailable(call.context)));
}

Reply runTtsSpeak(Call& call) {
    auto text = call.args.requiredString("text");
    if (!text)
        return reject(text.error());
    auto lang = call.args.optionalString("lang");
    // Asks whether taking the argument failed, not whether a language was given; an absent one
    // goes on to the body as an empty optional.
    if (!lang)
        return reject(lang.error());
    auto rate = call.args.rate("rate");
    if (!rate)
        return reject(rate.error());
    auto spoken = call.commands.ttsSpeak(call.context, *text, *lang, *rate);
    if (!spoken)
        return reject(spoken.error());
    return resolve(json::null());
}

Reply runTtsStop(Call& call) {
    call.commands.ttsStop(call.context);
    return resolve(json::null());
}

Reply runUpdateBegin(Call& call) {
    // Looked up before the arguments are taken, so a missing slot is reported even when the
    // filename is bad too.
    const auto slot = call.context.state.get<update::DownloadSlot>();
    if (!slot)
        return reject(unregisteredStateText(call.command, kSlotParameter));
    auto filename = call.args.requiredString("filename");
    if (!filename)
        return reject(filename.error());
    auto total = call.args.total("total");
    if (!total)
        return reject(total.error());
    return answerString(call.commands.updateBegin(call.context, *slot, *filename, *total));
}

Reply runUpdateChunk(Call& call) {
    // The body takes the handle by reference, so a null one must be refused before it is
    // dereferenced below.
    if (!call.context.app)
        return reject(missingAppHandleText(call.command));
    const auto slot = call.context.state.get<update::DownloadSlot>();
    if (!slot)
        return reject(unregisteredStateText(call.command, kSlotParameter));
    auto data = call.args.requiredString("data");
    if (!data)
        return reject(data.error());
    auto received = call.commands.updateChunk(call.context, *call.context.app, *slot, *data);
    if (!received)
        return reject(received.error());
    return resolve(json::number(*received));
}

Reply runUpdateInstall(Call& call) {
    if (!call.context.app)
        return reject(missingAppHandleText(call.command));
    const auto slot = call.context.state.get<update::DownloadSlot>();
    if (!slot)
        return reject(unregisteredStateText(call.command, kSlotParameter));
    // Passes the shared pointer itself, unlike the chunk command's plain reference, so the body
    // can hold on to the application after this call returns.
    return answerString(call.commands.updateInstall(call.context, call.context.app, *slot));
}

struct Route {
    std::string_view name;
    Reply (*run)(Call&);
};

// The six commands. std::string_view equality compares lengths before bytes, so a lookup
// touches the bytes of a name only when its length is one of theirs.
constexpr std::array<Route, 6> kRoutes = {{
    {"tts_available", runTtsAvailable},
    {"tts_speak", runTtsSpeak},
    {"tts_stop", runTtsStop},
    {"velmo_update_begin", runUpdateBegin},
    {"velmo_update_chunk", runUpdateChunk},
    {"velmo_update_install", runUpdateInstall},
}};

// The result points into the constant table, so it stays valid for the whole run; null means the
// name is unknown.
const Route* findRoute(std::string_view command) {
    for (const Route& route : kRoutes)
        if (route.name == command)
            return &route;
    return nullptr;
}

} // namespace

bool Router::handles(std::string_view command) {
    return findRoute(command) != nullptr;
}

std::optional<Reply> Router::route(std::string_view command, const CallBody& body,
                                   const CallContext& context) const {
    const Route* route = findRoute(command);
    // No reply at all differs from a rejection: it tells the caller that the command is not one of
    // these.
    if (!route)
        return std::nullopt;
    // Uses the table's copy of the name, which outlives the caller's `command` text.
    Call call{route->name, m_commands, context, Args(route->name, body)};
    return route->run(call);
}

} // namespace velmo::router
