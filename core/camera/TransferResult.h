#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// What one camera poll brought into the capture folder, reported by value to
// whoever drives the camera control.

enum class EStoredFileKind { Raw, Jpeg, Other };

struct CStoredFile
{
    QString Path;
    EStoredFileKind Kind = EStoredFileKind::Other;
    int64_t Size = 0;
    // The sidecar files written beside it (filled by the capture session).
    QStringList Sidecars;
};

// The kind of a stored file by its extension: nef and ndf are raw files.
EStoredFileKind StoredFileKind(const QString& path);

struct CTransferResult
{
    // Every file the transfer stored, in the order the camera delivered them
    // (a raw file and the JPEG of the same shot, say).
    std::vector<CStoredFile> Files;
    // Whether every file of the camera's item was stored.
    bool Complete = false;
    // Pictures stored since the control was created.
    uint32_t ImagesSaved = 0;
    // The last picture stored through the file name generator (it may be of
    // an earlier transfer when this one stored none by name).
    QString LastSavedFile;
    // The index and digits the next new file will get.
    int32_t NextIndex = 0;
    uint32_t IndexDigits = 0;
};
