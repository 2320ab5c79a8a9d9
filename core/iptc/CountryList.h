#pragma once
#include <QList>
#include <QString>

// One country of the IPTC dialog's country choice.
struct CountryEntry
{
    QString Name;
    QString Code;
};

// The country file of the setting "IPTCCountryLanguage", delivered with the
// program (DataFilePath): "countries_de.txt" for 2 (German),
// "countries_en.txt" otherwise.
QString CountryFilePath(int countryLanguage);

// The countries of a country file in file order; empty when the file cannot
// be read. Each line is "name,code" in the locale's encoding: an empty line
// or one whose first character is "#" is skipped, the line is cut at its
// first comma (a line without one is a name alone), both parts trimmed.
QList<CountryEntry> ReadCountryFile(const QString& path);

// Text of the locale's 8-bit encoding as a string.
QString DecodeLocaleText(const QByteArray& bytes);
