/*
 * dovra: extract every file carried inside one Internet message.
 *
 * Host contract
 *  - Call dovramain once per message, one call at a time (the library keeps
 *    process-wide state and takes no locks).
 *  - The library reads the stream front to back through its tenth entry,
 *    `read`, and never seeks, closes or frees it; entries one to nine are the
 *    host's own and are never touched.
 *  - read(stream, dest, size) places at most `size` (>= 1) bytes at `dest` and
 *    returns how many it placed; 0 or less means the end of the input, and it
 *    must say so again if asked again. Short reads are fine.
 *  - output_path is a buffer of DOVRA_OUTPUT_PATH_CAPACITY bytes. On entry its
 *    text up to the last DOVRA_PATH_SEPARATOR names the output directory
 *    (e.g. "out/" or "out/anything"); a text with no separator names no
 *    directory but begins each file's name, in the current directory ("out"
 *    and a.txt make outa.txt). Every file created rewrites it with that
 *    file's full path, so on return it names the last file created (or whose
 *    creation failed); it is left as it was when no file was attempted.
 *  - The return value is always 0. Files that cannot be created, or whose
 *    writing fails midway, are reported on standard error as "path: reason";
 *    nothing else is reported.
 *  - The pieces of split messages wait between calls, and between processes,
 *    in $TMPDIR/m-prts-$USER/ (TMPDIR unset: /usr/tmp; USER unset: LOGNAME).
 *    Each collection is locked while a call works in it and its files are
 *    renamed into place only when whole, so processes may call at once.
 */
#ifndef DOVRA_DOVRA_H
#define DOVRA_DOVRA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define DOVRA_OUTPUT_PATH_CAPACITY 260 /* MAX_PATH */
#define DOVRA_PATH_SEPARATOR '\\'
#if defined(DOVRA_BUILD)
#define DOVRA_API __declspec(dllexport)
#else
#define DOVRA_API __declspec(dllimport)
#endif
#else
#define DOVRA_OUTPUT_PATH_CAPACITY 4096
#define DOVRA_PATH_SEPARATOR '/'
#define DOVRA_API __attribute__((visibility("default")))
#endif

typedef struct HostStream HostStream;

/* Places up to size bytes at dest; returns the count placed, <= 0 at the end. */
typedef int32_t (*HostReadFn)(HostStream *stream, void *dest, int32_t size);

struct HostStream {
    void *host[9];   /* the host's own; never touched by the library */
    HostReadFn read;
};

/* Extracts every file of the message on `stream` into the directory named by
 * `output_path`. Always returns 0. */
DOVRA_API int32_t dovramain(HostStream *stream, char *output_path);

#ifdef __cplusplus
}
#endif

#endif
