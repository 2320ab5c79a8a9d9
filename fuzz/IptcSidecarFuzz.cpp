// IPTC lists and the Bibble sidecar: texts as a user may type them (any
// characters, any length), split into lists, joined again, and written.
#include "FuzzSupport.h"

#include "iptc/IPTCData.h"

#include <QStringDecoder>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 65536)
        return -1;
    // The first bytes: how many separator characters follow, then the texts
    // of the record, split at NUL bytes.
    const size_t sepLength = data[0] % 4;
    if (size < 1 + sepLength)
        return -1;
    const QString separators = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(sepLength));
    const QByteArray rest(reinterpret_cast<const char*>(data + 1 + sepLength), qsizetype(size - 1 - sepLength));
    const QList<QByteArray> parts = rest.split('\0');
    auto part = [&](qsizetype i) { return i < parts.size() ? QString::fromUtf8(parts[i]) : QString(); };

    const QString text = part(0);
    const QStringList items = SplitList(text, separators);
    for (const QString& item : items) {
        fuzz::Expect(!item.isEmpty(), "no empty item");
        for (const QChar c : separators)
            fuzz::Expect(!item.contains(c), "no separator inside an item");
    }
    // Joining with a separator and splitting again gives the same items.
    if (!separators.isEmpty()) {
        const QString sep(separators[0]);
        fuzz::Expect(SplitList(JoinList(items, sep), separators) == items, "split after join gives the items");
    }

    CIPTCData record;
    record.SetCaption(part(1));
    record.SetHeadline(part(2));
    record.SetCity(part(3));
    record.SetCountry(part(4));
    record.SetCountryCode(part(5));
    record.SetCopyright(part(6));
    record.SetSpecialInstructions(part(7));
    record.Keywords = items;
    record.ByLineTitle = SplitList(part(8), QStringLiteral(";"));

    static const QString image = fuzz::ScratchFolder() + "/img-0001.nef";
    const int result = record.WriteBibbleSidecar(image);
    fuzz::Expect(result == 0, "the sidecar is written");
    QFile sidecar(image + ".bib");
    fuzz::Expect(sidecar.open(QIODevice::ReadOnly), "the sidecar exists");
    const QByteArray bytes = sidecar.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)utf8.decode(bytes);
    fuzz::Expect(!utf8.hasError(), "the sidecar is valid UTF-8");
    return 0;
}
