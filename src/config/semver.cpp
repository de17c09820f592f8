/*
 * Splits a version text into three numbers and optional pre-release and build texts, or reports
 * the first error met. The parser walks from left to right with one position that the number
 * reader advances, then cuts the remainder at the first '+' and has both sides checked as
 * dot-separated identifiers. The pre-release and build texts are stored without their leading '-'
 * or '+'.
 */
#include "config/semver.h"

#include <limits>

namespace velmo::config {

namespace {

// Compares against ASCII directly, so the result does not depend on the locale and bytes above 127
// are simply not digits.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isIdentifierChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Reads one numeric part at `pos`, which must not start with a zero unless it is exactly "0".
Result<std::uint64_t, VersionError> readNumber(std::string_view text, std::size_t& pos) {
    if (pos >= text.size())
        return fail(VersionError::MissingPart);
    if (!isDigit(text[pos]))
        return fail(VersionError::UnexpectedCharacter);
    const std::size_t start = pos;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (pos < text.size() && isDigit(text[pos])) {
        const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 passes and gives exactly the 64-bit maximum, while digit 6
        // lowers the limit to 1844674407370955160 and is refused.
        if (value > (kMax - digit) / 10)
            return fail(VersionError::Overflow);
        value = value * 10 + digit;
        ++pos;
    }
    // Checked once the whole run of digits is read, so "0" passes and "01" fails. On success `pos`
    // rests on the first byte after the number.
    if (text[start] == '0' && pos - start > 1)
        return fail(VersionError::LeadingZero);
    return value;
}

// Checks a dot-separated list of identifiers; numeric pre-release identifiers may not have
// leading zeros, build identifiers may.
Result<Ok, VersionError> checkIdentifiers(std::string_view part, bool numericNeedsNoLeadingZero) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = part.find('.', start);
        const std::string_view id = part.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Also catches an empty part and a trailing dot: for "rc." the next start equals the size,
        // substr yields an empty view and the loop ends here.
        if (id.empty())
            return fail(VersionError::EmptyIdentifier);
        bool allDigits = true;
        for (char c : id) {
            if (!isIdentifierChar(c))
                return fail(VersionError::UnexpectedCharacter);
            allDigits = allDigits && isDigit(c);
        }
        // Only identifiers made wholly of digits count as numeric: "01" is refused, "0" and "0a"
        // pass.
        if (numericNeedsNoLeadingZero && allDigits && id.size() > 1 && id[0] == '0')
            return fail(VersionError::LeadingZero);
        if (dot == std::string_view::npos)
            return Ok{};
        start = dot + 1;
    }
}

} // namespace

std::string_view describe(VersionError error) {
    switch (error) {
    case VersionError::Empty:
        return "empty version";
    case VersionError::MissingPart:
        return "version needs major, minor and patch";
    case VersionError::UnexpectedCharacter:
        return "unexpected character in version";
    case VersionError::LeadingZero:
        return "leading zero in a numeric version part";
    case VersionError::Overflow:
        return "numeric version part too large";
    case VersionError::EmptyIdentifier:
        return "empty identifier in version";
    }
    // Reached only by a value that is none of the enumerators.
    return "invalid version";
}

Result<Version, VersionError> parseVersion(std::string_view text) {
    if (text.empty())
        return fail(VersionError::Empty);
    Version version;
    std::size_t pos = 0;
    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            // A text that ends early, such as "1.2", lacks a part, whereas "1.2-3" has a wrong
            // byte where the dot belongs.
            if (pos >= text.size())
                return fail(VersionError::MissingPart);
            if (text[pos] != '.')
                return fail(VersionError::UnexpectedCharacter);
            ++pos;
        }
        auto number = readNumber(text, pos);
        if (!number)
            return fail(number.error());
        *parts[i] = *number;
    }
    // The build part is cut off first because it may contain hyphens: "1.2.3+a-b" has build "a-b"
    // and no pre-release, while "1.2.3-rc.1+7" leaves "-rc.1" before the '+'.
    const std::size_t plus = text.find('+', pos);
    const std::string_view beforeBuild =
        text.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos);
    if (!beforeBuild.empty()) {
        if (beforeBuild[0] != '-')
            return fail(VersionError::UnexpectedCharacter);
        auto checked = checkIdentifiers(beforeBuild.substr(1), true);
        if (!checked)
            return fail(checked.error());
        version.preRelease = std::string(beforeBuild.substr(1));
    }
    if (plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        // A second '+' stays inside `build` and is refused there, as it is no identifier
        // character.
        auto checked = checkIdentifiers(build, false);
        if (!checked)
            return fail(checked.error());
        version.build = std::string(build);
    }
    return version;
}

} // namespace velmo::config
