// The command line's parser on its own: the sidecar formats, the hook
// program, the journal's commands and options, and the manual page against
// the usage texts.
#include "TestSupport.h"
#include "Version.h"
#include "CliOptions.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Calls ParseCliArguments in-process with argument lists, starting with the command word or an
// option, and compares the CCliOptions it fills and the exact text of its error. Most tests are
// tables run through a loop, so a new case is usually one more row. Tables that mix accepted and
// refused arguments go through ExpectParseOutcomes, which looks only at the outcome, and the
// parsed values are then checked by separate calls. The last test parses nothing: it collects
// option names from CliUsage and from the manual page's source and compares the two.
struct Sidecars
{
    // The tables fill these by position, so the order counts: {false, true, false} means xmp
    // alone.
    bool Bib, Xmp, XmpNoExt;
    bool operator==(const Sidecars&) const = default;
};
// GoogleTest prints a failed comparison through this operator. It has to stay in the same
// namespace as Sidecars to be found.
std::ostream& operator<<(std::ostream& out, const Sidecars& s)
{
    return out << "bib " << s.Bib << " xmp " << s.Xmp << " xmp-noext " << s.XmpNoExt;
}

TEST(CliOptions, SidecarFormats)
{
    // Folder left as {} is a null string, which compares equal to an empty one, so it stands for a
    // case that sets no folder.
    struct Case { QStringList Arguments; Sidecars Expected; QString Folder; };
    // Formats add up over repeated options, and a --sidecar with no format after it means bib. In
    // the longest case xmp and xmp-noext each set their flag and the last, bare --sidecar sets
    // bib, so all three are true. Naming xmp twice is no error.
    const Case cases[] = {
        {{"capture"}, {false, false, false}, {}},
        {{"capture", "--sidecar"}, {true, false, false}, {}},
        {{"capture", "--sidecar", "bib"}, {true, false, false}, {}},
        {{"capture", "--sidecar", "xmp"}, {false, true, false}, {}},
        {{"capture", "--sidecar=xmp-noext"}, {false, false, true}, {}},
        {{"capture", "--sidecar", "xmp", "--sidecar", "xmp-noext", "--sidecar"}, {true, true, true}, {}},
        {{"capture", "--sidecar", "xmp", "--sidecar", "xmp"}, {false, true, false}, {}},
        // A plain --sidecar before another option or a value of its own.
        {{"capture", "--sidecar", "--folder", "xmp"}, {true, false, false}, "xmp"},
        {{"--sidecar", "xmp", "capture"}, {false, true, false}, {}},
    };
    for (const Case& c : cases) {
        // Each case gets fresh options, so a flag set by one row cannot satisfy the next.
        CCliOptions options;
        QString error;
        ASSERT_TRUE(ParseCliArguments(c.Arguments, options, error)) << qPrintable(c.Arguments.join(' ') + ": " + error);
        // The extra parentheses are needed: the preprocessor would split the macro's arguments at
        // the commas inside the braces.
        EXPECT_EQ((Sidecars{options.Sidecar, options.SidecarXmp, options.SidecarXmpNoExt}), c.Expected)
            << qPrintable(c.Arguments.join(' '));
        EXPECT_EQ(options.Folder.value_or(QString()), c.Folder) << qPrintable(c.Arguments.join(' '));
        // This matters for the row with the option first: "xmp" must go to --sidecar and "capture"
        // must still be found as the command.
        EXPECT_EQ(options.Command, "capture");
    }
}

TEST(CliOptions, HookScriptForCaptureAndRecord)
{
    struct Case { QStringList Arguments; QString Hook; };
    // The path with a space is a single argument and must come back whole, not split into a
    // program and its arguments.
    const Case cases[] = {
        {{"capture", "--hook-script", "/home/anna/bin/after shot"}, "/home/anna/bin/after shot"},
        {{"capture", "--hook-script=./hook.sh", "--count", "2"}, "./hook.sh"},
        {{"record", "--seconds", "3", "--hook-script", "hook"}, "hook"},
        {{"capture"}, ""},
    };
    for (const Case& c : cases) {
        CCliOptions options;
        QString error;
        ASSERT_TRUE(ParseCliArguments(c.Arguments, options, error)) << qPrintable(c.Arguments.join(' ') + ": " + error);
        EXPECT_EQ(options.HookScript, c.Hook);
    }
}

TEST(CliOptions, RefusedSidecarAndHookArguments)
{
    struct Case { QStringList Arguments; QString Error; };
    // The form with "=" always ties the word to the option, so 'tiff' is refused as a format
    // there, while as a separate word it is left over as an argument. Format names are
    // case-sensitive. A missing value and an empty one after "=" give different errors.
    const Case cases[] = {
        {{"capture", "--sidecar=tiff"}, "--sidecar takes bib, xmp or xmp-noext, not 'tiff'"},
        {{"capture", "--sidecar=XMP"}, "--sidecar takes bib, xmp or xmp-noext, not 'XMP'"},
        // A word that is no format is no value of --sidecar.
        {{"capture", "--sidecar", "tiff"}, "unexpected argument 'tiff'"},
        {{"capture", "--hook-script"}, "option --hook-script needs a value"},
        {{"capture", "--hook-script="}, "--hook-script needs a program"},
        {{"list", "--hook-script", "x"}, "option --hook-script does not apply to list"},
        {{"record", "--seconds", "1", "--sidecar"}, "option --sidecar does not apply to record"},
    };
    for (const Case& c : cases) {
        CCliOptions options;
        QString error;
        EXPECT_FALSE(ParseCliArguments(c.Arguments, options, error)) << qPrintable(c.Arguments.join(' '));
        // The whole message is compared, so rewording an error in the parser means changing it
        // here too.
        EXPECT_EQ(error, c.Error) << qPrintable(c.Arguments.join(' '));
    }
}

// Arguments and the parser's answer: accepted (no error) or refused with that reason.
struct CParseCase
{
    QStringList Arguments;
    // Empty means the arguments must be accepted.
    QString Error;
};

// Taking the array by reference keeps its length, which the range-for needs; a plain pointer would
// lose it.
template <size_t N>
void ExpectParseOutcomes(const CParseCase (&cases)[N])
{
    for (const CParseCase& c : cases) {
        CCliOptions options;
        QString error;
        EXPECT_EQ(ParseCliArguments(c.Arguments, options, error), c.Error.isEmpty()) << qPrintable(c.Arguments.join(' '));
        // For accepted arguments this also requires that the parser leaves the error empty.
        EXPECT_EQ(error, c.Error) << qPrintable(c.Arguments.join(' '));
    }
}

TEST(CliOptions, JournalImportAndResume)
{
    using Case = CParseCase;
    // --since is accepted with seconds, with minutes only and as a bare date. --resume goes with
    // sidecars and a hook, but not with options that would redefine the series, such as --count or
    // --folder.
    const Case cases[] = {
        {{"journal", "--since", "2026-12-17 10:00:00", "--json", "--journal", "/x/j.sqlite"}, {}},
        {{"journal", "--since", "2026-12-17"}, {}},
        {{"import", "--all", "--since", "2026-12-17 10:00", "--folder", "/shots", "--sidecar", "xmp"}, {}},
        {{"import", "--missing", "--json"}, {}},
        {{"capture", "--resume", "--sidecar", "xmp", "--hook-script", "h"}, {}},
        {{"capture", "--count", "3", "--json"}, {}},
        {{"import", "--missing", "--all"}, "--missing and --all exclude each other"},
        {{"journal", "--since", "yesterday"},
         "--since takes a local time as \"YYYY-MM-DD HH:MM:SS\", \"YYYY-MM-DD HH:MM\" or \"YYYY-MM-DD\", not 'yesterday'"},
        {{"capture", "--resume", "--count", "3"},
         "--resume takes the interrupted series' own count, interval, folder and names"},
        {{"capture", "--resume", "--folder", "/x"},
         "--resume takes the interrupted series' own count, interval, folder and names"},
        {{"journal", "--all"}, "option --all does not apply to journal"},
        {{"record", "--seconds", "1", "--resume"}, "option --resume does not apply to record"},
        {{"list", "--journal"}, "option --journal needs a value"},
    };
    ExpectParseOutcomes(cases);
    // ExpectParseOutcomes drops its options, so the values need a parse of their own.
    CCliOptions options;
    QString error;
    ASSERT_TRUE(ParseCliArguments({"import", "--all", "--since", "2026-12-17 10:00", "--journal", "j.sqlite"}, options, error));
    EXPECT_TRUE(options.ImportAll);
    // The minutes form gives zero seconds, and this QDateTime constructor means local time.
    EXPECT_EQ(options.Since, QDateTime(QDate(2026, 12, 17), QTime(10, 0)));
    EXPECT_EQ(options.Journal, "j.sqlite");
}

TEST(CliOptions, NodeAndRig)
{
    using Case = CParseCase;
    // Appended to most rows, so that these get past the check for --broker and --rig and reach the
    // rule they are about. Rows on a missing or malformed broker, rig or node spell out their own.
    const QStringList broker = {"--broker", "mqtt://127.0.0.1:1884", "--rig", "north"};
    // Messages about a --set value quote it cleaned up: of 65 ones only 64 are shown, and the bell
    // character in "8\a00" appears as '?', giving '8?00'. Numbers are tried just outside their
    // range, such as an interval of 0.05 against a minimum of 0.1. In MQTT, '+' and '#' are topic
    // wildcards and '/' separates levels; the rig and node names here that contain them are
    // refused.
    const Case cases[] = {
        {QStringList{"node", "--node", "pi-1", "--user", "rigger", "--password-file", "pw"} + broker, {}},
        {QStringList{"rig", "capture", "--force", "--lead-ms", "500"} + broker, {}},
        {QStringList{"rig", "status", "--cafile", "ca.pem", "--cert", "c.pem", "--key", "k.pem"} + broker, {}},
        {{"node", "--rig", "north"}, "node needs --broker and --rig"},
        {QStringList{"rig"} + broker, "rig takes status, capture, config or journal"},
        {QStringList{"rig", "format"} + broker, "rig takes status, capture, config or journal"},
        {QStringList{"rig", "journal", "--since", "2026-12-01 10:00:00", "--json"} + broker, {}},
        {QStringList{"rig", "status", "--json"} + broker, "--json is for rig config and rig journal"},
        {QStringList{"rig", "status", "--since", "2026-12-01"} + broker, "--since is for rig journal"},
        {QStringList{"rig", "config", "--set", "iso=800", "--set", "whitebalance=Daylight", "--force", "--json"} + broker, {}},
        {QStringList{"rig", "config"} + broker, "rig config needs --set NAME=VALUE"},
        {QStringList{"rig", "capture", "--set", "iso=800"} + broker, "--set is for rig config"},
        {QStringList{"rig", "config", "--set", "iso"} + broker, "--set takes NAME=VALUE, not 'iso'"},
        {QStringList{"rig", "config", "--set", "iso=" + QString(65, '1')} + broker,
         "--set takes a value of at most 64 printable characters for a rig, not '" + QString(64, '1') + "'"},
        {QStringList{"rig", "config", "--set", "iso=8\a00"} + broker,
         "--set takes a value of at most 64 printable characters for a rig, not '8?00'"},
        {QStringList{"rig", "config", "--count", "2", "--set", "iso=800"} + broker, "--count is for rig capture"},
        {QStringList{"rig", "capture", "--count", "60", "--interval", "0.5", "--at", "2026-12-24 10:00:00"} + broker, {}},
        {QStringList{"rig", "capture", "--count", "0"} + broker, "--count takes a number from 1 to 1000000, not '0'"},
        {QStringList{"rig", "capture", "--count", "5", "--interval", "0.05"} + broker,
         "--interval takes seconds from 0.1 to 432000, not '0.05'"},
        {QStringList{"rig", "capture", "--interval", "2"} + broker, "--interval needs --count (a series)"},
        {QStringList{"rig", "status", "--count", "2"} + broker, "--count is for rig capture"},
        {QStringList{"rig", "status", "--force"} + broker, "--force is for rig capture and rig config"},
        {QStringList{"rig", "status", "--cert", "c.pem"} + broker, "--cert and --key go together"},
        {QStringList{"rig", "capture", "--lead-ms", "5"} + broker, "--lead-ms takes a number from 20 to 60000, not '5'"},
        {QStringList{"node", "--keep-records", "0"} + broker, "--keep-records takes a number from 1 to 10000000, not '0'"},
        {QStringList{"rig", "status", "--keep-records", "5"} + broker, "option --keep-records does not apply to rig"},
        {{"node", "--broker", "mqtt://h", "--rig", "north/+"},
         "--rig takes letters, digits, - and _ (at most 64), not 'north/+'"},
        {{"node", "--broker", "mqtt://h", "--rig", "r", "--node", "#"},
         "--node takes letters, digits, - and _ (at most 64), not '#'"},
        {{"node", "--broker", "http://h", "--rig", "r"}, "--broker takes mqtt://HOST:PORT, not 'http://h'"},
        {QStringList{"node", "--force"} + broker, "option --force does not apply to node"},
    };
    ExpectParseOutcomes(cases);
    CCliOptions options;
    QString error;
    ASSERT_TRUE(ParseCliArguments(QStringList{"rig", "capture", "--force"} + broker, options, error));
    EXPECT_EQ(options.RigAction, "capture");
    EXPECT_TRUE(options.Force);
    // No --lead-ms was given, so this is the default.
    EXPECT_EQ(options.LeadMs, 250);
    EXPECT_EQ(options.Rig, "north");

    // The settings go to the nodes in the order given.
    ASSERT_TRUE(ParseCliArguments(QStringList{"rig", "config", "--set", "exposuremode=M", "--set", "shutterspeed=1/250"} + broker,
                                  options, error));
    // The options object still holds the earlier parse, so the action must change from "capture"
    // to "config".
    EXPECT_EQ(options.RigAction, "config");
    // An assertion that stops the test, because the lines below index both entries.
    ASSERT_EQ(options.CameraSettings.size(), 2);
    EXPECT_EQ(options.CameraSettings[0].Name, "exposuremode");
    // The text after "=" is kept as written, slash included.
    EXPECT_EQ(options.CameraSettings[1].Value, "1/250");
}

// Every option a usage text names is in the manual page, and the other way round.
TEST(CliOptions, ManualPageNamesEveryOption)
{
    // SHUTTERLANE_SOURCE_DIR must be a string literal, since it is joined to the path at compile
    // time. The page is read from the source tree as the .in template.
    QFile page(SHUTTERLANE_SOURCE_DIR "/packaging/shutterlane-cli.1.in");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    // Roff writes a hyphen of an option as "\-".
    const QString text = QString::fromUtf8(page.readAll()).replace("\\-", "-");

    // A match ends at the first character that is not a lowercase letter or hyphen, so
    // "--sidecar=xmp" yields "--sidecar". An option name with a digit in it would be cut short.
    static const QRegularExpression option("--[a-z][a-z-]*");
    QStringList inUsage, inPage;
    // A new command has to be added here and to the list at the end of the test; otherwise its
    // usage text is not searched.
    for (const QString& command : {QString(), QStringLiteral("list"), QStringLiteral("capture"), QStringLiteral("record"),
                                   QStringLiteral("journal"), QStringLiteral("import"),
                                   QStringLiteral("serve"), QStringLiteral("node"), QStringLiteral("rig")})
        for (const auto& match : option.globalMatch(CliUsage(command)))
            inUsage << match.captured();
    for (const auto& match : option.globalMatch(text))
        inPage << match.captured();
    // An option can occur in several usage texts and many times in the page, in another order.
    // Without duplicates and sorted, the two lists compare as sets.
    inUsage.removeDuplicates();
    inPage.removeDuplicates();
    inUsage.sort();
    inPage.sort();
    EXPECT_EQ(inPage, inUsage);
    // The search runs on the text with "\-" already replaced, so the hyphen in the program's name
    // may be written either way in the page.
    for (const char* command : {"list", "capture", "record", "journal", "import", "serve", "node", "rig"})
        EXPECT_TRUE(text.contains(QString(".B shutterlane-cli ") + command)) << command;
}

} // namespace
