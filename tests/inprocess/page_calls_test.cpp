// Page calls in the shell's own window: the page API, the permission check and the router.

#include "shell_test.h"

#include <filesystem>
#include <fstream>

namespace velmo::inprocess {
namespace {

// The texts the server's output module got are some of `expected`, in their order: a speak
// cancels the program's speech before it, so an earlier text may be cut before the module sees
// it, but none comes that the page did not speak, and none out of turn.
void expectInOrder(const std::vector<speech::testing::Spoken>& spoken,
                   const std::vector<std::string>& expected) {
    std::size_t at = 0;
    for (const auto& message : spoken) {
        while (at < expected.size() && expected[at] != message.text) {
            ++at;
        }
        EXPECT_LT(at, expected.size())
            << "not spoken by the page, or out of turn: " << message.text;
        ++at;
    }
}

const std::string kGranted = R"({"ok":true,"value":"Velmo-voting"})";
// A refused name is quoted in a bounded form: its first 64 characters and an ellipsis.
const std::string kLongName = std::string(64, 'n') + "\u2026";

struct Origin {
    const char* origin;
    bool mayCall;
};

// The tour ends back on the panel host: calls are let through again there.
constexpr Origin kTour[] = {
    {"https://panel.velmo.test", true},
    {"https://other.velmo.test", true},
    {"https://a.b.deep.velmo.test", true},
    // The service domain's own name, a name that only ends like it, an outside host.
    {"https://velmo.test", false},
    {"https://evilvelmo.test", false},
    {"https://outside.test", false},
    // The panel host without https, or on another port.
    {"http://panel.velmo.test", false},
    {"https://panel.velmo.test:8443", false},
    {"https://localhost", false},
    {"https://127.0.0.1", false},
    {"https://panel.velmo.test", true},
};

TEST_F(ShellTest, OnlyTheServiceOriginsMayCall) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    std::vector<std::string> expectedSpeech;
    for (const auto& [origin, mayCall] : kTour) {
        SCOPED_TRACE(origin);
        ASSERT_NO_FATAL_FAILURE(loadHtml("<!doctype html><title>origin</title>",
                                         std::string(origin) + "/calls/origin.html?q=1#f"));
        Json r(evalFile("origin.js"));
        EXPECT_EQ(text(r["longName"]), notAllowed(kLongName));
        if (mayCall) {
            EXPECT_EQ(text(r["name"]), kGranted);
            EXPECT_EQ(text(r["available"]), R"({"ok":true,"value":true})");
            EXPECT_EQ(text(r["speak"]), R"({"ok":true,"value":null})");
            EXPECT_EQ(text(r["begin"]["ok"]), "true") << text(r["begin"]);
            EXPECT_EQ(text(r["listen"]), R"({"ok":true})");
            expectedSpeech.push_back(std::string("origin ") + origin);
        } else {
            // Refused before anything of the call left the page's process, in the same form.
            EXPECT_EQ(text(r["name"]), notAllowed("shell:app|name"));
            EXPECT_EQ(text(r["available"]), notAllowed("tts_available"));
            EXPECT_EQ(text(r["speak"]), notAllowed("tts_speak"));
            EXPECT_EQ(text(r["begin"]), notAllowed("velmo_update_begin"));
            EXPECT_EQ(text(r["listen"]), notAllowed("shell:event|listen"));
        }
    }
    // Only the permitted documents spoke, each with its own origin in the text. Each speak
    // cancels the one before it, so the server may cut an earlier one short before its module
    // sees it; the last one it always speaks.
    ASSERT_TRUE(waitForSpoken([&](const auto& m) {
        return !m.empty() && m.back().text == expectedSpeech.back() && m.back().done;
    }));
    expectInOrder(spoken(), expectedSpeech);
}

TEST_F(ShellTest, AWindowWithAnotherLabelIsRefused) {
    startup::Overrides overrides = localPage();
    overrides.label = "main2";
    ASSERT_NO_FATAL_FAILURE(startShell(std::move(overrides)));
    ASSERT_NO_FATAL_FAILURE(loadHtml("<!doctype html>", "https://panel.velmo.test/calls/"));
    Json r(eval(R"js(return {
        name: await attempt('shell:app|name'),
        speak: await attempt('tts_speak', {text: 'main2'}),
        begin: await attempt('velmo_update_begin', {filename: 'main2.deb', total: 1}),
    };)js"));
    EXPECT_EQ(text(r["name"]), notAllowed("shell:app|name"));
    EXPECT_EQ(text(r["speak"]), notAllowed("tts_speak"));
    EXPECT_EQ(text(r["begin"]), notAllowed("velmo_update_begin"));
    EXPECT_TRUE(spoken().empty());
    EXPECT_FALSE(std::filesystem::exists(environment().tmp + "/velmo-update/main2.deb"));
}

class PanelPage : public ShellTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startShell());
        ASSERT_NO_FATAL_FAILURE(loadPage("panel.html", "https://panel.velmo.test/calls/panel"));
        m_report = std::make_unique<Json>(evalFile("panel.js"));
    }
    const Json& r() const { return *m_report; }

private:
    std::unique_ptr<Json> m_report;
};

TEST_F(PanelPage, ThePageApiIsThereBeforeTheFirstScript) {
    EXPECT_EQ(text(r()["early"]), R"({"api":"object","invoke":"function"})");
    EXPECT_EQ(text(r()["prototypeOpen"]), "true");
}

TEST_F(PanelPage, ApplicationQueries) {
    EXPECT_EQ(text(r()["queries"]),
              R"({"identifier":{"ok":true,"value":"io.velmo.desktop.voting"},)"
              R"("name":{"ok":true,"value":"Velmo-voting"},)"
              R"("version":{"ok":true,"value":"1.0.0"}})");
}

TEST_F(PanelPage, NamesThatNoGrantCoversAreRefused) {
    simdjson::dom::array refused;
    ASSERT_EQ(r()["refused"].get_array().get(refused), simdjson::SUCCESS);
    std::size_t count = 0;
    for (simdjson::dom::element entry : refused) {
        const std::string_view name = entry.at(0).get_string().value();
        EXPECT_EQ(text(entry.at(1)), notAllowed(name)) << jsonString(name);
        ++count;
    }
    EXPECT_EQ(count, 8u);
}

TEST_F(PanelPage, ArgumentsAreTakenBeforeAnyBodyRuns) {
    const auto args = r()["args"];
    struct Case {
        const char* key;
        const char* named;
    };
    for (const auto& [key, named] :
         {Case{"speakNoText", "text"}, Case{"speakNullText", "text"},
          Case{"speakStringRate", "rate"}, Case{"beginFraction", "total"},
          Case{"beginBytes", "filename"}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(text(args[key]["ok"]), "false");
        const std::string value(args[key]["value"].get_string().value());
        EXPECT_NE(value.find(named), std::string::npos) << value;
    }
    EXPECT_NE(text(args["speakNoText"]["value"]).find("tts_speak"), std::string::npos);
    EXPECT_EQ(text(args["stopBytes"]), R"({"ok":true,"value":null})");
    EXPECT_EQ(text(args["availableArray"]), R"({"ok":true,"value":true})");
    // None of the refused speaks reached the speech server.
    for (const auto& message : spoken()) {
        EXPECT_NE(message.text, "x");
    }
}

TEST_F(PanelPage, ArgumentsThatCannotBeWrittenAsJsonAreRefusedForThat) {
    const auto unsendable = r()["unsendable"];
    struct Case {
        const char* key;
        const char* reason;
    };
    for (const auto& [key, reason] :
         {Case{"deep", "call stack"}, Case{"bigint", "BigInt"}, Case{"cycle", "cyclic"}}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(text(unsendable[key]["ok"]), "false");
        const std::string value(unsendable[key]["value"].get_string().value());
        EXPECT_EQ(value.rfind("arguments cannot be sent: ", 0), 0u) << value;
        EXPECT_NE(value.find(reason), std::string::npos) << value;
    }
    // Nothing reached the command: no update directory was made.
    EXPECT_FALSE(std::filesystem::exists(environment().tmp + "/velmo-update/a.deb"));
}

TEST_F(PanelPage, TheGlobalCannotBeReplaced) {
    EXPECT_EQ(text(r()["redefined"]), "false");
    EXPECT_EQ(text(r()["stillReal"]), kGranted);
}

TEST_F(PanelPage, ABurstIsAnsweredOnceEachInOrder) {
    std::string expected = "[";
    for (int i = 0; i < 60; ++i) {
        expected += (i ? "," : "") + std::to_string(i);
    }
    EXPECT_EQ(text(r()["burstOrder"]), expected + "]");
}

TEST_F(PanelPage, EventsArriveBeforeTheAnswerThatCausedThem) {
    EXPECT_EQ(text(r()["events"]), R"([["event",{"percent":50,"received":2,"total":4}],)"
                                   R"(["answer",2],)"
                                   R"(["event",{"percent":100,"received":4,"total":4}],)"
                                   R"(["answer",4],["after-unlisten"]])");
}

TEST_F(PanelPage, NoSecondWindowOpens) {
    EXPECT_EQ(text(r()["openResult"]), R"("none")");
    // The link with a target was followed, if at all, by the time a script that runs after it
    // has finished; neither the shell nor GTK holds a second window.
    eval("return 1;");
    EXPECT_EQ(app().windows().size(), 1u);
    EXPECT_EQ(shownWindows(), 1u);
}

TEST_F(PanelPage, GeolocationIsNotDeniedOnThePanel) {
    EXPECT_NE(text(r()["geolocation"]), "1");
}

TEST_F(ShellTest, GeolocationIsDeniedOutside) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    ASSERT_NO_FATAL_FAILURE(loadHtml("<!doctype html>", "https://outside.test/geo"));
    EXPECT_EQ(eval(R"js(return await new Promise((resolve) => navigator.geolocation
        .getCurrentPosition(() => resolve('position'), (e) => resolve(e.code)));)js"),
              "1");
}

// What the native side makes of texts that end in a lone UTF-16 surrogate, the kind the desktop
// bridge's cut can produce, and of a language with line breaks.
TEST_F(ShellTest, SpeechTextsWithUnpairedSurrogates) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    ASSERT_NO_FATAL_FAILURE(loadHtml("<!doctype html>", "https://panel.velmo.test/bridge/"));
    Json r(eval(R"js(
        const texts = [['high', 'lone high \ud83d'], ['low', 'lone low \ude00'],
                       ['pair', 'pair \ud83d\ude00'], ['lines', 'lang lines']];
        const answers = {};
        // One after another, so that the speech server gets them in the same order.
        for (const [key, text] of texts) {
          const lang = key === 'lines' ? 'en\r\nPAUSE all\r\nSET all RATE 100' : 'en-US';
          answers[key] = await attempt('tts_speak', {text, lang, rate: 1});
        }
        return answers;)js"));
    // Each half on its own is read as U+FFFD and spoken; the well-formed pair stays whole; the
    // language gives the speech server no more than its leading letters.
    const std::string answered = R"({"ok":true,"value":null})";
    EXPECT_EQ(text(r.root()), R"({"high":)" + answered + R"(,"lines":)" + answered + R"(,"low":)" +
                                  answered + R"(,"pair":)" + answered + "}");
    const std::vector<std::string> texts{"lone high \uFFFD", "lone low \uFFFD", "pair \U0001F600",
                                         "lang lines"};
    ASSERT_TRUE(waitForSpoken([](const auto& m) {
        return !m.empty() && m.back().text == "lang lines" && m.back().done;
    }));
    expectInOrder(spoken(), texts);
    for (const auto& message : spoken()) {
        EXPECT_EQ(message.language, "en") << message.text;
    }
}

// Calls made back to back while the speech connection is still being opened: the speak waits for
// the server, the update call could answer at once, the probe waits too; the page hears them in
// the order it made them, and each with its own answer.
TEST_F(ShellTest, CallsAreAnsweredInTheirOrderWhileSpeechConnects) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    ASSERT_NO_FATAL_FAILURE(loadHtml("<!doctype html>", "https://panel.velmo.test/order/"));
    Json r(eval(R"js(
        const order = [];
        const answers = {};
        const call = (key, cmd, args) => attempt(cmd, args).then((answer) => {
          order.push(key);
          answers[key] = answer;
        });
        await Promise.all([
          call('speak', 'tts_speak', {text: 'in order', lang: 'en'}),
          call('begin', 'velmo_update_begin', {filename: 'in-order.deb', total: 4}),
          call('available', 'tts_available'),
        ]);
        return {order, answers};)js"));
    EXPECT_EQ(text(r["order"]), R"(["speak","begin","available"])");
    EXPECT_EQ(text(r["answers"]["speak"]), R"({"ok":true,"value":null})");
    EXPECT_EQ(text(r["answers"]["available"]), R"({"ok":true,"value":true})");
    EXPECT_NE(text(r["answers"]["begin"]).find("in-order.deb"), std::string::npos);
    ASSERT_TRUE(waitForSpoken(
        [](const auto& m) { return !m.empty() && m.back().text == "in order" && m.back().done; }));
}

// What the page API sends of an update piece, by the piece's form: the bytes appended, or the
// failure.
struct Piece {
    const char* label;
    const char* bytes;
    const char* failure;
};

constexpr char kBad[] = R"({"ok":false,"value":"bad base64"})";
constexpr char kMissing[] =
    R"({"ok":false,"value":"command velmo_update_chunk missing required key data"})";

constexpr Piece kPieces[] = {
    {"plain", "ABC", nullptr},
    {"padded", "A", nullptr},
    {"unpadded", "A", nullptr},
    {"one character", "", nullptr},
    {"text after the padding", "A", nullptr},
    {"white space", "ABC", nullptr},
    {"form feed", nullptr, kBad},
    {"url alphabet", nullptr, kBad},
    {"padding bits set", "A", nullptr},
    {"one padding sign", "A", nullptr},
    {"empty", "", nullptr},
    {"non ascii", nullptr, kBad},
    {"lone surrogate", nullptr, kBad},
    {"number", nullptr,
     R"({"ok":false,"value":"invalid args `data` for command `velmo_update_chunk`: invalid )"
     R"(type: integer `5`, expected a string"})"},
    {"no data", nullptr, kMissing},
    {"array", nullptr, kMissing},
    {"bytes", nullptr,
     R"({"ok":false,"value":"command velmo_update_chunk: key data: expected a value, the call )"
     R"(carried raw bytes"})"},
    {"getter", "ABC", nullptr},
    {"own toJSON", "D", nullptr},
    {"throwing member", nullptr, R"({"ok":false,"value":"arguments cannot be sent: no"})"},
    {"bigint member", nullptr,
     R"({"ok":false,"value":"arguments cannot be sent: JSON.stringify cannot serialize BigInt."})"},
    {"hidden data", nullptr, kMissing},
    {"string object", "ABC", nullptr},
    {"members JSON leaves out", "ABC", nullptr},
    {"null prototype", "ABC", nullptr},
    {"prototype toJSON", "E", nullptr},
};

// The page API sends update pieces decoded only where that gives exactly what the shell's own
// reading of the JSON text gives, and page scripts cannot change what it sends.
TEST_F(ShellTest, EveryFormOfAPieceAndAPageThatReplacesGlobals) {
    ASSERT_NO_FATAL_FAILURE(startShell());
    ASSERT_NO_FATAL_FAILURE(loadHtml("<!doctype html>", "https://panel.velmo.test/calls/pieces"));
    Json r(evalFile("pieces.js"));
    // Command names are read whole: a lone surrogate half is U+FFFD, never an end.
    EXPECT_EQ(text(r["names"]["highHalf"]), notAllowed("tts_stop\uFFFD"));
    EXPECT_EQ(text(r["names"]["lowHalfInside"]), notAllowed("x\uFFFDy"));
    EXPECT_EQ(text(r["begin"]["ok"]), "true") << text(r["begin"]);

    simdjson::dom::array pieces;
    ASSERT_EQ(r["pieces"].get_array().get(pieces), simdjson::SUCCESS);
    ASSERT_EQ(pieces.size(), std::size(kPieces));
    std::size_t received = 0;
    std::string content;
    std::size_t i = 0;
    for (simdjson::dom::element got : pieces) {
        const Piece& piece = kPieces[i++];
        SCOPED_TRACE(piece.label);
        EXPECT_EQ(got.at(0).get_string().value(), piece.label);
        if (piece.bytes) {
            received += std::string_view(piece.bytes).size();
            content += piece.bytes;
            EXPECT_EQ(text(got.at(1)), R"({"ok":true,"value":)" + std::to_string(received) + "}");
        } else {
            EXPECT_EQ(text(got.at(1)), piece.failure);
        }
    }
    const auto tampered = r["tampered"];
    EXPECT_EQ(text(tampered["piece"]),
              R"({"ok":true,"value":)" + std::to_string(received + 3) + "}");
    EXPECT_EQ(text(tampered["unplain"]), kBad);
    EXPECT_EQ(text(tampered["speak"]), R"({"ok":true,"value":null})");
    ASSERT_TRUE(waitForSpoken([](const auto& m) { return !m.empty() && m.back().done; }));
    EXPECT_EQ(spoken().back().text, "still what the page said");
    EXPECT_EQ(spoken().back().rate, "0.00");
    std::ifstream file(environment().tmp + "/velmo-update/pieces.deb", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(written, content + "ABC");
}

} // namespace
} // namespace velmo::inprocess
