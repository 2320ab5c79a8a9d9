// Country files beside the program: any bytes a user or an installer left there.
#include "FuzzSupport.h"

#include "iptc/CountryList.h"

// Writes the input to a scratch file, reads it back through ReadCountryFile and checks the
// entries, then hands the same bytes to DecodeLocaleText, whose result is dropped, so only a crash
// or sanitizer report counts there.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::SetUpProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString path = fuzz::ScratchFolder() + "/countries_en.txt";
    {
        // The inner scope closes the file, which flushes its buffered bytes; otherwise
        // ReadCountryFile could see an empty or partial one.
        QFile file(path);
        fuzz::Expect(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "country file written");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QList<CountryEntry> countries = ReadCountryFile(path);
    for (const CountryEntry& c : countries) {
        fuzz::Expect(c.Name == c.Name.trimmed() && c.Code == c.Code.trimmed(), "name and code are trimmed");
        fuzz::Expect(!c.Name.contains(QLatin1Char('\n')) && !c.Code.contains(QLatin1Char('\n')), "no line break in an entry");
    }
    fuzz::Expect(qsizetype(countries.size()) <= qsizetype(size), "no more countries than bytes");
    DecodeLocaleText(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
