// Test helpers: host streams over memory or a file (optionally with short
// reads), scratch directories, environment variables set for a scope, a
// one-call run of dovramain that returns the files written, and base64 and
// uuencode encoders for fixtures.
#ifndef DOVRA_TEST_STREAM_H
#define DOVRA_TEST_STREAM_H

#include "dovra/dovra.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dovra_test {

// A HostStream over bytes in memory. `chunk` > 0 makes every read deliver at
// most that many bytes, as a pipe or a socket does.
struct MemStream {
    HostStream stream;       // first: the library is handed &stream
    std::string data;
    size_t pos = 0;
    int32_t chunk = 0;
    int reads = 0;           // calls of read, the ones reporting the end included
    int reads_after_end = 0; // calls made after the end was first reported
    bool ended = false;

    explicit MemStream(std::string bytes, int32_t chunk_size = 0) : data(std::move(bytes)), chunk(chunk_size)
    {
        std::memset(&stream, 0, sizeof stream);
        stream.read = &MemStream::read;
    }
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;

    HostStream *host() { return &stream; }

    static int32_t read(HostStream *s, void *dest, int32_t size)
    {
        MemStream *m = reinterpret_cast<MemStream *>(s);
        m->reads++;
        if (m->ended)
            m->reads_after_end++;
        if (m->chunk > 0 && size > m->chunk)
            size = m->chunk;
        size_t left = m->data.size() - m->pos;
        size_t n = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
        std::memcpy(dest, m->data.data() + m->pos, n);
        m->pos += n;
        if (n == 0)
            m->ended = true;
        return static_cast<int32_t>(n);
    }
};

// A HostStream over an open file, with the same switch for short reads.
struct FileStream {
    HostStream stream;
    std::FILE *file = nullptr;
    int32_t chunk = 0;
    int reads = 0;

    FileStream(const std::string &path, int32_t chunk_size = 0) : file(std::fopen(path.c_str(), "rb")), chunk(chunk_size)
    {
        std::memset(&stream, 0, sizeof stream);
        stream.read = &FileStream::read;
    }
    ~FileStream()
    {
        if (file)
            std::fclose(file);
    }
    FileStream(const FileStream &) = delete;
    FileStream &operator=(const FileStream &) = delete;

    HostStream *host() { return &stream; }

    static int32_t read(HostStream *s, void *dest, int32_t size)
    {
        FileStream *f = reinterpret_cast<FileStream *>(s);
        f->reads++;
        if (f->chunk > 0 && size > f->chunk)
            size = f->chunk;
        return static_cast<int32_t>(std::fread(dest, 1, static_cast<size_t>(size), f->file));
    }
};

// Sets an environment variable (null: unsets it) for the scope.
struct EnvVar {
    std::string name;
    bool had;
    std::string old;
    EnvVar(const char *n, const char *value) : name(n)
    {
        const char *v = std::getenv(n);
        had = v != nullptr;
        if (had)
            old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~EnvVar()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;
};

inline void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    remove_tree(path + "/" + n);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A fresh directory under TMPDIR (or /tmp), removed with everything in it.
struct TempDir {
    std::string path;
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dovra-unit-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            std::abort();
        path = buf.data();
    }
    ~TempDir() { remove_tree(path); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string file(const std::string &name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string &path)
{
    std::string out;
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// name -> bytes of every entry directly inside `dir` (directories included,
// as empty strings, so that nothing goes unseen).
inline std::map<std::string, std::string> list_files(const std::string &dir)
{
    std::map<std::string, std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                files[n] = read_file(dir + "/" + n);
        }
        closedir(d);
    }
    return files;
}

struct RunResult {
    std::map<std::string, std::string> files; // name -> bytes
    std::string output_path;                  // the path buffer after the call
    int32_t rc = -1;
    int reads = 0;
};

// One dovramain call over `stream` into a fresh output directory, which is
// removed afterwards.
inline RunResult run_stream(HostStream *stream)
{
    TempDir out;
    std::vector<char> path(DOVRA_OUTPUT_PATH_CAPACITY, '\0');
    std::string dir = out.path + DOVRA_PATH_SEPARATOR;
    std::memcpy(path.data(), dir.data(), dir.size());
    RunResult r;
    r.rc = dovramain(stream, path.data());
    r.output_path = path.data();
    if (r.output_path.compare(0, dir.size(), dir) == 0)
        r.output_path.erase(0, dir.size()); // relative to the output directory
    r.files = list_files(out.path);
    return r;
}

// The same over `message` in memory, with reads of at most `chunk` bytes
// when chunk > 0.
inline RunResult run_message(const std::string &message, int32_t chunk = 0)
{
    MemStream stream(message, chunk);
    RunResult r = run_stream(stream.host());
    r.reads = stream.reads;
    return r;
}

// Generated names are "vq" and six more characters.
inline bool is_generated_name(const std::string &name)
{
    return name.size() == 8 && name.compare(0, 2, "vq") == 0;
}

// The files of a run with generated names replaced by "<vq>1", "<vq>2"...
// (in the order of their contents), so that runs can be compared and
// expectations written as tables.
inline std::map<std::string, std::string> normalized(const std::map<std::string, std::string> &files)
{
    std::map<std::string, std::string> out;
    std::vector<std::string> generated;
    for (const auto &f : files) {
        if (is_generated_name(f.first))
            generated.push_back(f.second);
        else
            out[f.first] = f.second;
    }
    std::sort(generated.begin(), generated.end());
    for (size_t i = 0; i < generated.size(); i++)
        out["<vq>" + std::to_string(i + 1)] = generated[i];
    return out;
}

// Base64 of `data`, with a line feed after every `line` characters.
inline std::string base64_encode(const std::string &data, size_t line = 76)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t col = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            n |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            n |= static_cast<unsigned char>(data[i + 2]);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += i + 1 < data.size() ? alphabet[n >> 6 & 63] : '=';
        out += i + 2 < data.size() ? alphabet[n & 63] : '=';
        if ((col += 4) >= line) {
            out += "\n";
            col = 0;
        }
    }
    return out;
}

// `data` uuencoded as sharutils' uuencode writes it: the begin line with
// mode 644, lines of 45 bytes ("M" and 60 characters), the last line short,
// a backquote line, "end".
inline std::string uu_encode(const std::string &data, const std::string &name)
{
    auto sym = [](unsigned v) { return static_cast<char>(v ? v + 0x20 : '`'); };
    std::string out = "begin 644 " + name + "\n";
    for (size_t i = 0; i < data.size(); i += 45) {
        size_t n = std::min<size_t>(45, data.size() - i);
        out += sym(static_cast<unsigned>(n));
        for (size_t j = 0; j < n; j += 3) {
            unsigned b[3] = {0, 0, 0};
            for (size_t k = 0; k < 3 && j + k < n; k++)
                b[k] = static_cast<unsigned char>(data[i + j + k]);
            out += sym(b[0] >> 2);
            out += sym((b[0] << 4 | b[1] >> 4) & 63);
            out += sym((b[1] << 2 | b[2] >> 6) & 63);
            out += sym(b[2] & 63);
        }
        out += "\n";
    }
    return out + "`\nend\n";
}

} // namespace dovra_test

#endif
