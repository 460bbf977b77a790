// Windows' file-name rules as text functions: what platform_win.cpp's
// platform_reserved_name and platform_ordinary_name are.
#ifndef DOVRA_NAMES_WINDOWS_H
#define DOVRA_NAMES_WINDOWS_H

// Whether Windows would open this final path component as a device (CON,
// NUL, COM1, LPT1.txt, "CON .txt", COM and LPT with a superscript digit).
bool windows_reserved_name(const char *name);

// A copy of `component` (from checked_alloc), of the same length, that
// Windows creates as given: no alternate data stream, no character the file
// system refuses, no trailing full stop or blank.
char *windows_ordinary_name(const char *component);

#endif
