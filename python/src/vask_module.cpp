// The Python extension vask._vask: the library's calls over Python buffers, the incremental
// compressor and decompressor, the block-level calls for vask.dask, and the listing. The public
// Python interface (vask/__init__.py) is built on top of this module.
//
// These rules keep every use of it safe and alike, as the standard library's lzma module is:
// - The GIL is released around every coding call, so Python threads code side by side. An object
//   serialises its calls with a lock of its own, taken after the GIL is released and let go
//   before the GIL is taken back, so that no thread ever waits for one while holding the other.
// - Arguments arrive as plain objects and are converted here: pybind11's own conversion errors
//   repeat the repr of every argument, the data included, however large.
// - What a Python file object returns is checked before a byte of it is used.
// - Every restoring call reads the whole input through decompressAny, so that the same bytes
//   give the same result on every path (see TrailingObserver).
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vask/vask.hpp"

namespace py = pybind11;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Errors ----

// vask.Error and one subclass per failure; those that match a built-in error derive from it too,
// so that `except MemoryError` or `except ValueError` still catch them.
struct ErrorClasses {
    PyObject* base = nullptr;
    PyObject* invalidSettings = nullptr;
    PyObject* tooLarge = nullptr;
    PyObject* notEnoughMemory = nullptr;
    PyObject* memoryLimit = nullptr;
    PyObject* notCompressed = nullptr;
    PyObject* damaged = nullptr;
    PyObject* stream = nullptr;
    PyObject* sourceChanged = nullptr;
};
ErrorClasses errors;

// A status the library adds later raises vask.Error rather than breaking the build.
PyObject* classOf(vask::Status status) {
    switch (status) {
        case vask::Status::invalidSettings: return errors.invalidSettings;
        case vask::Status::tooLarge: return errors.tooLarge;
        case vask::Status::notEnoughMemory: return errors.notEnoughMemory;
        case vask::Status::notCompressed: return errors.notCompressed;
        case vask::Status::damaged: return errors.damaged;
        case vask::Status::readError:
        case vask::Status::writeError: return errors.stream;
        case vask::Status::sourceChanged: return errors.sourceChanged;
        case vask::Status::overMemoryLimit: return errors.memoryLimit;
        default: return errors.base;
    }
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void check(vask::Status status) {
    if (status != vask::Status::ok) raise(classOf(status), vask::statusMessage(status));
}

// Runs `call` with the GIL released and, when given, the object's lock held: the lock is taken
// once the GIL is let go and released before the GIL is taken back.
template <class Call>
auto withoutGil(std::mutex* lock, Call&& call) {
    py::gil_scoped_release released;
    std::unique_lock<std::mutex> held;
    if (lock != nullptr) held = std::unique_lock(*lock);
    return call();
}

// A library call without the GIL, then its failure raised (which needs the GIL back).
template <class Call>
void checkWithoutGil(std::mutex* lock, Call&& call) {
    check(withoutGil(lock, std::forward<Call>(call)));
}

PyObject* makeError(py::module_& module, const char* name, const char* doc, py::tuple bases) {
    std::string qualified = std::string("vask.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    module.add_object(name, py::reinterpret_borrow<py::object>(type));
    return type;
}

void defineErrors(py::module_& m) {
    auto base = [](PyObject* type) { return py::reinterpret_borrow<py::object>(type); };
    errors.base = makeError(m, "Error", "Base class of every error the vask library reports.",
                            py::make_tuple(base(PyExc_Exception)));
    py::object vaskError = base(errors.base);
    errors.invalidSettings = makeError(m, "SettingsError", "Settings outside the ranges the format holds.",
                                       py::make_tuple(vaskError, base(PyExc_ValueError)));
    errors.tooLarge = makeError(m, "TooLargeError", "A single-stream source of 4 GiB or more.",
                                py::make_tuple(vaskError));
    errors.notEnoughMemory = makeError(m, "OutOfMemoryError", "The model's arena could not be had.",
                                       py::make_tuple(vaskError, base(PyExc_MemoryError)));
    errors.memoryLimit = makeError(m, "MemoryLimitError", "Decoding needs more memory than memlimit allows.",
                                   py::make_tuple(vaskError));
    errors.notCompressed = makeError(m, "NotCompressedError", "The data does not start with a vask header.",
                                     py::make_tuple(vaskError));
    errors.damaged = makeError(m, "DamagedError",
                               "The compressed data breaks the format, fails a checksum or ends early.",
                               py::make_tuple(vaskError));
    errors.stream = makeError(m, "StreamError", "A read or write of the data failed.",
                              py::make_tuple(vaskError, base(PyExc_OSError)));
    errors.sourceChanged = makeError(m, "SourceChangedError", "The source ended before its stated length.",
                                     py::make_tuple(vaskError));
}

// ---- Arguments ----

std::string typeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// A read-only view of any object with the buffer protocol, held while the GIL is released (the
// exporter cannot resize it meanwhile). Made and dropped with the GIL held.
class InputView {
public:
    InputView(py::handle object, const char* name) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            raise(PyExc_TypeError, std::string(name) + " must be a bytes-like object, not '" + typeName(object) + "'");
        }
    }
    ~InputView() { PyBuffer_Release(&view_); }
    InputView(const InputView&) = delete;
    InputView& operator=(const InputView&) = delete;

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// An integer argument from `low` to `high`: TypeError for what is no integer, SettingsError
// (a ValueError) outside the range, naming the argument and never its neighbours.
long long integerArgument(py::handle value, const char* name, long long low, long long high) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        raise(PyExc_TypeError, std::string(name) + " must be an integer, not '" + typeName(value) + "'");
    py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || result < low || result > high)
        raise(errors.invalidSettings,
              std::string(name) + " must be from " + std::to_string(low) + " to " + std::to_string(high));
    return result;
}

std::optional<long long> optionalInteger(py::handle value, const char* name, long long low, long long high) {
    if (value.is_none()) return std::nullopt;
    return integerArgument(value, name, low, high);
}

bool flagArgument(py::handle value) {
    int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

// ---- Output ----

// A sink that keeps what it is given in chunks, so that no reallocation ever copies the whole
// output, and turns them into one bytes object at the end, freeing each chunk as it is copied:
// the output is held about once, never twice.
class ChunkedSink final : public vask::ByteSink {
public:
    bool write(const std::uint8_t* data, std::size_t length) override {
        total_ += length;
        while (length != 0) {
            if (chunks_.empty() || chunks_.back().size() == chunkSize) {
                // The first chunk grows as needed, so that small outputs stay small.
                chunks_.emplace_back();
                chunks_.back().reserve(chunks_.size() == 1 ? firstChunk : chunkSize);
            }
            Bytes& chunk = chunks_.back();
            const std::size_t take = std::min(chunkSize - chunk.size(), length);
            chunk.insert(chunk.end(), data, data + take);
            data += take;
            length -= take;
        }
        return true;
    }
    void clear() {
        chunks_.clear();
        total_ = 0;
    }
    std::size_t size() const { return total_; }

    // Called with the GIL held; copies with it released.
    py::bytes take() {
        PyObject* object = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(total_));
        if (object == nullptr) throw py::error_already_set();
        py::bytes result = py::reinterpret_steal<py::bytes>(object);
        char* out = PyBytes_AS_STRING(object);
        {
            py::gil_scoped_release released;
            for (Bytes& chunk : chunks_) {
                std::memcpy(out, chunk.data(), chunk.size());
                out += chunk.size();
                Bytes().swap(chunk);
            }
        }
        clear();
        return result;
    }

private:
    static constexpr std::size_t chunkSize = std::size_t{16} << 20;
    static constexpr std::size_t firstChunk = std::size_t{64} << 10;
    std::vector<Bytes> chunks_;
    std::size_t total_ = 0;
};

py::bytes toBytes(const Bytes& data) { return py::bytes(reinterpret_cast<const char*>(data.data()), data.size()); }

// ---- Settings ----

vask::ModelSettings modelSettings(py::handle order, py::handle memoryMB, py::handle e8, py::handle cutoff) {
    vask::ModelSettings settings{
        static_cast<int>(integerArgument(order, "order", vask::minOrder, vask::maxOrder)),
        static_cast<int>(integerArgument(memoryMB, "memory_mb", vask::minMemoryMB, vask::maxMemoryMB)),
        flagArgument(e8), flagArgument(cutoff)};
    if (!vask::settingsAreValid(settings)) check(vask::Status::invalidSettings);
    return settings;
}

// None and 0 stand for one thread per core; more than the library starts is lowered to it.
unsigned threadCount(py::handle threads) {
    const std::optional<long long> count = optionalInteger(threads, "threads", 0, LLONG_MAX);
    return count ? static_cast<unsigned>(std::min<long long>(*count, vask::maxThreads)) : 0;
}

std::uint32_t blockSizeOf(py::handle blockSize) {
    return static_cast<std::uint32_t>(
        optionalInteger(blockSize, "block_size", vask::minBlockSize, vask::maxBlockSize).value_or(vask::defaultBlockSize));
}

std::uint64_t windowOf(py::handle window) {
    return static_cast<std::uint64_t>(
        optionalInteger(window, "window", 0, static_cast<long long>(vask::maxWindow)).value_or(vask::defaultWindow));
}

// memlimit as the program takes it: None or 0 for the library's default (three quarters of the
// memory), "max" for no limit, otherwise bytes.
std::uint64_t memoryLimitOf(py::handle memlimit) {
    if (memlimit.is_none()) return 0;
    if (PyUnicode_Check(memlimit.ptr())) {
        if (memlimit.cast<std::string>() == "max") return vask::noMemoryLimit;
        raise(errors.invalidSettings, "memlimit must be a number of bytes, 0 for the default, or \"max\"");
    }
    return static_cast<std::uint64_t>(integerArgument(memlimit, "memlimit", 0, LLONG_MAX));
}

vask::ParallelSettings decoding(py::handle memlimit, unsigned threads) {
    vask::ParallelSettings parallel{threads, vask::defaultBlockSize};
    parallel.memoryLimit = memoryLimitOf(memlimit);
    return parallel;
}

// A Python object that must not be copied or pickled: it holds a stream under way.
template <class Class>
void refuseCopies(Class& type, const char* name) {
    const std::string message = std::string("cannot pickle or copy '") + name + "' object";
    auto refuse = [message](py::args, py::kwargs) -> py::object { raise(PyExc_TypeError, message); };
    type.def("__reduce_ex__", refuse).def("__reduce__", refuse).def("__copy__", refuse).def("__deepcopy__", refuse);
}

// ---- One-shot calls ----

// The compression context the settings ask for: the single-stream format, switching to the
// multi-block format with its defaults past the single-stream reach so that no length fails,
// unless a block setting (threads, block size, independent blocks, window, version) asks for
// the multi-block format outright. `defaultThreads` is the workers when `threads` is None.
class CompressionSettings {
public:
    CompressionSettings(py::handle order, py::handle memoryMB, py::handle e8, py::handle cutoff, py::handle threads,
                        py::handle blockSize, py::handle independentBlocks, py::handle window, py::handle version,
                        unsigned defaultThreads)
        : model_(modelSettings(order, memoryMB, e8, cutoff)),
          independent_(flagArgument(independentBlocks)),
          blocks_(!threads.is_none() || !blockSize.is_none() || independent_ || !window.is_none() ||
                  !version.is_none()) {
        if (!blocks_) return;
        blockSize_ = blockSizeOf(blockSize);
        threads_ = threads.is_none() ? defaultThreads : threadCount(threads);
        window_ = independent_ ? 0 : windowOf(window);
        version_ = optionalInteger(version, "version", 2, 3);
        if (independent_ && version_)
            raise(errors.invalidSettings, "version is that of long-range blocks: independent blocks are version 1");
    }

    // A new context set up as the settings say.
    struct FreeContext {
        void operator()(vask_cctx* context) const { vask_cctx_free(context); }
    };
    using Context = std::unique_ptr<vask_cctx, FreeContext>;
    Context context() const {
        Context cctx(vask_cctx_create());
        if (cctx == nullptr) check(vask::Status::notEnoughMemory);
        std::vector<std::pair<vask_cparam, std::uint64_t>> keys = {
            {VASK_C_ORDER, static_cast<std::uint64_t>(model_.order)},
            {VASK_C_MEMORY_MB, static_cast<std::uint64_t>(model_.memoryMB)},
            {VASK_C_E8_FILTER, model_.e8Enabled},
            {VASK_C_CUTOFF, model_.cutoffMode}};
        if (blocks_) {
            keys.insert(keys.end(), {{VASK_C_BLOCK_SIZE, blockSize_},
                                     {VASK_C_THREADS, threads_},
                                     {VASK_C_INDEPENDENT_BLOCKS, independent_},
                                     {VASK_C_WINDOW, window_}});
            // Unless asked for, the long-range version is the library's default, as `vask /t` writes.
            if (version_) keys.emplace_back(VASK_C_FORMAT_VERSION, static_cast<std::uint64_t>(*version_));
        } else {
            keys.emplace_back(VASK_C_BLOCKS_PAST_LIMIT, 1);
        }
        for (const auto& [key, value] : keys) check(static_cast<vask::Status>(vask_cctx_set(cctx.get(), key, value)));
        return cctx;
    }

private:
    vask::ModelSettings model_;
    bool independent_;
    bool blocks_;
    std::uint32_t blockSize_ = 0;
    unsigned threads_ = 0;
    std::uint64_t window_ = 0;
    std::optional<long long> version_;
};

py::bytes compress(py::handle data, py::handle order, py::handle memoryMB, py::handle e8, py::handle cutoff,
                   py::handle threads, py::handle blockSize, py::handle independentBlocks, py::handle window,
                   py::handle version) {
    InputView input(data, "data");
    const CompressionSettings settings(order, memoryMB, e8, cutoff, threads, blockSize, independentBlocks, window,
                                       version, 0);
    const CompressionSettings::Context cctx = settings.context();
    ChunkedSink sink;
    checkWithoutGil(nullptr, [&] {
        vask::MemorySource source(input.bytes());
        const vask_reader reader = vask::detail::readerOf(source);
        const vask_writer writer = vask::detail::writerOf(sink);
        return static_cast<vask::Status>(vask_compress_with(cctx.get(), &reader, input.bytes().size(), &writer, nullptr));
    });
    return sink.take();
}

// What may follow a file is decided in one place, the library's decompressAny, which every
// restoring path of the module runs over the whole input (as the program does): another file,
// zero padding or nothing; other bytes are damage after a file with checksums, and ignored
// after one without. This observer hears of the ignoring, for the warning.
struct TrailingObserver final : vask::Observer {
    void finished(const vask::PartEnd& end) override { ignored = ignored || end.trailingBytesIgnored; }
    bool ignored = false;
};

// The warning raised where bytes after a file without checksum were ignored; vask sets its own
// class (a reference kept for the process's life).
PyObject* ignoredWarning = nullptr;

void warnIgnored() {
    const char* message = "Bytes after the compressed data were ignored.";
    PyObject* category = ignoredWarning != nullptr ? ignoredWarning : PyExc_UserWarning;
    if (PyErr_WarnEx(category, message, 2) != 0) throw py::error_already_set();
}

py::bytes decompress(py::handle data, py::handle memlimit, py::handle threads) {
    InputView input(data, "data");
    const vask::ParallelSettings parallel = decoding(memlimit, threadCount(threads));
    ChunkedSink sink;
    TrailingObserver observer;
    checkWithoutGil(nullptr, [&] {
        vask::MemorySource source(input.bytes());
        return vask::decompressAny(source, sink, parallel, &observer);
    });
    if (observer.ignored) warnIgnored();
    return sink.take();
}

// ---- Block-level calls, for the cluster ----
// A file is named by its header's bytes wherever it goes: the settings, the block size and, in
// versions 2 and 3, the window.

// The long-range version a new compression context writes: what `vask /t` writes.
int defaultLongRangeVersion() {
    std::unique_ptr<vask_cctx, CompressionSettings::FreeContext> cctx(vask_cctx_create());
    std::uint64_t version = 0;
    if (cctx == nullptr || vask_cctx_get(cctx.get(), VASK_C_FORMAT_VERSION, &version) != VASK_OK)
        check(vask::Status::notEnoughMemory);
    return static_cast<int>(version);
}

// None stands for the library's default long-range version; 1 is independent blocks.
vask::BlockFileInfo blockFile(py::handle order, py::handle memoryMB, py::handle e8, py::handle cutoff,
                              py::handle blockSize, py::handle version, py::handle window) {
    const int number = version.is_none() ? defaultLongRangeVersion()
                                         : static_cast<int>(integerArgument(version, "version", 1, 3));
    return vask::BlockFileInfo{number, modelSettings(order, memoryMB, e8, cutoff), blockSizeOf(blockSize),
                               number >= 2 ? windowOf(window) : 0};
}

py::bytes blockFileStart(py::handle order, py::handle memoryMB, py::handle e8, py::handle cutoff,
                         py::handle blockSize, py::handle version, py::handle window) {
    const vask::BlockFileInfo file = blockFile(order, memoryMB, e8, cutoff, blockSize, version, window);
    std::uint8_t header[vask::maxBlockFileHeaderLength];
    check(vask::writeBlockFileStart(file, header));
    return py::bytes(reinterpret_cast<const char*>(header), vask::blockFileHeaderLengthOf(file.version));
}

py::bytes blockFileEnd(py::handle total) {
    std::uint8_t end[vask::blockFileEndLength];
    vask::writeBlockFileEnd(static_cast<std::uint64_t>(integerArgument(total, "total", 0, LLONG_MAX)), end);
    return py::bytes(reinterpret_cast<const char*>(end), sizeof end);
}

vask::BlockFileInfo readFileStart(py::handle header) {
    InputView view(header, "header");
    vask::BlockFileInfo file;
    check(vask::readBlockFileStart(view.bytes(), file));
    return file;
}

py::bytes compressOneBlock(py::handle data, py::handle number, py::handle order, py::handle memoryMB, py::handle e8,
                           py::handle cutoff, py::handle blockSize, py::handle version) {
    const vask::BlockFileInfo file = blockFile(order, memoryMB, e8, cutoff, blockSize, version, py::none());
    const auto blockNumber = static_cast<std::uint64_t>(integerArgument(number, "number", 0, LLONG_MAX));
    InputView input(data, "data");
    Bytes frame;
    checkWithoutGil(nullptr, [&] { return vask::compressBlock(file, blockNumber, input.bytes(), frame); });
    return toBytes(frame);
}

py::bytes decompressOneBlock(py::handle header, py::handle frame, py::handle number) {
    const vask::BlockFileInfo file = readFileStart(header);
    const auto blockNumber = static_cast<std::uint64_t>(integerArgument(number, "number", 0, LLONG_MAX));
    InputView input(frame, "frame");
    Bytes block;
    checkWithoutGil(nullptr, [&] { return vask::decompressBlock(file, blockNumber, input.bytes(), block); });
    return toBytes(block);
}

// The client's match pass: prepare_block(block) gives (number, match list, literal count), the
// list to send to a worker with the block's place; finish_frame(number, frame) ends the frame
// the worker returned.
class LongRangeEncoder {
public:
    explicit LongRangeEncoder(py::handle header) : encoder_(readFileStart(header)) {}

    py::tuple prepareBlock(py::handle data) {
        InputView input(data, "block");
        vask::PreparedBlock prepared;
        checkWithoutGil(&lock_, [&] { return encoder_.prepareBlock(input.bytes(), prepared); });
        return py::make_tuple(prepared.number, toBytes(prepared.matchList), prepared.literals.size());
    }

    py::bytes finishFrame(py::handle number, py::handle data) {
        const auto blockNumber = static_cast<std::uint64_t>(integerArgument(number, "number", 0, LLONG_MAX));
        InputView input(data, "frame");
        Bytes frame(input.bytes().begin(), input.bytes().end());
        checkWithoutGil(&lock_, [&] { return encoder_.finishFrame(blockNumber, frame); });
        return toBytes(frame);
    }

private:
    std::mutex lock_;
    vask::LongRangeEncoder encoder_;
};

// A worker's part of writing a version 2 block: its literals cut out by the client's match list,
// coded into the frame but its checksum.
py::bytes encodeLongRangeFrame(py::handle header, py::handle data, py::handle matchList) {
    const vask::BlockFileInfo file = readFileStart(header);
    InputView block(data, "block");
    InputView list(matchList, "match_list");
    vask::PreparedBlock prepared;
    prepared.matchList.assign(list.bytes().begin(), list.bytes().end());
    Bytes frame;
    checkWithoutGil(nullptr, [&] {
        vask::Status status = vask::fillLiterals(block.bytes(), prepared);
        return status == vask::Status::ok ? vask::encodeLongRangeFrame(file, prepared, frame) : status;
    });
    return toBytes(frame);
}

py::bytes decodeLongRangeLiterals(py::handle header, py::handle frame) {
    const vask::BlockFileInfo file = readFileStart(header);
    InputView input(frame, "frame");
    Bytes literals;
    checkWithoutGil(nullptr, [&] { return vask::decodeLongRangeLiterals(file, input.bytes(), literals); });
    return toBytes(literals);
}

// The client's copy pass: restore_block(frame, literals) gives each block in file order.
class LongRangeDecoder {
public:
    LongRangeDecoder(py::handle header, py::handle memlimit)
        : decoder_(readFileStart(header), memoryLimitOf(memlimit)) {}

    py::bytes restoreBlock(py::handle frame, py::handle literals) {
        InputView frameView(frame, "frame");
        InputView literalsView(literals, "literals");
        Bytes block;
        checkWithoutGil(&lock_, [&] { return decoder_.restoreBlock(frameView.bytes(), literalsView.bytes(), block); });
        return toBytes(block);
    }

    std::uint64_t bytesRestored() {
        return withoutGil(&lock_, [&] { return decoder_.bytesRestored(); });
    }

private:
    std::mutex lock_;
    vask::LongRangeDecoder decoder_;
};

// ---- Listing ----

// A Python binary file object read at offsets through seek and read, on the calling thread: each
// read takes the GIL, so that a listing that decodes may run without it. Whatever the object
// returns is checked: a read longer than asked for, of another type than bytes, or a seek that
// raises or lands elsewhere ends the listing with the Python error kept for the caller.
class PythonFileAtOffsets final : public vask::RandomAccessSource {
public:
    explicit PythonFileAtOffsets(py::object file) : file_(std::move(file)) {}

    long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        py::gil_scoped_acquire held;
        if (failure_) return -1;
        try {
            seekTo(offset);
            py::object got = file_.attr("read")(capacity);
            if (got.is_none()) raise(PyExc_OSError, "the file's read() returned None (a non-blocking file with no data)");
            InputView bytes(got, "the file's read() result");
            if (bytes.bytes().size() > capacity)
                raise(PyExc_ValueError, "the file's read(" + std::to_string(capacity) + ") returned " +
                                            std::to_string(bytes.bytes().size()) + " bytes");
            std::memcpy(data, bytes.bytes().data(), bytes.bytes().size());
            return static_cast<long>(bytes.bytes().size());
        } catch (py::error_already_set& error) {
            failure_.emplace(std::move(error));
            return -1;
        }
    }

    std::uint64_t size() override {
        py::gil_scoped_acquire held;
        if (failure_) return 0;
        try {
            py::object end = file_.attr("seek")(0, 2);
            return static_cast<std::uint64_t>(integerArgument(end, "the file's seek() result", 0, LLONG_MAX));
        } catch (py::error_already_set& error) {
            failure_.emplace(std::move(error));
            return 0;
        }
    }

    // Raises the Python error that ended the listing, if one did.
    void raiseFailure() {
        if (failure_) {
            py::error_already_set error = std::move(*failure_);
            failure_.reset();
            throw error;
        }
    }

private:
    void seekTo(std::uint64_t offset) {
        py::object at = file_.attr("seek")(offset);
        if (!at.is_none() && integerArgument(at, "the file's seek() result", 0, LLONG_MAX) != static_cast<long long>(offset))
            raise(PyExc_ValueError, "the file's seek() did not reach the offset asked for");
    }

    py::object file_;
    std::optional<py::error_already_set> failure_;
};

// (format, version, (order, memory, e8, cutoff), block size, packed, source, parts, window)
// with each part as (offset, packed length, source length, stored, checksummed).
py::tuple listingTuple(const vask::FileListing& listing) {
    py::list parts;
    for (const vask::PartListing& part : listing.parts)
        parts.append(py::make_tuple(part.offset, part.packedLength, part.sourceLength, part.stored, part.checksummed));
    const char* format = listing.format == vask::Format::multiBlock ? "multi-block" : "single-stream";
    const vask::ModelSettings& s = listing.settings;
    return py::make_tuple(format, listing.version, py::make_tuple(s.order, s.memoryMB, s.e8Enabled, s.cutoffMode),
                          listing.blockSize, listing.packedLength, listing.sourceLength, parts, listing.window);
}

// The first file alone, from its headers: a single-stream body is not decoded.
py::tuple listFile(py::object file) {
    PythonFileAtOffsets source(std::move(file));
    vask::FileListing listing;
    const vask::Status status = vask::listCompressed(source, listing);
    source.raiseFailure();
    check(status);
    return listingTuple(listing);
}

// Every file of the input as ([(offset, complete, listing tuple)...], padding, ignored, error):
// what could be read is returned even on failure, with the error it ended on (an exception not
// yet raised, None on success), as the program prints it before its message. A single-stream
// body is decoded, without the GIL.
py::tuple listConcatenation(py::object file, py::handle memlimit) {
    const std::uint64_t memoryLimit = memoryLimitOf(memlimit);
    PythonFileAtOffsets source(std::move(file));
    vask::ConcatenationListing listing;
    const vask::Status status = withoutGil(nullptr, [&] { return vask::listConcatenation(source, listing, memoryLimit); });
    source.raiseFailure();
    py::list files;
    for (const vask::ListedFile& listed : listing.files)
        files.append(py::make_tuple(listed.offset, listed.complete, listingTuple(listed.listing)));
    py::object error = py::none();
    if (status != vask::Status::ok)
        error = py::reinterpret_borrow<py::object>(classOf(status))(vask::statusMessage(status));
    return py::make_tuple(files, listing.paddingBytes, listing.ignoredBytes, error);
}

// ---- Incremental compression ----

// The incremental compressor: a stream of the library's compression context, set up as
// compress() sets its own, so that it writes the same bytes. compress() hands the data over
// and returns what is ready, flush() ends the file. Given no block settings, the context spools
// the data (the first MiB in memory, the rest in an unlinked temporary file under $TMPDIR) and
// writes the whole file at flush(): single-stream up to its 4 GiB reach, multi-block past it.
// Given block settings, it writes the multi-block format block by block, on one worker unless
// `threads` says otherwise.
class Compressor {
public:
    Compressor(py::handle order, py::handle memoryMB, py::handle e8, py::handle cutoff, py::handle blockSize,
               py::handle threads, py::handle independentBlocks, py::handle window, py::handle version)
        : stream_(CompressionSettings(order, memoryMB, e8, cutoff, threads, blockSize, independentBlocks, window,
                                      version, 1)
                      .context()) {}
    ~Compressor() {
        // Freeing a stream under way stops and joins its worker, which never needs the GIL.
        py::gil_scoped_release released;
        stream_.reset();
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    py::bytes compress(py::handle data) {
        InputView input(data, "data");
        ChunkedSink out;
        bool refused = false;
        const vask::Status status = withoutGil(&lock_, [&] {
            refused = flushed_;
            if (refused) return vask::Status::ok;
            given_ = given_ || !input.bytes().empty();
            const vask::Status taken = run(input.bytes(), VASK_CONTINUE, out);
            // A failure ends the stream: its bytes so far cannot be completed.
            flushed_ = taken != vask::Status::ok;
            return taken;
        });
        if (refused) raise(PyExc_ValueError, "Compressor has been flushed");
        check(status);
        return out.take();
    }

    py::bytes flush() {
        ChunkedSink out;
        bool repeated = false;
        const vask::Status status = withoutGil(&lock_, [&] {
            repeated = flushed_;
            if (repeated) return vask::Status::ok;
            flushed_ = true;
            return given_ ? run({}, VASK_END, out) : emptyFile(out);
        });
        if (repeated) raise(PyExc_ValueError, "Repeated call to flush()");
        check(status);
        return out.take();
    }

private:
    // Drives the context's stream: with VASK_CONTINUE until all of `data` is taken and no more
    // output is ready, with VASK_END until the file is complete. Each library call waits until
    // it has moved some bytes, so the loop does not spin.
    vask::Status run(std::span<const std::uint8_t> data, vask_action action, ChunkedSink& out) {
        vask_in_buffer in{data.data(), data.size(), 0};
        piece_.resize(pieceSize);
        for (;;) {
            vask_out_buffer ready{piece_.data(), piece_.size(), 0};
            const vask_status status = vask_compress_stream(stream_.get(), &ready, &in, action);
            out.write(piece_.data(), ready.pos);
            if (status == VASK_STREAM_END) return vask::Status::ok;
            if (status != VASK_OK) return static_cast<vask::Status>(status);
            if (action == VASK_CONTINUE && in.pos == in.size && ready.pos == 0) return vask::Status::ok;
        }
    }

    // The file of no bytes by the one-shot call: the stream's worker, ending on an input it was
    // never given, copies from a null buffer (undefined, if of no bytes), which a sanitized build
    // stops at. The bytes are the same.
    vask::Status emptyFile(ChunkedSink& out) {
        vask_cctx_reset(stream_.get());
        static const std::uint8_t nothing = 0;
        piece_.resize(pieceSize);
        std::size_t length = 0;
        const vask_status status = vask_compress(stream_.get(), &nothing, 0, piece_.data(), piece_.size(), &length);
        out.write(piece_.data(), length);
        return static_cast<vask::Status>(status);
    }

    static constexpr std::size_t pieceSize = std::size_t{1} << 20;

    std::mutex lock_;
    CompressionSettings::Context stream_;
    Bytes piece_;
    bool given_ = false;  // any byte handed over yet
    bool flushed_ = false;
};

// ---- Incremental decompression ----

// A stream of the library's decompression context. decompress() hands the data over with a flush,
// which returns once the decoder has used all of it and written what it restored (or max_length
// is reached), so that needs_input means what it says and damage is raised by the call that
// handed it over. The stream restores the whole input as decompress() does (every file of a
// concatenation, zero padding, and the same rules for other bytes after a file), so its end is
// known only once end_input() says no more comes. The context's bounded buffers and the output
// limit keep what it holds beyond what is returned to a few MiB.
class Decompressor {
public:
    Decompressor(py::handle memlimit, py::handle threads) {
        const vask::ParallelSettings parallel = decoding(memlimit, threadCount(threads));
        stream_.reset(vask_dctx_create());
        if (stream_ == nullptr) check(vask::Status::notEnoughMemory);
        check(static_cast<vask::Status>(vask_dctx_set(stream_.get(), VASK_D_THREADS, parallel.threads)));
        check(static_cast<vask::Status>(vask_dctx_set(stream_.get(), VASK_D_MEMORY_LIMIT, parallel.memoryLimit)));
    }
    ~Decompressor() {
        // Freeing a stream under way stops and joins its worker, which never needs the GIL.
        py::gil_scoped_release released;
        stream_.reset();
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    py::bytes decompress(py::handle data, py::handle maxLength) {
        InputView input(data, "data");
        return step(input.bytes(), lengthLimit(maxLength), VASK_FLUSH);
    }

    // No more input comes: the decoder sees the end of the input, so a file without a checksum
    // ends here, and a file cut short is damaged. Returns what the decoder still restores; call
    // again (or decompress(b"")) while max_length leaves some behind.
    py::bytes endInput(py::handle maxLength) { return step({}, lengthLimit(maxLength), VASK_END); }

    bool eof() {
        return withoutGil(&lock_, [&] { return eof_; });
    }

    bool needsInput() {
        return withoutGil(&lock_, [&] { return !eof_ && !failed_ && !ending_ && pending_.empty() && flushed_; });
    }

private:
    static std::size_t lengthLimit(py::handle maxLength) {
        const long long limit = integerArgument(maxLength, "max_length", LLONG_MIN, LLONG_MAX);
        return limit < 0 ? SIZE_MAX : static_cast<std::size_t>(limit);
    }

    enum class Outcome { restored, afterEnd, failed };

    py::bytes step(std::span<const std::uint8_t> data, std::size_t limit, vask_action action) {
        ChunkedSink out;
        bool warn = false;
        const Outcome outcome = withoutGil(&lock_, [&] { return run(data, limit, action, out, warn); });
        if (outcome == Outcome::afterEnd) raise(PyExc_EOFError, "End of stream already reached");
        if (outcome == Outcome::failed) check(status_);
        if (warn) warnIgnored();
        return out.take();
    }

    // Drives the stream with `action` (a flush, or the end once asked for) over what is pending
    // and `data`, until the action is complete or `limit` bytes are out. What the stream has not
    // taken when the limit stops it waits in `pending_` for the next call.
    Outcome run(std::span<const std::uint8_t> data, std::size_t limit, vask_action action, ChunkedSink& out,
                bool& warn) {
        if (failed_) return Outcome::failed;
        if (eof_) return action == VASK_END ? Outcome::restored : Outcome::afterEnd;
        ending_ = ending_ || action == VASK_END;
        if (ending_) action = VASK_END;
        if (!pending_.empty()) {
            pending_.insert(pending_.end(), data.begin(), data.end());
            data = pending_;
        }
        if (!given_ && data.empty() && !ending_) return Outcome::restored;  // no stream to start yet
        given_ = true;
        vask_in_buffer in{data.data(), data.size(), 0};
        piece_.resize(pieceSize);
        vask_status status = VASK_OK;
        for (;;) {
            vask_out_buffer ready{piece_.data(), std::min(piece_.size(), limit - out.size()), 0};
            status = vask_decompress_stream(stream_.get(), &ready, &in, action);
            out.write(piece_.data(), ready.pos);
            if (status != VASK_OK) break;
            flushed_ = in.pos == in.size && ready.pos < ready.size;
            if (flushed_ || out.size() == limit) break;
        }
        Bytes rest(data.begin() + static_cast<std::ptrdiff_t>(in.pos), data.end());
        pending_.swap(rest);
        if (status == VASK_STREAM_END) {
            eof_ = true;
            std::uint64_t ignored = 0;
            vask_dctx_get(stream_.get(), VASK_D_IGNORED_BYTES, &ignored);
            warn = ignored != 0;
            Bytes().swap(pending_);
            return Outcome::restored;
        }
        if (status != VASK_OK) {
            failed_ = true;
            status_ = static_cast<vask::Status>(status);
            Bytes().swap(pending_);
            return Outcome::failed;
        }
        return Outcome::restored;
    }

    struct FreeContext {
        void operator()(vask_dctx* context) const { vask_dctx_free(context); }
    };
    static constexpr std::size_t pieceSize = std::size_t{1} << 20;

    std::mutex lock_;
    std::unique_ptr<vask_dctx, FreeContext> stream_;
    Bytes pending_;  // input the stream has not taken yet
    Bytes piece_;
    bool given_ = false;    // the stream has been started
    bool flushed_ = true;   // the last flush is complete: the decoder waits for input
    bool ending_ = false;   // end_input() was called
    bool eof_ = false;
    bool failed_ = false;
    vask::Status status_ = vask::Status::ok;
};

}  // namespace

PYBIND11_MODULE(_vask, m) {
    m.doc() = "The vask engine library's calls; use the vask package, which wraps them.";
    defineErrors(m);
    m.attr("version") = vask::versionString();
    m.attr("default_block_size") = vask::defaultBlockSize;
    m.attr("block_file_header_length") = vask::blockFileHeaderLength;
    m.attr("max_block_file_header_length") = vask::maxBlockFileHeaderLength;
    m.attr("default_window") = vask::defaultWindow;
    m.attr("max_single_stream_length") = vask::maxSourceLength;
    // What the context's stream holds of a spooled source in memory (see vask_compress_stream).
    m.attr("spool_memory") = std::size_t{1} << 20;
    m.attr("default_long_range_version") = defaultLongRangeVersion();
    m.def("_set_ignored_warning", [](py::handle category) {
        Py_XDECREF(ignoredWarning);
        ignoredWarning = category.inc_ref().ptr();
    });

    // Every argument is a plain object, converted and checked in the calls (see the top).
    auto any = [](const char* name) { return py::arg(name); };
    m.def("compress", &compress, any("data"), py::kw_only(), any("order"), any("memory_mb"), any("e8"), any("cutoff"),
          any("threads"), any("block_size"), any("independent_blocks"), any("window"), py::arg("version") = py::none());
    m.def("decompress", &decompress, any("data"), py::kw_only(), any("memlimit"), any("threads"));
    m.def("block_file_start", &blockFileStart, py::kw_only(), any("order"), any("memory_mb"), any("e8"), any("cutoff"),
          any("block_size"), py::arg("version") = py::none(), py::arg("window") = py::none());
    m.def("block_file_end", &blockFileEnd, any("total"));
    m.def("compress_block", &compressOneBlock, any("data"), any("number"), py::kw_only(), any("order"),
          any("memory_mb"), any("e8"), any("cutoff"), any("block_size"), any("version"));
    m.def("decompress_block", &decompressOneBlock, any("header"), any("frame"), any("number"));
    m.def("encode_long_range_frame", &encodeLongRangeFrame, any("header"), any("block"), any("match_list"));
    m.def("decode_long_range_literals", &decodeLongRangeLiterals, any("header"), any("frame"));
    m.def("list_file", &listFile, any("file"));
    m.def("list_concatenation", &listConcatenation, any("file"), py::kw_only(), py::arg("memlimit") = py::none());

    py::class_<LongRangeEncoder> encoder(m, "LongRangeEncoder");
    encoder.def(py::init<py::handle>(), any("header"))
        .def("prepare_block", &LongRangeEncoder::prepareBlock, any("block"))
        .def("finish_frame", &LongRangeEncoder::finishFrame, any("number"), any("frame"));
    refuseCopies(encoder, "LongRangeEncoder");

    py::class_<LongRangeDecoder> decoder(m, "LongRangeDecoder");
    decoder.def(py::init<py::handle, py::handle>(), any("header"), py::kw_only(), py::arg("memlimit") = py::none())
        .def("restore_block", &LongRangeDecoder::restoreBlock, any("frame"), any("literals"))
        .def_property_readonly("bytes_restored", &LongRangeDecoder::bytesRestored);
    refuseCopies(decoder, "LongRangeDecoder");

    py::class_<Compressor> compressor(m, "Compressor");
    compressor
        .def(py::init<py::handle, py::handle, py::handle, py::handle, py::handle, py::handle, py::handle, py::handle,
                      py::handle>(),
             py::kw_only(), any("order"), any("memory_mb"), any("e8"), any("cutoff"), any("block_size"),
             any("threads"), any("independent_blocks"), any("window"), py::arg("version") = py::none())
        .def("compress", &Compressor::compress, any("data"))
        .def("flush", &Compressor::flush);
    refuseCopies(compressor, "Compressor");

    py::class_<Decompressor> decompressor(m, "Decompressor");
    decompressor
        .def(py::init<py::handle, py::handle>(), py::kw_only(), any("memlimit"), any("threads"))
        .def("decompress", &Decompressor::decompress, any("data"), py::arg("max_length") = -1)
        .def("end_input", &Decompressor::endInput, py::arg("max_length") = -1)
        .def_property_readonly("eof", &Decompressor::eof)
        .def_property_readonly("needs_input", &Decompressor::needsInput);
    refuseCopies(decompressor, "Decompressor");
}
