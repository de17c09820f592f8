// The router and its argument taking, from any JSON text, any raw bytes and any decoded update
// piece. Each call of one of the six names must be answered, with valid JSON; a call whose
// arguments cannot be taken must be rejected with the error of the first argument that failed,
// before any command body runs; and a body that runs must get exactly the typed arguments that
// the body held. The order of an object's members does not matter: the same members in another
// order give the same arguments and the same errors.
//
// Input: the first byte chooses the call, the rest is the body.
//   bits 0-2  the command: 0 to 5 one of the six names; 6 and 7 the body itself as the name,
//             which the router must decline unless it is one of the six byte for byte
//   bits 3-4  the body kind: 0 and 3 JSON text, 1 raw bytes as a Uint8Array argument carries
//             them, 2 an update piece that the page API decoded already
//   bits 5-6  the state: 0 and 1 complete, 2 without the application handle, 3 without the
//             download slot
//   bit 7     the command bodies fail, with the body's bytes as their error text, and
//             tts_available answers false
// The command bodies answer with the body's bytes too (as a path, or as an error text), so
// that the answers carry arbitrary bytes and must still be JSON.

#include "common/json_writer.h"
#include "common/names.h"
#include "common/page_call.h"
#include "fuzz/fuzz_check.h"
#include "router/args.h"
#include "router/json_repair.h"
#include "router/router.h"
#include "tests/support/recording_app.h"
#include "tests/support/recording_commands.h"
#include "update/download_slot.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <simdjson.h>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace velmo::router;
using velmo::Answer;
using velmo::BytesBody;
using velmo::CallBody;
using velmo::JsonBody;
using velmo::PageCall;
using velmo::PieceBody;
using velmo::Result;
using velmo::fuzz::printable;
using velmo::update::DownloadSlot;

using velmo::test_support::RecordingApp;
using velmo::test_support::RecordingCommands;

std::string rateText(float rate) {
    return std::to_string(std::bit_cast<std::uint32_t>(rate));
}

// What the router must do with one call: the one body that runs (none when an argument or the
// state fails) and the answer.
struct Expected {
    std::optional<std::string> call;
    bool resolved = false;
    std::string json;
};

Expected rejected(std::string_view text) {
    return Expected{std::nullopt, false, velmo::json::string(text)};
}

// The command's outcome once its arguments are taken: the body runs and answers as the
// recording commands were told to.
Expected ran(std::string call, const RecordingCommands& commands, std::string resolvedJson) {
    if (commands.failWith)
        return Expected{std::move(call), false, velmo::json::string(*commands.failWith)};
    return Expected{std::move(call), true, std::move(resolvedJson)};
}

// Takes the arguments in the command table's order through the argument reader itself, so
// that the router's wiring (order, first failure wins, nothing runs after it) is what is
// checked here; the reader's own rules are checked against plain JSON below.
Expected expectedFor(std::string_view command, const CallBody& body, bool hasApp, bool hasSlot,
                     const RecordingCommands& commands) {
    namespace names = velmo::names;
    Args args(command, body);
    if (command == names::kTtsAvailable)
        return Expected{"tts_available", true, velmo::json::boolean(!commands.failWith)};
    if (command == names::kTtsStop)
        return Expected{"tts_stop", true, velmo::json::null()};
    if (command == names::kTtsSpeak) {
        auto text = args.requiredString("text");
        if (!text)
            return rejected(text.error());
        auto lang = args.optionalString("lang");
        if (!lang)
            return rejected(lang.error());
        auto rate = args.rate("rate");
        if (!rate)
            return rejected(rate.error());
        return ran(RecordingCommands::speakLine(*text, *lang, *rate), commands,
                   velmo::json::null());
    }
    if (command == names::kUpdateBegin) {
        if (!hasSlot)
            return rejected(unregisteredStateText(command, "slot"));
        auto filename = args.requiredString("filename");
        if (!filename)
            return rejected(filename.error());
        auto total = args.total("total");
        if (!total)
            return rejected(total.error());
        return ran(RecordingCommands::beginLine(*filename, *total), commands,
                   velmo::json::string(commands.path));
    }
    if (!hasApp)
        return rejected(missingAppHandleText(command));
    if (!hasSlot)
        return rejected(unregisteredStateText(command, "slot"));
    if (command == names::kUpdateChunk) {
        // A decoded piece is the data itself; only the chunk command takes one.
        if (const auto* piece = std::get_if<PieceBody>(&body))
            return ran(RecordingCommands::decodedChunkLine(piece->bytes), commands,
                       velmo::json::number(RecordingCommands::kReceived + piece->bytes.size()));
        auto data = args.requiredString("data");
        if (!data)
            return rejected(data.error());
        return ran(RecordingCommands::chunkLine(*data), commands,
                   velmo::json::number(RecordingCommands::kReceived));
    }
    return ran("velmo_update_install", commands, velmo::json::string(commands.path));
}

// The argument rules read straight from JSON that the reader accepts as it is: a required
// string must be a string; an optional string may be absent, null or a string; the rate may be
// absent, null or any number; the total may be absent, null or a whole number from 0 to
// 2^64 - 1. A body that is not an object holds no keys; raw bytes hold no value for any key,
// and neither does a decoded piece, except that it is the chunk command's data.
// Returns whether every key that `command` reads can be taken, or nothing when the body needs
// the reader's repairs and so is left to the check above.
enum class KeyKind { RequiredString, OptionalString, Rate, Total };

struct KeyRule {
    std::string_view key;
    KeyKind kind;
};

std::vector<KeyRule> keysOf(std::string_view command) {
    namespace names = velmo::names;
    if (command == names::kTtsSpeak)
        return {{"text", KeyKind::RequiredString},
                {"lang", KeyKind::OptionalString},
                {"rate", KeyKind::Rate}};
    if (command == names::kUpdateBegin)
        return {{"filename", KeyKind::RequiredString}, {"total", KeyKind::Total}};
    if (command == names::kUpdateChunk)
        return {{"data", KeyKind::RequiredString}};
    return {};
}

std::optional<bool> plainArgumentsTaken(std::string_view command, const CallBody& body) {
    namespace dom = simdjson::dom;
    const std::vector<KeyRule> keys = keysOf(command);
    if (keys.empty())
        return true;
    if (std::holds_alternative<PieceBody>(body))
        return command == velmo::names::kUpdateChunk;
    const auto* json = std::get_if<JsonBody>(&body);
    if (!json)
        return false;
    static dom::parser parser;
    const simdjson::padded_string padded(json->text);
    dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    dom::object object;
    const bool isObject = root.get(object) == simdjson::SUCCESS;
    for (const KeyRule& rule : keys) {
        dom::element value;
        const bool present = isObject && object.at_key(rule.key).get(value) == simdjson::SUCCESS;
        const dom::element_type type = present ? value.type() : dom::element_type::NULL_VALUE;
        const bool absentOrNull = !present || type == dom::element_type::NULL_VALUE;
        bool taken = false;
        switch (rule.kind) {
        case KeyKind::RequiredString:
            taken = present && type == dom::element_type::STRING;
            break;
        case KeyKind::OptionalString:
            taken = absentOrNull || type == dom::element_type::STRING;
            break;
        case KeyKind::Rate:
            taken = absentOrNull || type == dom::element_type::INT64 ||
                    type == dom::element_type::UINT64 || type == dom::element_type::DOUBLE;
            break;
        case KeyKind::Total:
            taken = absentOrNull || type == dom::element_type::UINT64 ||
                    (type == dom::element_type::INT64 && value.get_int64().value_unsafe() >= 0);
            break;
        }
        if (!taken)
            return false;
    }
    return true;
}

// What reading each key of `command` gives, in the command table's order.
std::vector<std::string> readsOf(std::string_view command, const CallBody& body) {
    Args args(command, body);
    std::vector<std::string> reads;
    for (const KeyRule& rule : keysOf(command)) {
        switch (rule.kind) {
        case KeyKind::RequiredString: {
            auto r = args.requiredString(rule.key);
            reads.push_back(r ? "s:" + std::string(*r) : "err:" + r.error());
            break;
        }
        case KeyKind::OptionalString: {
            auto r = args.optionalString(rule.key);
            reads.push_back(!r ? "err:" + r.error() : *r ? "s:" + std::string(**r) : "none");
            break;
        }
        case KeyKind::Rate: {
            auto r = args.rate(rule.key);
            reads.push_back(r ? "f:" + rateText(*r) : "err:" + r.error());
            break;
        }
        case KeyKind::Total: {
            auto r = args.total(rule.key);
            reads.push_back(r ? "u:" + std::to_string(*r) : "err:" + r.error());
            break;
        }
        }
    }
    return reads;
}

std::string joined(const std::vector<std::string>& reads) {
    std::string text;
    for (const std::string& read : reads)
        text += " [" + printable(read) + "]";
    return text;
}

// An object's text cut at the commas between its members, without reading the members: the
// cut must work on bodies that the reader refuses, too. Nothing when the text is not one
// object of two or more members by this count.
struct Members {
    std::string_view open;  // Up to and with the opening brace.
    std::string_view close; // From the closing brace.
    std::vector<std::string_view> members;
};

bool isJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::optional<Members> splitMembers(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && isJsonBlank(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && isJsonBlank(text[end - 1]))
        --end;
    if (end - begin < 2 || text[begin] != '{' || text[end - 1] != '}')
        return std::nullopt;
    Members object{text.substr(0, begin + 1), text.substr(end - 1), {}};
    int depth = 0;
    bool inString = false;
    std::size_t start = begin + 1;
    for (std::size_t pos = begin + 1; pos < end - 1; ++pos) {
        const char c = text[pos];
        if (inString) {
            if (c == '\\')
                ++pos;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth < 0)
                return std::nullopt;
        } else if (c == ',' && depth == 0) {
            object.members.push_back(text.substr(start, pos - start));
            start = pos + 1;
        }
    }
    if (inString || depth != 0 || object.members.empty())
        return std::nullopt;
    object.members.push_back(text.substr(start, end - 1 - start));
    return object;
}

// The key of one member read alone, with the reader's repairs; nothing when the member is not
// a well-formed member even so.
std::optional<std::string> memberKey(std::string_view member) {
    std::string text = "{" + std::string(member) + "}";
    if (auto repaired = replaceLoneSurrogates(text))
        text = std::move(*repaired);
    if (auto repaired = widenOversizedIntegers(text))
        text = std::move(*repaired);
    static simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    simdjson::dom::object object;
    if (parser.parse(padded).get(object) != simdjson::SUCCESS || object.size() != 1)
        return std::nullopt;
    return std::string((*object.begin()).key);
}

// The reads of a JSON object body against those of the same members reversed, rotated by one
// and with the first two swapped. When every member is well formed alone, or all but one, the
// reads are equal, errors included (a lone fault is the same fault wherever it stands). With two
// faults or more the reader names the first it meets, so each order must only be refused
// whole. A key that the command reads and the body holds twice is left out: there the first
// one is taken, which is order by design.
void checkKeyOrders(std::string_view command, std::string_view text) {
    const std::vector<KeyRule> rules = keysOf(command);
    const std::optional<Members> object = splitMembers(text);
    if (rules.empty() || !object)
        return;
    std::vector<std::string> keys;
    std::size_t faulty = 0;
    for (std::string_view member : object->members) {
        if (auto key = memberKey(member))
            keys.push_back(std::move(*key));
        else
            ++faulty;
    }
    for (const KeyRule& rule : rules)
        if (std::count(keys.begin(), keys.end(), rule.key) > 1)
            return;
    const auto refusedWhole = [](const std::vector<std::string>& reads) {
        return std::all_of(reads.begin(), reads.end(), [](const std::string& read) {
            return read.find("the call body is not valid JSON (") != std::string::npos;
        });
    };
    const std::vector<std::string> first = readsOf(command, CallBody(JsonBody{text}));
    const std::size_t n = object->members.size();
    std::vector<std::size_t> reversed(n), rotated(n), swapped(n);
    for (std::size_t i = 0; i < n; ++i) {
        reversed[i] = n - 1 - i;
        rotated[i] = (i + 1) % n;
        swapped[i] = i < 2 ? 1 - i : i;
    }
    for (const auto& order : {reversed, rotated, swapped}) {
        std::string permuted(object->open);
        for (std::size_t i = 0; i < n; ++i)
            permuted += (i ? "," : "") + std::string(object->members[order[i]]);
        permuted += object->close;
        const std::vector<std::string> reads = readsOf(command, CallBody(JsonBody{permuted}));
        const auto seen = [&] {
            return "command " + std::string(command) + ": " + printable(text) + " read" +
                   joined(first) + ", " + printable(permuted) + " read" + joined(reads) + ", " +
                   std::to_string(faulty) + " faulty member(s)";
        };
        if (faulty <= 1)
            VELMO_FUZZ_CHECK(reads == first, "key order changed the reads: " + seen());
        else
            VELMO_FUZZ_CHECK(refusedWhole(first) && refusedWhole(reads),
                             "a body with two faults was not refused whole: " + seen());
    }
}

bool isValidJson(std::string_view text) {
    static simdjson::dom::parser parser;
    const simdjson::padded_string padded(text);
    return parser.parse(padded).error() == simdjson::SUCCESS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const std::string_view rest = velmo::fuzz::asText(data + 1, size - 1);
    const unsigned commandIndex = choice & 7;
    const std::string_view command =
        commandIndex < 6 ? velmo::names::kNativeCommands[commandIndex] : rest;
    const std::span<const unsigned char> bytes(data + 1, size - 1);
    const unsigned bodyKind = (choice >> 3) & 3;
    const CallBody body = bodyKind == 1   ? CallBody(BytesBody{bytes})
                          : bodyKind == 2 ? CallBody(PieceBody{bytes})
                                          : CallBody(JsonBody{rest});
    const unsigned stateKind = (choice >> 5) & 3;
    const bool hasApp = stateKind != 2;
    const bool hasSlot = stateKind != 3;

    const auto slot = std::make_shared<DownloadSlot>();
    const std::shared_ptr<velmo::AppHandle> app =
        hasApp ? std::make_shared<RecordingApp>() : std::shared_ptr<velmo::AppHandle>();
    velmo::ManagedState state;
    if (hasSlot)
        state.manage(slot);

    RecordingCommands commands;
    commands.path = rest;
    if (choice & 0x80)
        commands.failWith = rest;

    const Router router(commands);
    const std::optional<Answer> answer = router.route(PageCall{command, body, app, state});
    const auto seen = [&] {
        static constexpr const char* kKinds[] = {" json ", " bytes ", " piece ", " json "};
        std::string text = "command " + printable(command) + kKinds[bodyKind] + printable(rest) +
                           " state " + std::to_string(stateKind) + " ran";
        for (const std::string& call : commands.calls)
            text += " [" + printable(call) + "]";
        if (answer)
            text += (answer->resolved ? " resolved " : " rejected ") + printable(answer->json);
        return text;
    };

    if (!Router::handles(command)) {
        VELMO_FUZZ_CHECK(!answer && commands.calls.empty(), "declined name answered: " + seen());
        return 0;
    }
    VELMO_FUZZ_CHECK(answer.has_value(), "no answer: " + seen());
    VELMO_FUZZ_CHECK(isValidJson(answer->json), "answer is not JSON: " + seen());
    const bool foreignState = (commands.lastSlot && commands.lastSlot != slot.get()) ||
                              (commands.lastApp && commands.lastApp != app.get());
    VELMO_FUZZ_CHECK(commands.calls.size() <= 1 && !foreignState,
                     "a body ran twice or with foreign state: " + seen());

    const Expected expected = expectedFor(command, body, hasApp, hasSlot, commands);
    VELMO_FUZZ_CHECK(commands.calls.size() == (expected.call ? 1u : 0u) &&
                         (!expected.call || commands.calls.front() == *expected.call),
                     "bodies that ran: " + seen() + ", expected " +
                         printable(expected.call.value_or("nothing")));
    VELMO_FUZZ_CHECK(answer->resolved == expected.resolved && answer->json == expected.json,
                     "answer: " + seen() + ", expected " + printable(expected.json));

    // The reader against the plain rules, where they apply: with the state in place, the body
    // runs exactly when every argument can be taken.
    if (hasApp && hasSlot) {
        if (const auto taken = plainArgumentsTaken(command, body))
            VELMO_FUZZ_CHECK(*taken == !commands.calls.empty(),
                             "argument rules: " + seen() +
                                 (*taken ? ", arguments were valid" : ", arguments were not"));
    }
    if (const auto* json = std::get_if<JsonBody>(&body))
        checkKeyOrders(command, json->text);
    return 0;
}
