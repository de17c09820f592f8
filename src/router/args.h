#pragma once

// Taking a command's arguments by name from the body of a page call.
//
// The shell's error texts for argument taking (each names the command, and the key where there
// is one):
//   missing key:      command tts_speak missing required key text
//   invalid argument: invalid args `rate` for command `tts_speak`: invalid type: string "2",
//                     expected f32
//   raw-bytes body:   command velmo_update_begin: key filename: expected a value, the call
//                     carried raw bytes
// The description after the colon of an invalid argument says what the body held and what was
// expected: "invalid type: null, expected a string", "invalid type: floating point `1.5`,
// expected u64", "invalid value: integer `-1`, expected u64", or, for a body that is not JSON at
// all, "the call body is not valid JSON (<reader's message>)".

#include "common/page_call.h"
#include "common/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::router {

std::string missingKeyText(std::string_view command, std::string_view key);
std::string invalidArgText(std::string_view command, std::string_view key,
                           std::string_view description);
std::string bytesBodyText(std::string_view command, std::string_view key);

// Reads keyed arguments from one call body. The JSON text is parsed on the first read, so a
// command that reads no keys never looks at its body. Returned views point into this object and
// stay valid while it lives.
class Args {
public:
    Args(std::string_view command, const CallBody& body);
    ~Args();
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    // A JSON string; absent is the missing-key error, null and every other value are invalid.
    Result<std::string_view> requiredString(std::string_view key);
    // A JSON string, or nothing when the key is absent or null.
    Result<std::optional<std::string_view>> optionalString(std::string_view key);
    // Any JSON number as single precision; 1.0 when absent or null.
    Result<float> rate(std::string_view key);
    // A JSON whole number from 0 to 2^64 - 1; 0 when absent or null. Numbers written with a
    // fraction or an exponent are not whole numbers, even "1.0" or "1e3".
    Result<std::uint64_t> total(std::string_view key);

private:
    // The parsed body; defined with the reader so that the JSON library stays out of this header.
    struct Parsed;
    struct Lookup;
    // The value under `key`, nothing when it is absent, or the error text of the body.
    Lookup find(std::string_view key);

    std::string_view m_command;
    const CallBody& m_body;
    std::unique_ptr<Parsed> m_parsed;
};

} // namespace velmo::router
