#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>

// Names for captured pictures: folder, prefix, zero-padded index and the
// extension, such as img-0001.nef. Two files of one camera item share an index.
class CFileNameGenerator
{
public:
    virtual ~CFileNameGenerator() = default;

    bool SetFolder(const QString& folder);
    QString GetFolder() const { return Folder; }
    QString GetPrefix() const { return Prefix; }
    bool SetPrefix(const QString& prefix);
    bool SetNextIndex(int32_t index);
    bool SetIndexDigits(uint32_t digits);
    int32_t GetNextIndex() const { return NextIndex; }
    uint32_t GetIndexDigits() const { return IndexDigits; }

    // Full path for the next file, or empty when no name can be built.
    QString GetNextFileName(const QString& extension, uint32_t itemKey, uint32_t overwrite);
    // Gives back the index of the last name when that name started a new
    // index and its file could not be stored, so no number is skipped.
    void ReturnLastName();
    // The name the next new file would get, without the folder.
    QString GetSampleFileName(const QString& extension) const;
    // The name, without the folder, that the next camera item's file of that
    // extension will really take: past the numbers already taken in the
    // folder unless files are overwritten. Empty when no name can be built.
    QString GetComingFileName(const QString& extension, uint32_t overwrite) const;
    // The index that name carries (the first index free from index on, or
    // index itself when files are overwritten).
    int32_t GetComingIndex(uint32_t overwrite, int32_t from = 0) const
    {
        const int32_t index = from > 0 ? from : NextIndex;
        return overwrite == 0 ? FreeIndexFrom(index) : index;
    }

    static const QStringList KnownExtensions;

private:
    bool BuildPattern();
    QString MakeName(int32_t index, const QString& extension) const;
    // The first index from index on whose name is free for every known extension.
    int32_t FreeIndexFrom(int32_t index) const;

    QString Folder;
    QString Prefix = QStringLiteral("image-");
    int32_t NextIndex = 1;
    uint32_t IndexDigits = 4;
    QString Pattern;
    uint32_t LastKey = 0;
    int32_t LastIndex = 0;
    QString LastExtension;
    bool LastWasNew = false;
};
