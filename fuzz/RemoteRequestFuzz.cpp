// The remote's request handling: any bytes as an HTTP request through the
// same parser and limits the server uses (Boost.Beast), then the checks of
// every request (Host, Origin, the link, the tokens), the route and its body,
// and the command to a station that answers at once. What must hold: no
// command without the access token, no command from the view token, nothing
// but a clean answer for a path with "." or "..", a file named by its journal
// id alone, and the part a Range header asks for always within the file.
#include "FuzzSupport.h"

#include "RemoteApi.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace http = boost::beast::http;

namespace {

class CCountingStation : public IRemoteStation
{
public:
    CApiReply Run(const CApiCommand& command) override
    {
        ++Commands;
        return CApiReply::Json(200, {{QStringLiteral("kind"), int(command.Kind)}, {QStringLiteral("name"), command.Name}});
    }
    int Commands = 0;
};

const CRemoteTokens& Tokens()
{
    static const CRemoteTokens tokens{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"};
    return tokens;
}

const CHostCheck& Hosts()
{
    static const CHostCheck hosts = [] {
        CListenAddress listen;
        QString error;
        ParseListenAddress(QStringLiteral("127.0.0.1:8765"), listen, error);
        return CHostCheck(listen, 8765, false);
    }();
    return hosts;
}

std::string Field(const http::request<http::string_body>& request, http::field name)
{
    const auto found = request.find(name);
    return found == request.end() ? std::string() : std::string(found->value().data(), found->value().size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(kMaxRequestBodyBytes);
    parser.eager(true);
    boost::beast::error_code ec;
    const size_t used = parser.put(boost::asio::buffer(data, size), ec);
    fuzz::Expect(used <= size, "the parser takes no more than it was given");
    if (ec || !parser.is_done())
        return 0;
    const http::request<http::string_body>& request = parser.get();

    const std::string range = Field(request, http::field::range);
    for (const int64_t fileSize : {int64_t(0), int64_t(1), int64_t(1000), int64_t(1) << 40}) {
        int64_t first = -1, last = -1;
        if (ReadByteRange(range, fileSize, first, last) == ERangeAnswer::Part)
            fuzz::Expect(first >= 0 && first <= last && last < fileSize, "a part lies within the file");
    }

    CHttpRequestView view;
    view.Method = std::string(request.method_string().data(), request.method_string().size());
    view.Target = std::string(request.target().data(), request.target().size());
    view.Host = Field(request, http::field::host);
    view.HasOrigin = request.find(http::field::origin) != request.end();
    view.Origin = Field(request, http::field::origin);
    view.Authorization = Field(request, http::field::authorization);
    view.Cookie = Field(request, http::field::cookie);
    view.ContentType = Field(request, http::field::content_type);
    view.Body = request.body();

    const CAdmission admission = AdmitRequest(view, Hosts(), Tokens(), 8765);
    if (admission.Kind != CAdmission::EKind::Route) {
        fuzz::Expect(admission.Reply.Status == 303 || admission.Reply.Status >= 400, "a refusal is no success");
        return 0;
    }
    const bool full = view.Authorization.find(Tokens().Access.toStdString()) != std::string::npos ||
                      view.Cookie.find(Tokens().Access.toStdString()) != std::string::npos;
    const CRoute& route = admission.Route;
    const std::string path = view.Target.substr(0, view.Target.find('?'));
    if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
        path.find("%2e%2e") != std::string::npos || path.find("%2E%2E") != std::string::npos)
        fuzz::Expect(route.Kind == CRoute::EKind::Reply && route.Reply.Status >= 400, "a dotted path is no route");

    if (route.Kind == CRoute::EKind::Command) {
        using EKind = CApiCommand::EKind;
        const EKind kind = route.Command.Kind;
        const bool viewRoute = kind == EKind::Status || kind == EKind::Review || kind == EKind::ReviewImage;
        fuzz::Expect(full || viewRoute, "the view token opens no command");
        CCountingStation station;
        const CApiReply reply = station.Run(route.Command);
        fuzz::Expect(station.Commands == 1 && reply.Status == 200, "a command reaches the station once");
        if (kind == EKind::File || kind == EKind::FilePreview)
            fuzz::Expect(route.Command.Id > 0, "a file is named by its journal id");
    } else if (route.Kind == CRoute::EKind::Page || route.Kind == CRoute::EKind::Events) {
        fuzz::Expect(full, "the page and the events need the access token");
    } else if (route.Kind == CRoute::EKind::Reply) {
        fuzz::Expect(route.Reply.Status >= 400 && !route.Reply.Body.empty(), "an error says why");
    }
    return 0;
}
