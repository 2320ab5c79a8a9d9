#pragma once
#include <QString>
#include <QPair>
#include <QStringList>

class CAppSettings;
class CIPTCData;

// The sidecar files the IPTC record goes into, in any combination.
struct CSidecarFormats
{
    // Bibble 4: name.ext.bib, beside raw (.nef) files only.
    bool Bibble = false;
    // XMP beside each file: name.ext.xmp (darktable, digiKam).
    bool Xmp = false;
    // XMP by the name without extension: name.xmp, one for the raw and the
    // JPEG of a shot (Adobe, Capture One).
    bool XmpNoExt = false;

    bool Any() const { return Bibble || Xmp || XmpNoExt; }
};

// The formats the settings ask for: WriteIPTCBibble4, WriteIPTCXmp and
// WriteIPTCXmpNoExt, each on when 1.
CSidecarFormats StoredSidecarFormats(const CAppSettings& settings);

enum class ESidecarKind { Bibble, Xmp };

struct CSidecarTarget
{
    QString Path;
    ESidecarKind Kind;
};

// The sidecars of one shot's stored files, in the order of the files (for
// each: the Bibble sidecar, the XMP beside it, then the shared name.xmp the
// first time a file names it); each path once.
QList<CSidecarTarget> SidecarTargets(const QStringList& shotFiles, const CSidecarFormats& formats);

struct CSidecarResult
{
    QStringList Written;             // full paths, in the order written
    QList<QPair<QString, int>> Failed; // path and the writer's result
};

// Writes the record into every sidecar of one shot's stored files (files that
// are not there are left out). Each sidecar is written whole or not at all;
// a failure is logged and the others are still written. Runs on the caller's
// thread; call it from one thread at a time.
CSidecarResult WriteShotSidecars(const CIPTCData& record, const QStringList& shotFiles,
                                 const CSidecarFormats& formats);
