/*
 * Turns one HTTP request into a finished reply, a command to carry out, or the kind of page or
 * stream to serve, without doing that work itself. AdmitRequest checks the host, the origin and
 * the token in that order, sets the role and passes the request to MatchRoute, which splits the
 * path, picks the route and reads the body. MatchRoute takes the role as given, so the credentials
 * must be settled before it runs. Refusals at each stage are JSON replies with an "error" text. No
 * state is kept between calls: results travel in return values and reference parameters.
 */
#include "RemoteApi.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace {

using EKind = CApiCommand::EKind;

// Kind tells the receiver which member of the route to read; here it is Reply, and Command keeps
// its defaults.
CRoute ReplyRoute(CApiReply reply)
{
    CRoute route;
    route.Kind = CRoute::EKind::Reply;
    route.Reply = std::move(reply);
    return route;
}

CRoute CommandRoute(CApiCommand command)
{
    CRoute route;
    route.Kind = CRoute::EKind::Command;
    route.Command = std::move(command);
    return route;
}

// For commands that need no more than their kind; a caller with parameters sets the fields on the
// result, as FilesRoute does with Limit and Id.
CApiCommand CommandOf(EKind kind)
{
    CApiCommand command;
    command.Kind = kind;
    return command;
}

// For routes that are neither a finished reply nor a command: the page, the live view and the
// event stream.
CRoute KindRoute(CRoute::EKind kind)
{
    CRoute route;
    route.Kind = kind;
    return route;
}

// The same text serves the message and the Allow header, so it must be in the header's form:
// methods separated by commas, as in "GET, PUT".
CRoute MethodNotAllowed(const std::string& allowed)
{
    CApiReply reply = CApiReply::Error(405, QStringLiteral("This route takes %1 only.").arg(QString::fromStdString(allowed)));
    reply.Headers.emplace_back("Allow", allowed);
    return ReplyRoute(reply);
}

CRoute NotFound(const std::string& path)
{
    return ReplyRoute(CApiReply::Error(404, QStringLiteral("There is no route %1.").arg(QString::fromUtf8(path))));
}

// The body as a JSON object: an empty body is an empty object.
bool ReadBody(const CApiRequest& request, QJsonObject& body, CApiReply& refusal)
{
    // The content type is not looked at here, so a POST without a body needs no header; body stays
    // the empty object the caller passed in.
    if (request.Body.empty())
        return true;
    // Parameters after the type do not count: "Application/JSON ; charset=utf-8" is cut to
    // "Application/JSON ", loses its blank and compares as "application/json". Without a ';' find
    // gives npos and substr keeps the whole text.
    std::string type = request.ContentType.substr(0, request.ContentType.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    for (char& c : type)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (type != "application/json") {
        refusal = CApiReply::Error(415, QStringLiteral("The body must be JSON (Content-Type: application/json)."));
        return false;
    }
    QJsonParseError parse{};
    // fromRawData wraps the bytes of request.Body without copying them, which holds because the
    // array is used only for this parse while the request is alive.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(request.Body.data(), qsizetype(request.Body.size())), &parse);
    if (parse.error != QJsonParseError::NoError) {
        refusal = CApiReply::Error(400, QStringLiteral("The body is no valid JSON: %1 at byte %2.")
                                            .arg(parse.errorString())
                                            .arg(parse.offset));
        return false;
    }
    // An array at the top level is valid JSON but has no fields to look up, so it is refused apart
    // from a syntax error.
    if (!document.isObject()) {
        refusal = CApiReply::Error(400, QStringLiteral("The body must be a JSON object."));
        return false;
    }
    body = document.object();
    return true;
}

// A field as the text a form field would hold: strings as given, whole
// numbers without a fraction, other numbers as they are written.
bool FieldText(const QJsonObject& body, const QString& key, QString& text, QString& error)
{
    const QJsonValue value = body.value(key);
    // Absent and null both succeed and leave text untouched. Callers rely on this: ReadSeriesBody
    // fills in its defaults for fields that are still empty afterwards.
    if (value.isUndefined() || value.isNull())
        return true;
    if (value.isString()) {
        text = value.toString();
        return true;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 60 and 60.0 both become "60", while 2.5 stays "2.5". The bound of 1e15 keeps the cast to
        // qint64 within range, and isfinite is tested first so that no infinity reaches it.
        text = std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 1e15
                   ? QString::number(qint64(number))
                   : QString::number(number, 'g', 17);
        return true;
    }
    error = QStringLiteral("\"%1\" must be a number or a text.").arg(key);
    return false;
}

// A number of at most 18 decimal digits (no sign, no space); -1 for anything else.
int64_t DecimalNumber(std::string_view text)
{
    // 18 digits give at most 999999999999999999, which fits int64_t, so the loop below cannot
    // overflow. An empty text is refused here too, or it would read as 0.
    if (text.empty() || text.size() > 18)
        return -1;
    int64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        // "42" goes 0, 4, 42. Leading zeros are accepted: "007" is 7.
        number = number * 10 + (c - '0');
    }
    return number;
}

// Handles the list, one file and its preview. The caller must have checked that there are at least
// three segments, or the subtraction below wraps around, and at most two after "files".
CRoute FilesRoute(const CApiRequest& request, const std::vector<std::string>& segments)
{
    const size_t rest = segments.size() - 3;
    if (request.Method != "GET")
        return MethodNotAllowed("GET");
    if (rest == 0) {
        CApiCommand command = CommandOf(EKind::Files);
        // An absent or empty limit leaves the command's own default in place.
        const std::string limit = QueryValue(request.Query, "limit");
        if (!limit.empty()) {
            // The value is capped one above the maximum before the cast to int, so a huge number
            // such as 99999999999 still lands outside the range and is refused instead of being
            // cut to some smaller int. Text that is no number comes back as -1 and fails the same
            // test.
            command.Limit = int(std::min<int64_t>(DecimalNumber(limit), kMaxFilesListed + 1));
            if (command.Limit < 1 || command.Limit > kMaxFilesListed)
                return ReplyRoute(
                    CApiReply::Error(400, QStringLiteral("\"limit\" must be a whole number from 1 to %1.").arg(kMaxFilesListed)));
        }
        return CommandRoute(command);
    }
    // A file is named by its journal id alone: nothing of the path reaches the file system.
    const int64_t id = DecimalNumber(segments[3]);
    // Ids start at 1, and DecimalNumber gives -1 for text, so both 0 and "abc" end as 404. The
    // test of rest comes first because segments[4] exists only when rest is 2.
    if (id <= 0 || (rest == 2 && segments[4] != "preview.jpg"))
        return NotFound(request.Path);
    CApiCommand command = CommandOf(rest == 1 ? EKind::File : EKind::FilePreview);
    command.Id = id;
    return CommandRoute(command);
}

} // namespace

// Written in compact form, without line breaks or indentation.
CApiReply CApiReply::Json(int status, const QJsonObject& body)
{
    CApiReply reply;
    reply.Status = status;
    reply.Body = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    return reply;
}

// extra is taken by value, so the caller's object stays as it was; an "error" key already in it is
// replaced by the message.
CApiReply CApiReply::Error(int status, const QString& message, QJsonObject extra)
{
    extra.insert(QStringLiteral("error"), message);
    return Json(status, extra);
}

// Cuts the path at each '/' and decodes every piece on its own: "/api/v1/status" gives "api",
// "v1", "status". When it returns false, segments may hold the pieces read so far and must not be
// used.
bool SplitPath(const std::string& path, std::vector<std::string>& segments)
{
    segments.clear();
    if (path.empty() || path[0] != '/')
        return false;
    size_t start = 1;
    // start may equal the size: this extra round is what sees the empty piece after a trailing
    // '/'. For "/api/" it runs with start 5 and refuses; for "/api" start ends at 5, past the size
    // of 4.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment;
        // Decoding comes after the split, so an escaped slash cannot add a segment, and before the
        // checks below, so "%2e%2e" is caught as "..". A '+' stays a plus, as it means a blank
        // only in a query.
        if (!PercentDecode(std::string_view(path.data() + start, end - start), segment, false))
            return false;
        // "/" alone is the page: no segments. Any other empty segment ("//",
        // a trailing "/") is no route.
        if (segment.empty()) {
            if (path == "/")
                return true;
            return false;
        }
        if (segment == "." || segment == ".." || segment.find('\0') != std::string::npos ||
            segment.find('/') != std::string::npos || segment.find('\\') != std::string::npos)
            return false;
        segments.push_back(std::move(segment));
        start = end + 1;
    }
    return true;
}

// Reads a single byte range and writes first and last, both inclusive, only when it answers Part.
// A header it cannot read, or one with several ranges, answers Whole; a range that is well formed
// but has no byte within size answers Unsatisfiable.
ERangeAnswer ReadByteRange(std::string_view header, int64_t size, int64_t& first, int64_t& last)
{
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t'))
        header.remove_prefix(1);
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
        header.remove_suffix(1);
    constexpr std::string_view unit = "bytes=";
    // "bytes=" with nothing after it is also too short, and the check keeps the loop below inside
    // the header.
    if (header.size() <= unit.size())
        return ERangeAnswer::Whole;
    for (size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != unit[i])
            return ERangeAnswer::Whole;
    const std::string_view range = header.substr(unit.size());
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find(',') != std::string_view::npos)
        return ERangeAnswer::Whole;
    const std::string_view from = range.substr(0, dash);
    const std::string_view to = range.substr(dash + 1);
    if (from.empty()) {
        // The last n bytes.
        const int64_t suffix = DecimalNumber(to);
        if (suffix < 0)
            return ERangeAnswer::Whole;
        if (suffix == 0 || size == 0)
            return ERangeAnswer::Unsatisfiable;
        // With a size of 1000, "bytes=-200" gives 800 to 999. A suffix longer than the content,
        // such as 5000, starts at 0 and so covers all of it.
        first = std::max<int64_t>(0, size - suffix);
        last = size - 1;
        return ERangeAnswer::Part;
    }
    const int64_t start = DecimalNumber(from);
    // An open end as in "500-" runs to the last byte.
    const int64_t end = to.empty() ? size - 1 : DecimalNumber(to);
    // An end before the start, as in "5-2", counts as malformed and not as out of reach. An open
    // end is left out of that comparison, so that a start beyond the size gets to the
    // Unsatisfiable test.
    if (start < 0 || (!to.empty() && (end < 0 || end < start)))
        return ERangeAnswer::Whole;
    if (start >= size)
        return ERangeAnswer::Unsatisfiable;
    first = start;
    // With a size of 1000, "900-2000" gives 900 to 999.
    last = std::min(end, size - 1);
    return ERangeAnswer::Part;
}

// Fills the fields as texts and checks only their JSON types; whether the numbers make sense is
// not decided here. On false, some fields may already be set.
bool ReadSeriesBody(const QJsonObject& body, CSeriesFields& fields, QString& error)
{
    if (!FieldText(body, QStringLiteral("count"), fields.ImageCount, error) ||
        !FieldText(body, QStringLiteral("interval"), fields.Interval, error) ||
        !FieldText(body, QStringLiteral("delay"), fields.StartDelay, error))
        return false;
    // Interval and delay get a default when absent, null or an empty string. The count gets none
    // and is passed on as it came.
    if (fields.Interval.isEmpty())
        fields.Interval = QStringLiteral("60");
    if (fields.StartDelay.isEmpty())
        fields.StartDelay = QStringLiteral("5");

    const QJsonValue start = body.value(QStringLiteral("start"));
    // A start that is neither absent, null nor a string turns into an empty text and ends in the
    // refusal at the bottom.
    const QString startText = start.isUndefined() || start.isNull() ? QStringLiteral("now") : start.toString();
    if (startText == QLatin1String("now")) {
        fields.Start = ESeriesStart::Immediately;
    } else if (startText == QLatin1String("delay")) {
        fields.Start = ESeriesStart::AfterDelay;
    } else if (startText == QLatin1String("at")) {
        fields.Start = ESeriesStart::AtTime;
        const QJsonValue at = body.value(QStringLiteral("at"));
        if (!at.isString()) {
            error = QStringLiteral("\"at\" must be a local date and time such as \"2026-01-02T20:00:00\".");
            return false;
        }
        // A time that does not read stays invalid: the plan's check says so.
        QString text = at.toString().trimmed();
        // Accepts "2026-01-02 20:00:00" as well as the form with a 'T'. The text is trimmed before
        // this, or blanks at its ends would become a 'T' too.
        text.replace(QLatin1Char(' '), QLatin1Char('T'));
        const QDateTime when = QDateTime::fromString(text, Qt::ISODate);
        fields.StartDate = when.date();
        fields.StartTime = when.time();
    } else {
        error = QStringLiteral("\"start\" must be \"now\", \"delay\" or \"at\".");
        return false;
    }
    return true;
}

// Maps method, path and role to a route, and the order of the tests decides which refusal wins: a
// malformed path, then the body's size, then the routes open to both roles, then unknown names,
// then the role. Below the role check each route tests its own method and body, so a view token
// gets 403 there whatever the method.
CRoute MatchRoute(const CApiRequest& request)
{
    std::vector<std::string> segments;
    if (!SplitPath(request.Path, segments))
        return ReplyRoute(CApiReply::Error(
            400, QStringLiteral("The path is no route: no '.' or '..' segments, empty segments or escaped slashes.")));
    // The size is checked before any route gets to parse the body.
    if (request.Body.size() > kMaxRequestBodyBytes)
        return ReplyRoute(CApiReply::Error(413, QStringLiteral("The body is larger than %1 bytes.").arg(kMaxRequestBodyBytes)));

    const std::string& method = request.Method;
    const bool get = method == "GET";
    const bool full = request.Role == ERemoteRole::Full;
    // Shared by the page and the routes that need the full role, so both give the same 403.
    const auto viewRefused = [] {
        return ReplyRoute(CApiReply::Error(
            403, QStringLiteral("The view token opens the status, the live view and the pictures only.")));
    };

    // SplitPath gives no segments for "/" alone, which is the page.
    if (segments.empty()) {
        if (!get)
            return MethodNotAllowed("GET");
        return full ? KindRoute(CRoute::EKind::Page) : viewRefused();
    }
    // The shortest route has three segments, so the accesses to segments[2] and the subtraction
    // below it are valid.
    if (segments.size() < 3 || segments[0] != "api" || segments[1] != "v1")
        return NotFound(request.Path);

    const std::string& name = segments[2];
    const size_t rest = segments.size() - 3;

    // The routes the view token opens.
    if (name == "status" && rest == 0) {
        if (!get)
            return MethodNotAllowed("GET");
        return CommandRoute(CommandOf(EKind::Status));
    }
    if (name == "liveview.mjpg" && rest == 0)
        return get ? KindRoute(CRoute::EKind::LiveViewStream) : MethodNotAllowed("GET");
    if (name == "liveview.jpg" && rest == 0)
        return get ? KindRoute(CRoute::EKind::LiveViewFrame) : MethodNotAllowed("GET");
    if ((name == "review" || name == "review.jpg") && rest == 0) {
        if (!get)
            return MethodNotAllowed("GET");
        return CommandRoute(CommandOf(name == "review" ? EKind::Review : EKind::ReviewImage));
    }

    // These names take nothing after them; "settings" may have one more segment and "files" up to
    // two. Unknown paths end as 404 before the role is looked at, so both roles get the same
    // answer for them. A new route must be added here as well as below.
    const bool single = name == "cameras" || name == "capture" || name == "autofocus" || name == "focus" ||
                        name == "series" || name == "recording" || name == "events";
    const bool known = (single && rest == 0) || (name == "settings" && rest <= 1) || (name == "files" && rest <= 2);
    if (!known)
        return NotFound(request.Path);
    if (!full)
        return viewRefused();

    QJsonObject body;
    CApiReply refusal;
    if (name == "cameras")
        return get ? CommandRoute(CommandOf(EKind::Cameras)) : MethodNotAllowed("GET");
    if (name == "events")
        return get ? KindRoute(CRoute::EKind::Events) : MethodNotAllowed("GET");
    if (name == "files")
        return FilesRoute(request, segments);
    if (name == "settings") {
        if (rest == 0)
            return get ? CommandRoute(CommandOf(EKind::Settings)) : MethodNotAllowed("GET");
        CApiCommand command;
        // The segment is already percent-decoded by SplitPath, so the name is used as it stands.
        command.Name = QString::fromUtf8(segments[3]);
        if (get) {
            command.Kind = EKind::Setting;
            return CommandRoute(command);
        }
        if (method != "PUT")
            return MethodNotAllowed("GET, PUT");
        if (!ReadBody(request, body, refusal))
            return ReplyRoute(refusal);
        QString error;
        // An empty error tells the two failures apart: the key is missing, or FieldText has
        // refused its type, such as true or an array, and has written why.
        if (!body.contains(QStringLiteral("value")) || !FieldText(body, QStringLiteral("value"), command.Value, error))
            return ReplyRoute(CApiReply::Error(400, error.isEmpty() ? QStringLiteral("The body needs \"value\".") : error));
        command.Kind = EKind::SetSetting;
        return CommandRoute(command);
    }
    if (name == "capture" || name == "autofocus" || name == "focus") {
        if (method != "POST")
            return MethodNotAllowed("POST");
        // The body is read for all three names, so autofocus refuses malformed JSON too, although
        // it uses no field.
        if (!ReadBody(request, body, refusal))
            return ReplyRoute(refusal);
        CApiCommand command;
        if (name == "autofocus") {
            command.Kind = EKind::AutoFocus;
            return CommandRoute(command);
        }
        if (name == "capture") {
            const QJsonValue af = body.value(QStringLiteral("autofocus"));
            // Only a real true or false is taken; 1, "true" and null are refused. Absent means no
            // autofocus first.
            if (!af.isUndefined() && !af.isBool())
                return ReplyRoute(CApiReply::Error(400, QStringLiteral("\"autofocus\" must be true or false.")));
            command.Kind = EKind::Capture;
            command.AutoFocusFirst = af.toBool(false);
            return CommandRoute(command);
        }
        // A missing direction becomes an empty text and is refused below, while a missing step
        // falls back to "small".
        const QString direction = body.value(QStringLiteral("direction")).toString();
        const QString step = body.value(QStringLiteral("step")).toString(QStringLiteral("small"));
        if (direction != QLatin1String("near") && direction != QLatin1String("far"))
            return ReplyRoute(CApiReply::Error(400, QStringLiteral("\"direction\" must be \"near\" or \"far\".")));
        if (step != QLatin1String("small") && step != QLatin1String("medium") && step != QLatin1String("large"))
            return ReplyRoute(
                CApiReply::Error(400, QStringLiteral("\"step\" must be \"small\", \"medium\" or \"large\".")));
        command.Kind = EKind::DriveFocus;
        command.Direction = direction == QLatin1String("near") ? EFocusDirection::Near : EFocusDirection::Far;
        // The check above leaves three possible values, so the last branch can only be "large".
        command.Step = step == QLatin1String("small")    ? EFocusStep::Small
                       : step == QLatin1String("medium") ? EFocusStep::Medium
                                                         : EFocusStep::Large;
        return CommandRoute(command);
    }
    // series, recording
    if (method == "DELETE")
        return CommandRoute(CommandOf(name == "series" ? EKind::StopSeries : EKind::StopRecording));
    // DELETE has been answered above without its body being read; what remains is the start of a
    // series or a recording.
    if (method != "POST")
        return MethodNotAllowed("POST, DELETE");
    if (!ReadBody(request, body, refusal))
        return ReplyRoute(refusal);
    // A recording takes no fields, but its body must still be a valid JSON object or empty.
    if (name == "recording")
        return CommandRoute(CommandOf(EKind::StartRecording));
    CApiCommand command;
    command.Kind = EKind::StartSeries;
    QString error;
    if (!ReadSeriesBody(body, command.Series, error))
        return ReplyRoute(CApiReply::Error(400, error));
    return CommandRoute(command);
}

// Decides what happens to a request before anything is carried out. WrongToken is a kind of its
// own, apart from Reply, so that the caller can count the failure and delay the answer; a missing
// token is a plain Reply and goes out at once.
CAdmission AdmitRequest(const CHttpRequestView& request, const CHostCheck& hosts, const CRemoteTokens& tokens,
                        uint16_t port)
{
    CAdmission admission;
    // Fills the admission captured by reference and returns a copy of it, so each refusal can be a
    // single return statement.
    const auto reply = [&admission](CApiReply answer) {
        admission.Kind = CAdmission::EKind::Reply;
        admission.Reply = std::move(answer);
        return admission;
    };
    // Against DNS rebinding: a name that merely resolves here is not ours.
    if (request.Host.empty() || !hosts.AllowsHost(request.Host))
        return reply(CApiReply::Error(
            403, QStringLiteral("This station does not answer to that host name (only to the address it serves).")));
    // No CORS: a page of another site gets nothing, not even a refusal it may read.
    if (request.HasOrigin && !hosts.AllowsOrigin(request.Origin))
        return reply(CApiReply::Error(403, QStringLiteral("Requests from other sites are refused.")));

    // "/api/v1/files?limit=5" splits into the path "/api/v1/files" and the query "limit=5".
    // Without a '?' substr takes the whole target as the path and the query is empty.
    const size_t question = request.Target.find('?');
    CApiRequest api;
    api.Method = request.Method;
    api.Path = request.Target.substr(0, question);
    api.Query = question == std::string::npos ? std::string() : request.Target.substr(question + 1);

    // Built once, as both the link and the ordinary credentials can turn out wrong and must give
    // the same answer.
    CApiReply wrong = CApiReply::Error(401, QStringLiteral("The token is not this station's."));
    wrong.Headers.emplace_back("WWW-Authenticate", "Bearer realm=\"Shutterlane\", error=\"invalid_token\"");

    // The link: its token becomes the cookie, and the address loses it.
    if (api.Path == "/" && api.Method == "GET") {
        // The token parameter counts only for GET on "/"; on other paths it is not read. An empty
        // one falls through to the ordinary credentials.
        const std::string token = QueryValue(api.Query, "token");
        if (!token.empty()) {
            if (!SameToken(token, tokens.Access.toStdString())) {
                admission.Kind = CAdmission::EKind::WrongToken;
                admission.Reply = wrong;
                return admission;
            }
            CApiReply link;
            // The browser follows the 303 with a GET of "/", now without the query and with the
            // cookie, which takes it through Authenticate below.
            link.Status = 303;
            link.ContentType = "text/plain";
            link.Headers.emplace_back("Location", "/");
            link.Headers.emplace_back("Set-Cookie", TokenCookie(port, tokens.Access, hosts.IsTls()));
            return reply(link);
        }
    }

    // The cases for a missing and a wrong token return, so below the switch the role has been set
    // to View or Full.
    switch (Authenticate(request.Authorization, request.Cookie, QueryValue(api.Query, "view"), port, tokens)) {
    case EAuthResult::Missing: {
        CApiReply missing = CApiReply::Error(401, QStringLiteral("This station needs its token: open the link it shows."));
        missing.Headers.emplace_back("WWW-Authenticate", "Bearer realm=\"Shutterlane\"");
        return reply(missing);
    }
    case EAuthResult::Wrong:
        admission.Kind = CAdmission::EKind::WrongToken;
        admission.Reply = wrong;
        return admission;
    case EAuthResult::View:
        api.Role = ERemoteRole::View;
        break;
    case EAuthResult::Full:
        api.Role = ERemoteRole::Full;
        break;
    }
    api.ContentType = request.ContentType;
    api.Body = request.Body;
    admission.Kind = CAdmission::EKind::Route;
    // The role must be in place by now, as MatchRoute chooses between a route and a 403 by it. Its
    // own refusals come back inside the route, with the admission still of kind Route.
    admission.Route = MatchRoute(api);
    return admission;
}
