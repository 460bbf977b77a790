// dovra._core: the bridge's runs for Python. Each run releases the GIL and
// takes the one lock of the process, since the core's state is process-wide;
// a file object's reads take the GIL back for the call to Python.
#include "core_bridge.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <mutex>

namespace py = pybind11;

namespace {

// Lock order: a thread gives up the GIL before it waits here. The running thread takes the GIL
// back in stream_read while it holds this lock, so a thread waiting for the lock with the GIL held
// would stop both for ever.
std::mutex core_lock; // one run of the core at a time in this process

// Bytes and not str, because names and paths need not be valid UTF-8. The explicit size keeps
// embedded NUL bytes.
py::bytes as_bytes(const std::string &s)
{
    return py::bytes(s.data(), s.size());
}

// (files, listed, reports, messages, input_error), each text as bytes.
py::tuple as_python(const bridge::Result &r)
{
    py::list files, listed, reports;
    for (const bridge::File &f : r.files)
        files.append(py::make_tuple(as_bytes(f.message), as_bytes(f.path), f.size, f.lost, as_bytes(f.problem),
                                    as_bytes(f.type), as_bytes(f.part)));
    // A name that is absent becomes None, which a caller can tell from an empty name, b"".
    for (const bridge::Listed &l : r.listed)
        listed.append(py::make_tuple(as_bytes(l.message), l.named ? py::object(as_bytes(l.name)) : py::none(),
                                     as_bytes(l.type), l.size, l.piece, as_bytes(l.piece_id), l.number, l.total,
                                     as_bytes(l.part)));
    for (const bridge::Report &rep : r.reports)
        reports.append(py::make_tuple(as_bytes(rep.message), as_bytes(rep.name), as_bytes(rep.reason)));
    // Unlike the other texts, input_error goes out as str, with None standing for an empty one.
    return py::make_tuple(files, listed, reports, r.messages,
                          r.input_error.empty() ? py::object(py::none()) : py::object(py::str(r.input_error)));
}

bridge::Result locked_run(const bridge::Source &source, const std::string *out_dir, const bridge::Options &options)
{
    // The order of these two matters both ways: the GIL goes before the lock is waited for, and,
    // as destructors run in reverse, the lock is freed before the GIL is waited for. Nothing
    // called from here may touch a Python object without taking the GIL first.
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> hold(core_lock);
    return bridge::run(source, out_dir, options);
}

py::tuple run_path(const std::string &path, const std::string &name, uint64_t offset, unsigned long max_messages,
                   unsigned long first_number, bool numbered, const py::object &out_dir,
                   const bridge::Options &options)
{
    bridge::Source source;
    source.name = name;
    source.path = path;
    source.offset = offset;
    source.max_messages = max_messages;
    source.first_number = first_number;
    source.numbered = numbered;
    // Converted while the GIL is still held, and kept in this frame because the run gets only a
    // pointer to it. None becomes a null pointer, which differs from an empty string.
    std::string dir;
    if (!out_dir.is_none())
        dir = out_dir.cast<std::string>();
    return as_python(locked_run(source, out_dir.is_none() ? nullptr : &dir, options));
}

// A bytes-like object, read in place (it is held while the run lasts).
struct Memory {
    const unsigned char *data;
    size_t left;
};

long memory_read(void *data, unsigned char *dest, size_t size)
{
    Memory &m = *static_cast<Memory *>(data);
    // With 10 bytes left and a size of 4096, this call copies 10 and the next returns 0.
    size_t n = size < m.left ? size : m.left;
    std::memcpy(dest, m.data, n);
    m.data += n;
    m.left -= n;
    return static_cast<long>(n);
}

py::tuple run_buffer(const py::buffer &data, const std::string &name, const py::object &out_dir,
                     const bridge::Options &options)
{
    // The view keeps the buffer exported until this function returns, so a bytearray, for one,
    // cannot be resized while the run reads it without the GIL.
    py::buffer_info view = data.request();
    // The view's size counts items, not bytes: 100 items of 4 bytes make 400.
    Memory memory{static_cast<const unsigned char *>(view.ptr), static_cast<size_t>(view.size * view.itemsize)};
    bridge::Source source;
    source.name = name;
    source.read = memory_read;
    source.data = &memory;
    std::string dir;
    if (!out_dir.is_none())
        dir = out_dir.cast<std::string>();
    return as_python(locked_run(source, out_dir.is_none() ? nullptr : &dir, options));
}

// A binary file object, read through its readinto (or read) with the GIL
// taken back for each read. An exception it raises cuts the input, and is
// raised again once the run is over.
struct Stream {
    py::object stream;
    bool readinto;
};

long stream_read(void *data, unsigned char *dest, size_t size)
{
    Stream &s = *static_cast<Stream *>(data);
    // Declared outside the try block so that the GIL is still held in the handlers, which set
    // Python's error state.
    py::gil_scoped_acquire gil;
    try {
        if (s.readinto) {
            // The view is writable and lies directly over the caller's buffer, so readinto fills
            // it without a copy.
            py::object got = s.stream.attr("readinto")(
                py::memoryview::from_memory(dest, static_cast<py::ssize_t>(size), false));
            // Python's raw streams return None when a non-blocking read finds nothing yet, whereas
            // 0 means the end of the file.
            if (got.is_none())
                throw py::value_error("the stream has no data ready (non-blocking?)");
            return got.cast<long>();
        }
        py::bytes got = s.stream.attr("read")(size);
        std::string bytes = got;
        // Checked before the copy, since dest has room for just size bytes.
        if (bytes.size() > size)
            throw py::value_error("read() returned more than was asked for");
        std::memcpy(dest, bytes.data(), bytes.size());
        return static_cast<long>(bytes.size());
    } catch (py::error_already_set &e) {
        // Puts the exception back as this thread's pending error, where run_stream finds it after
        // the run. This handler must precede the std::exception one, which would match too and
        // lose the Python type.
        e.restore();
        return -1;
    } catch (std::exception &e) {
        // Errors thrown on the C++ side, the two value_error above included, reach Python as
        // RuntimeError.
        PyErr_SetString(PyExc_RuntimeError, e.what());
        return -1;
    }
}

py::tuple run_stream(const py::object &stream, const std::string &name, const py::object &out_dir,
                     const bridge::Options &options)
{
    Stream s{stream, py::hasattr(stream, "readinto")};
    bridge::Source source;
    source.name = name;
    source.read = stream_read;
    source.data = &s;
    std::string dir;
    if (!out_dir.is_none())
        dir = out_dir.cast<std::string>();
    bridge::Result result = locked_run(source, out_dir.is_none() ? nullptr : &dir, options);
    // Tested before as_python, as no Python objects should be built with an error pending. The
    // throw takes over the pending error, and the partial result is discarded.
    if (PyErr_Occurred())
        throw py::error_already_set();
    return as_python(result);
}

py::list pending()
{
    // These outlive the inner block, which ends before the throw and the list below because both
    // need the GIL.
    std::vector<bridge::Waiting> all;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> hold(core_lock);
        ok = bridge::pending(all, error);
    }
    if (!ok)
        throw py::value_error(error);
    py::list out;
    for (const bridge::Waiting &w : all)
        out.append(py::make_tuple(as_bytes(w.name), as_bytes(w.directory), w.pieces, w.description, w.total,
                                  w.newest, w.interrupted));
    return out;
}

} // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The dovra core, one call at a time per process (see dovra's docstring).";
    // Registered ahead of the functions so that their generated signatures can name the type. The
    // strings are the attribute names Python code uses.
    py::class_<bridge::Options>(m, "Options")
        .def(py::init<>())
        .def_readwrite("attachments_only", &bridge::Options::attachments_only)
        .def_readwrite("named_parts", &bridge::Options::named_parts)
        .def_readwrite("raw_names", &bridge::Options::raw_names)
        .def_readwrite("keep_crlf", &bridge::Options::keep_crlf)
        .def_readwrite("text_lf", &bridge::Options::text_lf)
        .def_readwrite("keep_tnef", &bridge::Options::keep_tnef)
        .def_readwrite("decode_uuencode", &bridge::Options::decode_uuencode)
        .def_readwrite("decode_yenc", &bridge::Options::decode_yenc)
        .def_readwrite("decode_binhex", &bridge::Options::decode_binhex)
        .def_readwrite("decode_tnef", &bridge::Options::decode_tnef)
        .def_readwrite("pending_max_bytes", &bridge::Options::pending_max_bytes)
        .def_readwrite("pending_max_count", &bridge::Options::pending_max_count);
    // No argument names are given to these functions, so Python passes arguments by position, and
    // reordering the C++ parameters changes the interface.
    m.def("run_path", &run_path);
    m.def("run_buffer", &run_buffer);
    m.def("run_stream", &run_stream);
    m.def("pending", &pending);
}
