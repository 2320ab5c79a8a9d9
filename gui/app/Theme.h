#pragma once

// The window's colours: the desktop's own, or a dark theme (Fusion with dark
// greys) that lets the pictures stand out, as photo tools offer. Applies to
// the whole application; switching back restores the style and colours it
// had before the first switch.
void ApplyDarkTheme(bool dark);
bool IsDarkThemeApplied();

class QIcon;
class QString;
// A tool bar picture as the theme wants it: the picture in the resources, or,
// dark, with its dark outlines drawn light so they show on the dark bar.
QIcon ThemedIcon(const QString& path);
