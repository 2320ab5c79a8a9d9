#include "camera/FileNameGenerator.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

const QStringList CFileNameGenerator::KnownExtensions = {
    QStringLiteral("jpg"), QStringLiteral("tif"), QStringLiteral("nef"), QStringLiteral("ndf"), QStringLiteral("dat")};

namespace {

QString PaddedIndex(int32_t index, uint32_t digits)
{
    // printf's "%0Nd": the sign comes before the zeros.
    return QString::asprintf("%0*d", int(digits), int(index));
}

// Any directory entry blocks a name, readable or not: a picture must never be
// written over a file that merely could not be opened.
bool NameTaken(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

bool CFileNameGenerator::SetFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    Folder = folder;
    return true;
}

bool CFileNameGenerator::SetPrefix(const QString& prefix)
{
    // A prefix is part of a file name: with a separator (or a zero byte,
    // which ends the name the system sees) it would put pictures outside the
    // capture folder. Such a prefix counts as none, so no picture gets a name.
    if (prefix.contains(QLatin1Char('/')) || prefix.contains(QChar(0))) {
        Prefix.clear();
        return false;
    }
    Prefix = prefix;
    return true;
}

bool CFileNameGenerator::SetNextIndex(int32_t index)
{
    NextIndex = index;
    return true;
}

bool CFileNameGenerator::SetIndexDigits(uint32_t digits)
{
    if (digits > 6)
        return false;
    IndexDigits = digits;
    return true;
}

bool CFileNameGenerator::BuildPattern()
{
    Pattern = QStringLiteral("%s") + QDir::separator() + QStringLiteral("%s%0") + QString::number(IndexDigits) +
              QStringLiteral("d.%s");
    return !Pattern.isEmpty();
}

QString CFileNameGenerator::MakeName(int32_t index, const QString& extension) const
{
    return Folder + QDir::separator() + Prefix + PaddedIndex(index, IndexDigits) + QLatin1Char('.') + extension;
}

QString CFileNameGenerator::GetNextFileName(const QString& extension, uint32_t itemKey, uint32_t overwrite)
{
    const bool buildable = BuildPattern() && !extension.isEmpty() && !Folder.isEmpty() && !Prefix.isEmpty() &&
                           IndexDigits > 0;

    if (itemKey == LastKey && extension != LastExtension) {
        if (!buildable)
            return QString();
        LastExtension = extension;
        LastWasNew = false;
        return MakeName(LastIndex, extension);
    }

    if (!buildable)
        return QString();

    if (overwrite == 0)
        NextIndex = FreeIndexFrom(NextIndex);

    const QString name = MakeName(NextIndex, extension);
    LastKey = itemKey;
    LastIndex = NextIndex;
    LastExtension = extension;
    LastWasNew = true;
    ++NextIndex;
    return name;
}

int32_t CFileNameGenerator::FreeIndexFrom(int32_t index) const
{
    bool taken = true;
    while (taken) {
        taken = false;
        for (const QString& known : KnownExtensions)
            if (NameTaken(MakeName(index, known))) {
                taken = true;
                ++index;
                break;
            }
    }
    return index;
}

void CFileNameGenerator::ReturnLastName()
{
    if (!LastWasNew)
        return;
    NextIndex = LastIndex;
    LastWasNew = false;
    // The item gets a fresh number when its file comes again.
    LastKey = UINT32_MAX;
    LastExtension.clear();
}

QString CFileNameGenerator::GetSampleFileName(const QString& extension) const
{
    if (extension.isEmpty() || Folder.isEmpty() || Prefix.isEmpty() || IndexDigits == 0)
        return QString();
    return Prefix + PaddedIndex(NextIndex, IndexDigits) + QLatin1Char('.') + extension;
}

QString CFileNameGenerator::GetComingFileName(const QString& extension, uint32_t overwrite) const
{
    if (extension.isEmpty() || Folder.isEmpty() || Prefix.isEmpty() || IndexDigits == 0)
        return QString();
    const int32_t index = GetComingIndex(overwrite);
    return Prefix + PaddedIndex(index, IndexDigits) + QLatin1Char('.') + extension;
}
