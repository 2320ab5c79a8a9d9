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

// Removes the temporary files of pictures a program that went away left in a
// capture folder (those no transfer holds); how many.
int RemoveAbandonedTempFiles(const QString& folder);

// A file of a camera item as the camera names it: its path on the camera
// (empty when the camera does not say), its size, and whether it is also on
// the memory card (else only in the camera's memory).
struct CCameraFile
{
    QString Path;
    int64_t Size = -1;
    bool OnCard = false;
};

// An item the poll opened on the camera: its files, in the order its data
// object delivers them (empty when the camera does not list them).
struct CCameraItem
{
    uint32_t Key = 0;
    std::vector<CCameraFile> Files;
};

// A picture file on the camera's memory card.
struct CCardFile
{
    QString Path;
    int64_t Size = 0;
    // By the camera's clock, seconds since 1970-01-01 UTC.
    int64_t TimeSecs = 0;
};

struct CTransferResult
{
    // Every file the transfer stored, in the order the camera delivered them
    // (a raw file and the JPEG of the same shot, say).
    std::vector<CStoredFile> Files;
    // Whether every file of the camera's item was stored.
    bool Complete = false;
    // The camera's item went from the camera's list after its transfer.
    bool ItemRemoved = false;
    // Why not every file was stored (empty when all were).
    QString Failure;
    // The item was a picture fetched from the camera's card, not one of the
    // shots just released (filled by the capture session).
    bool Fetched = false;
    // Pictures stored since the control was created.
    uint32_t ImagesSaved = 0;
    // The last picture stored through the file name generator (it may be of
    // an earlier transfer when this one stored none by name).
    QString LastSavedFile;
    // The index and digits the next new file will get.
    int32_t NextIndex = 0;
    uint32_t IndexDigits = 0;
};
