#include "router/router.h"

#include "common/json_writer.h"
#include "common/names.h"
#include "router/args.h"
#include "update/download_slot.h"

#include <array>
#include <cassert>
#include <memory>
#include <utility>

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

struct Call {
    const PageCall& page;
    std::string_view command;
    Commands& commands;
    Args args;
};

template <typename T> Answer answerString(Result<T>&& result) {
    if (!result)
        return rejectWith(result.error());
    return resolveWith(json::string(*result));
}

// Runs a command that answers through a callback: its answer when it gave one before returning,
// otherwise the call's reply is kept and sent when the answer comes.
template <typename T, typename Start, typename Convert>
Answer answerWhenDone(const PageCall& page, Start&& start, Convert convert) {
    struct Pending {
        bool returned = false;
        std::optional<Answer> early;
        std::shared_ptr<LaterReply> reply;
    };
    auto pending = std::make_shared<Pending>();
    start([pending, convert](T value) {
        Answer answer = convert(std::move(value));
        if (!pending->returned)
            pending->early = std::move(answer);
        else if (pending->reply)
            std::exchange(pending->reply, nullptr)->send(std::move(answer));
    });
    pending->returned = true;
    if (pending->early)
        return *std::move(pending->early);
    // The shell always lets a command keep its reply; only a caller that answers every call at
    // once (a test with commands of its own) leaves it out.
    assert(page.keepReply);
    if (page.keepReply)
        pending->reply = page.keepReply();
    return answeredLater();
}

Answer runTtsAvailable(Call& call) {
    return answerWhenDone<bool>(
        call.page, [&](auto done) { call.commands.ttsAvailable(std::move(done)); },
        [](bool available) { return resolveWith(json::boolean(available)); });
}

Answer runTtsSpeak(Call& call) {
    auto text = call.args.requiredString("text");
    if (!text)
        return rejectWith(text.error());
    auto lang = call.args.optionalString("lang");
    if (!lang)
        return rejectWith(lang.error());
    auto rate = call.args.rate("rate");
    if (!rate)
        return rejectWith(rate.error());
    return answerWhenDone<Result<Ok>>(
        call.page, [&](auto done) { call.commands.ttsSpeak(*text, *lang, *rate, std::move(done)); },
        [](Result<Ok> spoken) {
            return spoken ? resolveWith(json::null()) : rejectWith(spoken.error());
        });
}

Answer runTtsStop(Call& call) {
    call.commands.ttsStop();
    return resolveWith(json::null());
}

Answer runUpdateBegin(Call& call) {
    const auto slot = call.page.state.get<update::DownloadSlot>();
    if (!slot)
        return rejectWith(unregisteredStateText(call.command, kSlotParameter));
    auto filename = call.args.requiredString("filename");
    if (!filename)
        return rejectWith(filename.error());
    auto total = call.args.total("total");
    if (!total)
        return rejectWith(total.error());
    return answerString(call.commands.updateBegin(*slot, *filename, *total));
}

Answer runUpdateChunk(Call& call) {
    if (!call.page.app)
        return rejectWith(missingAppHandleText(call.command));
    const auto slot = call.page.state.get<update::DownloadSlot>();
    if (!slot)
        return rejectWith(unregisteredStateText(call.command, kSlotParameter));
    Piece piece;
    if (const auto* decoded = std::get_if<PieceBody>(&call.page.body)) {
        piece = decoded->bytes;
    } else {
        auto data = call.args.requiredString("data");
        if (!data)
            return rejectWith(data.error());
        piece = *data;
    }
    const auto received = call.commands.updateChunk(*call.page.app, *slot, piece);
    if (!received)
        return rejectWith(received.error());
    return resolveWith(json::number(*received));
}

Answer runUpdateInstall(Call& call) {
    if (!call.page.app)
        return rejectWith(missingAppHandleText(call.command));
    const auto slot = call.page.state.get<update::DownloadSlot>();
    if (!slot)
        return rejectWith(unregisteredStateText(call.command, kSlotParameter));
    // Taken whatever the build: a build without a signing key ignores it, and what it holds.
    const auto signature = call.args.optionalString("signature");
    return answerString(call.commands.updateInstall(*call.page.app, *slot, signature));
}

struct Route {
    std::string_view name;
    Answer (*run)(Call&);
};

// The six commands. std::string_view equality compares lengths before bytes, so a lookup
// touches the bytes of a name only when its length is one of theirs.
constexpr std::array<Route, 6> kRoutes = {{
    {names::kTtsAvailable, runTtsAvailable},
    {names::kTtsSpeak, runTtsSpeak},
    {names::kTtsStop, runTtsStop},
    {names::kUpdateBegin, runUpdateBegin},
    {names::kUpdateChunk, runUpdateChunk},
    {names::kUpdateInstall, runUpdateInstall},
}};

// The permission lists grant exactly the native commands.
static_assert(names::servesExactly(kRoutes, &Route::name, names::kNativeCommands));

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

std::optional<Answer> Router::route(const PageCall& page) const {
    const Route* route = findRoute(page.command);
    if (!route)
        return std::nullopt;
    Call call{page, route->name, m_commands, Args(route->name, page.body)};
    return route->run(call);
}

} // namespace velmo::router
