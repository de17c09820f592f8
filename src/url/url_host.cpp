// Host parsing: domains through UTS 46, IPv4 in all its number forms, IPv6, opaque hosts.
// No Debian library parses hosts the way the URL Standard does (GLib and libsoup follow
// RFC 3986), so this is written here, with ICU doing the Unicode part.

#include "common/utf8_lossy.h"
#include "url/url_internal.h"
#include "url/url_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unicode/uidna.h>
#include <vector>

namespace velmo::url::detail {
namespace {

constexpr bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isAsciiHexDigit(unsigned char c) {
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Gives 0 to 15 for a hexadecimal digit and is meaningful only after isAsciiHexDigit has accepted
// the byte. Setting bit 0x20 folds upper case onto lower case, so 'F' (0x46) becomes 'f' and
// yields 15.
constexpr int hexValue(unsigned char c) {
    if (isAsciiDigit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

// One 128-entry table per set; every byte from 0x7F up is in every set.
struct EncodeTable {
    bool ascii[128];
};

// Builds one set's table at compile time. C0 controls and 0x7F go in for each set, and the switch
// adds the printable characters. Each case lists its characters in full rather than building on
// another case, so a character meant for several sets has to be added to each of them.
constexpr EncodeTable makeTable(EncodeSet set) {
    EncodeTable table{};
    for (int c = 0; c < 128; ++c) {
        table.ascii[c] = c < 0x20 || c == 0x7F;
    }
    auto add = [&table](std::string_view chars) {
        for (char c : chars) {
            table.ascii[static_cast<unsigned char>(c)] = true;
        }
    };
    switch (set) {
    case EncodeSet::C0Control:
        break;
    case EncodeSet::Fragment:
        add(" \"<>`");
        break;
    case EncodeSet::Query:
        add(" \"#<>");
        break;
    case EncodeSet::SpecialQuery:
        add(" \"#<>'");
        break;
    case EncodeSet::Path:
        add(" \"#<>?^`{}");
        break;
    case EncodeSet::Userinfo:
        add(" \"#<>?^`{}/:;=@[\\]|");
        break;
    case EncodeSet::Component:
        add(" \"#<>?^`{}/:;=@[\\]|$%&+,");
        break;
    }
    return table;
}

// Lookups index this array with static_cast<int>(set), so the entries must stand in the order of
// the EncodeSet enumerators. A set added or moved in one place but not the other would make
// callers escape with the wrong table.
constexpr EncodeTable kTables[] = {
    makeTable(EncodeSet::C0Control), makeTable(EncodeSet::Fragment),
    makeTable(EncodeSet::Query),     makeTable(EncodeSet::SpecialQuery),
    makeTable(EncodeSet::Path),      makeTable(EncodeSet::Userinfo),
    makeTable(EncodeSet::Component),
};

// Forbidden host code points end an opaque host; forbidden domain code points add the
// characters that no domain may hold once it is in ASCII form.
constexpr bool isForbiddenHostCodePoint(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Besides rejecting characters in a finished domain, this sends parseHost's lower-casing pass to
// the full path. The '%' matters after decoding too: "a%2541" decodes once to "a%41", and the
// percent sign that remains makes the domain fail instead of being decoded again.
constexpr bool isForbiddenDomainCodePoint(unsigned char c) {
    return isForbiddenHostCodePoint(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Decodes in a single pass, so bytes produced by an escape are never read as the start of another
// one. A '%' without two hex digits after it is copied unchanged, as in "5%" or "%zz". The result
// can hold any byte values, including ill-formed UTF-8, which parseHost repairs afterwards.
std::string percentDecode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        unsigned char c = input[i];
        if (c == '%' && i + 2 < input.size() && isAsciiHexDigit(input[i + 1]) &&
            isAsciiHexDigit(input[i + 2])) {
            out.push_back(static_cast<char>(hexValue(input[i + 1]) * 16 + hexValue(input[i + 2])));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Returns at least one part, even for empty input, which is what lets parseIPv4 call back()
// without a check. Empty parts are kept, so "1.2." gives "1", "2" and "". The parts are views into
// the input and must not outlive it.
std::vector<std::string_view> splitOnDots(std::string_view input) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Values above this are out of range for every part, so longer numbers saturate here instead
// of overflowing.
constexpr uint64_t kIPv4Saturation = uint64_t{1} << 40;

// Reads one part as hexadecimal after "0x", octal after a leading zero, and decimal otherwise:
// "0x10" is 16, "010" is 8 and "10" is 10. A digit outside the radix, as in "08", gives nothing,
// and so does an empty part. A bare "0x" has no digits left after the prefix and counts as 0.
std::optional<uint64_t> parseIPv4Number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    uint64_t value = 0;
    for (unsigned char c : input) {
        int digit;
        if (radix == 16 && isAsciiHexDigit(c)) {
            digit = hexValue(c);
        } else if (radix == 10 && isAsciiDigit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        // Clamping at each step keeps the product small enough for 64 bits however many digits
        // follow. The cap of 2^40 lies above the largest limit parseIPv4 applies, 2^32, so a
        // clamped number is still rejected there.
        value = std::min(value * radix + digit, kIPv4Saturation);
    }
    return value;
}

// Decides whether a host must be read as IPv4, looking only at its last label and ignoring one
// trailing dot. "example.1" therefore goes to parseIPv4 and fails there, rather than being
// accepted as a name.
bool endsInANumber(std::string_view input) {
    if (input.ends_with('.')) {
        input.remove_suffix(1);
        if (input.empty()) {
            return false;
        }
    }
    size_t dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // The all-digits test is needed beside parseIPv4Number because a label such as "09" is not a
    // valid octal number. It still commits the host to IPv4, where it is reported as a non-numeric
    // part.
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](unsigned char c) { return isAsciiDigit(c); })) {
        return true;
    }
    return parseIPv4Number(last).has_value();
}

std::string serializeIPv4(uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
    return out;
}

velmo::Result<Host, ParseFailure> parseIPv4(std::string_view input) {
    std::vector<std::string_view> parts = splitOnDots(input);
    // One trailing dot is allowed. The size check keeps a lone empty part in the list, so the code
    // below always has a last element and the empty part fails as non-numeric.
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return velmo::fail(ParseFailure{"IPv4-too-many-parts"});
    }
    std::vector<uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<uint64_t> number = parseIPv4Number(part);
        if (!number) {
            return velmo::fail(ParseFailure{"IPv4-non-numeric-part"});
        }
        numbers.push_back(*number);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return velmo::fail(ParseFailure{"IPv4-out-of-range-part"});
        }
    }
    // With k parts the last one covers 5 - k bytes: four parts leave it a limit of 2^8, and a
    // single part 2^32. Together with the 255 limit on the others, this keeps the sum within 32
    // bits, so the later cast to uint32_t loses nothing.
    if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) {
        return velmo::fail(ParseFailure{"IPv4-out-of-range-part"});
    }
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    Host host;
    host.kind = HostKind::IPv4;
    host.ipv4 = static_cast<uint32_t>(address);
    host.serialized = serializeIPv4(host.ipv4);
    return host;
}

std::string serializeIPv6(const std::array<uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1;
    // Starting at 1 means a single zero piece is never compressed. The strict comparison below
    // keeps the earlier of two equally long runs.
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > bestLength) {
            bestLength = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignoreZero = false;
    for (int i = 0; i < 8; ++i) {
        if (ignoreZero && address[i] == 0) {
            continue;
        }
        ignoreZero = false;
        if (compress == i) {
            // A piece before the run has already written its own colon, so only one more is
            // needed; at the very start both must be written. For 1:0:0:0:0:0:0:2 the output grows
            // as "[1:", then ":", then "2]", giving "[1::2]".
            out += i == 0 ? "::" : ":";
            ignoreZero = true;
            continue;
        }
        uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int nibble = (piece >> shift) & 0xF;
            // Leading zero digits are dropped, but the last digit is written regardless, so a zero
            // piece outside the compressed run still appears as "0".
            if (nibble != 0 || started || shift == 0) {
                out += kHex[nibble];
                started = true;
            }
        }
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return out;
}

// Takes the text between the brackets and fills the pieces from left to right, noting in compress
// where "::" stood. Pieces after that point are first stored directly behind it and moved to the
// end once the input is used up. Empty input fails with too few pieces.
velmo::Result<Host, ParseFailure> parseIPv6(std::string_view input) {
    std::array<uint16_t, 8> address{};
    int pieceIndex = 0;
    int compress = -1;
    size_t p = 0;
    const size_t n = input.size();
    // Reading past the end gives -1, which no input byte can equal, so the parser can look ahead
    // without separate bounds checks.
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return velmo::fail(ParseFailure{"IPv6-invalid-compression"});
        }
        p += 2;
        // The "::" takes up one piece of its own, so it stands for at least one zero piece. An
        // address with eight explicit pieces and a "::" is therefore refused as having too many.
        ++pieceIndex;
        compress = pieceIndex;
    }
    while (at(p) != -1) {
        if (pieceIndex == 8) {
            return velmo::fail(ParseFailure{"IPv6-too-many-pieces"});
        }
        // A colon at the start of a piece can only be the second one of a "::", since the first
        // was consumed after the previous piece. A further compression is refused because the
        // number of zeros for each would be ambiguous.
        if (at(p) == ':') {
            if (compress != -1) {
                return velmo::fail(ParseFailure{"IPv6-multiple-compression"});
            }
            ++p;
            ++pieceIndex;
            compress = pieceIndex;
            continue;
        }
        int value = 0;
        int length = 0;
        // Four hex digits are the most that fit into 16 bits. A fifth digit stays unread and is
        // rejected below as an invalid code point.
        while (length < 4 && at(p) != -1 && isAsciiHexDigit(at(p))) {
            value = value * 16 + hexValue(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) {
                return velmo::fail(ParseFailure{"IPv4-in-IPv6-invalid-code-point"});
            }
            // The digits just read as hexadecimal belong to a decimal IPv4 part, so the position
            // goes back to read them again. The dotted form fills two pieces, hence the
            // requirement that at most six are already taken.
            p -= length;
            if (pieceIndex > 6) {
                return velmo::fail(ParseFailure{"IPv4-in-IPv6-too-many-pieces"});
            }
            int numbersSeen = 0;
            while (at(p) != -1) {
                int ipv4Piece = -1;
                if (numbersSeen > 0) {
                    if (at(p) == '.' && numbersSeen < 4) {
                        ++p;
                    } else {
                        return velmo::fail(ParseFailure{"IPv4-in-IPv6-invalid-code-point"});
                    }
                }
                if (at(p) == -1 || !isAsciiDigit(at(p))) {
                    return velmo::fail(ParseFailure{"IPv4-in-IPv6-invalid-code-point"});
                }
                while (at(p) != -1 && isAsciiDigit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4Piece == -1) {
                        ipv4Piece = number;
                    } else if (ipv4Piece == 0) {
                        return velmo::fail(ParseFailure{"IPv4-in-IPv6-invalid-code-point"});
                    } else {
                        ipv4Piece = ipv4Piece * 10 + number;
                    }
                    // Checking after every digit, not just at the end of the part, also keeps a
                    // long digit string from overflowing the int.
                    if (ipv4Piece > 255) {
                        return velmo::fail(ParseFailure{"IPv4-in-IPv6-out-of-range-part"});
                    }
                    ++p;
                }
                address[pieceIndex] =
                    static_cast<uint16_t>(address[pieceIndex] * 0x100 + ipv4Piece);
                ++numbersSeen;
                if (numbersSeen == 2 || numbersSeen == 4) {
                    ++pieceIndex;
                }
            }
            if (numbersSeen != 4) {
                return velmo::fail(ParseFailure{"IPv4-in-IPv6-too-few-parts"});
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", is an error. In "1::" another colon follows,
            // and the next round of the loop takes it as the compression.
            if (at(p) == -1) {
                return velmo::fail(ParseFailure{"IPv6-invalid-code-point"});
            }
        } else if (at(p) != -1) {
            return velmo::fail(ParseFailure{"IPv6-invalid-code-point"});
        }
        address[pieceIndex] = static_cast<uint16_t>(value);
        ++pieceIndex;
    }
    if (compress != -1) {
        // Moves the pieces after the "::" to the end, last one first, leaving zeros in the gap.
        // For "1::2" the pieces are 1, 0, 2 with compress 2 and pieceIndex 3, so one swap carries
        // the 2 from position 2 to position 7.
        int swaps = pieceIndex - compress;
        pieceIndex = 7;
        while (pieceIndex != 0 && swaps > 0) {
            std::swap(address[pieceIndex], address[compress + swaps - 1]);
            --pieceIndex;
            --swaps;
        }
    } else if (pieceIndex != 8) {
        return velmo::fail(ParseFailure{"IPv6-too-few-pieces"});
    }
    Host host;
    host.kind = HostKind::IPv6;
    host.ipv6 = address;
    host.serialized = serializeIPv6(address);
    return host;
}

// Keeps the host's case and existing percent escapes: '%' is not forbidden here and is not in the
// C0 control set, so "a%41" stays as it is. Controls that are not forbidden, and non-ASCII bytes,
// are escaped. Empty input succeeds with kind Empty.
velmo::Result<Host, ParseFailure> parseOpaqueHost(std::string_view input) {
    for (unsigned char c : input) {
        if (isForbiddenHostCodePoint(c)) {
            return velmo::fail(ParseFailure{"host-invalid-code-point"});
        }
    }
    Host host;
    host.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
    appendPercentEncoded(host.serialized, input, EncodeSet::C0Control);
    return host;
}

// The instance is created on the first call, with C++ guaranteeing a single initialization across
// threads, and is kept for the life of the process. A failure to open it is kept as well: later
// calls return null again, and domainToAscii then fails for each domain that needs ICU.
const UIDNA* uts46() {
    // The options the Standard asks for: CheckBidi and CheckJoiners on, nontransitional
    // processing, and neither STD3 rules nor hyphen or DNS length checks (ICU has no option to
    // switch those two off, so their errors are masked below instead).
    static const UIDNA* const kInstance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return kInstance;
}

// Errors that only CheckHyphens or VerifyDnsLength would report, both false for the URL parser.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Reports whether lower-casing alone is not enough: the domain has a non-ASCII byte or a label
// starting with "xn--" in any case. In "a.XN--b" the label starts at 2, so the test matches at
// index 5. The same letters further inside a label, as in "axn--b", do not count.
bool needsUts46(std::string_view domain) {
    size_t labelStart = 0;
    for (size_t i = 0; i < domain.size(); ++i) {
        unsigned char c = domain[i];
        if (c >= 0x80) {
            return true;
        }
        if (c == '.') {
            labelStart = i + 1;
        } else if (i == labelStart + 3 && (domain[labelStart] | 0x20) == 'x' &&
                   (domain[labelStart + 1] | 0x20) == 'n' && domain[labelStart + 2] == '-' &&
                   c == '-') {
            return true;
        }
    }
    return false;
}

// Takes over the caller's string, which must not be used afterwards. Both branches end in the same
// checks, so the result is non-empty and free of forbidden domain code points whichever way it was
// made.
velmo::Result<std::string, ParseFailure> domainToAscii(std::string&& domain) {
    std::string result;
    if (!needsUts46(domain)) {
        // For ASCII without Punycode labels, UTS 46 amounts to lower-casing.
        result = std::move(domain);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c + 32);
            }
        }
    } else {
        const UIDNA* idna = uts46();
        if (idna == nullptr) {
            return velmo::fail(ParseFailure{"domain-to-ASCII"});
        }
        std::string buffer(std::max<size_t>(domain.size() * 4 + 64, 256), '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t length = uidna_nameToASCII_UTF8(
                idna, domain.data(), static_cast<int32_t>(domain.size()), buffer.data(),
                static_cast<int32_t>(buffer.size()), &info, &status);
            // On overflow ICU returns the length it needs, so the second attempt gets exactly that
            // plus one byte for the terminator. If that overflows too, the status counts as a
            // failure and the domain is refused.
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                buffer.assign(static_cast<size_t>(length) + 1, '\0');
                continue;
            }
            // ICU reports IDNA problems in info.errors while status still says success, so both
            // must be checked. Testing only the status would let invalid labels through.
            if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) {
                return velmo::fail(ParseFailure{"domain-to-ASCII"});
            }
            result.assign(buffer.data(), static_cast<size_t>(length));
            break;
        }
    }
    // Besides empty input, this catches domains made up only of characters that the mapping
    // removes, such as a lone soft hyphen.
    if (result.empty()) {
        return velmo::fail(ParseFailure{"domain-to-ASCII"});
    }
    for (unsigned char c : result) {
        if (isForbiddenDomainCodePoint(c)) {
            return velmo::fail(ParseFailure{"domain-invalid-code-point"});
        }
    }
    return result;
}

} // namespace

// The comparison with 0x80 must come first, because the table has only 128 entries.
bool inEncodeSet(unsigned char byte, EncodeSet set) {
    return byte >= 0x80 || kTables[static_cast<int>(set)].ascii[byte];
}

void appendPercentEncodedByte(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (c >= 0x80 || kTables[static_cast<int>(set)].ascii[c]) {
        const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
        out.append(encoded, 3);
    } else {
        out += static_cast<char>(c);
    }
}

// Alternates between runs copied unchanged and runs escaped byte by byte, appending to what out
// already holds. A multi-byte character becomes one escape per byte, so "é" is written as
// "%C3%A9". An existing '%' is escaped only with the Component set, so other sets leave earlier
// escapes intact.
void appendPercentEncoded(std::string& out, std::string_view utf8, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool* table = kTables[static_cast<int>(set)].ascii;
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        // Bytes that stay as they are go over in runs, so the common case is one append.
        size_t runStart = i;
        while (i < n) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0x80 || table[c]) {
                break;
            }
            ++i;
        }
        if (i == n && runStart == 0) {
            out.append(utf8);
            return;
        }
        out.append(utf8.data() + runStart, i - runStart);
        while (i < n) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (c < 0x80 && !table[c]) {
                break;
            }
            const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
            out.append(encoded, 3);
            ++i;
        }
    }
}

// Chooses the host form in a fixed order: brackets mean IPv6, then isOpaque selects the opaque
// parser, and the rest is a domain or IPv4 address. The two shortcuts for plain ASCII must give
// the same result as the full path of decoding, UTF-8 repair and domainToAscii, so a change to the
// domain rules has to be made in all three. Empty input is accepted only when isOpaque is true;
// otherwise domainToAscii refuses it.
velmo::Result<Host, ParseFailure> parseHost(std::string_view input, bool isOpaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            return velmo::fail(ParseFailure{"IPv6-unclosed"});
        }
        return parseIPv6(input.substr(1, input.size() - 2));
    }
    if (isOpaque) {
        return parseOpaqueHost(input);
    }
    // Most hosts are names in lower-case ASCII letters, digits, dots and hyphens, which
    // domain-to-ASCII leaves as they are unless a label starts with the Punycode prefix.
    if (!input.empty() && findByte(input, 0, [](auto c) {
                              return ((c < 'a') | (c > 'z')) & ((c < '0') | (c > '9')) &
                                     (c != '.') & (c != '-');
                          }) == input.size()) {
        bool punycode = false;
        // Looks for "--" preceded by "xn" at the start of a label. Upper case is already ruled
        // out, so comparing with lower case is enough. Searching on from dash + 1 also finds
        // overlapping pairs in longer rows of hyphens.
        for (size_t dash = input.find("--"); dash != std::string_view::npos && !punycode;
             dash = input.find("--", dash + 1)) {
            punycode = dash >= 2 && input.substr(dash - 2, 2) == "xn" &&
                       (dash == 2 || input[dash - 3] == '.');
        }
        if (!punycode) {
            if (endsInANumber(input)) {
                return parseIPv4(input);
            }
            Host host;
            host.kind = HostKind::Domain;
            host.serialized = input;
            return host;
        }
    }
    // Names with upper-case letters are the next most common. One pass checks for them and
    // lower-cases at once; anything else (percent signs, non-ASCII bytes, forbidden code
    // points, Punycode labels) takes the full path below.
    if (!input.empty()) {
        std::string lowered(input.size(), '\0');
        bool plain = true;
        size_t labelStart = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(input[i]);
            // Leaving the loop does not fail the host. It only gives up the shortcut, and the full
            // path then decodes the host or reports the error under its proper name.
            if (c >= 0x80 || isForbiddenDomainCodePoint(c)) {
                plain = false;
                break;
            }
            if (c == '.') {
                labelStart = i + 1;
            } else if (c == '-' && i == labelStart + 3 && (input[labelStart] | 0x20) == 'x' &&
                       (input[labelStart + 1] | 0x20) == 'n' && input[labelStart + 2] == '-') {
                plain = false;
                break;
            }
            lowered[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        if (plain) {
            if (endsInANumber(lowered)) {
                return parseIPv4(lowered);
            }
            Host host;
            host.kind = HostKind::Domain;
            host.serialized = std::move(lowered);
            return host;
        }
    }
    std::string domain =
        input.find('%') == std::string_view::npos ? std::string(input) : percentDecode(input);
    // The check has to follow decoding, since escapes can produce ill-formed UTF-8 from pure ASCII
    // input: "%FF" becomes a single 0xFF byte, which is replaced before ICU sees it.
    if (!isWellFormedUtf8(domain)) {
        domain = utf8Lossy(domain);
    }
    auto ascii = domainToAscii(std::move(domain));
    if (!ascii) {
        return velmo::fail(ascii.error());
    }
    // The IPv4 test runs on the converted form because conversion can create digits and dots that
    // the input did not show, for example from full-width digits or from "%31" for "1".
    if (endsInANumber(*ascii)) {
        return parseIPv4(*ascii);
    }
    Host host;
    host.kind = HostKind::Domain;
    host.serialized = std::move(*ascii);
    return host;
}

} // namespace velmo::url::detail
