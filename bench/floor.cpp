// The I/O floors of bench/floors.py: what one process must do at least to
// turn the input into the output, with nothing decoded.
//
//   dovra_floor write IN OUT        reads IN in 1 MiB blocks and writes 3/4
//                                   of each block to OUT (a base64 body's
//                                   decoded share)
//   dovra_floor create IN SIZES DIR reads IN in 1 MiB blocks and creates in
//                                   DIR one file for each size in SIZES (one
//                                   decimal a line), exclusively, written
//                                   from the blocks read
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const size_t BLOCK = 1 << 20;

int fail(const char *what, const char *path)
{
    std::fprintf(stderr, "dovra_floor: %s: %s: %s\n", what, path, std::strerror(errno));
    return 1;
}

bool write_all(int fd, const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int floor_write(const char *in_path, const char *out_path)
{
    int in = open(in_path, O_RDONLY);
    if (in < 0)
        return fail("open", in_path);
    int out = open(out_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0)
        return fail("create", out_path);
    std::vector<unsigned char> block(BLOCK);
    for (ssize_t got; (got = read(in, block.data(), BLOCK)) > 0;)
        if (!write_all(out, block.data(), static_cast<size_t>(got) / 4 * 3))
            return fail("write", out_path);
    close(in);
    return close(out) == 0 ? 0 : fail("close", out_path);
}

int floor_create(const char *in_path, const char *sizes_path, const char *dir)
{
    std::FILE *sizes = std::fopen(sizes_path, "r");
    if (!sizes)
        return fail("open", sizes_path);
    int in = open(in_path, O_RDONLY);
    if (in < 0)
        return fail("open", in_path);
    std::vector<unsigned char> block(BLOCK);
    size_t have = 0, used = 0; // bytes in the block, bytes of them written out
    unsigned long size;
    char path[4096];
    for (int n = 0; std::fscanf(sizes, "%lu", &size) == 1; n++) {
        std::snprintf(path, sizeof path, "%s/f%06d", dir, n);
        int out = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (out < 0)
            return fail("create", path);
        while (size > 0) {
            if (used == have) {
                ssize_t got = read(in, block.data(), BLOCK);
                if (got <= 0) // the input is read through: the rest from the last block again
                    got = static_cast<ssize_t>(have);
                have = static_cast<size_t>(got);
                used = 0;
            }
            size_t n_bytes = have - used < size ? have - used : size;
            if (!write_all(out, block.data() + used, n_bytes))
                return fail("write", path);
            used += n_bytes;
            size -= n_bytes;
        }
        if (close(out) != 0)
            return fail("close", path);
    }
    // What is left of the input is read too.
    while (read(in, block.data(), BLOCK) > 0) {
    }
    close(in);
    std::fclose(sizes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0)
        return floor_write(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "create") == 0)
        return floor_create(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: dovra_floor write IN OUT | create IN SIZES DIR\n");
    return 2;
}
