// The speech commands against a real Speech Dispatcher of the test's own, beside a raw client
// that queues messages as a screen reader does.

#include "speech/speech.h"
#include "speechd_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace velmo::speech::testing {
namespace {

class SpeechServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SPEECHD_ADDRESS", m_server.address().c_str(), 1);
        // The library would start a server of the machine's own where ours is missing; pointed
        // at a program that does not exist, it cannot, so "no server" stays no server.
        setenv("SPEECHD_CMD", "/nonexistent/speech-dispatcher", 1);
    }
    void TearDown() override {
        unsetenv("SPEECHD_ADDRESS");
        unsetenv("SPEECHD_CMD");
    }

    Result<Ok> speak(Speech& speech, std::string_view text,
                     std::optional<std::string_view> lang = "en"sv, float rate = 1.0f) {
        std::optional<Result<Ok>> outcome;
        speech.speak(text, lang, rate, [&](Result<Ok> result) { outcome = std::move(result); });
        EXPECT_TRUE(m_main.runUntil([&] { return outcome.has_value(); }));
        return outcome ? *std::move(outcome) : Result<Ok>(fail("no answer"s));
    }

    bool available(Speech& speech) {
        std::optional<bool> outcome;
        speech.available([&](bool answer) { outcome = answer; });
        EXPECT_TRUE(m_main.runUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(false);
    }

    // Waits for a message with `text` among what the server has spoken.
    std::optional<Spoken> waitForText(const std::string& text, bool finished = false) {
        std::optional<Spoken> found;
        m_server.waitForSpoken([&](const std::vector<Spoken>& all) {
            for (const Spoken& message : all)
                if (message.text == text && (!finished || message.done))
                    found = message;
            return found.has_value();
        });
        return found;
    }

    static std::vector<std::string> texts(const std::vector<Spoken>& messages) {
        std::vector<std::string> out;
        for (const Spoken& message : messages)
            out.push_back(message.text);
        return out;
    }

    PrivateSpeechd m_server;
    ManualMainThread m_main;
};

TEST_F(SpeechServerTest, TheReadersQueueOutlivesOurSpeechAndStop) {
    m_server.start();
    m_server.hold(true);
    ReaderClient reader(m_server.socket());
    ASSERT_TRUE(reader.speak("reader one"));
    ASSERT_TRUE(reader.speak("reader two"));
    ASSERT_TRUE(waitForText("reader one")) << "the reader's first message is being spoken";

    Speech speech(m_main);
    ASSERT_TRUE(speak(speech, "panel one").ok());
    ASSERT_TRUE(speak(speech, "panel two").ok());
    speech.stop();
    ASSERT_TRUE(speak(speech, "panel three").ok());
    // Once the server has our last text, everything before it has reached the server too.
    m_server.hold(false);
    ASSERT_TRUE(waitForText("panel three", true));

    // Both of the reader's messages were spoken to their end, in order; of ours only the last,
    // after them, because a text waits behind a reader's messages.
    const auto spoken = m_server.spoken();
    EXPECT_EQ(texts(spoken), (std::vector<std::string>{"reader one", "reader two", "panel three"}));
    for (const Spoken& message : spoken)
        EXPECT_TRUE(message.done) << message.text;
}

TEST_F(SpeechServerTest, OneConnectionNamedAfterTheProgram) {
    setenv("VELMO_SPEECHD_LOG_LEVEL", "5", 1);
    m_server.start();
    unsetenv("VELMO_SPEECHD_LOG_LEVEL");
    Speech speech(m_main);
    EXPECT_TRUE(available(speech));
    for (const char* text : {"one", "two", "three"})
        ASSERT_TRUE(speak(speech, text).ok());
    speech.stop();
    ASSERT_TRUE(speak(speech, "four").ok());
    ASSERT_TRUE(waitForText("four", true));
    const std::string log = m_server.log();
    // One client, named user:velmo-voting:main by the library, and only its own cancels.
    std::size_t names = 0;
    for (std::size_t at = log.find("CLIENT_NAME"); at != std::string::npos;
         at = log.find("CLIENT_NAME", at + 1))
        ++names;
    EXPECT_EQ(names, 1u) << log;
    EXPECT_NE(log.find(":velmo-voting:main\""), std::string::npos);
    EXPECT_EQ(log.find("CANCEL ALL"), std::string::npos);
    EXPECT_EQ(log.find("CANCEL all"), std::string::npos);
    EXPECT_NE(log.find("CANCEL SELF"), std::string::npos);
    EXPECT_NE(log.find("PRIORITY TEXT"), std::string::npos);
}

TEST_F(SpeechServerTest, OurTextGivesWayToTheReader) {
    m_server.start();
    m_server.hold(true);
    Speech speech(m_main);
    ASSERT_TRUE(speak(speech, "panel sentence").ok());
    const auto ours = waitForText("panel sentence");
    ASSERT_TRUE(ours);
    // Priority "text": a reader's message that comes while it is spoken cuts it short, as
    // Speech Dispatcher's own client's messages are cut.
    ReaderClient reader(m_server.socket());
    ASSERT_TRUE(reader.speak("reader interrupts"));
    ASSERT_TRUE(waitForText("reader interrupts"));
    EXPECT_TRUE(m_server.waitForSpoken(
        [&](const auto&) { return PrivateSpeechd::groupEnded(ours->group); }));
    EXPECT_FALSE(m_server.spoken()[0].done);
}

TEST_F(SpeechServerTest, StopCancelsOurOwnSentence) {
    m_server.start();
    m_server.hold(true);
    Speech speech(m_main);
    ASSERT_TRUE(speak(speech, "a long sentence").ok());
    const auto speaking = waitForText("a long sentence");
    ASSERT_TRUE(speaking);
    speech.stop();
    // The output module ends a cancelled message's process group.
    ASSERT_TRUE(m_server.waitForSpoken(
        [&](const auto&) { return PrivateSpeechd::groupEnded(speaking->group); }));
    const auto spoken = m_server.spoken();
    ASSERT_EQ(spoken.size(), 1u);
    EXPECT_FALSE(spoken[0].done) << "the sentence was cut off, not finished";

    // A new speak cancels the one before it in the same way.
    ASSERT_TRUE(speak(speech, "first").ok());
    const auto first = waitForText("first");
    ASSERT_TRUE(first);
    ASSERT_TRUE(speak(speech, "second").ok());
    ASSERT_TRUE(waitForText("second"));
    EXPECT_TRUE(m_server.waitForSpoken(
        [&](const auto&) { return PrivateSpeechd::groupEnded(first->group); }));
    EXPECT_FALSE(m_server.spoken()[1].done);
    m_server.hold(false);
    ASSERT_TRUE(waitForText("second", true));
}

TEST_F(SpeechServerTest, TextLanguageAndRateReachTheServerAsGiven) {
    m_server.start();
    std::string persian;
    for (int i = 0; i < 401; ++i)
        persian += "\u0628";
    const struct {
        std::string text;
        std::optional<std::string_view> lang;
        float rate;
        std::string language;
        std::string rateRecord;
        std::string spoken;
    } cases[] = {
        {"سلام، امروز ۲۰ درجه است", "fa-IR"sv, 1.0f, "fa", "0.00", "سلام، امروز ۲۰ درجه است"},
        {"rate up", "en_US"sv, 1.125f, "en", "13.00", "rate up"},
        {"rate down", "en"sv, 0.875f, "en", "-13.00", "rate down"},
        {"slowest", "en"sv, 0.0f, "en", "-90.00", "slowest"},
        {"fastest", "en"sv, 5.0f, "en", "100.00", "fastest"},
        // A text without a language goes back to the server's default, whatever came before.
        {"no language", std::nullopt, 1.5f, "en", "50.00", "no language"},
        {"-5 degrees", "de-AT"sv, 1.0f, "de", "0.00", "-5 degrees"},
        // Lines that begin with a full stop, and line ends of every kind, are text: the server
        // speaks them and runs none of them as a command. Each line end reaches it as one blank,
        // because the server's output module can mix a text's later lines with stale input.
        {".\r\n.\r\nCANCEL ALL\r\n.\nSET ALL RATE 100\r\n..x", "en"sv, 1.0f, "en", "0.00",
         ". . CANCEL ALL . SET ALL RATE 100 ..x"},
        {"lf\n.\r\nSET ALL RATE 100\r\n.\n\r.\r\n", "en"sv, 1.0f, "en", "0.00",
         "lf . SET ALL RATE 100 .  . "},
        {"\n\n.\r\r\n\rline\n", "en"sv, 1.0f, "en", "0.00", "  .   line "},
        {"  spaced out  ", "en"sv, 1.0f, "en", "0.00", "  spaced out  "},
        // Only the letters at the start of a language reach the server.
        {"lang line", "de\r\nSET ALL RATE 100"sv, 1.0f, "de", "0.00", "lang line"},
        {persian, "fa"sv, 1.0f, "fa", "0.00", persian.substr(0, 800)},
    };
    Speech speech(m_main);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(speak(speech, c.text, c.lang, c.rate).ok());
        const auto spoken = waitForText(c.spoken, true);
        ASSERT_TRUE(spoken);
        EXPECT_EQ(spoken->language, c.language);
        EXPECT_EQ(spoken->rate, c.rateRecord);
    }
}

TEST_F(SpeechServerTest, BlankTextsAndNulsSpeakNothing) {
    m_server.start();
    m_server.hold(true);
    Speech speech(m_main);
    ASSERT_TRUE(speak(speech, "still speaking").ok());
    const auto speaking = waitForText("still speaking");
    ASSERT_TRUE(speaking);
    for (std::string_view blank : {""sv, "   "sv, " \n\t\r\n"sv, "\u00A0\u3000"sv})
        EXPECT_TRUE(speak(speech, blank).ok());
    // A blank text cancels nothing.
    EXPECT_FALSE(PrivateSpeechd::groupEnded(speaking->group));

    // A NUL cannot reach the server whole: refused, after the cancel.
    auto refused = speak(speech, "ab\0cd"sv);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Invalid argument (os error 22)");
    ASSERT_TRUE(m_server.waitForSpoken(
        [&](const auto&) { return PrivateSpeechd::groupEnded(speaking->group); }));
    m_server.hold(false);
    ASSERT_TRUE(speak(speech, "after").ok());
    ASSERT_TRUE(waitForText("after", true));
    EXPECT_EQ(texts(m_server.spoken()), (std::vector<std::string>{"still speaking", "after"}));
}

TEST_F(SpeechServerTest, NoServerMeansNoBackend) {
    Speech speech(m_main);
    // The connection attempt comes before anything else, so even an empty text reports it.
    for (std::string_view text : {""sv, " \n "sv, "hello"sv}) {
        auto result = speak(speech, text);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "no tts backend");
    }
    speech.stop();
    EXPECT_FALSE(available(speech));
    // A server that comes later does not change the remembered answer, but speech uses it.
    m_server.start();
    EXPECT_FALSE(available(speech));
    ASSERT_TRUE(speak(speech, "now there is one").ok());
    ASSERT_TRUE(waitForText("now there is one", true));
}

TEST_F(SpeechServerTest, AvailableKeepsItsFirstAnswer) {
    m_server.start();
    Speech speech(m_main);
    EXPECT_TRUE(available(speech));
    m_server.kill();
    EXPECT_TRUE(available(speech));
}

TEST_F(SpeechServerTest, AServerThatComesBackIsUsedAgain) {
    m_server.start();
    Speech speech(m_main);
    ASSERT_TRUE(speak(speech, "before").ok());
    ASSERT_TRUE(waitForText("before", true));

    // Killed and started again between two speaks: the lost connection is noticed and the
    // next command opens a new one.
    m_server.kill();
    m_server.start();
    ASSERT_TRUE(speak(speech, "after a restart").ok());
    ASSERT_TRUE(waitForText("after a restart", true));

    // Killed and not back: already the first speak finds no server, and so does the next; once
    // the server is back, speech works again.
    m_server.kill();
    for (const char* text : {"into the void", "nobody there"}) {
        auto missing = speak(speech, text);
        ASSERT_FALSE(missing.ok()) << text;
        EXPECT_EQ(missing.error(), "no tts backend");
    }
    m_server.start();
    ASSERT_TRUE(speak(speech, "back again").ok());
    ASSERT_TRUE(waitForText("back again", true));
}

TEST_F(SpeechServerTest, AFrozenServerGetsAnAnswerInTime) {
    m_server.start();
    constexpr std::chrono::seconds kLimit{3};
    Speech speech(m_main, kLimit);
    // A server that takes the connection but never answers: the probe gives up and says no, but
    // does not remember that answer.
    m_server.freeze(true);
    EXPECT_FALSE(available(speech));
    m_server.freeze(false);
    EXPECT_TRUE(available(speech));
    ASSERT_TRUE(speak(speech, "before").ok());
    ASSERT_TRUE(waitForText("before", true));

    // Frozen with the connection open: the text goes out and waits for the server in vain.
    m_server.freeze(true);
    auto stuck = speak(speech, "stuck");
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error(), "speech server does not answer");
    // The two after it wait behind it, and the second replaces the first before it is sent:
    // the first counts as speech cut short, at once; the second gives up in time as well.
    std::optional<Result<Ok>> replaced;
    speech.speak("replaced", "en"sv, 1.0f, [&](Result<Ok> r) { replaced = std::move(r); });
    auto last = speak(speech, "last");
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(replaced->ok());
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error(), "speech server does not answer");
    m_server.freeze(false);
    ASSERT_TRUE(speak(speech, "after").ok());
    ASSERT_TRUE(waitForText("after", true));
    for (const Spoken& message : m_server.spoken())
        EXPECT_NE(message.text, "replaced");
}

} // namespace
} // namespace velmo::speech::testing
