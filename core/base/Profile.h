#pragma once
#include <QSettings>
#include <QString>
#include <cstdint>
#include <memory>

// The program's settings store: organisation "Kestrova", application
// "Shutterlane", with the sections "config", "defiptc" and "window size".
std::unique_ptr<QSettings> OpenProfile();

// A value read as a 32-bit integer: missing, not a number or wider than 32 bits
// keeps the fallback.
int32_t ReadProfileInt(QSettings& profile, const QString& section, const QString& name,
                       int32_t fallback);
// A value read as text whatever it was stored as; missing keeps the fallback.
QString ReadProfileString(QSettings& profile, const QString& section, const QString& name,
                          const QString& fallback);
void WriteProfileInt(QSettings& profile, const QString& section, const QString& name,
                     int32_t value);
void WriteProfileString(QSettings& profile, const QString& section, const QString& name,
                        const QString& value);
