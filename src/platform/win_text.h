// Windows only: what the platform files share of converting paths and
// errors for the wide-character API.
#ifndef DOVRA_PLATFORM_WIN_TEXT_H
#define DOVRA_PLATFORM_WIN_TEXT_H

// A UTF-8 path as a wide string from checked_alloc. A component that is not
// UTF-8 (a raw name that did not decode, an environment variable's path) is
// read in the ANSI code page, as the narrow API would read it; each
// component on its own, so that such a name never changes how the
// directories before it are read.
wchar_t *platform_wide_path(const char *path);

// The path the system resolves an open handle (a HANDLE) to, as
// "\\?\C:\out\a.txt", from checked_alloc; null when it cannot say.
wchar_t *platform_final_path(void *handle);

// errno for a Windows error code, as the runtime's own file functions set it.
int platform_errno_of(unsigned long error);

#endif
