/*
 * Drives Router::route with calls put together by hand and checks both ends of each one: the
 * answer that comes back and the calls that reached a recording command object. An empty optional
 * means the name is not the router's, while a refusal is an Answer with resolved false and a JSON
 * string. A call has to pass the name, the registered state and the arguments before its body
 * runs, and several tests break two of these at once to show which is reported. The
 * RouterLaterAnswers test keeps the callbacks, so its answers arrive after route has returned.
 */
#include "common/json_writer.h"
#include "router/router.h"
#include "tests/support/recording_app.h"
#include "tests/support/recording_commands.h"
#include "update/download_slot.h"

#include <gtest/gtest.h>

namespace {

using namespace velmo::router;
using velmo::Answer;
using velmo::BytesBody;
using velmo::CallBody;
using velmo::fail;
using velmo::JsonBody;
using velmo::Ok;
using velmo::PageCall;
using velmo::Result;
using velmo::update::DownloadSlot;

using velmo::test_support::RecordingApp;
using velmo::test_support::RecordingCommands;

// Common setup of a router with a registered slot and an application handle, so a test that uses
// it can fail only on the command name, the body or the command itself. Cases that lack the slot
// or the handle use plain TEST and build their own state.
class RouterTest : public testing::Test {
protected:
    // The members are already built when this body runs, so slot and state can be used here
    // whatever their order below.
    RouterTest() { state.manage(slot); }

    // Passes no way to keep a reply, unlike the later-answer test, so the tests built on it read
    // the whole answer from the return value.
    std::optional<Answer> route(std::string_view command, CallBody body) {
        return router.route(PageCall{command, body, app, state});
    }
    // The body is a view of the caller's text, which has to stay alive until the call returns.
    std::optional<Answer> route(std::string_view command, std::string_view json) {
        return route(command, CallBody(JsonBody{json}));
    }

    std::shared_ptr<velmo::AppHandle> app = std::make_shared<RecordingApp>();
    // Held here as well as in state, so a test can compare its address with the one a command was
    // given.
    std::shared_ptr<DownloadSlot> slot = std::make_shared<DownloadSlot>();
    velmo::ManagedState state;
    RecordingCommands commands;
    // Must stay below commands: members are built in the order they are declared, and the router
    // is built from that object.
    Router router{commands};
};

// Rows pair a body with the call it must turn into. A null lang arrives as none, a null rate as 1
// and an absent total as 0, while keys the command does not know, such as slot and extra, are
// ignored. The returned path and the 4096 come from the recorder: a.AppImage still answers with
// setup.deb.
TEST_F(RouterTest, ArgumentsArriveTypedAndResultsAreJson) {
    struct Case {
        std::string_view command;
        std::string body;
        std::string call;
        std::string json;
    } cases[] = {
        {"tts_available", "{}", "tts_available", "true"},
        {"tts_speak", R"({"text":"سلام","lang":"fa-IR","rate":2})",
         R"(tts_speak text="سلام" lang="fa-IR" rate=2)", "null"},
        {"tts_speak", R"({"text":"hi","lang":null,"rate":null})",
         R"(tts_speak text="hi" lang=none rate=1)", "null"},
        {"tts_stop", "{}", "tts_stop", "null"},
        {"velmo_update_begin", R"({"filename":"setup.deb","total":10,"slot":"x","extra":[1]})",
         R"(velmo_update_begin filename="setup.deb" total=10)", R"("/tmp/velmo-update/setup.deb")"},
        {"velmo_update_begin", R"({"filename":"a.AppImage"})",
         R"(velmo_update_begin filename="a.AppImage" total=0)", R"("/tmp/velmo-update/setup.deb")"},
        {"velmo_update_chunk", R"({"data":"AAEC"})", R"(velmo_update_chunk data="AAEC")", "4096"},
        {"velmo_update_install", R"({"slot":null})", "velmo_update_install",
         R"("/tmp/velmo-update/setup.deb")"},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so the comparison below also proves that the row made exactly one
        // call.
        commands.calls.clear();
        auto reply = route(c.command, c.body);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_TRUE(reply->resolved) << c.command << " " << reply->json;
        EXPECT_EQ(reply->json, c.json) << c.command;
        EXPECT_EQ(commands.calls, std::vector<std::string>{c.call});
    }
    // The slot is the registered one, never anything the page sent.
    EXPECT_EQ(commands.lastSlot, slot.get());
    // Compared by address: an equal but different handle would not pass.
    EXPECT_EQ(commands.lastApp, app.get());
}

// An absent key and a wrong type give different texts, and a null for a required string counts as
// a wrong type. A body that is an array, such as [], has no keys, so it reads as a missing key. In
// the row with total -1 the absent filename is reported, because it comes first.
TEST_F(RouterTest, ArgumentErrorsRejectBeforeAnyBodyRuns) {
    struct Case {
        std::string_view command;
        std::string body;
        std::string error;
    } cases[] = {
        {"tts_speak", R"({})", "command tts_speak missing required key text"},
        {"tts_speak", R"({"text":null})",
         "invalid args `text` for command `tts_speak`: invalid type: null, expected a string"},
        {"tts_speak", R"({"text":"hi","rate":"2"})",
         "invalid args `rate` for command `tts_speak`: invalid type: string \"2\", expected f32"},
        // Arguments are taken in the table's order, so the first failure is the one reported.
        {"tts_speak", R"({"lang":5,"rate":"x"})", "command tts_speak missing required key text"},
        {"tts_speak", R"({"text":"hi","lang":5,"rate":"x"})",
         "invalid args `lang` for command `tts_speak`: invalid type: integer `5`, expected a "
         "string"},
        {"velmo_update_begin", R"({"total":-1})",
         "command velmo_update_begin missing required key filename"},
        {"velmo_update_begin", R"({"filename":"a.deb","total":1.5})",
         "invalid args `total` for command `velmo_update_begin`: invalid type: floating point "
         "`1.5`, expected u64"},
        {"velmo_update_chunk", R"({"data":null})",
         "invalid args `data` for command `velmo_update_chunk`: invalid type: null, expected a "
         "string"},
        {"velmo_update_chunk", R"([])", "command velmo_update_chunk missing required key data"},
    };
    for (const Case& c : cases) {
        auto reply = route(c.command, c.body);
        ASSERT_TRUE(reply) << c.command;
        EXPECT_FALSE(reply->resolved);
        // The expected text goes through the same JSON writer, since some messages hold quotes
        // that must be escaped, as in string "2".
        EXPECT_EQ(reply->json, velmo::json::string(c.error)) << c.body;
    }
    // The list is not cleared between rows, so a body run by any one of them would still show
    // here.
    EXPECT_TRUE(commands.calls.empty());
}

TEST_F(RouterTest, BytesBodyRunsOnlyTheCommandsThatReadNoKeys) {
    // Ends in the two characters of an empty JSON object, yet the errors below must speak of raw
    // bytes and not of a missing key.
    const unsigned char raw[] = {0x00, 0xff, '{', '}'};
    const CallBody bytes(BytesBody{raw});
    auto available = route("tts_available", bytes);
    auto stop = route("tts_stop", bytes);
    ASSERT_TRUE(available && stop);
    EXPECT_EQ(available->json, "true");
    EXPECT_EQ(stop->json, "null");
    EXPECT_EQ(commands.calls, (std::vector<std::string>{"tts_available", "tts_stop"}));

    // Cleared so that the last check of this test sees the install call alone.
    commands.calls.clear();
    // Each command is paired with the first key it requires, the one the error must name. Spelling
    // out std::pair in the first entry gives the other two their type.
    for (auto [command, key] : {std::pair{"tts_speak", "text"},
                                {"velmo_update_begin", "filename"},
                                {"velmo_update_chunk", "data"}}) {
        auto reply = route(command, bytes);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->resolved);
        EXPECT_EQ(reply->json,
                  velmo::json::string("command " + std::string(command) + ": key " + key +
                                      ": expected a value, the call carried raw bytes"));
    }
    // The install command reads no key either: it runs.
    auto install = route("velmo_update_install", bytes);
    ASSERT_TRUE(install);
    EXPECT_TRUE(install->resolved);
    EXPECT_EQ(commands.calls, std::vector<std::string>{"velmo_update_install"});
}

// A piece the page API decoded already goes to the chunk command as it is; for any other command
// it is a body of bytes, which carries no keyed argument.
TEST_F(RouterTest, ADecodedPieceIsTheChunkCommandsDataAndNothingElse) {
    // Three bytes, so the count expected below is 4096 + 3 = 4099. The recorded call says decoded=
    // where a JSON body gives data=, which shows that the piece skips the text form.
    const unsigned char raw[] = {'A', 'B', 'C'};
    const CallBody piece(velmo::PieceBody{raw});
    auto chunk = route("velmo_update_chunk", piece);
    ASSERT_TRUE(chunk);
    EXPECT_TRUE(chunk->resolved);
    EXPECT_EQ(chunk->json, "4099"); // what was received before, and the piece
    EXPECT_EQ(commands.calls, std::vector<std::string>{R"(velmo_update_chunk decoded="ABC")"});
    EXPECT_EQ(commands.lastSlot, slot.get());

    commands.calls.clear();
    auto speak = route("tts_speak", piece);
    ASSERT_TRUE(speak);
    EXPECT_FALSE(speak->resolved);
    // The same wording as for a body of bytes: outside the chunk command the two kinds are not
    // told apart.
    EXPECT_EQ(speak->json, velmo::json::string("command tts_speak: key text: expected a value, the "
                                               "call carried raw bytes"));
    EXPECT_TRUE(commands.calls.empty());
}

// A command that reads no keys must not fail on its body, even when the text does not parse, as
// with {not json.
TEST_F(RouterTest, AnyJsonBodyLetsTheKeylessCommandsRun) {
    for (std::string body : {"[1,2]", "\"x\"", "3", "null", "{\"text\":5}", "{not json"}) {
        commands.calls.clear();
        auto available = route("tts_available", body);
        auto stop = route("tts_stop", body);
        ASSERT_TRUE(available && stop);
        EXPECT_TRUE(available->resolved && stop->resolved) << body;
        EXPECT_EQ(commands.calls.size(), 2u);
    }
}

// Here the arguments are good and the command itself fails, so its own text becomes the rejection,
// with no command name put in front.
TEST_F(RouterTest, CommandFailureTextRejectsAsJsonString) {
    commands.failWith = "no tts backend";
    auto reply = route("tts_speak", R"({"text":"hi"})");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->resolved);
    EXPECT_EQ(reply->json, R"("no tts backend")");

    // A path with bytes that are not UTF-8 still resolves with valid JSON.
    commands.failWith.reset();
    // The byte e9 opens a three-byte UTF-8 sequence, but a dot follows it, so it is invalid alone.
    // The answer must carry U+FFFD in its place, the bytes ef bf bd.
    commands.path = "/tmp/velmo-update/caf\xe9.deb";
    reply = route("velmo_update_begin", R"({"filename":"x.deb"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json, "\"/tmp/velmo-update/caf\xef\xbf\xbd.deb\"");
}

// The empty object lacks the keys that begin and chunk require, so getting the state error instead
// of a missing key proves which check comes first.
TEST(RouterState, UnregisteredSlotIsRefusedBeforeArgumentsAreRead) {
    RecordingCommands commands;
    Router router(commands);
    velmo::ManagedState empty;
    const auto app = std::make_shared<RecordingApp>();
    for (std::string_view command :
         {"velmo_update_begin", "velmo_update_chunk", "velmo_update_install"}) {
        auto reply = router.route(PageCall{command, JsonBody{"{}"}, app, empty});
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->resolved);
        EXPECT_EQ(reply->json, velmo::json::string("command " + std::string(command) +
                                                   ": state slot is not registered"));
    }
    // Speech needs no state.
    EXPECT_TRUE(router.route(PageCall{"tts_stop", JsonBody{"{}"}, app, empty})->resolved);
    // One entry in all: none of the three refused update calls reached its body.
    EXPECT_EQ(commands.calls, std::vector<std::string>{"tts_stop"});
}

// The slot is registered and data is present, though empty, which leaves the null handle as the
// one thing wrong with the call.
TEST(RouterState, MissingApplicationHandleIsAnErrorNotACrash) {
    RecordingCommands commands;
    Router router(commands);
    velmo::ManagedState state;
    state.manage(std::make_shared<DownloadSlot>());
    auto reply =
        router.route(PageCall{"velmo_update_chunk", JsonBody{R"({"data":""})"}, nullptr, state});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->json, R"("command velmo_update_chunk: no application handle")");
    EXPECT_TRUE(commands.calls.empty());
}

TEST_F(RouterTest, OnlyTheSixNamesWholeAndByteForByteAreHandled) {
    using namespace std::string_literals;
    // Near misses in case, length, spaces and separators. The entry with \0 needs the s suffix to
    // keep its ninth character; a comparison that stopped at the NUL would take it for tts_stop.
    const std::string declined[] = {
        "",
        "TTS_STOP",
        "Tts_stop",
        "tts_stop ",
        " tts_stop",
        "tts_sto",
        "tts_stop_",
        "tts_stop\0"s,
        "tts",
        "velmo_update",
        "velmo_update_",
        "velmo_update_begiN",
        "velmo_update_chunks",
        "velmo_update_installer",
        "shell:event|listen",
        "tts-stop",
    };
    for (const std::string& name : declined) {
        EXPECT_FALSE(Router::handles(name)) << name;
        // No answer at all, not a rejection, which leaves the caller free to say what becomes of
        // the name.
        EXPECT_FALSE(route(name, "{}")) << name;
    }
    EXPECT_TRUE(commands.calls.empty());
    for (std::string_view name : {"tts_available", "tts_speak", "tts_stop", "velmo_update_begin",
                                  "velmo_update_chunk", "velmo_update_install"})
        EXPECT_TRUE(Router::handles(name)) << name;
}

TEST_F(RouterTest, EachHandledCallRunsItsBodyOnce) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(route("tts_stop", "{}"));
        ASSERT_TRUE(route("tts_available", "{}"));
    }
    EXPECT_EQ(commands.calls,
              (std::vector<std::string>{"tts_stop", "tts_available", "tts_stop", "tts_available",
                                        "tts_stop", "tts_available"}));
}

// Speech commands whose answers come after the call has returned, as the real ones do while the
// speech connection is being opened.
class LaterCommands : public RecordingCommands {
public:
    // Filled in call order, so index 0 belongs to the first call of that kind.
    std::vector<std::function<void(bool)>> availableDone;
    std::vector<std::function<void(Result<Ok>)>> speakDone;
    // Stores done without calling it, so route has to return while the answer is still open.
    void ttsAvailable(std::function<void(bool)> done) override {
        availableDone.push_back(std::move(done));
    }
    void ttsSpeak(std::string_view, std::optional<std::string_view>, float,
                  std::function<void(Result<Ok>)> done) override {
        speakDone.push_back(std::move(done));
    }
};

// All replies of a test write to one shared vector, whose order is then the order of sending. It
// is held by reference and must outlive every send.
class RecordingReply : public velmo::LaterReply {
public:
    explicit RecordingReply(std::vector<Answer>& sent) : m_sent(sent) {}
    void send(Answer answer) override { m_sent.push_back(std::move(answer)); }

private:
    std::vector<Answer>& m_sent;
};

TEST(RouterLaterAnswers, KeptRepliesCarryTheAnswerOnce) {
    LaterCommands commands;
    Router router(commands);
    velmo::ManagedState state;
    std::vector<Answer> sent;
    int kept = 0;
    // Counts how often the router asks for a reply it can keep.
    const auto keep = [&] {
        ++kept;
        return std::make_shared<RecordingReply>(sent);
    };
    const auto call = [&](std::string_view command, std::string_view json) {
        // The handle is null, yet the speech calls go through: they do not need one.
        return router.route(PageCall{command, JsonBody{json}, nullptr, state, keep});
    };
    auto available = call("tts_available", "{}");
    auto speak = call("tts_speak", R"({"text":"x"})");
    auto refused = call("tts_speak", R"({"text":"y"})");
    ASSERT_TRUE(available && speak && refused);
    EXPECT_TRUE(available->later && speak->later && refused->later);
    EXPECT_EQ(kept, 3);
    EXPECT_TRUE(sent.empty());

    // Answered out of call order on purpose. speakDone[1] belongs to the call with text y, so its
    // failure is sent[0], then the probe gives sent[1] and the first speak sent[2]. The router
    // passes answers on as they come and does not sort them.
    commands.speakDone[1](fail(std::string("no tts backend")));
    commands.availableDone[0](true);
    commands.speakDone[0](Ok{});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[0].resolved);
    EXPECT_EQ(sent[0].json, R"("no tts backend")");
    EXPECT_TRUE(sent[1].resolved);
    EXPECT_EQ(sent[1].json, "true");
    EXPECT_TRUE(sent[2].resolved);
    EXPECT_EQ(sent[2].json, "null");
    // An argument error is answered at once: the body never runs.
    auto missing = call("tts_speak", "{}");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->later);
    // Still 3: no reply is kept for a call that is answered on return.
    EXPECT_EQ(kept, 3);
}

// This is the bare text; in a router's answer the same words stand inside a JSON string.
TEST(ShellErrorTexts, NameTheCommand) {
    EXPECT_EQ(unregisteredStateText("velmo_update_begin", "slot"),
              "command velmo_update_begin: state slot is not registered");
}

} // namespace
