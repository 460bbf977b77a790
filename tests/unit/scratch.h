// Test helpers that build for Linux and for Windows alike: scratch
// directories, environment variables set for a scope, the files of a
// directory, a PartReader over a string, and the library's reports gathered
// in place of stderr.
#ifndef DOVRA_TEST_SCRATCH_H
#define DOVRA_TEST_SCRATCH_H

#include "dovra/dovra.h"
#include "core/output.h"
#include "message/reader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace scratch {

namespace fs = std::filesystem;

inline void set_env(const char *name, const char *value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// Sets an environment variable (null: unsets it) for the scope.
struct Env {
    std::string name;
    bool had;
    std::string old;
    Env(const char *n, const char *value) : name(n)
    {
        const char *v = std::getenv(n);
        had = v != nullptr;
        if (had)
            old = v;
        set_env(n, value);
    }
    ~Env() { set_env(name.c_str(), had ? old.c_str() : nullptr); }
    Env(const Env &) = delete;
    Env &operator=(const Env &) = delete;
};

// A fresh directory in the system's temporary directory (TMPDIR, TEMP),
// removed with everything in it.
struct Dir {
    std::string path;
    Dir()
    {
        static std::atomic<unsigned> serial{0};
        fs::path base = fs::temp_directory_path();
        for (unsigned tries = 0;; tries++) {
            char name[64];
            std::snprintf(name, sizeof name, "dovra-unit-%lx-%u",
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF), serial++);
            std::error_code ec;
            if (fs::create_directory(base / name, ec)) {
                path = (base / name).string();
                return;
            }
            if (tries > 1000)
                std::abort();
        }
    }
    ~Dir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;

    // The directory as an output path buffer holds it: ending in a separator.
    std::string as_output() const { return path + DOVRA_PATH_SEPARATOR; }
};

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using Files = std::map<std::string, std::string>;

// Name -> bytes of every entry directly in `dir` (a directory as "<dir>").
inline Files files_in(const std::string &dir)
{
    Files files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        files[name] = e.is_directory() ? std::string("<dir>") : read_file(e.path());
    }
    return files;
}

// The files with every content longer than 64 bytes as its size and an
// FNV-1a hash, so that a failed comparison prints a readable line.
inline Files shown(const Files &files)
{
    Files out;
    for (const auto &f : files) {
        if (f.second.size() <= 64) {
            out[f.first] = f.second;
            continue;
        }
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : f.second)
            h = (h ^ c) * 0x100000001b3ull;
        char text[64];
        std::snprintf(text, sizeof text, "<%zu bytes, fnv %016llx>", f.second.size(), static_cast<unsigned long long>(h));
        out[f.first] = text;
    }
    return out;
}

// A PartReader over `text`, served `chunk` bytes at a time (0: all at once).
struct StringReader {
    std::string text;
    size_t pos = 0;
    int32_t chunk;
    PartReader *reader;

    explicit StringReader(std::string t, int32_t chunk_size = 0) : text(std::move(t)), chunk(chunk_size)
    {
        reader = reader_open_source(&StringReader::source, this);
    }
    ~StringReader() { reader_close(reader); }
    StringReader(const StringReader &) = delete;
    StringReader &operator=(const StringReader &) = delete;

    // What the reader has not handed out.
    std::string rest()
    {
        std::string out;
        for (int c; (c = reader_getc(reader)) != READER_END;)
            out += static_cast<char>(c);
        return out;
    }

    static int32_t source(void *data, unsigned char *dest, int32_t size)
    {
        StringReader *s = static_cast<StringReader *>(data);
        if (s->chunk > 0 && size > s->chunk)
            size = s->chunk;
        size_t n = std::min(s->text.size() - s->pos, static_cast<size_t>(size));
        std::memcpy(dest, s->text.data() + s->pos, n);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
};

// The reports of a scope, "name: reason" for problems and "name: errno N"
// for failed file operations, with `strip` (an output directory) cut from
// the front of each name, as the hooks of the outputs it makes hear them.
struct Reports {
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> gathered;
        return gathered;
    }
    static std::string &stripped()
    {
        static std::string prefix;
        return prefix;
    }
    static std::string shown(const char *name)
    {
        std::string n = name ? name : "(null)";
        const std::string &p = stripped();
        if (!p.empty() && n.compare(0, p.size(), p) == 0)
            n.erase(0, p.size());
        return n;
    }
    static void problem(void *, const char *name, const char *reason)
    {
        lines().push_back(shown(name) + ": " + reason);
    }
    static void error(void *, const char *name, int err)
    {
        lines().push_back(shown(name) + ": errno " + std::to_string(err));
    }

    // A test may add a listing's hooks.
    OutputHooks hooks = {nullptr, nullptr, nullptr, &Reports::error, &Reports::problem, nullptr, nullptr, nullptr, nullptr};

    explicit Reports(const std::string &strip = "")
    {
        lines().clear();
        stripped() = strip;
    }
    ~Reports() { lines().clear(); }

    // dovramain's output into the directory `path` names, its reports here.
    Output output(char *path)
    {
        Output o = output_for_path(path);
        o.hooks = &hooks;
        return o;
    }
    Reports(const Reports &) = delete;
    Reports &operator=(const Reports &) = delete;

    // The reports so far, and a fresh start.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(lines());
        return out;
    }
};

} // namespace scratch

#endif
