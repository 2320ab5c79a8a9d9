// The rig's pieces without a broker: the clock offset estimate and the
// checks every message from the broker passes.
#include "ClockOffset.h"
#include "MqttLink.h"
#include "RigMessages.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct CEstimateCase
{
    // Added to each failure message, because the assertions in the loop share the same lines and
    // would not tell which case failed.
    const char* Name;
    std::vector<CClockSample> Samples;
    // Controller time minus node time in microseconds, so a positive value means that the
    // controller is ahead.
    int64_t ExpectedOffsetUs;
};

// The controller's clock is 5000 µs ahead of the node's in every case.
CClockSample Exchange(int64_t sentUs, int64_t outUs, int64_t backUs)
{
    // Built into each sample and expected back by the cases, so the two must change together:
    // another value here needs another ExpectedOffsetUs in the table.
    constexpr int64_t offsetUs = 5000;
    // Only the middle value is read from the controller's clock and carries the offset; the outer
    // two are the node's own. Exchange(1000, 300, 300) gives {1000, 6300, 1600}: the node's
    // midpoint is 1300, and 6300 - 1300 = 5000. With unequal ways the midpoint misses by half
    // their difference: Exchange(0, 20000, 100) gives {0, 25000, 20100}, midpoint 10050, and so
    // 14950 instead of 5000.
    return {sentUs, sentUs + outUs + offsetUs, sentUs + outUs + backUs};
}

TEST(ClockOffsetEstimator, TrustsTheFastestRoundTrips)
{
    // In the last case the round trips are 200, 300 and 300. The lopsided exchange is {10000,
    // 15010, 10300}, which alone gives 15010 - 10150 = 4860. The median of 5000, 4860 and 5000 is
    // 5000, while a mean would give about 4953 and fail the exact comparison.
    const std::vector<CEstimateCase> cases = {
        {"one symmetric exchange", {Exchange(1000, 300, 300)}, 5000},
        {"symmetric exchanges of any speed", {Exchange(0, 200, 200), Exchange(10000, 900, 900), Exchange(20000, 50, 50)}, 5000},
        // Slow exchanges delayed on one way only: their midpoints are off by
        // half the delay, and the fast ones outvote them.
        {"asymmetric slow samples rejected",
         {Exchange(0, 20000, 100), Exchange(30000, 100, 100), Exchange(60000, 100, 30000), Exchange(90000, 120, 120),
          Exchange(120000, 110, 110)},
         5000},
        // Among the three fastest, one delayed on its way back: the median
        // of the three stays on the symmetric two.
        {"one of the fastest lopsided",
         {Exchange(0, 100, 100), Exchange(10000, 10, 290), Exchange(20000, 150, 150)}, 5000},
    };
    for (const CEstimateCase& c : cases) {
        // A new estimator for each case, since samples kept from the case before would take part
        // in this one's estimate.
        CClockOffsetEstimator estimator;
        for (const CClockSample& sample : c.Samples)
            EXPECT_TRUE(estimator.Add(sample)) << c.Name;
        // ASSERT rather than EXPECT: the next line dereferences the optional, which is undefined
        // when it is empty. A failure here therefore ends the test and the remaining cases do not
        // run.
        ASSERT_TRUE(estimator.OffsetUs().has_value()) << c.Name;
        EXPECT_EQ(*estimator.OffsetUs(), c.ExpectedOffsetUs) << c.Name;
    }
}

TEST(ClockOffsetEstimator, RefusesImpossibleSamplesAndForgetsOldOnes)
{
    CClockOffsetEstimator estimator;
    // Before the first sample there is no estimate at all, which differs from an offset of zero.
    EXPECT_FALSE(estimator.OffsetUs().has_value());
    // An answer received before the question was sent.
    EXPECT_FALSE(estimator.Add({1000, 9000, 900}));
    // The refused sample must leave nothing behind: still no estimate, not one built from its
    // numbers.
    EXPECT_FALSE(estimator.OffsetUs().has_value());

    // A fast exchange from long ago leaves once enough newer ones came: a
    // clock that drifted is followed.
    ASSERT_TRUE(estimator.Add({0, 1000 + 10, 20}));
    // The old sample has a round trip of 20 and an offset of 1010 - 10 = 1000. Exactly
    // kKeptSamples newer ones follow, the smallest number that must push it out. Counting from 1
    // keeps each of them later than the old one, which was sent at 0.
    for (size_t i = 1; i <= CClockOffsetEstimator::kKeptSamples; ++i) {
        const int64_t sent = int64_t(i) * 100000;
        // The round trip is 1000, so the midpoint is sent + 500 and the offset 2500 - 500 = 2000.
        // These are far slower than the old sample, which would stay the best one if age did not
        // count.
        ASSERT_TRUE(estimator.Add({sent, sent + 2000 + 500, sent + 1000}));
    }
    // One more sample than this was accepted, so the count shows that the store is bounded.
    EXPECT_EQ(estimator.Count(), CClockOffsetEstimator::kKeptSamples);
    EXPECT_EQ(*estimator.OffsetUs(), 2000);
    // This is the check that proves the old sample gone. A median of 1000, 2000 and 2000 would
    // still be 2000, so the offset above could pass with it kept, but the best round trip would
    // then be 20.
    EXPECT_EQ(*estimator.BestRoundTripUs(), 1000);
}

struct CMessageCase
{
    const char* Name;
    QString Topic;
    // Raw bytes as they would arrive, so a case can hold text that is no JSON at all.
    QByteArray Payload;
    // Also decides whether an error text is expected: a refused message must give a reason and an
    // accepted one must not.
    bool Accepted;
};

TEST(RigMessages, EveryMessageIsCheckedBeforeUse)
{
    const QString command = CommandTopic("north");
    const QString report = NodeTopic("north", "pi-1", "report");
    const QString reply = NodeTopic("north", "pi-1", "reply");
    // Puts the settings in as raw JSON text without checking or quoting them, so the cases can
    // pass an empty array, an object or a broken entry inside an otherwise valid command.
    auto config = [](const QByteArray& settings) {
        return R"({"rig":"north","id":"k-1","type":"config","settings":)" + settings + "}";
    };
    QByteArray tooMany = "[";
    // The <= is intended: it makes kMaxConfigSettings + 1 entries, one more than allowed. The
    // comma goes before each entry but the first, which keeps the array valid JSON.
    for (int i = 0; i <= kMaxConfigSettings; ++i)
        tooMany += QByteArray(i > 0 ? "," : "") + R"({"name":"iso","value":"100"})";
    tooMany += "]";
    // A refused case is most telling beside an accepted one that differs in a single field:
    // "record of no journal" is "record" without its journal, and "pong without the controller's
    // time" is "pong" without controller_us. When a message type gains a required field, its
    // accepted case needs the field too. Length limits are tested one character past the constant,
    // so those cases follow when a limit changes.
    const std::vector<CMessageCase> cases = {
        {"capture", command, R"({"rig":"north","id":"c-1","type":"capture","at_us":1766000000000000})", true},
        {"sync", command, R"({"rig":"north","id":"c-2","type":"sync"})", true},
        {"another rig's topic", CommandTopic("south"), R"({"rig":"north","id":"c-1","type":"sync"})", false},
        {"another rig named inside", command, R"({"rig":"south","id":"c-1","type":"sync"})", false},
        {"unknown topic", "shutterlane/north/commands", R"({"rig":"north","id":"c-1","type":"sync"})", false},
        {"wildcard as node", "shutterlane/north/node/+/status", R"({"rig":"north","node":"+","state":"ready"})", false},
        {"not JSON", command, "release now", false},
        {"JSON array", command, "[1,2]", false},
        {"unknown command", command, R"({"rig":"north","id":"c-1","type":"format_card"})", false},
        {"capture without moment", command, R"({"rig":"north","id":"c-1","type":"capture"})", false},
        {"moment as text", command, R"({"rig":"north","id":"c-1","type":"capture","at_us":"soon"})", false},
        {"fractional moment", command, R"({"rig":"north","id":"c-1","type":"capture","at_us":1.5})", false},
        {"no id", command, R"({"rig":"north","type":"sync"})", false},
        {"id with a path", command, R"({"rig":"north","id":"../../etc","type":"sync"})", false},
        {"status", NodeTopic("north", "pi-1", "status"),
         R"({"rig":"north","node":"pi-1","state":"ready","cameras":[{"camera":"left","serial":"1"}]})", true},
        {"status of another node than its topic", NodeTopic("north", "pi-1", "status"),
         R"({"rig":"north","node":"pi-2","state":"ready"})", false},
        {"status with a nameless camera", NodeTopic("north", "pi-1", "status"),
         R"({"rig":"north","node":"pi-1","state":"ready","cameras":[{"serial":"1"}]})", false},
        {"report", report,
         R"({"rig":"north","node":"pi-1","id":"c-1","state":"released","at_us":10,"cameras":[{"camera":"left","outcome":"released","started_us":11,"returned_us":12}]})",
         true},
        {"report without a camera's moment", report,
         R"({"rig":"north","node":"pi-1","id":"c-1","state":"released","at_us":10,"cameras":[{"camera":"left","outcome":"released"}]})",
         false},
        {"series", command,
         R"({"rig":"north","id":"s-1","type":"series","at_us":1766000000000000,"count":60,"interval_us":1000000})", true},
        {"series of no shots", command,
         R"({"rig":"north","id":"s-1","type":"series","at_us":1,"count":0,"interval_us":1000000})", false},
        {"series faster than the rig takes", command,
         R"({"rig":"north","id":"s-1","type":"series","at_us":1,"count":5,"interval_us":1000})", false},
        {"series without its interval", command, R"({"rig":"north","id":"s-1","type":"series","at_us":1,"count":5})",
         false},
        {"a tick's report", report,
         R"({"rig":"north","node":"pi-1","id":"s-1.4","state":"missed","at_us":10,"tick":4,"late_us":3,"cameras":[]})",
         true},
        {"a tick as text", report,
         R"({"rig":"north","node":"pi-1","id":"s-1.4","state":"missed","at_us":10,"tick":"4","cameras":[]})", false},
        {"journal", command, R"({"rig":"north","id":"j-1","type":"journal","since_ms":1766000000000})", true},
        {"journal since a text", command, R"({"rig":"north","id":"j-1","type":"journal","since_ms":"yesterday"})", false},
        {"journal part", NodeTopic("north", "pi-1", "reply"),
         R"({"rig":"north","node":"pi-1","id":"j-1","type":"journal","part":1,"parts":2,"releases":[{"time":"x"}]})", true},
        {"journal part beyond its parts", NodeTopic("north", "pi-1", "reply"),
         R"({"rig":"north","node":"pi-1","id":"j-1","type":"journal","part":3,"parts":2,"releases":[]})", false},
        {"journal part of no objects", NodeTopic("north", "pi-1", "reply"),
         R"({"rig":"north","node":"pi-1","id":"j-1","type":"journal","part":1,"parts":1,"releases":[7]})", false},
        {"record", RecordTopic("north", "pi-1", "41"),
         R"({"rig":"north","node":"pi-1","id":"41","journal":"t","release":{"time":"x","files":[{"state":"stored"}]}})", true},
        {"record of no journal", RecordTopic("north", "pi-1", "41"),
         R"({"rig":"north","node":"pi-1","id":"41","release":{"time":"x","files":[{"state":"stored"}]}})", false},
        {"record under another id than its topic's", RecordTopic("north", "pi-1", "41"),
         R"({"rig":"north","node":"pi-1","id":"42","journal":"t","release":{"time":"x","files":[]}})", false},
        {"record without its files", RecordTopic("north", "pi-1", "41"),
         R"({"rig":"north","node":"pi-1","id":"41","journal":"t","release":{"time":"x"}})", false},
        {"record a level deeper", RecordTopic("north", "pi-1", "41") + "/x",
         R"({"rig":"north","node":"pi-1","id":"41","journal":"t","release":{"time":"x","files":[]}})", false},
        {"config", command, config(R"([{"name":"iso","value":"800"},{"name":"whitebalance","value":"RAW + JPEG fine"}])"),
         true},
        {"config of no settings", command, config("[]"), false},
        {"config without settings", command, R"({"rig":"north","id":"k-1","type":"config"})", false},
        {"config of more settings than a node takes", command, tooMany, false},
        {"config settings as an object", command, config(R"({"iso":"800"})"), false},
        {"config setting without a value", command, config(R"([{"name":"iso"}])"), false},
        {"config value as a number", command, config(R"([{"name":"iso","value":800}])"), false},
        {"config empty value", command, config(R"([{"name":"iso","value":"  "}])"), false},
        {"config value too long", command, config(R"([{"name":"iso","value":")" + QByteArray(kMaxSettingValueLength + 1, '1') + R"("}])"), false},
        {"config value with a control character", command, config(R"([{"name":"iso","value":"8
00"}])"), false},
        {"config name with a path", command, config(R"([{"name":"../iso","value":"800"}])"), false},
        {"config name with a shell's characters", command, config(R"([{"name":"iso;reboot","value":"800"}])"), false},
        {"config name too long", command, config(R"([{"name":")" + QByteArray(kMaxSettingNameLength + 1, 'a') + R"(","value":"1"}])"), false},
        {"config setting with an extra field", command, config(R"([{"name":"iso","value":"800","then":"x"}])"), false},
        {"config reply", reply,
         R"({"rig":"north","node":"pi-1","id":"k-1","type":"config","cameras":[{"camera":"left","settings":[{"name":"iso","outcome":"set","value":"800"},{"name":"aperture","outcome":"failed","problem":"no"}]}]})",
         true},
        {"config reply refused", reply, R"({"rig":"north","node":"pi-1","id":"k-1","type":"config","reason":"busy"})", true},
        {"config reply without cameras", reply, R"({"rig":"north","node":"pi-1","id":"k-1","type":"config"})", false},
        {"config reply of a camera without its settings", reply,
         R"({"rig":"north","node":"pi-1","id":"k-1","type":"config","cameras":[{"camera":"left"}]})", false},
        {"config reply with an unknown outcome", reply,
         R"({"rig":"north","node":"pi-1","id":"k-1","type":"config","cameras":[{"camera":"left","settings":[{"name":"iso","outcome":"maybe"}]}]})",
         false},
        {"pong", NodeTopic("north", "pi-1", "pong"), R"({"rig":"north","node":"pi-1","id":"p-1","t0_us":1,"controller_us":2})", true},
        {"pong without the controller's time", NodeTopic("north", "pi-1", "pong"),
         R"({"rig":"north","node":"pi-1","id":"p-1","t0_us":1})", false},
    };
    for (const CMessageCase& c : cases) {
        // Message and error are new for each case, so the error text of one refusal cannot be
        // taken for that of the next.
        CRigMessage message;
        QString error;
        // The first argument is the rig that is listening. Both the topic and the "rig" field
        // inside the payload must match it, which is why each has a case naming "south" on its
        // own.
        EXPECT_EQ(ParseRigMessage("north", c.Topic, c.Payload, message, error), c.Accepted) << c.Name << ": " << qPrintable(error);
        // Catches a refusal without a reason, and an accepted message that still left an error
        // text.
        EXPECT_EQ(error.isEmpty(), c.Accepted) << c.Name;
    }

    // Too large: dropped before it is parsed, even if it is valid JSON.
    QByteArray large = R"({"rig":"north","id":"c-9","type":"sync","pad":")";
    // The padding alone is as long as the limit, so the text around it takes the payload past it.
    // The closing quote and brace keep it valid JSON.
    large += QByteArray(kMaxRigMessageBytes, 'x') + "\"}";
    CRigMessage message;
    QString error;
    EXPECT_FALSE(ParseRigMessage("north", command, large, message, error));
    // The refusal alone would prove little, since another check might also reject this message.
    // The text shows that its size was the reason.
    EXPECT_TRUE(error.contains("larger than")) << qPrintable(error);
}

TEST(RigMessages, RecentIdsActOnceAndForgetTheOldest)
{
    // Remember answers true for an id it does not hold, and stores it; false means the id is a
    // repeat.
    CRecentIds ids;
    EXPECT_TRUE(ids.Remember("a"));
    EXPECT_FALSE(ids.Remember("a"));
    // With "a" already stored, these kCapacity different ids make one more than fits, so exactly
    // the oldest has to go. Being decimal numbers, none of them equals "a".
    for (size_t i = 0; i < CRecentIds::kCapacity; ++i)
        ASSERT_TRUE(ids.Remember(QString::number(i)));
    // "a" was the oldest and has been forgotten; the newest is still known.
    EXPECT_TRUE(ids.Remember("a"));
    // The loop's last id, number kCapacity - 1, is still held although "a" was just added again:
    // room is made at the old end.
    EXPECT_FALSE(ids.Remember(QString::number(CRecentIds::kCapacity - 1)));
}

TEST(RigMessages, BrokerAddresses)
{
    // Host and Port count only when Ok is true; the refused rows just fill them in.
    struct CCase { const char* Text; bool Ok; const char* Host; int Port; };
    // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. The scheme itself may be
    // left out, and an IPv6 host loses its brackets. Port 70000 is refused because a port ends at
    // 65535.
    const std::vector<CCase> cases = {
        {"mqtt://127.0.0.1:1884", true, "127.0.0.1", 1884}, {"mqtt://broker.lan", true, "broker.lan", 1883},
        {"mqtts://broker.lan", true, "broker.lan", 8883},   {"[::1]:2000", true, "::1", 2000},
        {"mqtt://host:70000", false, "", 0},                {"http://host:1883", false, "", 0},
        {"mqtt://host;rm -rf:1", false, "", 0},
    };
    for (const CCase& c : cases) {
        CBrokerOptions options;
        QString error;
        EXPECT_EQ(ParseBrokerAddress(c.Text, options, error), c.Ok) << c.Text;
        // After a refusal only the result is checked, so nothing is promised here about what the
        // options then contain.
        if (c.Ok) {
            EXPECT_EQ(options.Host, c.Host) << c.Text;
            EXPECT_EQ(options.Port, c.Port) << c.Text;
        }
    }
}

} // namespace
