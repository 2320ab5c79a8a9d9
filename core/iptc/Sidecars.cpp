/*
 * Works out which sidecars belong to the files of one shot and writes the IPTC record into them.
 * WriteShotSidecars drops files that do not exist, SidecarTargets turns the rest into a list of
 * distinct paths, and each path goes to the writer of its kind, ending up as written or failed.
 */
#include "iptc/Sidecars.h"

#include "base/AppContext.h"
#include "iptc/IPTCData.h"
#include "iptc/XmpSidecar.h"

#include <QFileInfo>

namespace {

// The file name's last extension, dot included; "" without one. A dot that
// starts the name (".hidden") is no extension.
qsizetype ExtensionStart(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Returns an index into the whole path. Without a slash, slash + 1 is 0, so ".hidden" is
    // refused there too; a dot in a folder name lies before the slash and also gives -1.
    return dot > slash + 1 ? dot : -1;
}

bool IsRaw(const QString& path)
{
    const qsizetype dot = ExtensionStart(path);
    return dot >= 0 && path.mid(dot).compare(QLatin1String(".nef"), Qt::CaseInsensitive) == 0;
}

} // namespace

CSidecarFormats StoredSidecarFormats(const CAppSettings& settings)
{
    CSidecarFormats formats;
    formats.Bibble = settings.WriteIPTCBibble4 == 1;
    formats.Xmp = settings.WriteIPTCXmp == 1;
    formats.XmpNoExt = settings.WriteIPTCXmpNoExt == 1;
    return formats;
}

QList<CSidecarTarget> SidecarTargets(const QStringList& shotFiles, const CSidecarFormats& formats)
{
    QList<CSidecarTarget> targets;
    QStringList paths;
    const auto add = [&](const QString& path, ESidecarKind kind) {
        // With XmpNoExt, "shot.nef" and "shot.jpg" both lead to "shot.xmp"; the second is dropped
        // here, so the file is written once.
        if (!paths.contains(path)) {
            paths.append(path);
            targets.append({path, kind});
        }
    };
    for (const QString& file : shotFiles) {
        if (file.isEmpty())
            continue;
        if (formats.Bibble && IsRaw(file))
            add(file + QStringLiteral(".bib"), ESidecarKind::Bibble);
        if (formats.Xmp)
            add(file + QStringLiteral(".xmp"), ESidecarKind::Xmp);
        if (formats.XmpNoExt) {
            const qsizetype dot = ExtensionStart(file);
            add((dot < 0 ? file : file.left(dot)) + QStringLiteral(".xmp"), ESidecarKind::Xmp);
        }
    }
    return targets;
}

CSidecarResult WriteShotSidecars(const CIPTCData& record, const QStringList& shotFiles,
                                 const CSidecarFormats& formats)
{
    QStringList present;
    for (const QString& file : shotFiles)
        if (QFileInfo(file).isFile())
            present.append(file);

    CSidecarResult result;
    // Cutting four characters takes off the ".bib" that WriteBibbleSidecar adds again:
    // "shot.nef.bib" goes in as "shot.nef".
    for (const CSidecarTarget& target : SidecarTargets(present, formats)) {
        // The Bibble writer names its file itself, from the picture's path.
        const int error = target.Kind == ESidecarKind::Bibble
                              ? record.WriteBibbleSidecar(target.Path.chopped(4))
                              : WriteXmpSidecar(record, target.Path);
        if (error == 0) {
            result.Written.append(target.Path);
        } else {
            result.Failed.append({target.Path, error});
            App().Log.Write("\t\tWriteShotSidecars() %s not written: %d", qPrintable(target.Path), error);
        }
    }
    return result;
}
