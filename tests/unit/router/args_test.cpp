/*
 * Reads the arguments of a command call through Args and checks the values and the exact error
 * texts. Most tests go through readAs, which wraps the body in an Args, calls the reader for one
 * kind and renders value or error as a prefixed string, so that a table can compare plain texts.
 * The tables cover each kind on JSON objects; later tests cover other bodies: no object, raw
 * bytes, broken JSON, a text at the end of readable memory. The last groups check the repair of
 * lone surrogates and oversized integers, alone and in every order of the keys.
 */
#include "case_names.h"
#include "router/args.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using velmo::BytesBody;
using velmo::CallBody;
using velmo::JsonBody;
using velmo::router::Args;

enum class Kind { Required, Optional, Rate, Total };

// What one read gives, rendered as text so that one table covers all four kinds:
// "s:<text>" a string, "none" an absent optional, "f:<value>" a rate, "u:<value>" a total, or
// "err:<error text>".
std::string readAs(Kind kind, std::string_view command, const CallBody& body,
                   std::string_view key) {
    // Each call makes a new Args, so nothing from an earlier read carries over. Tests that need
    // several reads from one reader create it themselves.
    Args args(command, body);
    switch (kind) {
    case Kind::Required: {
        auto r = args.requiredString(key);
        // The text is copied into the result before args goes out of scope. An empty string gives
        // "s:", which stays distinct from an error and from "none".
        return r ? "s:" + std::string(*r) : "err:" + r.error();
    }
    case Kind::Optional: {
        // Two layers are unpacked: the outer one holds a value or an error, the inner one is empty
        // when the argument is absent. Testing only the outer one would make an absent argument
        // look like a string.
        auto r = args.optionalString(key);
        if (!r)
            return "err:" + r.error();
        return *r ? "s:" + std::string(**r) : "none";
    }
    case Kind::Rate: {
        // std::to_string writes six decimals, so 0.75 becomes "f:0.750000" and infinity becomes
        // "f:inf". Differences beyond the sixth decimal do not show in the comparison.
        auto r = args.rate(key);
        return r ? "f:" + std::to_string(*r) : "err:" + r.error();
    }
    case Kind::Total: {
        auto r = args.total(key);
        return r ? "u:" + std::to_string(*r) : "err:" + r.error();
    }
    }
    // Reached only by a value outside the four kinds; it keeps every path returning a string.
    return "?";
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique within its instantiation. "absent" can return in each table because the
// table's prefix differs.
struct ArgCase {
    std::string_view name;
    Kind kind;
    std::string_view command;
    std::string_view key;
    std::string json;
    std::string expected;
};

void PrintTo(const ArgCase& c, std::ostream* os) {
    *os << c.json;
}

class ArgumentKinds : public testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentKinds, TakesTheArgumentAsTheKindTableSays) {
    const ArgCase& c = GetParam();
    EXPECT_EQ(readAs(c.kind, c.command, CallBody(JsonBody{c.json}), c.key), c.expected);
}

// Renders an expected rate by the same conversion as readAs. The float parameter matters: expected
// values get the single precision that the reader gives, for instance for 0.1.
std::string f(float v) {
    return "f:" + std::to_string(v);
}

INSTANTIATE_TEST_SUITE_P(
    RequiredString, ArgumentKinds,
    testing::Values(
        ArgCase{"absent", Kind::Required, "tts_speak", "text", R"({})",
                "err:command tts_speak missing required key text"},
        ArgCase{"null", Kind::Required, "tts_speak", "text", R"({"text":null})",
                "err:invalid args `text` for command `tts_speak`: invalid type: null, expected "
                "a string"},
        ArgCase{"string", Kind::Required, "tts_speak", "text", R"({"text":"سلام"})", "s:سلام"},
        ArgCase{"empty_string", Kind::Required, "tts_speak", "text", R"({"text":""})", "s:"},
        ArgCase{"escapes_decoded", Kind::Required, "tts_speak", "text", R"({"text":"a\"\u0062\n"})",
                "s:a\"b\n"},
        ArgCase{"number", Kind::Required, "velmo_update_chunk", "data", R"({"data":5})",
                "err:invalid args `data` for command `velmo_update_chunk`: invalid type: "
                "integer `5`, expected a string"},
        ArgCase{"array", Kind::Required, "velmo_update_begin", "filename", R"({"filename":["a"]})",
                "err:invalid args `filename` for command `velmo_update_begin`: invalid type: "
                "sequence, expected a string"},
        ArgCase{"object", Kind::Required, "velmo_update_begin", "filename", R"({"filename":{}})",
                "err:invalid args `filename` for command `velmo_update_begin`: invalid type: "
                "map, expected a string"},
        ArgCase{"boolean", Kind::Required, "tts_speak", "text", R"({"text":false})",
                "err:invalid args `text` for command `tts_speak`: invalid type: boolean "
                "`false`, expected a string"},
        ArgCase{"key_case_differs", Kind::Required, "tts_speak", "text", R"({"Text":"x"})",
                "err:command tts_speak missing required key text"},
        ArgCase{"key_with_blank", Kind::Required, "tts_speak", "text", R"({"text ":"x"})",
                "err:command tts_speak missing required key text"},
        // An escaped key is the same key once decoded, as in every JSON reader.
        ArgCase{"escaped_key", Kind::Required, "tts_speak", "text", R"({"te\u0078t":"x"})", "s:x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Null counts as absent here, unlike for a required string, but an empty string is a value and
// comes back as one. A value of the wrong type is still an error and does not fall back to "none".
INSTANTIATE_TEST_SUITE_P(
    OptionalString, ArgumentKinds,
    testing::Values(
        ArgCase{"absent", Kind::Optional, "tts_speak", "lang", R"({})", "none"},
        ArgCase{"null", Kind::Optional, "tts_speak", "lang", R"({"lang":null})", "none"},
        ArgCase{"string", Kind::Optional, "tts_speak", "lang", R"({"lang":"fa-IR"})", "s:fa-IR"},
        ArgCase{"empty_string", Kind::Optional, "tts_speak", "lang", R"({"lang":""})", "s:"},
        ArgCase{"number", Kind::Optional, "tts_speak", "lang", R"({"lang":1})",
                "err:invalid args `lang` for command `tts_speak`: invalid type: "
                "integer `1`, expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent or null rate is 1.0. Any JSON number is taken, whole or not, negative ones included.
// 1e300 lies beyond the largest float, about 3.4e38, and becomes infinity instead of an error, and
// a whole number too big for 64 bits is read as its nearest float. A string is refused even when
// it spells a number.
INSTANTIATE_TEST_SUITE_P(
    Rate, ArgumentKinds,
    testing::Values(
        ArgCase{"absent", Kind::Rate, "tts_speak", "rate", R"({})", f(1.0f)},
        ArgCase{"null", Kind::Rate, "tts_speak", "rate", R"({"rate":null})", f(1.0f)},
        ArgCase{"whole", Kind::Rate, "tts_speak", "rate", R"({"rate":2})", f(2.0f)},
        ArgCase{"fraction", Kind::Rate, "tts_speak", "rate", R"({"rate":0.75})", f(0.75f)},
        ArgCase{"negative", Kind::Rate, "tts_speak", "rate", R"({"rate":-3})", f(-3.0f)},
        ArgCase{"exponent", Kind::Rate, "tts_speak", "rate", R"({"rate":15e-1})", f(1.5f)},
        ArgCase{"single_precision", Kind::Rate, "tts_speak", "rate", R"({"rate":0.1})", f(0.1f)},
        ArgCase{"beyond_float_range", Kind::Rate, "tts_speak", "rate", R"({"rate":1e300})",
                f(std::numeric_limits<float>::infinity())},
        ArgCase{"huge_whole_number", Kind::Rate, "tts_speak", "rate",
                R"({"rate":100000000000000000000})", f(1e20f)},
        ArgCase{"string_spelling_a_number", Kind::Rate, "tts_speak", "rate", R"({"rate":"2"})",
                "err:invalid args `rate` for command `tts_speak`: invalid type: string \"2\", "
                "expected f32"},
        ArgCase{"boolean", Kind::Rate, "tts_speak", "rate", R"({"rate":true})",
                "err:invalid args `rate` for command `tts_speak`: invalid type: boolean `true`, "
                "expected f32"}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent or null total is 0. Only whole numbers from 0 to 2^64 - 1 pass, and the spelling
// counts: 1.0 and 1e3 are refused as floating point although their values are whole. -1 fits a
// signed integer, so it is an invalid value, whereas -99999999999999999999 fits no 64-bit integer,
// is read as floating point and is reported as an invalid type.
INSTANTIATE_TEST_SUITE_P(
    Total, ArgumentKinds,
    testing::Values(
        ArgCase{"absent", Kind::Total, "velmo_update_begin", "total", R"({})", "u:0"},
        ArgCase{"null", Kind::Total, "velmo_update_begin", "total", R"({"total":null})", "u:0"},
        ArgCase{"zero", Kind::Total, "velmo_update_begin", "total", R"({"total":0})", "u:0"},
        ArgCase{"whole", Kind::Total, "velmo_update_begin", "total", R"({"total":1048576})",
                "u:1048576"},
        ArgCase{"largest", Kind::Total, "velmo_update_begin", "total",
                R"({"total":18446744073709551615})", "u:18446744073709551615"},
        ArgCase{"beyond_largest", Kind::Total, "velmo_update_begin", "total",
                R"({"total":18446744073709551616})",
                "err:invalid args `total` for command `velmo_update_begin`: invalid type: "
                "floating point `18446744073709551616.0`, expected u64"},
        ArgCase{"negative", Kind::Total, "velmo_update_begin", "total", R"({"total":-1})",
                "err:invalid args `total` for command `velmo_update_begin`: invalid value: "
                "integer `-1`, expected u64"},
        ArgCase{"far_negative", Kind::Total, "velmo_update_begin", "total",
                R"({"total":-99999999999999999999})",
                "err:invalid args `total` for command `velmo_update_begin`: invalid type: "
                "floating point `-1e+20`, expected u64"},
        ArgCase{"fraction", Kind::Total, "velmo_update_begin", "total", R"({"total":1.5})",
                "err:invalid args `total` for command `velmo_update_begin`: invalid type: "
                "floating point `1.5`, expected u64"},
        ArgCase{"whole_written_with_fraction", Kind::Total, "velmo_update_begin", "total",
                R"({"total":1.0})",
                "err:invalid args `total` for command `velmo_update_begin`: invalid type: "
                "floating point `1.0`, expected u64"},
        ArgCase{"exponent", Kind::Total, "velmo_update_begin", "total", R"({"total":1e3})",
                "err:invalid args `total` for command `velmo_update_begin`: invalid type: "
                "floating point `1000.0`, expected u64"},
        ArgCase{"string", Kind::Total, "velmo_update_begin", "total", R"({"total":"10"})",
                "err:invalid args `total` for command `velmo_update_begin`: invalid type: "
                "string \"10\", expected u64"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body that is JSON but no object holds no keys: every kind behaves as for an absent key.
class NonObjectBodies : public testing::TestWithParam<std::string> {};

// The bodies with "text" inside an array or as a bare string show that only the keys of an object
// count, not any matching text. The optional kinds then give their defaults: "none", 1.0 and 0.
TEST_P(NonObjectBodies, EveryKeyIsAbsent) {
    const CallBody body(JsonBody{GetParam()});
    EXPECT_EQ(readAs(Kind::Required, "tts_speak", body, "text"),
              "err:command tts_speak missing required key text");
    EXPECT_EQ(readAs(Kind::Optional, "tts_speak", body, "lang"), "none");
    EXPECT_EQ(readAs(Kind::Rate, "tts_speak", body, "rate"), f(1.0f));
    EXPECT_EQ(readAs(Kind::Total, "velmo_update_begin", body, "total"), "u:0");
}

INSTANTIATE_TEST_SUITE_P(Table, NonObjectBodies,
                         testing::Values(R"(["text","x"])", R"("text")", "12", "null", "true"),
                         velmo::testing::NamedByText());

// The two bytes would be an empty object if they were read as JSON, and three of the kinds would
// then give their defaults. Their failure shows that the type of the body decides, not its
// content.
TEST(BytesBody, EveryKeyedArgumentFailsOptionalOnesIncluded) {
    const unsigned char bytes[] = {'{', '}'};
    const CallBody body(BytesBody{bytes});
    for (Kind kind : {Kind::Required, Kind::Optional, Kind::Rate, Kind::Total})
        EXPECT_EQ(readAs(kind, "velmo_update_begin", body, "filename"),
                  "err:command velmo_update_begin: key filename: expected a value, the call "
                  "carried raw bytes");
}

// The closing brace is missing. The value of "text" is complete before the fault, yet the read
// fails, since no key is served from a body that does not parse. Only the start of the message is
// compared because the rest comes from the JSON library.
TEST(InvalidJsonBody, FailsOnTheKeyReadAsAnInvalidArgument) {
    const CallBody body(JsonBody{R"({"text":"hi")"});
    const std::string got = readAs(Kind::Required, "tts_speak", body, "text");
    EXPECT_TRUE(got.starts_with(
        "err:invalid args `text` for command `tts_speak`: the call body is not valid JSON ("))
        << got;
}

TEST(StringArguments, KeepEmbeddedNulAndLargeTexts) {
    using namespace std::string_literals;
    // 8 << 20 is 8388608 characters, 8 MiB.
    const std::string big(8 << 20, 'A');
    const std::string json = R"({"data":")" + big + R"(","text":"a\u0000b"})";
    const CallBody body(JsonBody{json});
    Args args("velmo_update_chunk", body);
    auto data = args.requiredString("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), big.size());
    auto text = args.requiredString("text");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "a\0b"s);
}

// Quoting all 1000 characters would push the message far beyond the limit of 200. The search for
// "...," finds the mark of the cut just before the comma that leads to "expected f32".
TEST(ErrorTexts, QuoteALongMistypedStringOnlyInPart) {
    const std::string body = R"({"rate":")" + std::string(1000, 'x') + R"("})";
    const std::string got = readAs(Kind::Rate, "tts_speak", CallBody(JsonBody{body}), "rate");
    EXPECT_LT(got.size(), 200u);
    EXPECT_NE(got.find("...,"), std::string::npos) << got;
}

} // namespace

namespace {

// The body is a view into the message that carried the call, with nothing readable behind it.
// The reader needs spare bytes after the text, so it must read a copy: the text here ends where
// the memory does, and a read past it would crash the process.
TEST(JsonBodies, AreReadWithoutTouchingTheBytesBehindThem) {
    // Two pages are mapped and the second is made inaccessible, so the first byte behind the text
    // faults on any access.
    const long page = ::sysconf(_SC_PAGESIZE);
    void* map =
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not a null pointer.
    ASSERT_NE(map, MAP_FAILED);
    char* memory = static_cast<char*>(map);
    ASSERT_EQ(::mprotect(memory + page, page, PROT_NONE), 0);
    const std::string_view json = R"({"text":"at the edge"})";
    // The 22 characters are placed so that the last one is the final byte of the first page; with
    // pages of 4096 bytes the text starts at offset 4074. No terminating NUL is copied, as there
    // is no room for one.
    char* text = memory + page - json.size();
    json.copy(text, json.size());

    const CallBody body(JsonBody{{text, json.size()}});
    EXPECT_EQ(readAs(Kind::Required, "tts_speak", body, "text"), "s:at the edge");
    ::munmap(map, 2 * page);
}

} // namespace

namespace {

// Widening an oversized integer must leave strings alone, even ones that spell such a number.
TEST(OversizedIntegers, AreWidenedOutsideStringsOnly) {
    // The file name starts with twenty nines followed by an escaped quote. A scan that took that
    // quote for the end of the string would lose track of what is inside a string and what is not.
    // The small numbers in "n" fit 64 bits and need no widening.
    const CallBody body(JsonBody{
        R"({"filename":"99999999999999999999\"x","total":99999999999999999999,"n":[-1,2]})"});
    Args args("velmo_update_begin", body);
    auto filename = args.requiredString("filename");
    ASSERT_TRUE(filename);
    EXPECT_EQ(*filename, "99999999999999999999\"x");
    // Twenty nines exceed 2^64 - 1, so the number is read as a double, whose nearest value is
    // 1e+20. The refusal then names the total itself instead of calling the whole body invalid.
    auto total = args.total("total");
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error(), "invalid args `total` for command `velmo_update_begin`: invalid "
                             "type: floating point `1e+20`, expected u64");
}

} // namespace

namespace {

struct SurrogateCase {
    std::string_view name;
    std::string json;
    std::string expected; // The text as read, in UTF-8.
};

class LoneSurrogates : public testing::TestWithParam<SurrogateCase> {};

// A speech text cut inside an emoji still reaches the command; only the lone half changes.
TEST_P(LoneSurrogates, AreReadAsTheReplacementCharacter) {
    const auto& c = GetParam();
    EXPECT_EQ(readAs(Kind::Required, "tts_speak", CallBody(JsonBody{c.json}), "text"),
              "s:" + c.expected);
}

// EF BF BD is U+FFFD, the replacement character, in UTF-8. In "WholePairKept" the first two halves
// join into one emoji of four bytes and only the third is replaced. In
// "EscapedBackslashIsNoEscape" the doubled backslash stands for itself, so "ud83d" behind it is
// plain text and must survive, while the lone half under "x" makes sure that a repair is needed in
// the same body.
INSTANTIATE_TEST_SUITE_P(
    Table, LoneSurrogates,
    testing::Values(SurrogateCase{"TrailingHighHalf", R"({"text":"ab\ud83d"})", "ab\xEF\xBF\xBD"},
                    SurrogateCase{"LeadingLowHalf", R"({"text":"\uDE00x"})", "\xEF\xBF\xBDx"},
                    SurrogateCase{"WholePairKept", R"({"text":"\ud83d\ude00\ud83d"})",
                                  "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
                    SurrogateCase{"EscapedBackslashIsNoEscape",
                                  R"({"text":"\\ud83d","x":"\ud800"})", "\\ud83d"},
                    SurrogateCase{"WithAnOversizedTotal",
                                  R"({"text":"\ud800","total":18446744073709551616})",
                                  "\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The reader repairs two things that its JSON library refuses whole (a lone surrogate half in a
// string, an integer beyond 64 bits), and the library stops at the first fault it meets. Which
// fault comes first is only a matter of where the page's object put its keys, so each case
// below is read in every order of its members and must give the same arguments in all of them.
struct Read {
    Kind kind;
    std::string_view key;
    std::string expected;
};

// Each member is a complete "key":value text, so a body can be put together in any order. The
// reads apply to the body as a whole and must hold for all of its orders.
struct KeyOrderCase {
    std::string_view name;
    std::string_view command;
    std::vector<std::string> members;
    std::vector<Read> reads;
};

void PrintTo(const KeyOrderCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyOrders : public testing::TestWithParam<KeyOrderCase> {};

// next_permutation steps through all orders only when it starts from the ascending one, hence the
// indices 0, 1, 2 at first, and it returns false after the last. The do loop also covers the
// starting order, so two members give 2 bodies and three give 6.
TEST_P(KeyOrders, GiveTheSameArgumentsInEveryOrder) {
    const KeyOrderCase& c = GetParam();
    std::vector<size_t> order(c.members.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    do {
        std::string json = "{";
        // The text holds only the opening brace before the first member, so a size above 1 means
        // that a comma is due.
        for (size_t i : order)
            json += (json.size() > 1 ? "," : "") + c.members[i];
        json += "}";
        const CallBody body(JsonBody{json});
        for (const Read& read : c.reads)
            EXPECT_EQ(readAs(read.kind, c.command, body, read.key), read.expected) << json;
    } while (std::next_permutation(order.begin(), order.end()));
}

const std::string kReplacement = "\xEF\xBF\xBD";

// 18446744073709552000 is 384 more than 2^64, far less than the distance between neighbouring
// floats of that size, so the expected rate is exactly 2^64. The last case has both repairable
// faults and "[1 2]", which lacks a comma: its message must describe that remaining fault,
// whichever of the three comes first.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyOrders,
    testing::Values(
        // An oversized rate as JSON.stringify writes 2 ** 64, and a speech text cut inside an
        // emoji.
        KeyOrderCase{"SpeechWithAnOversizedRate",
                     "tts_speak",
                     {R"("rate":18446744073709552000)", R"("text":"first \ud83d")"},
                     {{Kind::Required, "text", "s:first " + kReplacement},
                      {Kind::Rate, "rate", f(18446744073709551616.0f)}}},
        KeyOrderCase{"EveryKeyOfTheSpeechCommand",
                     "tts_speak",
                     {R"("lang":"fa\udc00")", R"("rate":-99999999999999999999)",
                      R"("text":"\ud83d\ude00 ok")"},
                     {{Kind::Required, "text", "s:\xF0\x9F\x98\x80 ok"},
                      {Kind::Optional, "lang", "s:fa" + kReplacement},
                      {Kind::Rate, "rate", f(-1e20f)}}},
        // The total is still refused, but as the number it is, by its own key.
        KeyOrderCase{"UpdateWithAnOversizedTotal",
                     "velmo_update_begin",
                     {R"("filename":"a\ud800.deb")", R"("total":18446744073709551616)"},
                     {{Kind::Required, "filename", "s:a" + kReplacement + ".deb"},
                      {Kind::Total, "total",
                       "err:invalid args `total` for command `velmo_update_begin`: invalid type: "
                       "floating point `18446744073709551616.0`, expected u64"}}},
        // Keys the command does not read need the repairs just as much.
        KeyOrderCase{"RepairsInKeysNobodyReads",
                     "velmo_update_chunk",
                     {R"("data":"QUJD")", R"("n":[1,99999999999999999999])", R"("note":"\udfff")"},
                     {{Kind::Required, "data", "s:QUJD"}}},
        // A fault that no repair mends refuses the body in every order, with the same text.
        KeyOrderCase{"BothRepairsAndAFaultLeft",
                     "tts_speak",
                     {R"("text":"x\ud83d")", R"("rate":18446744073709551616)", R"("bad":[1 2])"},
                     {{Kind::Required, "text",
                       "err:invalid args `text` for command `tts_speak`: the call body is not "
                       "valid JSON (The JSON document has an improper structure: "
                       "missing or superfluous commas, braces, missing keys, etc.)"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
