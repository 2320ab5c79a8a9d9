/*
 * Turns the command line into a filled CCliOptions or into one error text, and supplies the help
 * of each command. Parsing first sorts the arguments into the command, its own words and a list of
 * name and value pairs; then it looks for help, checks and stores the pairs one by one, and last
 * checks the options against each other. A new option has to be entered in the table of options a
 * command takes, in the chain that stores it and, if it needs a value, in that table too. The help
 * texts repeat many limits as plain words, so a changed limit needs a change in both places.
 */
#include "CliOptions.h"

#include "MqttLink.h"
#include "RemoteAccess.h"
#include "RigMessages.h"

#include <QRegularExpression>

#include <algorithm>

#include <cmath>
#include <limits>

namespace {

// CliUsage puts this block after the text of the command, so the command texts leave these options
// out. IsCommonOption holds the matching names, and an option added here has to be added there as
// well.
const QString kCommonOptions = QStringLiteral(
    "Common options:\n"
    "  --module-dir DIR         search DIR for camera modules before the stored\n"
    "                           module folders (may be given more than once)\n"
    "  --no-default-module-dirs search only the --module-dir folders; without\n"
    "                           --module-dir no folder is searched at all\n"
    "  --quiet                  print nothing on standard output; messages and\n"
    "                           errors still go to standard error\n"
    "  --journal FILE           the session journal to use (default the stored\n"
    "                           JournalFile, else\n"
    "                           $XDG_DATA_HOME/shutterlane/journal.sqlite)\n"
    "  --help                   show the help of the command\n");

// Closes the help of every command. The numbers are written out here and do not come from the
// kExit constants the commands return, so the two have to be kept in step by hand.
const QString kExitCodes = QStringLiteral(
    "Exit codes:\n"
    "  0    success\n"
    "  1    the program itself could not run (media framework)\n"
    "  2    bad arguments: unknown command or option, missing or refused value,\n"
    "       a camera setting or value the camera does not offer\n"
    "  3    no camera found\n"
    "  4    capture failure: the capture folder was refused, a shot, a transfer,\n"
    "       live view or a recording failed, the camera refused a setting; a\n"
    "       rig capture that did not start or that some camera missed; a rig\n"
    "       config that some node did not answer or some camera refused\n"
    "  5    the MQTT broker refused the login (node, rig)\n"
    "  6    the MQTT broker could not be reached in time (rig)\n"
    "  130  interrupted by Ctrl+C (SIGINT) or SIGTERM; the running transfer was\n"
    "       finished and a recording was closed first\n");

// Shown when CliUsage gets no command or one it does not know. The commands listed here are the
// ones ParseCliArguments accepts; its own list is separate, so a new command goes into both.
const QString kOverview = QStringLiteral(
    "Usage: shutterlane-cli COMMAND [OPTIONS]\n"
    "\n"
    "Shutterlane without a window: the same settings, camera modules, capture\n"
    "logic, timer series, serial trigger, recorder and sidecar writer.\n"
    "\n"
    "Commands:\n"
    "  list      the module folders, the module files found and the camera\n"
    "  config    show or set the camera's settings (exposure, ISO, white\n"
    "            balance, image quality, focus mode)\n"
    "  capture   one shot, or a series with --count\n"
    "  record    record the live view into an AVI file in the capture folder\n"
    "  journal   the shots of the session journal: released, stored, missing\n"
    "  import    fetch the pictures not stored yet from the camera's card\n"
    "  serve     the remote: a web page and an API for a phone or a script,\n"
    "            live view for video tools, until Ctrl+C\n"
    "  camera    camera name SERIAL NAME: name a camera (\"left\") for good\n"
    "  node      a node of a rig: this machine's cameras under a controller,\n"
    "            over an MQTT broker, until Ctrl+C\n"
    "  rig       the rig's controller: status, capture on every node at once,\n"
    "            camera settings on every node, the nodes' journals\n"
    "\n"
    "Run 'shutterlane-cli COMMAND --help' for the options of a command.\n"
    "Messages the window would show in a box go to standard error, with the\n"
    "same text. Command line values are used for this run only: the stored\n"
    "settings are never changed. Camera settings set with --set are the\n"
    "camera's: they stay on the camera.\n"
    "\n");

const QString kList = QStringLiteral(
    "Usage: shutterlane-cli list [OPTIONS]\n"
    "\n"
    "Lists the module folders searched (in order), the camera module files in\n"
    "them, and the camera found: name, module, battery, shooting mode, live\n"
    "view and AF-capture support. Without a camera it says so and ends with\n"
    "exit code 3.\n"
    "\n");

// The order promised for --set rests on ParseCliArguments, which appends each assignment to
// CameraSettings as it comes and neither sorts nor merges them.
const QString kConfig = QStringLiteral(
    "Usage: shutterlane-cli config [--set NAME=VALUE ...] [OPTIONS]\n"
    "\n"
    "Without --set, prints each setting the camera offers, one line each:\n"
    "  NAME = VALUE (choices: A, B, C)\n"
    "  NAME = VALUE (read-only)       the camera's mode decides it now\n"
    "With --set, sets the settings in the order given and prints the lines of\n"
    "the settings set, as the camera has them afterwards. The settings are the\n"
    "camera's own: they stay on the camera and are never stored by Shutterlane.\n"
    "\n"
    "  --set NAME=VALUE       set a camera setting (may be given more than once)\n"
    "                         NAME: exposuremode, shutterspeed, aperture, iso,\n"
    "                         exposurecompensation, whitebalance, imagequality,\n"
    "                         focusmode; VALUE: one of its choices, written as\n"
    "                         the camera shows it or loosely (\"8\" for f/8,\n"
    "                         \"auto\", \"jpeg fine\", \"+1\")\n"
    "  --camera NAME|SERIAL|all\n"
    "                         the camera, when several are connected, or all of\n"
    "                         them: each camera's lines follow a line\n"
    "                         \"Camera: NAME\", and a camera that refuses a\n"
    "                         setting does not keep the others from theirs\n"
    "\n"
    "A name or a value the camera does not offer ends with exit code 2 and the\n"
    "allowed values; a value the camera refuses now (its mode decides the\n"
    "setting) with exit code 4 and the camera's reason.\n"
    "\n");

// The limits of --index and --digits are enforced by ParseCliArguments. Those of --count,
// --interval, --delay and --trigger-ms are not: for capture these values are handed on as the text
// typed, and only their combination is checked there.
const QString kCapture = QStringLiteral(
    "Usage: shutterlane-cli capture [--af] [OPTIONS]\n"
    "\n"
    "Takes one shot and stores the picture in the capture folder; with --count\n"
    "it runs a series on the window's timer logic (a fixed grid of shots,\n"
    "overdue shots taken one per tick, the same checks and messages).\n"
    "\n"
    "Shot:\n"
    "  --af                   run the AF command (autofocus) before the shot,\n"
    "                         or before the first shot of a series\n"
    "  --set NAME=VALUE       set a camera setting before the first shot (may be\n"
    "                         given more than once; see 'config --help')\n"
    "  --camera NAME|SERIAL|all\n"
    "                         the camera to use when several are connected (its\n"
    "                         name or serial number), or all of them released\n"
    "                         together; each picture goes to its camera's\n"
    "                         subfolder\n"
    "Series:\n"
    "  --count N              number of shots (1 to 4294967295)\n"
    "  --interval S           seconds between two shots (1 to 432000, default 60)\n"
    "  --delay S              start after S seconds (2 to 300)\n"
    "  --at \"YYYY-MM-DD HH:MM:SS\"\n"
    "                         start at this local date and time (not in the past)\n"
    "  --trigger PORT         pulse DTR and RTS of serial port PORT (/dev/ttyS0)\n"
    "                         after each shot of the series\n"
    "  --trigger-ms MS        length of the pulse (10 to 100000, default the\n"
    "                         stored DurationTriggerCOMPort)\n"
    "Files (defaults: the stored settings, the window's start values):\n"
    "  --folder DIR           capture folder (default the stored ImageFolder)\n"
    "  --prefix TEXT          file name prefix (default the stored ImagePrefix)\n"
    "  --index N              next file index (default 1; taken names are skipped)\n"
    "  --digits D             digits of the index, 1 to 6 (default 4)\n"
    "  --overwrite            overwrite existing files instead of skipping them\n"
    "  --sidecar [FORMAT]     write the stored IPTC defaults into a sidecar of\n"
    "                         each stored file; may be given more than once:\n"
    "                           bib        Bibble 4, name.nef.bib beside each NEF\n"
    "                                      (the format of a plain --sidecar)\n"
    "                           xmp        XMP beside each file, name.nef.xmp\n"
    "                                      (darktable, digiKam)\n"
    "                           xmp-noext  XMP by the name, name.xmp, one for the\n"
    "                                      raw file and JPEG of a shot (Adobe,\n"
    "                                      Capture One)\n"
    "Hook:\n"
    "  --hook-script PATH     run the program PATH as gphoto2's --hook-script:\n"
    "                         ACTION=init, start, download (ARGUMENT=the stored\n"
    "                         file) and stop in its environment; no shell\n"
    "Review:\n"
    "  --histogram            after each stored picture, one line with its mean\n"
    "                         luminance (0 to 255) and the share of clipped\n"
    "                         highlights and blocked shadows in per cent (a raw\n"
    "                         file is read through its embedded preview)\n"
    "Journal:\n"
    "  --resume               take up the series the journal knows as\n"
    "                         interrupted (a crash, a kill, a power cut): the\n"
    "                         same count, interval, folder and names, on its\n"
    "                         original time grid; ticks that passed meanwhile\n"
    "                         are missed, not shot in a burst, and no stored\n"
    "                         file is written over\n"
    "  --json                 one JSON object a line for each event (shot,\n"
    "                         file stored, series step, ...) instead of the\n"
    "                         plain lines: the objects the remote's WebSocket\n"
    "                         sends (see 'serve --help')\n"
    "\n"
    "When the camera connects, the pictures the journal knows as released but\n"
    "not stored, and the camera still holds on its card, are fetched first\n"
    "(\"2 shots fetched from the camera\"), each under the next free name.\n"
    "\n"
    "On a terminal each transfer shows a progress bar and a series a live\n"
    "status line (\"Next image in ... sec. k of n images\"); otherwise plain lines.\n"
    "Ctrl+C ends a series: no further shot is taken, the pictures already\n"
    "released are transferred, then the exit code is 130.\n"
    "\n");

// The three time formats named here are those of ParseCliTime, which also takes a T between date
// and time. The exit codes 0 and 4 are the two ends of RunJournalCommand for a journal that could
// be read.
const QString kJournal = QStringLiteral(
    "Usage: shutterlane-cli journal [--since TIME] [--json] [OPTIONS]\n"
    "\n"
    "Prints what the session journal holds. Without --since: how many shots\n"
    "were released and how many stored (\"23 shots, 23 stored\"; a shot is\n"
    "stored when all its files are, a raw file and its JPEG counting once),\n"
    "then every shot not stored with its files and why. With --since: every\n"
    "release since TIME with its files, then the count of those shots.\n"
    "No camera is needed.\n"
    "\n"
    "  --since TIME           \"YYYY-MM-DD HH:MM:SS\", \"YYYY-MM-DD HH:MM\" or\n"
    "                         \"YYYY-MM-DD\" (local time)\n"
    "  --json                 one JSON object: the journal's file, the summary\n"
    "                         and the releases with their files\n"
    "\n"
    "Exit code 0 when every shot listed is stored, 4 when some are not.\n"
    "\n");

// Since --missing is the default, the parser stores nothing for it and only uses it to refuse
// --missing together with --all. The help of --since points to the journal command because both go
// through ParseCliTime.
const QString kImport = QStringLiteral(
    "Usage: shutterlane-cli import [--missing | --all] [--since TIME] [OPTIONS]\n"
    "\n"
    "Fetches pictures from the camera's memory card into the capture folder,\n"
    "with the usual names, sidecars and hook program, for any camera whose\n"
    "module lists its card. A card file the journal records as stored (its\n"
    "folder, name and size on the camera) is skipped without being\n"
    "downloaded; every file fetched takes the next free name.\n"
    "\n"
    "  --missing              the pictures the journal knows as released and\n"
    "                         not stored (the default)\n"
    "  --all                  every picture on the card not stored yet, also\n"
    "                         those taken on the camera alone\n"
    "  --since TIME           only pictures taken since TIME (by the camera's\n"
    "                         clock; the formats of 'journal --help')\n"
    "  --folder DIR, --prefix TEXT, --index N, --digits D, --sidecar [FORMAT],\n"
    "  --hook-script PATH     as for capture\n"
    "  --json                 one JSON object a line for each event\n"
    "\n");

// The bounds of --seconds are those the parser checks, and the option is mandatory: without it the
// parser refuses the command instead of taking a default length.
const QString kRecord = QStringLiteral(
    "Usage: shutterlane-cli record --seconds S [OPTIONS]\n"
    "\n"
    "Switches live view on, waits for the frame rate to be measured, records\n"
    "the live view for S seconds into liveview-record-NNNNNN.avi in the capture\n"
    "folder (MJPG), prints the frames pushed and the measured frame rate, and\n"
    "switches live view off. Ctrl+C ends the recording early; the file is\n"
    "closed properly and the exit code is 130.\n"
    "\n"
    "  --seconds S            length of the recording (above 0, at most 86400)\n"
    "  --folder DIR           capture folder (default the stored ImageFolder)\n"
    "  --hook-script PATH     run the program PATH as gphoto2's --hook-script\n"
    "                         (ACTION=init, start and stop)\n"
    "  --json                 print the session's events instead, one JSON\n"
    "                         object per line (see 'serve --help')\n"
    "  --camera NAME|SERIAL|all\n"
    "                         the camera, when several are connected, or all of\n"
    "                         them at once, each into its camera's subfolder\n"
    "\n");

// The three words after the command are no options; the parser collects them in CameraWords. An
// empty NAME typed as "" is still a word of its own, which is what makes forgetting a name
// possible.
const QString kCameraCommand = QStringLiteral(
    "Usage: shutterlane-cli camera name SERIAL NAME\n"
    "\n"
    "Names the camera with that serial number (as 'list' shows it) for good:\n"
    "the name is kept in the settings, shown by 'list', taken by --camera and\n"
    "given to the camera's subfolder. An empty NAME (\"\") forgets it.\n"
    "\n");

// The token and the certificate options belong to this command alone. The parser checks that the
// certificate and its key are given together and that the listen address can be read, but it opens
// no file and no port.
const QString kServe = QStringLiteral(
    "Usage: shutterlane-cli serve [--listen ADDR:PORT] [OPTIONS]\n"
    "\n"
    "Runs the remote until Ctrl+C or SIGTERM (then the exit code is 0): a page\n"
    "for a phone or a tablet (live view, capture and autofocus, the camera\n"
    "settings, series, recording, the last picture) and its API under\n"
    "/api/v1/. It prints the link to open, on a line of its own:\n"
    "  http://ADDR:PORT/?token=TOKEN\n"
    "and the live view stream for video tools (VLC, OBS, ffmpeg), which opens\n"
    "the status, the live view and the pictures only:\n"
    "  http://ADDR:PORT/api/v1/liveview.mjpg?view=TOKEN\n"
    "Every request needs the token, on every address; the tokens are kept with\n"
    "mode 0600 in $XDG_CONFIG_HOME/shutterlane/remote-token.\n"
    "\n"
    "  --listen ADDR:PORT     the address and port (default the stored\n"
    "                         RemoteAddress, 127.0.0.1:8765: this computer\n"
    "                         only); 0.0.0.0:PORT for every network, PORT 0 for\n"
    "                         a free port\n"
    "  --new-token            make new tokens first: the old links stop working\n"
    "  --tls-cert FILE        serve HTTPS with this certificate (PEM) ...\n"
    "  --tls-key FILE         ... and its private key (PEM)\n"
    "  --json                 the session's events on standard output, one JSON\n"
    "                         object per line (the link too, as an event\n"
    "                         \"remote\"): shot, file, setting, series, camera,\n"
    "                         liveview, recording; the WebSocket\n"
    "                         /api/v1/events sends the same\n"
    "  --folder DIR           capture folder (default the stored ImageFolder)\n"
    "  --prefix TEXT          file name prefix (default the stored ImagePrefix)\n"
    "  --index N, --digits D, --overwrite, --sidecar [FORMAT], --hook-script PATH\n"
    "                         as for capture\n"
    "\n");

// Shared by the help of node and rig. It has to stand above both: objects at namespace scope in
// one source file are initialized in the order of their definition, and kNode and kRig copy this
// text while they are being built.
const QString kBrokerOptions = QStringLiteral(
    "  --broker mqtt://HOST:PORT\n"
    "                         the MQTT broker (mosquitto); port 1883 when none\n"
    "  --rig RIG              the rig's name: letters, digits, - and _\n"
    "  --user NAME            the broker's user name\n"
    "  --password-file FILE   the broker's password: the first line of FILE,\n"
    "                         which must have mode 0600 (no one else may read it)\n"
    "  --cafile FILE          TLS: the CA certificate of the broker's (PEM)\n"
    "  --cert FILE            TLS: this client's certificate (PEM) ...\n"
    "  --key FILE             ... and its private key (PEM)\n");

// The parser bounds --keep-records to 1 to 10000000, which the text does not mention. The broker
// options are joined on at the end, followed by the blank line that separates the text from the
// common options.
const QString kNode = QStringLiteral(
    "Usage: shutterlane-cli node --broker mqtt://HOST:PORT --rig RIG [--node NAME] [OPTIONS]\n"
    "\n"
    "Runs this machine's cameras (every camera of the modules found) as a node\n"
    "of the rig until Ctrl+C or SIGTERM (then the exit code is 0). The node\n"
    "keeps its status on the broker (ready or not, its cameras with serial\n"
    "number and battery, the free space of the capture folder); when it goes\n"
    "away unannounced the broker marks it offline (its last will). It acts on\n"
    "its rig's commands only, each once, and drops any message that is too\n"
    "large or malformed. A capture releases every camera at the moment named,\n"
    "on the node's clock corrected to the controller's; a capture whose moment\n"
    "has passed when it arrives is reported missed, never taken late.\n"
    "\n"
    "  --node NAME            the node's name (default the host name)\n"
    "  --folder DIR           capture folder (default the stored ImageFolder)\n"
    "  --prefix TEXT          file name prefix (default the stored ImagePrefix)\n"
    "  --keep-records N       the broker keeps the records of this node's last N\n"
    "                         releases (default 10000; each about 0.5 KB), which\n"
    "                         rig journal lists when the node cannot answer\n") + kBrokerOptions + QStringLiteral("\n");

// The limits for --lead-ms, --count and --interval are repeated as numbers in ParseCliArguments.
// The most settings and the longest value are written out here, while the parser checks
// kMaxConfigSettings and kMaxSettingValueLength, so a change of either constant has to be carried
// over into this text.
const QString kRig = QStringLiteral(
    "Usage: shutterlane-cli rig --broker mqtt://HOST:PORT --rig RIG status | capture [--force] [OPTIONS]\n"
    "       shutterlane-cli rig --broker mqtt://HOST:PORT --rig RIG capture --count N [--interval S] [--at TIME]\n"
    "       shutterlane-cli rig --broker mqtt://HOST:PORT --rig RIG config --set NAME=VALUE [--set ...] [--force] [--json]\n"
    "       shutterlane-cli rig --broker mqtt://HOST:PORT --rig RIG journal [--since TIME] [--json]\n"
    "\n"
    "The rig's controller, from any machine, for as long as the command runs.\n"
    "  status                 every node known to the broker: ready, not ready\n"
    "                         or offline, with its cameras and free space\n"
    "  capture                releases every camera of every node at one moment\n"
    "                         on this machine's clock: the nodes first measure\n"
    "                         their clocks' offsets to it; then, per camera, the\n"
    "                         offset of its release call's start from the\n"
    "                         moment, and the spread over all cameras\n"
    "                         With --count, a series: every node gets the whole\n"
    "                         plan and shoots it on its own clock, broker or\n"
    "                         not; a tick whose moment has passed is missed\n"
    "  config                 sets camera settings on every camera of every\n"
    "                         node, in the order given (the names and values of\n"
    "                         'config --help'); per camera and setting its value\n"
    "                         now or the camera's reason for refusing it; a\n"
    "                         camera stops at the first it refuses. A node busy\n"
    "                         with a capture or series refuses them all\n"
    "  journal                every release of every camera of every node that\n"
    "                         answers, from the nodes' own journals, in time\n"
    "                         order, with its files (path on the node, size,\n"
    "                         SHA-256); nodes offline or silent are named\n"
    "\n"
    "  --force                capture or config though some nodes are not\n"
    "                         ready (without it nothing starts)\n"
    "  --set NAME=VALUE       (config) a setting for every camera; up to 16,\n"
    "                         values of at most 64 characters\n"
    "  --lead-ms MS           the moment is MS milliseconds after the clocks are\n"
    "                         measured (20 to 60000, default 250)\n"
    "  --count N              a series of N shots (1 to 1000000)\n"
    "  --interval S           seconds between two shots (0.1 to 432000, to the\n"
    "                         millisecond; default 60)\n"
    "  --at TIME              the first shot at a local date and time,\n"
    "                         \"YYYY-MM-DD HH:MM:SS\" (default: after the lead)\n"
    "  --since TIME           (journal) the releases since a local time\n"
    "  --json                 (journal, config) one JSON document: the nodes\n"
    "                         that answered with their releases or their\n"
    "                         cameras' settings, and those missing\n") + kBrokerOptions + QStringLiteral("\n");

// An option's whole number within its bounds; false with the message.
bool NumberInRange(const QString& name, const QString& value, int min, int max, int& number, QString& error)
{
    bool ok = false;
    // Text that is no whole number and a number too large for an int both clear ok, so an
    // overflowing value gets the same message as a word would.
    const int parsed = value.toInt(&ok);
    if (!ok || parsed < min || parsed > max) {
        error = QStringLiteral("%1 takes a number from %2 to %3, not '%4'").arg(name).arg(min).arg(max).arg(value);
        return false;
    }
    // Written on success only: callers that pass a field of the options directly, as --lead-ms
    // does, keep its earlier value after a refusal.
    number = parsed;
    return true;
}

// Decides in the first pass whether an option swallows the argument after it, before it is known
// whether the command takes that option at all. A value option left out of this list would have
// its value read as a stray word. --sidecar is left out on purpose of the rule, as its value is
// optional and handled apart.
bool NeedsValue(const QString& name)
{
    static const QStringList withValue = {
        QStringLiteral("--module-dir"), QStringLiteral("--count"),  QStringLiteral("--interval"),
        QStringLiteral("--delay"),      QStringLiteral("--at"),     QStringLiteral("--folder"),
        QStringLiteral("--prefix"),     QStringLiteral("--index"),  QStringLiteral("--digits"),
        QStringLiteral("--trigger"),    QStringLiteral("--trigger-ms"), QStringLiteral("--seconds"),
        QStringLiteral("--hook-script"), QStringLiteral("--set"), QStringLiteral("--journal"),
        QStringLiteral("--since"), QStringLiteral("--listen"), QStringLiteral("--tls-cert"), QStringLiteral("--tls-key"),
        QStringLiteral("--camera"), QStringLiteral("--broker"), QStringLiteral("--rig"), QStringLiteral("--node"),
        QStringLiteral("--user"), QStringLiteral("--password-file"), QStringLiteral("--cafile"), QStringLiteral("--cert"),
        QStringLiteral("--key"), QStringLiteral("--lead-ms"), QStringLiteral("--keep-records")};
    return withValue.contains(name);
}

// --sidecar takes its format as "--sidecar=FORMAT" or as the next argument
// when that is one of the formats; alone it is the Bibble 4 sidecar.
const QStringList& SidecarFormatNames()
{
    // Used to decide whether the argument after --sidecar is its format. The chain that stores the
    // option compares the same three names again, so a new format has to be added in both places.
    static const QStringList names = {QStringLiteral("bib"), QStringLiteral("xmp"), QStringLiteral("xmp-noext")};
    return names;
}

// Options each command takes, besides the common ones.
QStringList CommandOptions(const QString& command)
{
    // The parser refuses an option that is neither in the list returned here nor a common one.
    // Listing a name is only permission: storing its value is up to the chain in
    // ParseCliArguments.
    if (command == QLatin1String("capture"))
        return {QStringLiteral("--af"),     QStringLiteral("--count"),     QStringLiteral("--interval"),
                QStringLiteral("--delay"),  QStringLiteral("--at"),        QStringLiteral("--folder"),
                QStringLiteral("--prefix"), QStringLiteral("--index"),     QStringLiteral("--digits"),
                QStringLiteral("--overwrite"), QStringLiteral("--sidecar"), QStringLiteral("--trigger"),
                QStringLiteral("--trigger-ms"), QStringLiteral("--hook-script"), QStringLiteral("--set"),
                QStringLiteral("--histogram"), QStringLiteral("--resume"), QStringLiteral("--json"),
                QStringLiteral("--camera")};
    if (command == QLatin1String("journal"))
        return {QStringLiteral("--since"), QStringLiteral("--json")};
    if (command == QLatin1String("import"))
        return {QStringLiteral("--missing"), QStringLiteral("--all"),     QStringLiteral("--since"),
                QStringLiteral("--json"),    QStringLiteral("--folder"),  QStringLiteral("--prefix"),
                QStringLiteral("--index"),   QStringLiteral("--digits"),  QStringLiteral("--sidecar"),
                QStringLiteral("--hook-script")};
    // Both options are also in capture's list, which the search for the right error message relies
    // on.
    if (command == QLatin1String("config"))
        return {QStringLiteral("--set"), QStringLiteral("--camera")};
    if (command == QLatin1String("record"))
        return {QStringLiteral("--seconds"), QStringLiteral("--folder"), QStringLiteral("--hook-script"),
                QStringLiteral("--json"), QStringLiteral("--camera")};
    if (command == QLatin1String("serve"))
        return {QStringLiteral("--listen"),   QStringLiteral("--new-token"), QStringLiteral("--tls-cert"),
                QStringLiteral("--tls-key"),  QStringLiteral("--json"),      QStringLiteral("--folder"),
                QStringLiteral("--prefix"),   QStringLiteral("--index"),     QStringLiteral("--digits"),
                QStringLiteral("--overwrite"), QStringLiteral("--sidecar"),  QStringLiteral("--hook-script")};
    // The connection options node and rig have in common; each command adds its own to a copy.
    // --node is not among them, because only a node has such a name.
    const QStringList broker = {QStringLiteral("--broker"), QStringLiteral("--rig"),     QStringLiteral("--user"),
                                QStringLiteral("--password-file"), QStringLiteral("--cafile"), QStringLiteral("--cert"),
                                QStringLiteral("--key")};
    if (command == QLatin1String("node"))
        return broker + QStringList{QStringLiteral("--node"), QStringLiteral("--folder"), QStringLiteral("--prefix"),
                                    QStringLiteral("--keep-records")};
    if (command == QLatin1String("rig"))
        return broker + QStringList{QStringLiteral("--force"),    QStringLiteral("--lead-ms"), QStringLiteral("--count"),
                                    QStringLiteral("--interval"), QStringLiteral("--at"),      QStringLiteral("--since"),
                                    QStringLiteral("--json"),     QStringLiteral("--set")};
    // Reached for list and camera, which take the common options only, and for a name that is no
    // command.
    return {};
}

bool IsCommonOption(const QString& name)
{
    return name == QLatin1String("--module-dir") || name == QLatin1String("--no-default-module-dirs") ||
           name == QLatin1String("--quiet") || name == QLatin1String("--help") || name == QLatin1String("-h") ||
           name == QLatin1String("--journal");
}

} // namespace

// Reads a local time in one of four forms and returns an invalid QDateTime when none fits, so the
// caller has to test isValid() before using it. Blanks around the text are ignored.
QDateTime ParseCliTime(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The whole text has to match a format, so the forms cannot be mistaken for each other:
    // "YYYY-MM-DD HH:MM" fails the first two for want of seconds and is taken by the third. Parts
    // a format lacks become zero, so a date alone means its midnight.
    for (const char* format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        const QDateTime time = QDateTime::fromString(trimmed, QString::fromLatin1(format));
        if (time.isValid())
            return time;
    }
    return QDateTime();
}

// Builds the help from the text of the command and the two blocks all commands share. An empty or
// unknown name gives the overview, so the result is never empty and the caller need not check the
// name first.
QString CliUsage(const QString& command)
{
    QString text;
    if (command == QLatin1String("list"))
        text = kList;
    else if (command == QLatin1String("config"))
        text = kConfig;
    else if (command == QLatin1String("capture"))
        text = kCapture;
    else if (command == QLatin1String("record"))
        text = kRecord;
    else if (command == QLatin1String("serve"))
        text = kServe;
    else if (command == QLatin1String("journal"))
        text = kJournal;
    else if (command == QLatin1String("import"))
        text = kImport;
    else if (command == QLatin1String("camera"))
        text = kCameraCommand;
    else if (command == QLatin1String("node"))
        text = kNode;
    else if (command == QLatin1String("rig"))
        text = kRig;
    else
        text = kOverview;
    // The command texts end with an empty line, which separates them from the common options; the
    // line feed added here does the same before the exit codes.
    return text + kCommonOptions + QLatin1Char('\n') + kExitCodes;
}

// Fills options from the arguments and returns true, or returns false with one message in error.
// It works in passes because options may stand before the command: "--json journal" can be judged
// only once journal has been read. The first fault found ends the parsing, and options may then be
// filled in part, so a caller must not use them after false. After true with Help set nothing but
// the command, its words and Help is filled in.
bool ParseCliArguments(const QStringList& arguments, CCliOptions& options, QString& error)
{
    // Values of an earlier call must not show through, because many checks below take a field that
    // is still at its default to mean that the option was not given.
    options = CCliOptions{};
    struct Given { QString Name; QString Value; };
    // Keeps the order of the command line, which counts for --module-dir and --set, and where the
    // last value of a repeated option wins.
    QList<Given> given;

    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // A lone "-" counts as a word, not as an option. An empty argument does too, since it has
        // no dash in front.
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
            // camera name SERIAL NAME: the command's own words.
            if (options.Command == QLatin1String("camera") && options.CameraWords.size() < 3) {
                // At most three words are taken; a fourth falls through to the "unexpected
                // argument" error below. Whether there are three and whether the first is "name"
                // is checked after the options, so that help can be shown for an unfinished
                // command.
                options.CameraWords.append(argument);
                continue;
            }
            // rig status | capture
            if (options.Command == QLatin1String("rig") && options.RigAction.isEmpty()) {
                // Taken unchecked here, again so that help comes first; the list of actions is
                // checked near the end. A second word after rig finds RigAction filled and is
                // refused as unexpected.
                options.RigAction = argument;
                continue;
            }
            // Once the command is known and its own words are used up, a further bare word has no
            // meaning. A value typed without its option ends here, as in "capture 5".
            if (!options.Command.isEmpty()) {
                error = QStringLiteral("unexpected argument '%1'").arg(argument);
                return false;
            }
            static const QStringList commands = {QStringLiteral("list"),   QStringLiteral("config"),
                                                 QStringLiteral("capture"), QStringLiteral("record"),
                                                 QStringLiteral("journal"), QStringLiteral("import"),
                                                 QStringLiteral("serve"),   QStringLiteral("camera"),
                                                 QStringLiteral("node"),    QStringLiteral("rig")};
            // Refused at once, before the search for --help, so an unknown command typed before or
            // after --help gives this error and not the overview.
            if (!commands.contains(argument)) {
                error = QStringLiteral("unknown command '%1'").arg(argument);
                return false;
            }
            options.Command = argument;
            continue;
        }
        QString name = argument;
        QString value;
        bool hasValue = false;
        // The first equals sign ends the name, so a value may hold more of them: "--set=iso=400"
        // gives the name --set and the value "iso=400".
        const int equals = argument.indexOf(QLatin1Char('='));
        // The position has to be above 2 so that at least one character of a name stands after the
        // two dashes; "--=x" stays whole and is refused later as unknown. Single-dash arguments
        // are never split.
        if (argument.startsWith(QLatin1String("--")) && equals > 2) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
            hasValue = true;
        }
        if (NeedsValue(name)) {
            if (!hasValue) {
                // The last argument has nothing after it to take. An empty value, from "--folder="
                // or from "", passes here; options that cannot do with one refuse it when they are
                // stored.
                if (i + 1 >= arguments.size()) {
                    error = QStringLiteral("option %1 needs a value").arg(name);
                    return false;
                }
                // The next argument is taken whatever it looks like, so a value may begin with a
                // dash, and a --help in this place is a value and does not ask for help. The
                // increment keeps the loop from reading it a second time.
                value = arguments.at(++i);
            }
        } else if (name == QLatin1String("--sidecar")) {
            // The next argument is taken only if it is a known format. In "--sidecar xmp" it is
            // consumed; in "--sidecar capture" the word is left for the next turn and becomes the
            // command. With "--sidecar=FORMAT" nothing further is taken, and a wrong format is
            // refused when the option is stored.
            if (!hasValue && i + 1 < arguments.size() && SidecarFormatNames().contains(arguments.at(i + 1)))
                value = arguments.at(++i);
        } else if (hasValue) {
            error = QStringLiteral("option %1 takes no value").arg(name);
            return false;
        }
        // Only name and value are kept; from here on "--count=5" and "--count 5" cannot be told
        // apart.
        given.append({name, value});
    }

    // Looked for in the collected pairs and not in the raw arguments, so that a value that happens
    // to read --help is not mistaken for the option.
    for (const Given& option : given)
        if (option.Name == QLatin1String("--help") || option.Name == QLatin1String("-h"))
            options.Help = true;
    // Help wins over everything else but an unknown command.
    if (options.Help)
        return true;
    // Comes after help, since --help without a command is a valid request for the overview.
    if (options.Command.isEmpty()) {
        error = QStringLiteral("no command given");
        return false;
    }

    const QStringList allowed = CommandOptions(options.Command);
    // The has flags record that an option was given at all. They are needed once the loop is over,
    // because options may come in any order and a stored value cannot always be told from the
    // default. Missing import pictures is what happens anyway, so that flag serves only the check
    // against --all.
    bool hasCount = false, hasTrigger = false, hasTriggerMs = false, hasSeconds = false, missing = false;
    // Set by --interval, --delay and --at, which have a meaning only for a series and so need
    // --count.
    bool seriesOnly = false;
    // The name of the last such option given, for the error message: after "--interval 5 --at
    // TIME" it is --at.
    QString seriesOption;
    for (const Given& option : given) {
        const QString& name = option.Name;
        const QString& value = option.Value;
        // Checked before the value is looked at, so an option of another command is reported as
        // such even when its value is wrong too.
        if (!IsCommonOption(name) && !allowed.contains(name)) {
            // Tells an option of some other command from one that does not exist. list, config and
            // camera can be missing here: list and camera have no options of their own, and the
            // two of config are found under capture. A command with a new option that no command
            // listed here shares has to be added.
            const QStringList commands = {QStringLiteral("capture"), QStringLiteral("record"),
                                          QStringLiteral("journal"), QStringLiteral("import"),
                                          QStringLiteral("serve"), QStringLiteral("node"), QStringLiteral("rig")};
            error = std::any_of(commands.begin(), commands.end(),
                                [&](const QString& command) { return CommandOptions(command).contains(name); })
                        ? QStringLiteral("option %1 does not apply to %2").arg(name, options.Command)
                        : QStringLiteral("unknown option %1").arg(name);
            return false;
        }
        if (name == QLatin1String("--module-dir")) {
            if (value.isEmpty()) {
                error = QStringLiteral("--module-dir needs a folder");
                return false;
            }
            // Repeating the option adds a folder at the end, so the search follows the order
            // typed.
            options.ModuleDirs.append(value);
        } else if (name == QLatin1String("--no-default-module-dirs")) {
            options.NoDefaultModuleDirs = true;
        } else if (name == QLatin1String("--quiet")) {
            options.Quiet = true;
        } else if (name == QLatin1String("--journal")) {
            if (value.isEmpty()) {
                error = QStringLiteral("--journal needs a file");
                return false;
            }
            options.Journal = value;
        } else if (name == QLatin1String("--json")) {
            options.Json = true;
        } else if (name == QLatin1String("--resume")) {
            options.Resume = true;
        } else if (name == QLatin1String("--missing")) {
            // Kept in a local variable and not in options, since it names the default.
            missing = true;
        } else if (name == QLatin1String("--all")) {
            options.ImportAll = true;
        } else if (name == QLatin1String("--since")) {
            // Stored only for its validity at first: later checks and the commands use
            // Since.isValid() as the sign that the option was given, so an unreadable time has to
            // be refused here and cannot be left invalid.
            options.Since = ParseCliTime(value);
            if (!options.Since.isValid()) {
                error = QStringLiteral("--since takes a local time as \"YYYY-MM-DD HH:MM:SS\", \"YYYY-MM-DD HH:MM\" "
                                       "or \"YYYY-MM-DD\", not '%1'")
                            .arg(value);
                return false;
            }
        } else if (name == QLatin1String("--af")) {
            options.AutoFocus = true;
        } else if (name == QLatin1String("--count")) {
            // Kept as text. The bounds depend on the command, and for rig they are checked at the
            // end of this function.
            options.Count = value;
            hasCount = true;
        } else if (name == QLatin1String("--interval")) {
            // Text as well, because rig takes fractions of a second where the help of capture
            // speaks of whole steps from 1.
            options.Interval = value;
            seriesOnly = true;
            seriesOption = name;
        } else if (name == QLatin1String("--delay")) {
            options.Delay = value;
            // A flag of its own, so that the delay's text need not be compared with a default to
            // see whether it was given.
            options.HasDelay = true;
            seriesOnly = true;
            seriesOption = name;
        } else if (name == QLatin1String("--at")) {
            // Stricter than --since: a start needs its seconds, so only the one format is tried.
            // Whether the time has already passed is not looked at here.
            options.At = QDateTime::fromString(value.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!options.At.isValid()) {
                error = QStringLiteral("--at takes a local date and time as \"YYYY-MM-DD HH:MM:SS\", not '%1'")
                            .arg(value);
                return false;
            }
            options.HasAt = true;
            seriesOnly = true;
            seriesOption = name;
        } else if (name == QLatin1String("--folder")) {
            if (value.isEmpty()) {
                error = QStringLiteral("--folder needs a folder");
                return false;
            }
            // From here on the option counts as given, which --resume tests; the stored setting is
            // not touched.
            options.Folder = value;
        } else if (name == QLatin1String("--prefix")) {
            // An empty prefix is accepted, unlike an empty folder, so file names can do without
            // one.
            options.Prefix = value;
        } else if (name == QLatin1String("--index")) {
            // Digits only, so a sign, blanks or a decimal point are refused. Ten digits are enough
            // for 2147483647 and still fit a 64-bit number.
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,10}$"));
            bool ok = digits.match(value).hasMatch();
            // Parsed in 64 bits so that a value such as 9999999999 can be compared with the limit
            // and does not overflow on the way. The match comes first, which is why no lower bound
            // is needed in the check.
            const qlonglong index = ok ? value.toLongLong(&ok) : -1;
            if (!ok || index > std::numeric_limits<int32_t>::max()) {
                error = QStringLiteral("--index takes a number from 0 to 2147483647, not '%1'").arg(value);
                return false;
            }
            // The conversion cannot lose anything, as the value lies between 0 and the largest
            // int32_t.
            options.Index = int32_t(index);
        } else if (name == QLatin1String("--digits")) {
            int digits = 0;
            if (!NumberInRange(name, value, 1, 6, digits, error))
                return false;
            // Between 1 and 6 after the check, so making it unsigned is harmless.
            options.Digits = uint32_t(digits);
        } else if (name == QLatin1String("--overwrite")) {
            options.Overwrite = true;
        } else if (name == QLatin1String("--sidecar")) {
            // Each format has its own flag, so repeated options add up: "--sidecar --sidecar xmp"
            // asks for both kinds. An empty value, from a plain --sidecar or from "--sidecar=",
            // means the same as bib.
            if (value.isEmpty() || value == QLatin1String("bib")) {
                options.Sidecar = true;
            } else if (value == QLatin1String("xmp")) {
                options.SidecarXmp = true;
            } else if (value == QLatin1String("xmp-noext")) {
                options.SidecarXmpNoExt = true;
            } else {
                error = QStringLiteral("--sidecar takes bib, xmp or xmp-noext, not '%1'").arg(value);
                return false;
            }
        } else if (name == QLatin1String("--hook-script")) {
            if (value.isEmpty()) {
                error = QStringLiteral("--hook-script needs a program");
                return false;
            }
            options.HookScript = value;
        } else if (name == QLatin1String("--histogram")) {
            options.Histogram = true;
        } else if (name == QLatin1String("--trigger")) {
            if (value.isEmpty()) {
                error = QStringLiteral("--trigger needs a serial port");
                return false;
            }
            // An empty port has been refused above, so a stored port means a trigger was asked
            // for. The port itself is not opened or tested here.
            options.TriggerPort = value;
            hasTrigger = true;
        } else if (name == QLatin1String("--trigger-ms")) {
            options.TriggerMs = value;
            hasTriggerMs = true;
        } else if (name == QLatin1String("--seconds")) {
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            // isfinite is needed besides the bounds: "nan" can be read as a double, and every
            // comparison with NaN is false, so it would pass both of them.
            if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
                error = QStringLiteral("--seconds takes a number above 0 and at most 86400, not '%1'").arg(value);
                return false;
            }
            options.Seconds = seconds;
            hasSeconds = true;
        } else if (name == QLatin1String("--json")) {
            options.Json = true;
        } else if (name == QLatin1String("--listen")) {
            // Parsed only to refuse a bad address early, with the parser's own message; the result
            // is dropped and the text is stored, to be parsed again by whoever uses it.
            CListenAddress address;
            if (!ParseListenAddress(value, address, error))
                return false;
            options.Listen = value;
        } else if (name == QLatin1String("--new-token")) {
            options.NewToken = true;
        } else if (name == QLatin1String("--tls-cert") || name == QLatin1String("--tls-key")) {
            // Only the empty name is refused here. That the certificate and the key come as a pair
            // can be checked only after the loop, when both may have been seen.
            if (value.isEmpty()) {
                error = QStringLiteral("%1 needs a file").arg(name);
                return false;
            }
            (name == QLatin1String("--tls-cert") ? options.TlsCertificate : options.TlsKey) = value;
        } else if (name == QLatin1String("--camera")) {
            if (value.trimmed().isEmpty()) {
                error = QStringLiteral("--camera needs a camera's name or serial number, or all");
                return false;
            }
            // Trimmed before it is stored, so that the later comparisons with "all" are not upset
            // by blanks. They are exact: "All" is a camera's name and not the word for every
            // camera.
            options.Camera = value.trimmed();
        } else if (name == QLatin1String("--broker")) {
            // As with --listen, the parsed broker serves the check alone and the text is what is
            // kept.
            CBrokerOptions broker;
            if (!ParseBrokerAddress(value, broker, error))
                return false;
            options.Broker = value;
        } else if (name == QLatin1String("--rig") || name == QLatin1String("--node")) {
            // One rule for both names, because a rig and its nodes are named in the same way. The
            // message names the option that was refused.
            if (!IsRigName(value)) {
                error = QStringLiteral("%1 takes letters, digits, - and _ (at most 64), not '%2'").arg(name, value);
                return false;
            }
            (name == QLatin1String("--rig") ? options.Rig : options.NodeName) = value;
        } else if (name == QLatin1String("--user") || name == QLatin1String("--password-file") ||
                   name == QLatin1String("--cafile") || name == QLatin1String("--cert") || name == QLatin1String("--key")) {
            if (value.isEmpty()) {
                error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            // Picks the field by the option's name, so the five options can share the check for an
            // empty value. The last branch stands for --key without testing for it: an option
            // added to the condition above needs its own line here, or its value would end up in
            // KeyFile.
            QString& field = name == QLatin1String("--user")            ? options.BrokerUser
                             : name == QLatin1String("--password-file") ? options.PasswordFile
                             : name == QLatin1String("--cafile")        ? options.CaFile
                             : name == QLatin1String("--cert")          ? options.CertFile
                                                                        : options.KeyFile;
            field = value;
        } else if (name == QLatin1String("--force")) {
            options.Force = true;
        } else if (name == QLatin1String("--lead-ms")) {
            // Writes straight into the options; 19 and 60001 are both refused, 20 and 60000 both
            // taken.
            if (!NumberInRange(name, value, 20, 60000, options.LeadMs, error))
                return false;
        } else if (name == QLatin1String("--keep-records")) {
            if (!NumberInRange(name, value, 1, 10000000, options.KeepRecords, error))
                return false;
        } else if (name == QLatin1String("--set")) {
            // ParseSettingAssignment splits the text and fills in error itself when it cannot.
            // Whether the camera knows the setting is not asked here, since no camera is needed to
            // read a command line.
            CSettingAssignment assignment;
            if (!ParseSettingAssignment(value, assignment, error))
                return false;
            // Appended and never merged, so the settings keep the order typed and a name given
            // twice stays in the list twice.
            options.CameraSettings.append(assignment);
        }
    }

    // Rules between capture's options. They stand after the loop so that the order on the command
    // line does not matter: "--interval 5 --count 3" is as good as the reverse.
    if (options.Command == QLatin1String("capture")) {
        // --count alone makes a series, even with a count of 1.
        options.Series = hasCount;
        if (seriesOnly && !hasCount) {
            error = QStringLiteral("%1 needs --count (a series)").arg(seriesOption);
            return false;
        }
        // Both set the start of the series, one by a waiting time and one by the clock, so neither
        // could win without surprise.
        if (options.HasDelay && options.HasAt) {
            error = QStringLiteral("--delay and --at exclude each other");
            return false;
        }
        // Either of the trigger options is refused without a series. The pair is checked once more
        // below, where a series has been made sure of.
        if ((hasTrigger || hasTriggerMs) && !hasCount) {
            error = QStringLiteral("the serial trigger runs with a series: give --count");
            return false;
        }
        // The resumed series brings its own plan and naming.
        if (options.Resume && (hasCount || seriesOnly || options.Folder || options.Prefix || options.Index ||
                               options.Digits || options.Overwrite || hasTrigger)) {
            error = QStringLiteral("--resume takes the interrupted series' own count, interval, folder and names");
            return false;
        }
        // Reached with --count given, as the check above has dealt with the rest: "--count 3
        // --trigger-ms 50" is refused here because there is no port to pulse.
        if (hasTriggerMs && !hasTrigger) {
            error = QStringLiteral("--trigger-ms needs --trigger");
            return false;
        }
    }
    // True when exactly one of the two is empty. Only serve accepts these options, so for the
    // other commands both are empty and the check passes.
    if (options.TlsCertificate.isEmpty() != options.TlsKey.isEmpty()) {
        error = QStringLiteral("--tls-cert and --tls-key go together");
        return false;
    }
    // The one use of the flag for --missing: alone it changes nothing, with --all it would
    // contradict it.
    if (options.Command == QLatin1String("import") && missing && options.ImportAll) {
        error = QStringLiteral("--missing and --all exclude each other");
        return false;
    }
    if (options.Camera == QLatin1String("all") && options.Command != QLatin1String("capture") &&
        options.Command != QLatin1String("config") && options.Command != QLatin1String("record")) {
        error = QStringLiteral("--camera all is for capture, config and record; name one camera for %1")
                    .arg(options.Command);
        return false;
    }
    // --af is an option of capture only, so this concerns a release of all cameras together, which
    // is done without a run of autofocus before it.
    if (options.Camera == QLatin1String("all") && options.AutoFocus) {
        error = QStringLiteral("--camera all takes no --af");
        return false;
    }
    // Three words are needed, the first being "name". The third may be empty, which asks for the
    // name to be forgotten, so only the number of words is checked and not their content.
    if (options.Command == QLatin1String("camera") &&
        (options.CameraWords.size() != 3 || options.CameraWords.first() != QLatin1String("name"))) {
        error = QStringLiteral("camera takes: name SERIAL NAME");
        return false;
    }
    if (options.Command == QLatin1String("node") || options.Command == QLatin1String("rig")) {
        // Neither has a default in the sense of a usable value: without a broker there is nothing
        // to connect to, and without a rig there is nothing to address.
        if (options.Broker.isEmpty() || options.Rig.isEmpty()) {
            error = QStringLiteral("%1 needs --broker and --rig").arg(options.Command);
            return false;
        }
        // The same pairing rule as for the certificate of serve, for the client's certificate
        // towards the broker. The CA certificate is not part of it and may be given alone.
        if (options.CertFile.isEmpty() != options.KeyFile.isEmpty()) {
            error = QStringLiteral("--cert and --key go together");
            return false;
        }
    }
    // The rig options are allowed for the command as a whole in CommandOptions, though several fit
    // one action only. The checks from here on sort that out, each with a message that names the
    // action the option belongs to.
    if (options.Command == QLatin1String("rig")) {
        // The action was stored as typed; an empty one, from a bare "rig", is refused here as
        // well. The checks below may rely on it being one of the four.
        if (options.RigAction != QLatin1String("status") && options.RigAction != QLatin1String("capture") &&
            options.RigAction != QLatin1String("config") && options.RigAction != QLatin1String("journal")) {
            error = QStringLiteral("rig takes status, capture, config or journal");
            return false;
        }
        // Kept apart because config shares --json with journal and --force with capture, so it
        // appears as an exception in both checks.
        const bool config = options.RigAction == QLatin1String("config");
        // An invalid time was refused while the options were stored, so a valid one here means
        // that --since was given.
        if (options.RigAction != QLatin1String("journal") && options.Since.isValid()) {
            error = QStringLiteral("--since is for rig journal");
            return false;
        }
        if (options.RigAction != QLatin1String("journal") && !config && options.Json) {
            error = QStringLiteral("--json is for rig config and rig journal");
            return false;
        }
        if (options.RigAction != QLatin1String("capture") && !config && options.Force) {
            error = QStringLiteral("--force is for rig capture and rig config");
            return false;
        }
        // A series is a form of capture. --count is named first if it was given, otherwise the
        // last of the options that need it, so the message points to something the user typed.
        if (options.RigAction != QLatin1String("capture") && (hasCount || seriesOnly)) {
            error = QStringLiteral("%1 is for rig capture").arg(hasCount ? QStringLiteral("--count") : seriesOption);
            return false;
        }
        // Without a setting the command would have nothing to send. The opposite case, a setting
        // with another action, is refused just below, so a rig capture does not silently drop a
        // --set.
        if (config && options.CameraSettings.isEmpty()) {
            error = QStringLiteral("rig config needs --set NAME=VALUE");
            return false;
        }
        if (!config && !options.CameraSettings.isEmpty()) {
            error = QStringLiteral("--set is for rig config");
            return false;
        }
        // What a node accepts in one command; more would be dropped there.
        if (options.CameraSettings.size() > kMaxConfigSettings) {
            error = QStringLiteral("rig config takes at most %1 --set").arg(kMaxConfigSettings);
            return false;
        }
        // Checked before anything is sent, so a value that breaks the limit stops the whole
        // command and not just one node. The length counts UTF-16 units, as QString does. Only a
        // rig has this rule; the same --set for a camera on this machine is not limited here.
        for (const CSettingAssignment& assignment : options.CameraSettings)
            if (assignment.Value.size() > kMaxSettingValueLength ||
                std::any_of(assignment.Value.begin(), assignment.Value.end(),
                            [](QChar c) { return c.category() == QChar::Other_Control; })) {
                // The refused value may be long and may hold control characters, so it is cut to
                // the limit and passed through PrintableText before it goes into the message.
                error = QStringLiteral("--set takes a value of at most %1 printable characters for a rig, not '%2'")
                            .arg(kMaxSettingValueLength)
                            .arg(PrintableText(assignment.Value.left(kMaxSettingValueLength)));
                return false;
            }
        // The same rule as for capture, but checked after the action, so that "rig status
        // --interval 5" hears that the option is for rig capture and not that --count is missing.
        // It also means that --at needs a series here.
        if (seriesOnly && !hasCount) {
            error = QStringLiteral("%1 needs --count (a series)").arg(seriesOption);
            return false;
        }
        if (options.HasDelay) {
            error = QStringLiteral("option --delay does not apply to rig");
            return false;
        }
        // Unlike capture's, the count and the interval of a rig series are checked in full here.
        // hasCount implies the capture action at this point, since the other actions were refused
        // above.
        if (hasCount) {
            bool ok = false;
            // Read in 64 bits and with blanks trimmed, so a count just past the int range is still
            // seen as a number and refused by its size.
            const qlonglong count = options.Count.trimmed().toLongLong(&ok);
            if (!ok || count < 1 || count > 1000000) {
                error = QStringLiteral("--count takes a number from 1 to 1000000, not '%1'").arg(options.Count);
                return false;
            }
            // Seconds, to the millisecond.
            static const QRegularExpression seconds(QStringLiteral("^[0-9]{1,6}(\\.[0-9]{1,3})?$"));
            const double interval = options.Interval.trimmed().toDouble(&ok);
            // The pattern and the bounds are both needed. "1e3" can be read as a double but is not
            // in the plain form wanted; "0.05" has the right form but is too short. The check also
            // runs when only --count was given, so the default interval has to pass it as well.
            if (!seconds.match(options.Interval.trimmed()).hasMatch() || !ok || interval < 0.1 || interval > 432000) {
                error = QStringLiteral("--interval takes seconds from 0.1 to 432000, not '%1'").arg(options.Interval);
                return false;
            }
            // Set last, once the count and the interval hold, and left unset for a single release.
            options.Series = true;
        }
    }
    // Asked of the flag and not of the value, because the default length says nothing about
    // whether one was given. A length out of range was refused earlier.
    if (options.Command == QLatin1String("record") && !hasSeconds) {
        error = QStringLiteral("record needs --seconds");
        return false;
    }
    // From here the options are consistent with each other. Folders, files, ports and cameras have
    // not been looked at; their errors come when the command runs.
    return true;
}
