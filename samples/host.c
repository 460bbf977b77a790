/* A host: host out/ message.eml extracts the message's files into out/. */
#include <dovra/dovra.h>
#include <stdio.h>

static int32_t read_file(HostStream *s, void *dest, int32_t size)
{
    return (int32_t)fread(dest, 1, (size_t)size, (FILE *)s->host[0]);
}

int main(int argc, char **argv)
{
    char path[DOVRA_OUTPUT_PATH_CAPACITY];
    HostStream stream = {{0}, read_file};
    if (argc != 3 || !(stream.host[0] = fopen(argv[2], "rb")))
        return 2;
    snprintf(path, sizeof path, "%s%c", argv[1], DOVRA_PATH_SEPARATOR);
    dovramain(&stream, path);
    printf("last file: %s\n", path);
    return 0;
}
