#pragma once
// The remote's routes under /api/v1/, without the network: a request that
// passed the access checks (RemoteAccess.h) is matched to a route, its body
// is read into typed values, and a command goes to the station, which runs
// it on the capture session's thread and answers in JSON.
//
//   GET    /                         the page
//   GET    /api/v1/status            camera, battery, shots, series, live view, recording  (view token too)
//   GET    /api/v1/cameras           the cameras of the station
//   GET    /api/v1/settings          every setting the camera offers
//   GET    /api/v1/settings/NAME     one setting
//   PUT    /api/v1/settings/NAME     {"value": "800"}
//   POST   /api/v1/capture           {"autofocus": true} (optional)
//   POST   /api/v1/autofocus
//   POST   /api/v1/focus             {"direction": "near"|"far", "step": "small"|"medium"|"large"}
//   POST   /api/v1/series            {"count": 10, "interval": 60, "start": "now"|"delay"|"at",
//                                     "delay": 5, "at": "2026-01-02T20:00:00"}
//   DELETE /api/v1/series            stops it
//   POST   /api/v1/recording         starts recording live view
//   DELETE /api/v1/recording         stops it
//   GET    /api/v1/liveview.mjpg     the live view as a multipart JPEG stream  (view token too)
//   GET    /api/v1/liveview.jpg      one frame  (view token too)
//   GET    /api/v1/review            the newest picture as the window's review shows it: name,
//                                    exposure line, histogram  (view token too)
//   GET    /api/v1/review.jpg        its preview  (view token too)
//   GET    /api/v1/files?limit=100   the newest files of the journal: name, camera, time, size,
//                                    state (the shape of SessionJson.h)
//   GET    /api/v1/files/ID          a stored file's bytes, by its journal id (Range: bytes=...)
//   GET    /api/v1/files/ID/preview.jpg   its preview
//   GET    /api/v1/events            WebSocket: the session's events (SessionEvents.h), and
//                                    "review" when the newest picture is ready to show

#include "RemoteAccess.h"
#include "camera/CameraSettings.h"
#include "capture/SeriesPlan.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A request as the server read it; the target is split at '?'.
struct CApiRequest
{
    std::string Method;
    std::string Path;
    std::string Query;
    std::string ContentType;
    std::string Body;
    ERemoteRole Role = ERemoteRole::None;
};

struct CApiReply
{
    int Status = 200;
    std::string ContentType = "application/json";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
    // Instead of Body: the bytes of this file (a path the station checked),
    // or the part of them a Range header asks for.
    std::string FilePath;
    // Instead of the reply itself: work too long for the session's thread
    // and the network's (decoding a picture), whose reply is sent.
    std::function<CApiReply()> Work;

    static CApiReply Json(int status, const QJsonObject& body);
    // {"error": message, ...extra}
    static CApiReply Error(int status, const QString& message, QJsonObject extra = {});
};

// Largest request body the routes read; a larger one is refused unread.
inline constexpr size_t kMaxRequestBodyBytes = 64 * 1024;

// What the station runs on the session's thread.
struct CApiCommand
{
    enum class EKind {
        Status, Cameras, Settings, Setting, SetSetting, Capture, AutoFocus, DriveFocus,
        StartSeries, StopSeries, StartRecording, StopRecording, Review, ReviewImage,
        Files, File, FilePreview,
    };
    EKind Kind = EKind::Status;
    QString Name;
    QString Value;
    bool AutoFocusFirst = false;
    EFocusDirection Direction = EFocusDirection::Near;
    EFocusStep Step = EFocusStep::Small;
    // The series fields as given; the trigger duration is the station's.
    CSeriesFields Series;
    // A file's journal id; how many files a listing holds at most.
    int64_t Id = 0;
    int Limit = 100;
};

// The most files one listing holds.
inline constexpr int kMaxFilesListed = 1000;

// The station's side: each call runs on the capture session's thread.
class IRemoteStation
{
public:
    virtual ~IRemoteStation() = default;
    virtual CApiReply Run(const CApiCommand& command) = 0;
};

// Where a request goes.
struct CRoute
{
    enum class EKind {
        Reply,           // answered at once with Reply (an error, mostly)
        Command,         // Command, run by the station
        Page,            // the page
        LiveViewStream,  // liveview.mjpg
        LiveViewFrame,   // liveview.jpg
        Events,          // the WebSocket
    };
    EKind Kind = EKind::Reply;
    CApiReply Reply;
    CApiCommand Command;
};

// Matches a request whose role is already known (View or Full): unknown
// paths are 404, a wrong method 405, a route the view token does not open
// 403, a body too large 413, a malformed body 400.
CRoute MatchRoute(const CApiRequest& request);

// A request as it arrived, before anything is decided about it.
struct CHttpRequestView
{
    std::string Method;
    std::string Target;
    std::string Host;
    // Empty when absent; HasOrigin tells an absent Origin from an empty one.
    std::string Origin;
    bool HasOrigin = false;
    std::string Authorization;
    std::string Cookie;
    std::string ContentType;
    std::string Body;
};

// What becomes of a request: an answer at once, a wrong token (answered
// late: Reply is its 401), or its route.
struct CAdmission
{
    enum class EKind { Reply, WrongToken, Route };
    EKind Kind = EKind::Reply;
    CApiReply Reply;
    CRoute Route;
};

// The checks every request passes, in order: the Host header names the
// address served, a browser's Origin is the page's own, the link's token
// becomes the cookie, a token opens the request (the access token, or the
// view token on its routes); then the route.
CAdmission AdmitRequest(const CHttpRequestView& request, const CHostCheck& hosts, const CRemoteTokens& tokens,
                        uint16_t port);

// A path's segments, each percent-decoded; false for a path that is not
// absolute, or holds "." or ".." segments, empty segments, a zero byte or a
// backslash (nothing of a request path ever reaches the file system, but
// such a path is no route either).
bool SplitPath(const std::string& path, std::vector<std::string>& segments);

// A Range header against a file of size bytes. One range of bytes ("bytes=
// 0-99", "bytes=100-", "bytes=-100") is Part, with the first and last byte;
// no header, several ranges, another unit or a malformed one is Whole (a
// server may ignore what it does not serve); a range that starts beyond the
// end is Unsatisfiable.
enum class ERangeAnswer { Whole, Part, Unsatisfiable };
ERangeAnswer ReadByteRange(std::string_view header, int64_t size, int64_t& first, int64_t& last);

// Reads the series fields of a JSON body as the form reads its fields;
// false with the reason for a body that is no JSON object or has a field of
// the wrong type.
bool ReadSeriesBody(const QJsonObject& body, CSeriesFields& fields, QString& error);
