#pragma once
#include <QString>

class CIPTCData;

// XMP sidecars (exiv2): the IPTC record as the properties of IPTC Core, Dublin
// Core and Photoshop that darktable, digiKam, Lightroom, Capture One and
// exiftool read.
//
// The record owns these properties (one row each of the table in
// XmpSidecar.cpp); everything else in an existing sidecar (a raw developer's
// edits, ratings, labels, other namespaces) is kept. A property whose field is
// empty is removed, so a sidecar never describes an earlier picture.

// Results besides 0 and the errno of a failed file operation.
inline constexpr int kXmpErrorUnreadable = -1; // the existing sidecar is not XMP: left as it is
inline constexpr int kXmpErrorToolkit = -2;    // the XMP toolkit could not build the packet

// Writes the record into the sidecar at sidecarPath, merged into the sidecar
// that is already there. UTF-8, replaced whole or not at all: an earlier
// sidecar survives any failure. Returns 0, one of the errors above, or errno
// (EFBIG for an existing sidecar of more than 16 MiB, which is left alone).
// Callable from one thread at a time.
int WriteXmpSidecar(const CIPTCData& record, const QString& sidecarPath);
