#pragma once

// The second stage of a URL pattern: parsing a pattern string into a part list. Not part of the
// public API.

#include "common/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::url::pattern {

// Regular-expression parts are never made: the tokenizer refuses "(...)".
enum class PartType { FixedText, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    Modifier modifier = Modifier::None;
    std::string value; // The encoded text of a fixed-text part.
    std::string prefix;
    std::string suffix;
};

// A part list: what must appear in a component, in order.
using PartList = std::vector<Part>;

struct Options {
    // The delimiter code point: where a segment wildcard ends ('.' in the hostname, '/' in a
    // special pathname).
    std::optional<char> delimiter;
    // The prefix code point: the text before a group that becomes optional or repeated along
    // with it ("/" in a special pathname).
    std::string prefix;
};

// An encoding callback checks and encodes one piece of fixed text of a component, or fails with
// the reason the pattern is refused.
using EncodingCallback = std::function<velmo::Result<std::string>(std::string_view)>;

// Parse a pattern string: tokenizes input strictly and returns its part list, with every piece
// of fixed text, prefixes and suffixes included, passed through the encoding callback.
velmo::Result<PartList> parsePatternString(std::string_view input, const Options& options,
                                           const EncodingCallback& encodingCallback);

} // namespace velmo::url::pattern
