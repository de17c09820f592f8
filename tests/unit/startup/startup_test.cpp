/*
 * Checks the fixed inputs of start-up: which page the main window opens for a given panel URL, the
 * exact bytes of its title, and the page and icon built into the program. The address cases run
 * through one parameterised test that turns each outcome into a string, while the title and the
 * assets are checked directly against their constants. The tests share no state and can run in any
 * order.
 */
#include "embedded/local_page.h"
#include "embedded/window_icon.h"
#include "main/startup.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <span>
#include <string>

namespace {

using velmo::startup::AppRelativePage;
using velmo::startup::ExternalPage;
using velmo::startup::mainWindowAddress;

struct AddressCase {
    const char* name;
    std::string panelUrl;
    // Either the external href, "local" for the local page, or the start-up failure text.
    std::string expected;
};

class MainAddress : public testing::TestWithParam<AddressCase> {};

// The three possible outcomes, a failure, an external page and the local page, are folded into one
// string, so a case needs just one expected value and a wrong kind of outcome shows up as a text
// mismatch.
TEST_P(MainAddress, FollowsTheHttpPrefixRule) {
    const auto& c = GetParam();
    auto address = mainWindowAddress(c.panelUrl);
    std::string got;
    if (!address) {
        got = address.error();
    } else if (const auto* external = std::get_if<ExternalPage>(&*address)) {
        got = external->href;
    } else {
        EXPECT_EQ(std::get<AppRelativePage>(*address).path, "index.html");
        got = "local";
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainAddress,
    testing::Values(
        AddressCase{"Default", "https://panel.velmo.example/app/voting?standalone=1",
                    "https://panel.velmo.example/app/voting?standalone=1"},
        AddressCase{"Empty", "", "local"},
        AddressCase{"UpperCaseScheme", "HTTPS://panel.velmo.example/", "local"},
        AddressCase{"RelativePath", "app/voting", "local"},
        AddressCase{"ThreeLetters", "htt", "local"},
        AddressCase{"NoHost", "http://", "invalid VELMO_PANEL_URL: host-missing"},
        AddressCase{"LettersWithoutSeparator", "httpfoo",
                    "invalid VELMO_PANEL_URL: missing-scheme-non-relative-URL"},
        AddressCase{"BadPort", "https://panel.velmo.example:99999/",
                    "invalid VELMO_PANEL_URL: port-out-of-range"},
        // Any scheme that begins with the four letters passes; the address is normalised.
        AddressCase{"LongerScheme", "httpx://Panel/a/../b", "httpx://Panel/b"},
        AddressCase{"NormalisedHost", "https://PANEL.velmo.example:443/x",
                    "https://panel.velmo.example/x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven of the code points take two bytes each in UTF-8 and U+200C takes three: 7 * 2 + 3 = 17.
TEST(Title, IsTheEightCodePointsInSeventeenBytes) {
    std::u8string_view expected = u8"\u0631\u0623\u06CC\u200C\u06AF\u06CC\u0631\u06CC";
    EXPECT_EQ(velmo::startup::kMainWindowTitle.size(), 17u);
    EXPECT_EQ(velmo::startup::kMainWindowTitle,
              std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size()));
}

TEST(EmbeddedAssets, PlaceholderPageDecompressesToAnEmptyDocument) {
    const auto& packed = velmo::assets::kIndexHtmlBrotli;
    std::string page(4096, '\0');
    // Holds the room available on the way in and the number of bytes written on the way out; a
    // page of more than 4096 bytes would fail to decompress here.
    size_t size = page.size();
    ASSERT_EQ(BrotliDecoderDecompress(packed.size(), packed.data(), &size,
                                      reinterpret_cast<uint8_t*>(page.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    // Cuts off the unused zero bytes, without which the size comparison below would be against the
    // buffer rather than the page.
    page.resize(size);
    EXPECT_LT(packed.size(), page.size());
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<!--"));
    EXPECT_NE(page.find("<body></body>"), std::string::npos);
    EXPECT_EQ(page.find("Content-Security-Policy"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(EmbeddedAssets, WindowIconIsRawRgbaOf32By32) {
    // Four bytes a pixel give 4096 in all. Only the size is checked, not the picture.
    EXPECT_EQ(velmo::assets::kWindowIconRgba.size(), 32u * 32u * 4u);
}

} // namespace
