#include "main/args.h"

#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <simdjson.h>
#include <vector>

namespace velmo::router {

namespace dom = simdjson::dom;

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

JsonBody makeJsonBody(std::string_view text, std::string buffer) {
    JsonBody body{std::move(buffer)};
    body.json.reserve(text.size() + kJsonPadding);
    body.json.assign(text);
    return body;
}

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

// A page's string may hold half of a surrogate pair: the bridge cuts speech at 400 UTF-16 code
// units, which can split an emoji, and JSON.stringify then writes the lone half as an escape.
// The reader refuses such a document whole, and the speech would be lost; each lone half is
// therefore read as U+FFFD, which has an escape of the same length. Returns nothing when the
// text holds no lone half.
std::optional<std::string> replaceLoneSurrogates(std::string_view text) {
    auto escapeAt = [&](std::size_t pos, unsigned& unit) {
        if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u')
            return false;
        auto r = std::from_chars(text.data() + pos + 2, text.data() + pos + 6, unit, 16);
        return r.ec == std::errc() && r.ptr == text.data() + pos + 6;
    };
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t pos = text.find('\\'); pos != std::string_view::npos;
         pos = text.find('\\', pos)) {
        unsigned unit = 0;
        if (!escapeAt(pos, unit)) {
            pos += 2; // Any other escape: its second character is never a backslash that counts.
            continue;
        }
        unsigned next = 0;
        if (unit >= 0xD800 && unit <= 0xDBFF && escapeAt(pos + 6, next) && next >= 0xDC00 &&
            next <= 0xDFFF) {
            pos += 12;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.append(text.substr(copied, pos - copied));
            out += "\\ufffd";
            copied = pos + 6;
            changed = true;
        }
        pos += 6;
    }
    if (!changed)
        return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// The DOM reader of this simdjson release rejects a whole document when an integer literal does
// not fit in 64 bits, although JSON.stringify writes such numbers (2 ** 64 becomes
// "18446744073709552000"). Such a literal is a number all the same, so it is given a fraction
// and read as a double; the kinds that need a whole number then refuse it by its own key.
// Returns nothing when the text holds no such literal.
std::optional<std::string> widenOversizedIntegers(std::string_view text) {
    std::string out;
    bool changed = false;
    std::size_t pos = 0;
    std::size_t copied = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            for (++pos; pos < text.size() && text[pos] != '"'; ++pos)
                if (text[pos] == '\\')
                    ++pos;
            ++pos;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        if (c == '-')
            ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        const bool whole =
            pos >= text.size() || (text[pos] != '.' && text[pos] != 'e' && text[pos] != 'E');
        while (pos < text.size() &&
               ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.' || text[pos] == 'e' ||
                text[pos] == 'E' || text[pos] == '+' || text[pos] == '-'))
            ++pos;
        if (!whole)
            continue;
        const std::string_view literal = text.substr(start, pos - start);
        bool fits = false;
        if (literal.starts_with('-')) {
            std::int64_t v = 0;
            auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
            fits = r.ec == std::errc() && r.ptr == literal.data() + literal.size();
        } else {
            std::uint64_t v = 0;
            auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
            fits = r.ec == std::errc() && r.ptr == literal.data() + literal.size();
        }
        if (fits || literal == "-")
            continue;
        out.append(text.substr(copied, pos - copied));
        out += ".0";
        copied = pos;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

} // namespace

struct Args::Lookup {
    std::optional<dom::element> value;
    std::optional<std::string> error;
};

// Readers are kept for the next call: a reader sized for one multi-megabyte piece is ready for
// the next without allocating and faulting in its buffers again. Each Args borrows its own, so
// bodies read side by side never share one.
class ParserPool {
public:
    std::unique_ptr<dom::parser> take() {
        if (m_free.empty())
            return std::make_unique<dom::parser>();
        auto parser = std::move(m_free.back());
        m_free.pop_back();
        return parser;
    }
    void give(std::unique_ptr<dom::parser> parser) {
        // A reader grown for a body far larger than the panel's pieces is not worth its
        // memory until the next call.
        if (parser->capacity() <= kKeepCapacity)
            m_free.push_back(std::move(parser));
    }

private:
    static constexpr std::size_t kKeepCapacity = 64u << 20;
    std::vector<std::unique_ptr<dom::parser>> m_free;
};

thread_local ParserPool t_parsers;

struct Args::Parsed {
    std::unique_ptr<dom::parser> owned = t_parsers.take();
    dom::parser& parser = *owned;
    std::string widened;
    dom::element root;
    std::optional<std::string> failure; // The reader's message when the body is not JSON.

    explicit Parsed(const std::string& json) {
        auto result = parser.parse(json);
        if (result.error() == simdjson::STRING_ERROR) {
            if (auto text = replaceLoneSurrogates(json)) {
                widened = std::move(*text);
                result = parser.parse(widened);
            }
        }
        if (result.error() == simdjson::NUMBER_ERROR) {
            if (auto text = widenOversizedIntegers(widened.empty() ? json : widened)) {
                widened = std::move(*text);
                result = parser.parse(widened);
            }
        }
        if (result.error())
            failure = simdjson::error_message(result.error());
        else
            root = result.value_unsafe();
    }
    ~Parsed() { t_parsers.give(std::move(owned)); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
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
        m_parsed = std::make_unique<Parsed>(json->json);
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
