/*
 * Prints the shots a session journal holds, as plain text or as one JSON document, and turns the
 * outcome into an exit code. The path is settled first, then the store is opened without creating
 * one, a summary is taken, and the releases pass through a callback into one shared byte buffer.
 * Both forms use the same two lambdas for walking the releases and for writing the buffer out. A
 * check for damage comes last, because reading can fail after a good opening.
 */
#include "CliJournal.h"

#include "base/Profile.h"
#include "capture/SessionJson.h"
#include "capture/SessionMessages.h"
#include "journal/Journal.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

// Only the command line value is made absolute, against the current directory, and cleaned; a
// stored value is returned as it stands.
QString CliJournalPath(const CCliOptions& options)
{
    if (!options.Journal.isEmpty())
        return QDir::cleanPath(QFileInfo(options.Journal).absoluteFilePath());
    const QString stored =
        ReadProfileString(*OpenProfile(), QStringLiteral("config"), QStringLiteral("JournalFile"), QString());
    return stored.isEmpty() ? CJournal::DefaultPath() : stored;
}

int RunJournalCommand(const CCliOptions& options, CCliOutput& output)
{
    const QString path = CliJournalPath(options);
    // 0 stands for no lower limit, so the summary then counts the whole journal.
    const int64_t sinceMs = options.Since.isValid() ? options.Since.toMSecsSinceEpoch() : 0;
    CJournalStore store;
    const CJournalOpenResult opened = store.Open(path, CJournalStore::EMode::OpenExisting);
    // A journal moved aside is reported, yet the run goes on; a missing one is no error and leaves
    // the summary at its defaults.
    if (opened.State == CJournalOpenResult::EState::MovedAside)
        output.Error(JournalOpenMessage(opened));
    else if (!opened.Usable() && opened.State != CJournalOpenResult::EState::Missing) {
        output.Error(JournalOpenMessage(opened));
        return kExitFailure;
    }

    CJournalSummary summary;
    if (opened.Usable())
        summary = store.Summary(sinceMs);
    // Without a time: the shots that need a look; with one: everything since.
    // A listing may hold a year of shots: it goes out in large writes, one
    // release at a time.
    QByteArray text;
    // 1 << 16 is 65536 bytes; last forces out whatever remains.
    auto flush = [&](bool last) {
        if (last || text.size() > (1 << 16)) {
            output.Raw(text);
            text.clear();
        }
    };
    auto list = [&](const std::function<void(const CJournalRelease&)>& each) {
        if (!opened.Usable())
            return;
        if (options.Since.isValid())
            store.ForEachRelease(sinceMs, each);
        else
            for (const CJournalRelease& release : store.ShotsNotStored(0))
                each(release);
    };
    if (options.Json) {
        // The document is written as it goes: {"journal", "summary", "since", "releases": [...]}.
        QJsonObject head{{QStringLiteral("journal"), path}, {QStringLiteral("summary"), SummaryJson(summary)}};
        if (options.Since.isValid())
            head.insert(QStringLiteral("since"), TimeJson(sinceMs));
        // The closing brace is cut off so that the array can follow by hand: {"a":1} becomes
        // {"a":1,"releases":[ and is closed by ]} after the last release.
        text = JsonLine(head).trimmed();
        text.chop(1);
        text += ",\"releases\":[";
        bool first = true;
        list([&](const CJournalRelease& release) {
            if (!first)
                text += ',';
            first = false;
            text += QJsonDocument(ReleaseJson(release)).toJson(QJsonDocument::Compact);
            flush(false);
        });
        text += "]}\n";
        flush(true);
    } else if (opened.State == CJournalOpenResult::EState::Missing) {
        output.Line(QStringLiteral("No journal at %1 yet: no shot recorded.").arg(path));
    } else {
        text = (QStringLiteral("Journal: ") + path + QLatin1Char('\n')).toLocal8Bit();
        list([&](const CJournalRelease& release) {
            text += (ReleaseLineText(release) + QLatin1Char('\n')).toLocal8Bit();
            for (const CJournalFile& file : release.Files)
                text += (QStringLiteral("    ") + FileLineText(file) + QLatin1Char('\n')).toLocal8Bit();
            flush(false);
        });
        text += (ShotCountText(summary) +
                 (options.Since.isValid()
                      ? QStringLiteral(" since ") + options.Since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                      : QString()) +
                 QLatin1Char('\n'))
                    .toLocal8Bit();
        flush(true);
    }
    // Asked after the listing, since damage may show up only while rows are read.
    if (store.LastFailureIsDamage()) {
        output.Error(JournalOpenMessage(store.StartAfresh()));
        return kExitFailure;
    }
    return summary.Agrees() ? kExitSuccess : kExitCaptureFailed;
}
