// The speech commands against real child processes: the real `which` and a recording stand-in
// for the speech client, both found through a private search path.

#include "process_fixture.h"
#include "speech/speech.h"

#include <algorithm>
#include <set>
#include <unistd.h>

using namespace std::string_view_literals;

namespace velmo::speech::testing {
namespace {

using Args = std::vector<std::string>;

class SpeechWithClient : public SpeechProcessTest {
protected:
    void SetUp() override {
        SpeechProcessTest::SetUp();
        installRealWhich();
        installClient();
    }

    // Speaks and then waits for the speaking client, so its record is complete before reading.
    std::vector<Invocation> speakAndSettle(std::string_view text,
                                           std::optional<std::string_view> lang, float rate) {
        Speech speech(m_reaper);
        auto result = speech.speak(text, lang, rate);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
        m_reaper.waitAll();
        return invocations();
    }

    void expectCancel(const Invocation& call) {
        EXPECT_EQ(call.args, Args{"-C"});
        // The cancel client runs with the shell's own streams.
        EXPECT_EQ(call.stdoutIsNull, ownStreamIsNull(STDOUT_FILENO));
        EXPECT_EQ(call.stderrIsNull, ownStreamIsNull(STDERR_FILENO));
    }
};

TEST_F(SpeechWithClient, SpeakCancelsThenStartsTheQuietSpeaker) {
    const std::string text = "سلام، امروز ۲۰ درجه است";
    Speech speech(m_reaper);
    auto result = speech.speak(text, "fa-IR"sv, 1.0f);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(m_reaper.pending().size(), 1u) << "the speaking client is adopted, not waited for";
    m_reaper.waitAll();

    const auto calls = invocations();
    ASSERT_EQ(calls.size(), 2u);
    expectCancel(calls[0]);
    EXPECT_EQ(calls[1].args, (Args{"-r", "0", "-l", "fa", "--", text}));
    EXPECT_TRUE(calls[1].stdoutIsNull);
    EXPECT_TRUE(calls[1].stderrIsNull);
}

TEST_F(SpeechWithClient, RateTableReachesTheClient) {
    const struct {
        double rate;
        const char* expected;
    } cases[] = {
        {0, "-90"},     {0.05, "-90"}, {0.1, "-90"}, {-1, "-90"},   {0.5, "-50"},
        {0.875, "-13"}, {1.0, "0"},    {1.004, "0"}, {1.006, "1"},  {1.125, "13"},
        {1.5, "50"},    {2.0, "100"},  {3, "100"},   {1e30, "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::filesystem::remove(m_clientLog);
        const auto calls = speakAndSettle("rate", std::nullopt, static_cast<float>(c.rate));
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].args, (Args{"-r", c.expected, "--", "rate"}));
    }
}

TEST_F(SpeechWithClient, ArgumentVectorsAsTheClientSeesThem) {
    const std::string longText = std::string(401, 'a');
    const struct {
        std::string text;
        std::optional<std::string_view> lang;
        Args expected;
    } cases[] = {
        // A negative temperature must be spoken, not parsed as an option.
        {"-5 degrees", "en-GB"sv, {"-r", "0", "-l", "en", "--", "-5 degrees"}},
        {"-C", std::nullopt, {"-r", "0", "--", "-C"}},
        {"hello", ""sv, {"-r", "0", "-l", "", "--", "hello"}},
        {"hello", std::nullopt, {"-r", "0", "--", "hello"}},
        {"hello", "en_US"sv, {"-r", "0", "-l", "en", "--", "hello"}},
        // Surrounding blanks are passed on; the blank test only decides whether to speak.
        {"  spaced out  ", "fa"sv, {"-r", "0", "-l", "fa", "--", "  spaced out  "}},
        {longText, std::nullopt, {"-r", "0", "--", std::string(400, 'a')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::filesystem::remove(m_clientLog);
        const auto calls = speakAndSettle(c.text, c.lang, 1.0f);
        ASSERT_EQ(calls.size(), 2u);
        expectCancel(calls[0]);
        EXPECT_EQ(calls[1].args, c.expected);
    }
}

TEST_F(SpeechWithClient, BlankTextStartsNothing) {
    Speech speech(m_reaper);
    for (std::string_view blank : {""sv, "   "sv, " \n\t\r\n"sv, "\u00A0\u3000"sv}) {
        auto result = speech.speak(blank, "fa-IR"sv, 1.0f);
        EXPECT_TRUE(result.ok());
    }
    EXPECT_TRUE(m_reaper.pending().empty());
    EXPECT_TRUE(invocations().empty());
}

TEST_F(SpeechWithClient, StopRunsOnlyTheCancelAndWaitsForIt) {
    Speech speech(m_reaper);
    speech.stop();
    // No adoption: the cancel is waited for inside the call, so its record is already complete.
    EXPECT_TRUE(m_reaper.pending().empty());
    const auto calls = invocations();
    ASSERT_EQ(calls.size(), 1u);
    expectCancel(calls[0]);
}

TEST_F(SpeechWithClient, NulCannotBeHandedToTheClient) {
    const struct {
        std::string_view text;
        std::optional<std::string_view> lang;
    } cases[] = {
        {"ab\0cd"sv, "fa-IR"sv},
        {"\0"sv, std::nullopt},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(m_clientLog);
        Speech speech(m_reaper);
        auto result = speech.speak(c.text, c.lang, 1.0f);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Invalid argument (os error 22)");
        EXPECT_TRUE(m_reaper.pending().empty());
        // The cancel has run before the speaking client was refused.
        const auto calls = invocations();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, Args{"-C"});
    }
    // A NUL in the language ends its prefix like any other character that is not a letter, so
    // it never reaches the client and is no error.
    for (const auto& [lang, prefix] : {std::pair{"fa-\0IR"sv, "fa"}, std::pair{"f\0a-IR"sv, "f"}}) {
        std::filesystem::remove(m_clientLog);
        const auto calls = speakAndSettle("hello", lang, 1.0f);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].args, (Args{"-r", "0", "-l", prefix, "--", "hello"}));
    }
}

TEST_F(SpeechWithClient, AvailableKeepsItsFirstAnswerWhileSpeakProbesAgain) {
    Speech speech(m_reaper);
    EXPECT_TRUE(speech.available());
    removeClient();
    EXPECT_TRUE(speech.available());
    // Speaking does not use the remembered answer: the probe now finds nothing.
    auto result = speech.speak("hello", std::nullopt, 1.0f);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "no tts backend");
}

TEST_F(SpeechProcessTest, ProbeRunsOnEveryCallButAvailableOnlyOnce) {
    installCountingWhich();
    installClient();
    Speech speech(m_reaper);
    EXPECT_TRUE(speech.available());
    EXPECT_TRUE(speech.available());
    EXPECT_EQ(whichRuns(), 1);
    ASSERT_TRUE(speech.speak("one", std::nullopt, 1.0f).ok());
    ASSERT_TRUE(speech.speak("two", std::nullopt, 1.0f).ok());
    speech.stop();
    EXPECT_EQ(whichRuns(), 4);
}

TEST_F(SpeechProcessTest, ClientAbsent) {
    installRealWhich();
    Speech speech(m_reaper);
    // The probe comes before anything else, so even an empty text reports the missing backend.
    for (std::string_view text : {""sv, " \n "sv, "hello"sv}) {
        auto result = speech.speak(text, "fa-IR"sv, 1.0f);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "no tts backend");
    }
    speech.stop();
    EXPECT_FALSE(speech.available());
    EXPECT_TRUE(allChildren().empty());

    // Installing the client later does not change the remembered answer.
    installClient();
    EXPECT_FALSE(speech.available());
    EXPECT_TRUE(invocations().empty()) << "nothing was started while the client was absent";
}

TEST_F(SpeechProcessTest, ProbeFailuresMeanNoBackend) {
    const struct {
        const char* name;
        const char* whichBody; // nullptr: no `which` at all
    } cases[] = {
        {"which missing", nullptr},
        {"which says no", "exit 1"},
        {"which killed by a signal", "kill -KILL $$"},
    };
    // The client is there every time; only the probe's answer decides.
    installClient();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_bin / "which");
        if (c.whichBody)
            installFakeWhich(c.whichBody);
        Speech speech(m_reaper);
        auto result = speech.speak("hello", std::nullopt, 1.0f);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "no tts backend");
        speech.stop();
        EXPECT_FALSE(speech.available());
        EXPECT_TRUE(invocations().empty());
    }
}

TEST_F(SpeechProcessTest, SpeakerThatCannotStartGivesTheSystemError) {
    const struct {
        const char* name;
        const char* clientFile; // nullptr: the client is missing although the probe says yes
        const char* error;
    } cases[] = {
        {"probed but missing", nullptr, "No such file or directory (os error 2)"},
        {"not a program",
         "\x7f"
         "ELF garbage that no loader accepts\n",
         "Exec format error (os error 8)"},
    };
    installFakeWhich("exit 0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeClient();
        if (c.clientFile)
            installClientFile(c.clientFile);
        Speech speech(m_reaper);
        auto result = speech.speak("hello", "fa-IR"sv, 1.0f);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_TRUE(m_reaper.pending().empty());
        // The failed cancel before it is ignored, and so is a stop that cannot start the client.
        speech.stop();
        EXPECT_TRUE(allChildren().empty());
    }
}

TEST_F(SpeechProcessTest, StuckCancelIsEndedAndSpeechGoesOn) {
    installRealWhich();
    installClientWithStuckCancel();
    Speech speech(m_reaper);
    auto result = speech.speak("still spoken", "fa-IR"sv, 1.0f);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_EQ(m_reaper.pending().size(), 1u);
    // The stuck cancel has been ended and collected; only the adopted speaker may remain.
    for (pid_t pid : allChildren())
        EXPECT_EQ(pid, m_reaper.pending().front());
    m_reaper.waitAll();
    const auto calls = invocations();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, Args{"-C"});
    EXPECT_EQ(calls[1].args, (Args{"-r", "0", "-l", "fa", "--", "still spoken"}));
    EXPECT_TRUE(allChildren().empty());
}

TEST_F(SpeechWithClient, NoDefunctChildrenAfterManySpeaks) {
    constexpr int kSpeaks = 300;
    Speech speech(m_reaper);
    for (int i = 0; i < kSpeaks; ++i) {
        auto result = speech.speak("tick " + std::to_string(i), "fa-IR"sv, 1.0f);
        ASSERT_TRUE(result.ok()) << result.error();
    }
    ASSERT_EQ(m_reaper.pending().size(), static_cast<std::size_t>(kSpeaks));

    // Every child that is still unreaped must be a speaking client handed to the reaper: the
    // probe and the cancel are always waited for inside the call.
    const std::set<pid_t> adopted(m_reaper.pending().begin(), m_reaper.pending().end());
    for (pid_t pid : allChildren())
        EXPECT_TRUE(adopted.count(pid)) << "child " << pid << " was neither waited for nor adopted";

    m_reaper.waitAll();
    EXPECT_TRUE(childrenInState('Z').empty());
    EXPECT_TRUE(allChildren().empty());
}

} // namespace
} // namespace velmo::speech::testing
