#pragma once
#include "iptc/IPTCData.h"

// Umlauts, the copyright sign, the euro sign and typographic quotes and dash;
// a caption typed over two lines; one empty by-line title between two others.
inline CIPTCData FullRecord()
{
    CIPTCData r;
    r.SetByline("Anna Berger");
    r.ByLineTitle = QStringList{"Editor", "", "Photographer"};
    r.SetCaption(QString::fromUtf8("Caf\u00e9 am Fluss \u2013 \u201eMorgenlicht\u201c\r\nzweite Zeile"));
    r.SetCaptionWrt("K. Lang");
    r.SetCategory("SPO");
    r.SetCity(QString::fromUtf8("M\u00fcnchen"));
    r.SetCopyright(QString::fromUtf8("\u00a9 2026 Anna Berger"));
    r.SetCountry("Deutschland");
    r.SetCountryCode("DEU");
    r.SetCredits("Kestrova Press");
    r.SetHeadline(QString::fromUtf8("Price \u20ac5"));
    r.SetImageName("Morning");
    r.SetSpecialInstructions("No resale");
    r.Keywords = QStringList{"sky", "sea"};
    r.SetPriority("5");
    r.SetReference("REF-1");
    r.SetSource("Own");
    r.SetProvince("Bayern");
    r.SetSubCat("Rowing");
    // Held by the record but not part of the sidecar.
    r.SetSublocation("Isar");
    r.SetObjectName("object");
    r.SetCreatedDate("20260102");
    return r;
}
