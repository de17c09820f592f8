#include "router/args.h"

#include "common/json_writer.h"
#include "common/kept_pool.h"
#include "router/json_repair.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <simdjson.h>

namespace velmo::router {

namespace dom = simdjson::dom;

std::string missingKeyText(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

std::string invalidArgText(std::string_view command, std::string_view key,
                           std::string_view description) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += description;
    return text;
}

std::string bytesBodyText(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += ": key ";
    text += key;
    text += ": expected a value, the call carried raw bytes";
    return text;
}

namespace {

// How much of a mistyped string an error message quotes; the rest would only bury the point.
constexpr std::size_t kQuotedStringLimit = 64;

template <typename T> std::string decimal(T value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec; // 64 bytes hold the shortest form of any 64-bit integer or double.
    return std::string(buffer, end);
}

std::string describeValue(dom::element value) {
    switch (value.type()) {
    case dom::element_type::STRING: {
        std::string_view text = value.get_string().value_unsafe();
        bool cut = false;
        if (text.size() > kQuotedStringLimit) {
            std::size_t end = kQuotedStringLimit;
            while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                --end;
            text = text.substr(0, end);
            cut = true;
        }
        return "string " + json::string(text) + (cut ? "..." : "");
    }
    case dom::element_type::INT64:
        return "integer `" + decimal(value.get_int64().value_unsafe()) + "`";
    case dom::element_type::UINT64:
        return "integer `" + decimal(value.get_uint64().value_unsafe()) + "`";
    case dom::element_type::DOUBLE: {
        std::string text = decimal(value.get_double().value_unsafe());
        if (text.find_first_of(".e") == std::string::npos)
            text += ".0";
        return "floating point `" + text + "`";
    }
    case dom::element_type::BOOL:
        return std::string("boolean `") + (value.get_bool().value_unsafe() ? "true" : "false") +
               "`";
    case dom::element_type::NULL_VALUE:
        return "null";
    case dom::element_type::ARRAY:
        return "sequence";
    case dom::element_type::OBJECT:
        return "map";
    }
    return "value";
}

std::string invalidType(dom::element value, std::string_view expected) {
    return "invalid type: " + describeValue(value) + ", expected " + std::string(expected);
}

} // namespace

struct Args::Lookup {
    std::optional<dom::element> value;
    std::optional<std::string> error;
};

// A JSON reader and the padded copy of the text it reads, kept for the next call. The reader
// parses in place, but needs spare bytes behind the text, which the message that carried the
// call does not have; the copy is made only when a key is read, so a command that reads none
// never pays for it.
namespace {

struct Reader {
    dom::parser parser;
    std::string text;

    std::size_t capacity() const { return std::max(parser.capacity(), text.capacity()); }

    simdjson::simdjson_result<dom::element> parse(std::string_view json) {
        text.reserve(json.size() + simdjson::SIMDJSON_PADDING);
        text.assign(json);
        return parser.parse(text.data(), text.size(), false);
    }
};

thread_local KeptPool<Reader> t_readers;

} // namespace

struct Args::Parsed {
    KeptPool<Reader>::Lease reader = t_readers.take();
    dom::element root;
    std::optional<std::string> failure; // The reader's message when the body is not JSON.

    explicit Parsed(std::string_view json) {
        auto result = reader->parse(json);
        // The reader stops at the first fault it meets, and which of the two mendable ones that
        // is depends only on where the page put its keys. So when it is either, both repairs
        // are made and the body is read once more: the answer is then the same in every order
        // of keys, and a fault that no repair mends is reported as it would be without them.
        if (result.error() == simdjson::STRING_ERROR || result.error() == simdjson::NUMBER_ERROR) {
            std::optional<std::string> repaired = replaceLoneSurrogates(json);
            if (auto widened = widenOversizedIntegers(repaired ? *repaired : json))
                repaired = std::move(widened);
            if (repaired)
                result = reader->parse(*repaired);
        }
        if (result.error())
            failure = simdjson::error_message(result.error());
        else
            root = result.value_unsafe();
    }
};

Args::Args(std::string_view command, const CallBody& body) : m_command(command), m_body(body) {}

Args::~Args() = default;

Args::Lookup Args::find(std::string_view key) {
    Lookup lookup;
    const auto* json = std::get_if<JsonBody>(&m_body);
    if (!json) {
        lookup.error = bytesBodyText(m_command, key);
        return lookup;
    }
    if (!m_parsed)
        m_parsed = std::make_unique<Parsed>(json->text);
    if (m_parsed->failure) {
        lookup.error = invalidArgText(
            m_command, key, "the call body is not valid JSON (" + *m_parsed->failure + ")");
        return lookup;
    }
    dom::object object;
    if (m_parsed->root.get(object) != simdjson::SUCCESS)
        return lookup; // A body that is not an object holds no keys.
    dom::element value;
    if (object.at_key(key).get(value) == simdjson::SUCCESS)
        lookup.value = value;
    return lookup;
}

Result<std::string_view> Args::requiredString(std::string_view key) {
    Lookup found = find(key);
    if (found.error)
        return fail(std::move(*found.error));
    if (!found.value)
        return fail(missingKeyText(m_command, key));
    std::string_view text;
    if (found.value->get(text) != simdjson::SUCCESS)
        return fail(invalidArgText(m_command, key, invalidType(*found.value, "a string")));
    return text;
}

Result<std::optional<std::string_view>> Args::optionalString(std::string_view key) {
    Lookup found = find(key);
    if (found.error)
        return fail(std::move(*found.error));
    if (!found.value || found.value->is_null())
        return std::optional<std::string_view>();
    std::string_view text;
    if (found.value->get(text) != simdjson::SUCCESS)
        return fail(invalidArgText(m_command, key, invalidType(*found.value, "a string")));
    return std::optional<std::string_view>(text);
}

Result<float> Args::rate(std::string_view key) {
    Lookup found = find(key);
    if (found.error)
        return fail(std::move(*found.error));
    if (!found.value || found.value->is_null())
        return 1.0f;
    switch (found.value->type()) {
    case dom::element_type::INT64:
        return static_cast<float>(found.value->get_int64().value_unsafe());
    case dom::element_type::UINT64:
        return static_cast<float>(found.value->get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: {
        // Converting a double beyond the float range is undefined behaviour in C++, so such
        // values become the infinity of their sign, as IEEE rounding would make them.
        const double value = found.value->get_double().value_unsafe();
        constexpr double kMax = std::numeric_limits<float>::max();
        if (value > kMax || value < -kMax)
            return std::copysign(std::numeric_limits<float>::infinity(),
                                 static_cast<float>(value > 0 ? 1 : -1));
        return static_cast<float>(value);
    }
    default:
        return fail(invalidArgText(m_command, key, invalidType(*found.value, "f32")));
    }
}

Result<std::uint64_t> Args::total(std::string_view key) {
    Lookup found = find(key);
    if (found.error)
        return fail(std::move(*found.error));
    if (!found.value || found.value->is_null())
        return std::uint64_t{0};
    switch (found.value->type()) {
    case dom::element_type::UINT64:
        return found.value->get_uint64().value_unsafe();
    case dom::element_type::INT64: {
        const std::int64_t value = found.value->get_int64().value_unsafe();
        if (value < 0)
            return fail(
                invalidArgText(m_command, key,
                               "invalid value: " + describeValue(*found.value) + ", expected u64"));
        return static_cast<std::uint64_t>(value);
    }
    default:
        return fail(invalidArgText(m_command, key, invalidType(*found.value, "u64")));
    }
}

} // namespace velmo::router
