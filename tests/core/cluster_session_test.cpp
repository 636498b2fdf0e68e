#include "core/cluster_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace virelo {
namespace {

using Phase = ClusterSession::Phase;

const std::string kSpot = "DX de W3LPL:     14025.0  JA1ABC       CW 599                         1234Z\r\n";

// Feeds `chunks` in turn and gathers what the session says.
struct Heard {
    std::string sent;
    std::vector<DxSpot> spots;
    int refusals = 0;
    std::string refusal;
};

Heard Feed(ClusterSession& s, const std::vector<std::string>& chunks)
{
    Heard r;
    for (const auto& c : chunks) {
        auto out = s.Feed(c);
        r.sent += out.send;
        r.spots.insert(r.spots.end(), out.spots.begin(), out.spots.end());
        if (out.refused) {
            ++r.refusals;
            r.refusal = out.refusal;
        }
    }
    return r;
}

TEST(ClusterSession, AnswersTheLoginPromptOnceInAnyChunking)
{
    const std::string prompts[] = {
        "Hello, this is GB7DJK in Dorset\r\n\r\nlogin: ",                  // DX Spider
        "Welcome to AR-Cluster node K1TTT\r\nPlease enter your call: ",    // AR-Cluster
        "CC-Cluster\r\nPlease enter your callsign:\r\n",                   // with a line end
        "\xFF\xFD\x18\xFF\xFB\x01\xFF\xFA\x18\x01\xFF\xF0LOGIN:",          // telnet options first
        "Call: ",
    };
    for (const auto& prompt : prompts) {
        // Every split into two chunks, and byte by byte.
        std::vector<std::vector<std::string>> feeds;
        for (std::size_t cut = 0; cut <= prompt.size(); ++cut)
            feeds.push_back({prompt.substr(0, cut), prompt.substr(cut)});
        std::vector<std::string> bytes;
        for (char c : prompt) bytes.emplace_back(1, c);
        feeds.push_back(bytes);
        for (const auto& feed : feeds) {
            SCOPED_TRACE(testing::PrintToString(prompt) + " in " + std::to_string(feed.size()) + " chunks, first " +
                         std::to_string(feed[0].size()));
            ClusterSession s("W1ABC");
            const Heard r = Feed(s, feed);
            EXPECT_EQ(r.sent, "W1ABC\r\n");
            EXPECT_EQ(s.CurrentPhase(), Phase::CallSent);
            // What comes next (the server echoing our call, its greeting) is
            // no second prompt.
            const Heard after = Feed(s, {"W1ABC\r\n", "Hello W1ABC, this is the cluster\r\n", "W1ABC de GB7DJK >"});
            EXPECT_EQ(after.sent, "");
            EXPECT_EQ(after.refusals, 0);
        }
    }
}

TEST(ClusterSession, ReadsSpotsAmongJunkAndAcceptsOnTheFirst)
{
    ClusterSession s("W1ABC");
    Feed(s, {"login: "});
    const Heard r = Feed(s, {
                              "\r\nHello W1ABC\r\n",
                              "WWV de W0MU <18>:   SFI=150, A=5, K=1\r\n",
                              std::string("\x01\x02\xFE\xFD binary \x80\x81\n", 15),
                              "DX de W3LPL:     14025.0  JA1ABC       CW 599  ",  // the rest comes later
                              "                       1234Z\r\n",
                              "DX de K1TTT: 21074.0 ZS6ABC FT8\xFF\xFB\x01 2359Z\a\a\r\n",
                              "DX de nobody 1234Z\r\n",
                              "W1ABC de GB7DJK 12-Jan-2024 1234Z dxspider >",
                              "DX de G4ABC: 7010.0 VP8/W1ABC CW 1235Z\r\n",
                          });
    ASSERT_EQ(r.spots.size(), 3u);
    EXPECT_EQ(r.spots[0].dxCall, "JA1ABC");
    EXPECT_EQ(r.spots[0].hour, 12);
    EXPECT_EQ(r.spots[1].dxCall, "ZS6ABC");
    EXPECT_EQ(r.spots[1].comment, "FT8");
    EXPECT_EQ(r.spots[2].dxCall, "VP8/W1ABC");
    EXPECT_EQ(r.refusals, 0);
    EXPECT_EQ(s.CurrentPhase(), Phase::Accepted);
    EXPECT_EQ(s.OtherLines(), 5u);  // the blank after the prompt, greeting, WWV, binary, bad spot

    // Once accepted, words of refusal and prompts are just lines.
    const Heard later = Feed(s, {"Sorry, not allowed to post\r\n", "login: "});
    EXPECT_EQ(later.refusals, 0);
    EXPECT_EQ(later.sent, "");
}

TEST(ClusterSession, RefusalsAfterTheCall)
{
    const struct {
        std::vector<std::string> reply;
        std::string quoted;
    } cases[] = {
        {{"\r\nSorry W1ABC is an invalid callsign\r\n"}, "Sorry W1ABC is an invalid callsign"},
        {{"W1ABC\r\n", "Access denied.\r\n"}, "Access denied."},
        {{"\r\nYou are already connected\r\n"}, "You are already connected"},
        // Asked again: the call was not taken.
        {{"\r\nInvalid input\r\n", "Please enter your call: "}, "Please enter your call:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        ClusterSession s("W1ABC");
        Feed(s, {"login: "});
        const Heard r = Feed(s, c.reply);
        EXPECT_EQ(r.refusals, 1);
        EXPECT_EQ(r.refusal, c.quoted);
        EXPECT_EQ(r.sent, "");
        EXPECT_EQ(s.CurrentPhase(), Phase::Refused);
        // Nothing more is read.
        EXPECT_TRUE(Feed(s, {kSpot}).spots.empty());
    }

    // After the grace time the same words are no refusal.
    ClusterSession s("W1ABC");
    Feed(s, {"login: "});
    s.Accept();
    EXPECT_EQ(s.CurrentPhase(), Phase::Accepted);
    EXPECT_EQ(Feed(s, {"Sorry W1ABC is an invalid callsign\r\n"}).refusals, 0);
    // Refusal words before our call are no refusal either.
    ClusterSession early("W1ABC");
    EXPECT_EQ(Feed(early, {"Connection refused by nobody\r\n", "login: "}).refusals, 0);
    EXPECT_EQ(early.CurrentPhase(), Phase::CallSent);
}

TEST(ClusterSession, OverlongLinesAreDroppedWithoutGrowingTheBuffer)
{
    ClusterSession s("W1ABC");
    Feed(s, {"login: ", "\r\n"});
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i) {  // 10 MB without a line end
        const auto out = s.Feed(chunk);
        EXPECT_TRUE(out.spots.empty());
        ASSERT_LE(s.Buffered(), ClusterSession::kMaxLine);
    }
    // The line end closes the dropped line; the next one is read again.
    const Heard r = Feed(s, {"\r\n" + kSpot});
    ASSERT_EQ(r.spots.size(), 1u);
    EXPECT_EQ(s.OverlongLines(), 1u);

    // A line of exactly the limit is still a line; one byte more is not.
    ClusterSession edge("W1ABC");
    const std::string pad = "DX de W3LPL: 14025.0 JA1ABC CW";
    const std::string time = " 1234Z";
    const std::string fits = pad + std::string(ClusterSession::kMaxLine - pad.size() - time.size(), ' ') + time;
    ASSERT_EQ(fits.size(), ClusterSession::kMaxLine);
    EXPECT_EQ(Feed(edge, {fits + "\n"}).spots.size(), 1u);
    EXPECT_EQ(Feed(edge, {" " + fits + "\n"}).spots.size(), 0u);
    EXPECT_EQ(edge.OverlongLines(), 1u);
}

TEST(ClusterSession, SpotsWithoutAnyPromptAreTaken)
{
    ClusterSession s("W1ABC");
    const Heard r = Feed(s, {kSpot, kSpot});
    EXPECT_EQ(r.spots.size(), 2u);
    EXPECT_EQ(r.sent, "");
    EXPECT_EQ(s.CurrentPhase(), Phase::Accepted);
}

TEST(ClusterSession, PromptRecognition)
{
    for (const char* yes : {"login:", "Login: ", "  LOGIN:\a", "Please enter your call: ",
                            "please enter your callsign:", "Your call sign:", "Enter your call", "call:"})
        EXPECT_TRUE(IsLoginPrompt(yes)) << yes;
    for (const char* no : {"", "login", "Welcome, login with your call below", "W1ABC de GB7DJK >",
                           "DX de W3LPL: 14025.0 JA1ABC CW 1234Z"})
        EXPECT_FALSE(IsLoginPrompt(no)) << no;
}

}  // namespace
}  // namespace virelo
