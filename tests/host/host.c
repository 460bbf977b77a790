/*
 * Test host: loads the dovra library the way a real host does (dlopen or
 * LoadLibrary, then the address of dovramain), and feeds it messages.
 *
 *   dovra_host [--env NAME=VALUE]... [--raw-path] LIBRARY OUTDIR [--chunk N] MESSAGE...
 *
 * --env sets a variable the library reads (TMPDIR, USER, ...) in this
 * process only, as a host would; an emulator's own environment stays as it
 * is (Wine finds its server through the Unix TMPDIR).
 * Each MESSAGE is one call, all in one process, in order. OUTDIR is passed
 * with the platform's separator appended (with --raw-path as it is, and the
 * buffer is then carried from one call to the next, as a host may). --chunk
 * N makes every read deliver
 * at most N bytes (short reads, as from a pipe). After each call the path
 * buffer is printed on its own line.
 */
#include "dovra/dovra.h"
#include "host_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    HostStream stream;
    FILE *file;
    int32_t chunk;
} FileStream;

static int32_t file_read(HostStream *stream, void *dest, int32_t size)
{
    FileStream *s = (FileStream *)stream;
    if (s->chunk > 0 && size > s->chunk)
        size = s->chunk;
    return (int32_t)fread(dest, 1, (size_t)size, s->file);
}

int main(int argc, char **argv)
{
    while (argc > 2 && strcmp(argv[1], "--env") == 0) {
        if (!strchr(argv[2], '=') || host_setenv(argv[2]) != 0) {
            fprintf(stderr, "dovra_host: cannot set %s\n", argv[2]);
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    int raw_path = argc > 1 && strcmp(argv[1], "--raw-path") == 0;
    if (raw_path) {
        argv++;
        argc--;
    }
    if (argc < 4) {
        fprintf(stderr, "usage: dovra_host [--env NAME=VALUE]... [--raw-path] LIBRARY OUTDIR [--chunk N] MESSAGE...\n");
        return 2;
    }
    dovra_entry entry = load_dovramain(argv[1]);
    if (!entry) {
        fprintf(stderr, "dovra_host: cannot load dovramain from %s\n", argv[1]);
        return 2;
    }
    int first = 3;
    int32_t chunk = 0;
    if (argc > 4 && strcmp(argv[3], "--chunk") == 0) {
        chunk = (int32_t)atoi(argv[4]);
        first = 5;
    }
    static char path[DOVRA_OUTPUT_PATH_CAPACITY];
    for (int i = first; i < argc; i++) {
        FileStream s;
        memset(&s, 0, sizeof s);
        s.stream.read = file_read;
        s.chunk = chunk;
        s.file = fopen(argv[i], "rb");
        if (!s.file) {
            perror(argv[i]);
            return 1;
        }
        size_t len = strlen(argv[2]);
        if (len + 2 > sizeof path) {
            fprintf(stderr, "dovra_host: output directory too long\n");
            return 2;
        }
        if (!raw_path || i == first) {
            memcpy(path, argv[2], len);
            if (!raw_path && (len == 0 || path[len - 1] != DOVRA_PATH_SEPARATOR))
                path[len++] = DOVRA_PATH_SEPARATOR;
            path[len] = '\0';
        }
        int32_t rc = entry(&s.stream, path);
        fclose(s.file);
        printf("%s\n", path);
        if (rc != 0) {
            fprintf(stderr, "dovra_host: dovramain returned %d\n", (int)rc);
            return 1;
        }
    }
    return 0;
}
