// The update server's version file: parsed, compared with the running
// version, and its download address checked before a browser may see it.
#include "FuzzSupport.h"

#include "UpdateCheck.h"

// Splits the input into two lines: the first is compared as a version with a fixed running one,
// the second serves both as a further version for the ordering check and as the address given to
// SafeDownloadUrl. A broken expectation aborts the process, which libFuzzer records as a crash.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fromRawData copies nothing, so body is valid only while data is, which libFuzzer keeps for
    // this call.
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = CUpdateCheck::SplitVersionFile(body);
    fuzz::Expect(lines.size() == 2, "a version file gives two lines");
    for (const QString& line : lines)
        fuzz::Expect(!line.contains('\r') && !line.contains('\n'), "lines hold no line ends");

    const QString running = QStringLiteral("0.9.7.0");
    const QString& candidate = lines[0];
    const bool newer = IsNewerVersion(candidate, running);
    const bool older = IsNewerVersion(running, candidate);
    fuzz::Expect(!(newer && older), "never newer and older at once");
    fuzz::Expect(!IsNewerVersion(candidate, candidate), "never newer than itself");
    const auto parsed = ParseVersion(candidate);
    if (parsed) {
        fuzz::Expect(!parsed->isEmpty() && parsed->size() <= 4, "one to four numbers");
    } else {
        fuzz::Expect(!newer, "a text that is not a version is never newer");
    }
    // Transitivity against a second candidate taken from the second line.
    const QString& other = lines[1];
    if (IsNewerVersion(candidate, other) && IsNewerVersion(other, running))
        fuzz::Expect(newer, "newer is transitive");

    if (const auto url = SafeDownloadUrl(lines[1])) {
        fuzz::Expect(url->isValid() && (url->scheme() == "http" || url->scheme() == "https") && !url->host().isEmpty(),
                     "only http(s) addresses with a host reach the browser");
    }
    return 0;
}
