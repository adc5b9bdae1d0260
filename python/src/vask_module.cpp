// The Python extension vask._vask: the library's calls over Python buffers, the incremental
// compressor and decompressor, the block-level calls for vask.dask, and the listing. The GIL is
// released around every coding call, so Python threads code side by side. The public Python
// interface (vask/__init__.py) is built on top of this module.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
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

// Runs a library call with the GIL released, so that Python threads run beside it, then raises
// its failure (which needs the GIL back).
template <class Call>
void checkWithoutGil(Call&& call) {
    vask::Status status;
    {
        py::gil_scoped_release released;
        status = call();
    }
    check(status);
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

// ---- Buffers and streams ----

// A read-only view of any object with the buffer protocol, held while the GIL is released.
class InputView {
public:
    explicit InputView(const py::buffer& data) : info_(data.request()) {
        if (!PyBuffer_IsContiguous(info_.view(), 'C')) throw py::value_error("the data must be a contiguous buffer");
    }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(info_.ptr), static_cast<std::size_t>(info_.size * info_.itemsize)};
    }

private:
    py::buffer_info info_;
};

py::bytes toBytes(const Bytes& data) { return py::bytes(reinterpret_cast<const char*>(data.data()), data.size()); }

// ---- Settings ----

vask::ModelSettings modelSettings(int order, int memoryMB, bool e8, bool cutoff) {
    vask::ModelSettings settings{order, memoryMB, e8, cutoff};
    if (!vask::settingsAreValid(settings)) check(vask::Status::invalidSettings);
    return settings;
}

unsigned threadCount(std::optional<int> threads) {
    if (threads && *threads < 0) throw py::value_error("threads must be 0 (one per core) or more");
    return threads ? static_cast<unsigned>(std::min<int>(*threads, static_cast<int>(vask::maxThreads))) : 0;
}

std::uint32_t blockSizeOf(std::optional<std::uint64_t> blockSize) {
    std::uint64_t size = blockSize.value_or(vask::defaultBlockSize);
    if (size < vask::minBlockSize || size > vask::maxBlockSize)
        raise(errors.invalidSettings, "block_size must be 1 byte to 4000 MiB.");
    return static_cast<std::uint32_t>(size);
}

// The library's memory limit for memlimit: 0 stands for its default (three quarters of the
// memory), so a limit of 0 bytes asks for the least it can.
vask::ParallelSettings decoding(std::optional<std::uint64_t> memlimit, unsigned threads) {
    vask::ParallelSettings parallel{threads, vask::defaultBlockSize};
    if (memlimit) parallel.memoryLimit = std::max<std::uint64_t>(*memlimit, 1);
    return parallel;
}

// ---- One-shot calls ----

std::uint64_t windowOf(std::optional<std::uint64_t> window) {
    std::uint64_t bytes = window.value_or(vask::defaultWindow);
    if (bytes > vask::maxWindow) raise(errors.invalidSettings, "window must be at most 2^40 bytes.");
    return bytes;
}

py::bytes compress(const py::buffer& data, int order, int memoryMB, bool e8, bool cutoff, std::optional<int> threads,
                   std::optional<std::uint64_t> blockSize, bool independentBlocks, std::optional<std::uint64_t> window) {
    const vask::ModelSettings settings = modelSettings(order, memoryMB, e8, cutoff);
    const bool blocks = threads.has_value() || blockSize.has_value() || independentBlocks || window.has_value();
    vask::ParallelSettings parallel{threadCount(threads), blockSizeOf(blockSize)};
    parallel.independentBlocks = independentBlocks;
    parallel.window = windowOf(window);
    InputView input(data);
    Bytes out;
    checkWithoutGil([&] {
        if (!blocks) return vask::compressBuffer(input.bytes(), settings, out);
        vask::MemorySource source(input.bytes());
        vask::VectorSink sink(out);
        return vask::compressBlocks(source, settings, parallel, sink);
    });
    return toBytes(out);
}

py::bytes decompress(const py::buffer& data, std::optional<std::uint64_t> memlimit, std::optional<int> threads) {
    InputView input(data);
    const vask::ParallelSettings parallel = decoding(memlimit, threadCount(threads));
    Bytes out;
    checkWithoutGil([&] {
        vask::MemorySource source(input.bytes());
        vask::VectorSink sink(out);
        return vask::decompressAny(source, sink, parallel);
    });
    return toBytes(out);
}

// ---- Block-level calls, for the cluster ----
// A file is named by its header's bytes wherever it goes: the settings, the block size and, in
// version 2, the window.

vask::BlockFileInfo blockFile(int order, int memoryMB, bool e8, bool cutoff, std::uint64_t blockSize, int version,
                              std::optional<std::uint64_t> window) {
    return vask::BlockFileInfo{version, modelSettings(order, memoryMB, e8, cutoff), blockSizeOf(blockSize),
                               version == 2 ? windowOf(window) : 0};
}

py::bytes blockFileStart(int order, int memoryMB, bool e8, bool cutoff, std::uint64_t blockSize, int version,
                         std::optional<std::uint64_t> window) {
    const vask::BlockFileInfo file = blockFile(order, memoryMB, e8, cutoff, blockSize, version, window);
    std::uint8_t header[vask::maxBlockFileHeaderLength];
    check(vask::writeBlockFileStart(file, header));
    return py::bytes(reinterpret_cast<const char*>(header), vask::blockFileHeaderLengthOf(version));
}

py::bytes blockFileEnd(std::uint64_t total) {
    std::uint8_t end[vask::blockFileEndLength];
    vask::writeBlockFileEnd(total, end);
    return py::bytes(reinterpret_cast<const char*>(end), sizeof end);
}

vask::BlockFileInfo readFileStart(const py::buffer& header) {
    InputView view(header);
    vask::BlockFileInfo file;
    check(vask::readBlockFileStart(view.bytes(), file));
    return file;
}

py::bytes compressOneBlock(const py::buffer& data, std::uint64_t number, int order, int memoryMB, bool e8,
                           bool cutoff, std::uint64_t blockSize, int version) {
    const vask::BlockFileInfo file = blockFile(order, memoryMB, e8, cutoff, blockSize, version, std::nullopt);
    InputView input(data);
    Bytes frame;
    checkWithoutGil([&] { return vask::compressBlock(file, number, input.bytes(), frame); });
    return toBytes(frame);
}

py::bytes decompressOneBlock(const py::buffer& header, const py::buffer& frame, std::uint64_t number) {
    const vask::BlockFileInfo file = readFileStart(header);
    InputView input(frame);
    Bytes block;
    checkWithoutGil([&] { return vask::decompressBlock(file, number, input.bytes(), block); });
    return toBytes(block);
}

// The client's match pass: prepare_block(block) gives (number, match list, literal count), the
// list to send to a worker with the block's place; finish_frame(number, frame) ends the frame
// the worker returned.
class LongRangeEncoder {
public:
    explicit LongRangeEncoder(const py::buffer& header) : encoder_(readFileStart(header)) {}

    py::tuple prepareBlock(const py::buffer& data) {
        InputView input(data);
        vask::PreparedBlock prepared;
        checkWithoutGil([&] { return encoder_.prepareBlock(input.bytes(), prepared); });
        return py::make_tuple(prepared.number, toBytes(prepared.matchList), prepared.literals.size());
    }

    py::bytes finishFrame(std::uint64_t number, const py::buffer& data) {
        InputView input(data);
        Bytes frame(input.bytes().begin(), input.bytes().end());
        check(encoder_.finishFrame(number, frame));
        return toBytes(frame);
    }

private:
    vask::LongRangeEncoder encoder_;
};

// A worker's part of writing a version 2 block: its literals cut out by the client's match list,
// coded into the frame but its checksum.
py::bytes encodeLongRangeFrame(const py::buffer& header, const py::buffer& data, const py::buffer& matchList) {
    const vask::BlockFileInfo file = readFileStart(header);
    InputView block(data);
    InputView list(matchList);
    vask::PreparedBlock prepared;
    prepared.matchList.assign(list.bytes().begin(), list.bytes().end());
    Bytes frame;
    checkWithoutGil([&] {
        vask::Status status = vask::fillLiterals(block.bytes(), prepared);
        return status == vask::Status::ok ? vask::encodeLongRangeFrame(file, prepared, frame) : status;
    });
    return toBytes(frame);
}

py::bytes decodeLongRangeLiterals(const py::buffer& header, const py::buffer& frame) {
    const vask::BlockFileInfo file = readFileStart(header);
    InputView input(frame);
    Bytes literals;
    checkWithoutGil([&] { return vask::decodeLongRangeLiterals(file, input.bytes(), literals); });
    return toBytes(literals);
}

// The client's copy pass: restore_block(frame, literals) gives each block in file order.
class LongRangeDecoder {
public:
    LongRangeDecoder(const py::buffer& header, std::optional<std::uint64_t> memlimit)
        : decoder_(readFileStart(header), decoding(memlimit, 0).memoryLimit) {}

    py::bytes restoreBlock(const py::buffer& frame, const py::buffer& literals) {
        InputView frameView(frame);
        InputView literalsView(literals);
        Bytes block;
        checkWithoutGil([&] { return decoder_.restoreBlock(frameView.bytes(), literalsView.bytes(), block); });
        return toBytes(block);
    }

    std::uint64_t bytesRestored() const { return decoder_.bytesRestored(); }

private:
    vask::LongRangeDecoder decoder_;
};

// ---- Listing ----

// A Python binary file object read at offsets through seek and read (the GIL stays held).
class PythonFileAtOffsets final : public vask::RandomAccessSource {
public:
    explicit PythonFileAtOffsets(py::object file) : file_(std::move(file)) {}
    long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        file_.attr("seek")(offset);
        py::bytes got = file_.attr("read")(capacity);
        std::string_view bytes = got;
        std::memcpy(data, bytes.data(), bytes.size());
        return static_cast<long>(bytes.size());
    }
    std::uint64_t size() override { return file_.attr("seek")(0, 2).cast<std::uint64_t>(); }

private:
    py::object file_;
};

// (format, version, (order, memory, e8, cutoff), block size, packed, source, parts, window)
// with each part as (offset, packed length, source length, stored, checksummed).
py::tuple listFile(py::object file) {
    PythonFileAtOffsets source(std::move(file));
    vask::FileListing listing;
    check(vask::listCompressed(source, listing));
    py::list parts;
    for (const vask::PartListing& part : listing.parts)
        parts.append(py::make_tuple(part.offset, part.packedLength, part.sourceLength, part.stored, part.checksummed));
    const char* format = listing.format == vask::Format::multiBlock ? "multi-block" : "single-stream";
    const vask::ModelSettings& s = listing.settings;
    return py::make_tuple(format, listing.version, py::make_tuple(s.order, s.memoryMB, s.e8Enabled, s.cutoffMode),
                          listing.blockSize, listing.packedLength, listing.sourceLength, parts, listing.window);
}

// ---- Incremental compression ----

// Cuts what it is given into blocks and codes every whole block into its frame, so that the
// bytes are those of compressBlocks with the same settings. Whole blocks given at once are
// coded on up to `threads` threads; in version 2 the match pass runs on the calling thread
// first, block after block.
class Compressor {
public:
    Compressor(int order, int memoryMB, bool e8, bool cutoff, std::optional<std::uint64_t> blockSize,
               std::optional<int> threads, bool independentBlocks, std::optional<std::uint64_t> window)
        : file_(blockFile(order, memoryMB, e8, cutoff, blockSizeOf(blockSize), independentBlocks ? 1 : 2, window)),
          threads_(vask::planThreads(memoryMB, file_.blockSize, threads ? threadCount(threads) : 1).threads) {
        if (!independentBlocks) encoder_.emplace(file_);
    }

    py::bytes compress(const py::buffer& data) {
        if (flushed_) throw py::value_error("Compressor has been flushed");
        InputView input(data);
        Bytes out;
        checkWithoutGil([&] { return take(input.bytes(), out); });
        return toBytes(out);
    }

    py::bytes flush() {
        if (flushed_) throw py::value_error("Repeated call to flush()");
        flushed_ = true;
        Bytes out;
        checkWithoutGil([&] {
            vask::Status status = startOutput(out);
            if (status == vask::Status::ok && !pending_.empty()) status = codeBlocks({pending_}, out);
            pending_.clear();
            return status;
        });
        std::uint8_t end[vask::blockFileEndLength];
        vask::writeBlockFileEnd(total_, end);
        out.insert(out.end(), end, end + sizeof end);
        return toBytes(out);
    }

private:
    vask::Status startOutput(Bytes& out) {
        if (started_) return vask::Status::ok;
        started_ = true;
        out.resize(vask::blockFileHeaderLengthOf(file_.version));
        return vask::writeBlockFileStart(file_, out.data());
    }

    vask::Status take(std::span<const std::uint8_t> data, Bytes& out) {
        if (vask::Status status = startOutput(out); status != vask::Status::ok) return status;
        // Top up the partial block, then take whole blocks straight from the data.
        std::vector<std::span<const std::uint8_t>> whole;
        Bytes topped;
        if (!pending_.empty()) {
            std::size_t room = std::min<std::size_t>(file_.blockSize - pending_.size(), data.size());
            pending_.insert(pending_.end(), data.begin(), data.begin() + room);
            data = data.subspan(room);
            if (pending_.size() < file_.blockSize) return vask::Status::ok;
            topped = std::move(pending_);
            pending_.clear();
            whole.push_back(topped);
        }
        while (data.size() >= file_.blockSize) {
            whole.push_back(data.first(file_.blockSize));
            data = data.subspan(file_.blockSize);
        }
        pending_.assign(data.begin(), data.end());
        return whole.empty() ? vask::Status::ok : codeBlocks(whole, out);
    }

    // Codes the blocks in order of their numbers in rounds of `threads_`, each block of a round
    // on a thread of its own, and appends the frames in order.
    vask::Status codeBlocks(const std::vector<std::span<const std::uint8_t>>& blocks, Bytes& out) {
        for (std::size_t first = 0; first < blocks.size(); first += threads_) {
            const std::size_t count = std::min<std::size_t>(blocks.size() - first, threads_);
            if (vask::Status status = codeRound(blocks.data() + first, count, out); status != vask::Status::ok)
                return status;
        }
        return vask::Status::ok;
    }

    vask::Status codeRound(const std::span<const std::uint8_t>* blocks, std::size_t count, Bytes& out) {
        std::vector<vask::PreparedBlock> prepared(encoder_ ? count : 0);
        for (std::size_t i = 0; i < prepared.size(); ++i)
            if (vask::Status status = encoder_->prepareBlock(blocks[i], prepared[i]); status != vask::Status::ok)
                return status;
        std::vector<Bytes> frames(count);
        std::vector<vask::Status> statuses(count, vask::Status::ok);
        auto code = [&](std::size_t i) {
            statuses[i] = encoder_ ? vask::encodeLongRangeFrame(file_, prepared[i], frames[i])
                                   : vask::compressBlock(file_, number_ + i, blocks[i], frames[i]);
        };
        std::vector<std::thread> workers;
        for (std::size_t i = 1; i < count; ++i) workers.emplace_back(code, i);
        code(0);
        for (std::thread& worker : workers) worker.join();
        for (std::size_t i = 0; i < count; ++i) {
            if (statuses[i] == vask::Status::ok && encoder_) statuses[i] = encoder_->finishFrame(prepared[i].number, frames[i]);
            if (statuses[i] != vask::Status::ok) return statuses[i];
            out.insert(out.end(), frames[i].begin(), frames[i].end());
            total_ += blocks[i].size();
        }
        number_ += count;
        return vask::Status::ok;
    }

    const vask::BlockFileInfo file_;
    const unsigned threads_;
    std::optional<vask::LongRangeEncoder> encoder_;  // version 2: the match pass's window
    Bytes pending_;
    std::uint64_t number_ = 0;
    std::uint64_t total_ = 0;
    bool started_ = false;
    bool flushed_ = false;
};

// ---- Incremental decompression ----

// The library's decoders pull their input and push their output; the incremental object is
// fed and drained from Python. So a decoder thread runs the library's call over a channel:
// what decompress() is given goes in, what the decoder writes comes out. The call restores the
// first file alone and tells its length, so what follows it is exactly unused_data.
class Decompressor {
public:
    Decompressor(std::optional<std::uint64_t> memlimit, std::optional<int> threads)
        : memlimit_(memlimit), threads_(threadCount(threads)) {}
    ~Decompressor() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        // The decoder stops at its next read or write; a block it is decoding ends first.
        if (decoder_.joinable()) {
            py::gil_scoped_release released;
            decoder_.join();
        }
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    py::bytes decompress(const py::buffer& data, long long maxLength) {
        if (eof_) raise(PyExc_EOFError, "End of stream already reached");
        InputView input(data);
        const std::size_t limit = maxLength < 0 ? SIZE_MAX : static_cast<std::size_t>(maxLength);
        Bytes out;
        bool ended = false;
        {
            std::unique_lock lock(mutex_);
            input_.insert(input_.end(), input.bytes().begin(), input.bytes().end());
            if (!decoder_.joinable() && !planDecoder()) return py::bytes();
            changed_.notify_all();
            py::gil_scoped_release released;
            for (;;) {
                std::size_t take = std::min(limit - out.size(), output_.size());
                out.insert(out.end(), output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(take));
                output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(take));
                if (take != 0) changed_.notify_all();
                ended = finished_ && output_.empty();
                if (out.size() == limit || ended) break;
                if (waitingForInput_ && input_.empty() && !inputEnded_) break;
                changed_.wait(lock);
            }
        }
        if (ended) {
            if (status_ != vask::Status::ok) {
                failed_ = true;
                check(status_);
            }
            eof_ = true;
        }
        return toBytes(out);
    }

    // No more input comes: the decoder sees the end of the file, so a file without a checksum
    // (whose end cannot be told from its bytes, as a checksum may still follow) ends here, and
    // a file cut short is damaged. Returns what the decoder still restores.
    py::bytes endInput(long long maxLength) {
        if (eof_) return py::bytes();
        bool started;
        {
            std::lock_guard lock(mutex_);
            inputEnded_ = true;
            started = decoder_.joinable();
        }
        changed_.notify_all();
        if (!started) check(vask::Status::notCompressed);
        return decompress(py::bytes(), maxLength);
    }

    bool eof() const { return eof_; }
    bool needsInput() {
        std::lock_guard lock(mutex_);
        return !eof_ && !failed_ && !inputEnded_ && output_.empty() && (decoder_.joinable() ? waitingForInput_ && input_.empty() : true);
    }
    py::bytes unusedData() {
        std::lock_guard lock(mutex_);
        if (!eof_) return py::bytes();
        Bytes rest(input_.begin(), input_.end());
        return toBytes(rest);
    }

private:
    // Starts the decoder once the first bytes tell the format (and memlimit has been checked).
    // Called with the mutex held: starts the decoder at the first bytes.
    bool planDecoder() {
        if (input_.empty()) return false;
        decoder_ = std::thread([this] { runDecoder(); });
        return true;
    }

    void runDecoder() {
        Channel channel(*this);
        Output output(*this);
        std::uint64_t fileLength = 0;
        vask::Status status = vask::decompressFirst(channel, output, decoding(memlimit_, threads_), fileLength);
        std::lock_guard lock(mutex_);
        if (status == vask::Status::ok) {
            // What the decoder was handed past the file's end, and what it was not handed yet,
            // go back before the rest.
            Bytes rest = channel.after(fileLength);
            input_.insert(input_.begin(), rest.begin(), rest.end());
        }
        finished_ = true;
        status_ = status;
        changed_.notify_all();
    }

    // The decoder's source. It takes what has arrived in one go and hands it out in reads,
    // keeping the end of what it handed out: the decoder may read a buffer past the file.
    struct Channel final : vask::ByteSource {
        explicit Channel(Decompressor& decompressor) : owner(decompressor) {}
        long read(std::uint8_t* data, std::size_t capacity) override {
            if (next == held.size()) {
                keepEnd(held);
                held.clear();
                next = 0;
                std::unique_lock lock(owner.mutex_);
                while (owner.input_.empty() && !owner.closed_ && !owner.inputEnded_) {
                    owner.waitingForInput_ = true;
                    owner.changed_.notify_all();
                    owner.changed_.wait(lock);
                }
                owner.waitingForInput_ = false;
                if (owner.input_.empty()) return 0;
                held.assign(owner.input_.begin(), owner.input_.end());
                owner.input_.clear();
            }
            std::size_t length = std::min(capacity, held.size() - next);
            std::memcpy(data, held.data() + next, length);
            next += length;
            handed += length;
            return static_cast<long>(length);
        }

        // The bytes after the first `length` of those handed out, then those not handed out.
        Bytes after(std::uint64_t length) const {
            const std::size_t over = static_cast<std::size_t>(std::min<std::uint64_t>(handed - length, next + earlier.size()));
            const std::size_t fromHeld = std::min(over, next);
            Bytes rest(earlier.end() - static_cast<std::ptrdiff_t>(over - fromHeld), earlier.end());
            rest.insert(rest.end(), held.begin() + static_cast<std::ptrdiff_t>(next - fromHeld), held.end());
            return rest;
        }

        void keepEnd(const Bytes& handedOut) {
            std::size_t kept = std::min(handedOut.size(), keptBytes);
            earlier.insert(earlier.end(), handedOut.end() - static_cast<std::ptrdiff_t>(kept), handedOut.end());
            if (earlier.size() > keptBytes)
                earlier.erase(earlier.begin(), earlier.end() - static_cast<std::ptrdiff_t>(keptBytes));
        }

        // More than a decoder's read-ahead buffer.
        static constexpr std::size_t keptBytes = std::size_t{256} << 10;
        Decompressor& owner;
        Bytes earlier;  // the end of what was handed out before `held`
        Bytes held;
        std::size_t next = 0;
        std::uint64_t handed = 0;
    };

    // The decoder's sink: it waits while a few MiB are not taken yet, so that a caller asking
    // for little at a time keeps the memory small.
    struct Output final : vask::ByteSink {
        explicit Output(Decompressor& decompressor) : owner(decompressor) {}
        bool write(const std::uint8_t* data, std::size_t length) override {
            std::unique_lock lock(owner.mutex_);
            owner.output_.insert(owner.output_.end(), data, data + length);
            owner.changed_.notify_all();
            while (owner.output_.size() >= outputHeld && !owner.closed_) owner.changed_.wait(lock);
            return !owner.closed_;
        }
        Decompressor& owner;
    };
    static constexpr std::size_t outputHeld = std::size_t{4} << 20;

    const std::optional<std::uint64_t> memlimit_;
    const unsigned threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint8_t> input_;
    std::deque<std::uint8_t> output_;
    bool waitingForInput_ = false;
    bool inputEnded_ = false;
    bool finished_ = false;
    bool closed_ = false;
    bool eof_ = false;
    bool failed_ = false;
    vask::Status status_ = vask::Status::ok;
    std::thread decoder_;  // last: it uses the members above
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

    m.def("compress", &compress, py::arg("data"), py::kw_only(), py::arg("order"), py::arg("memory_mb"),
          py::arg("e8"), py::arg("cutoff"), py::arg("threads"), py::arg("block_size"), py::arg("independent_blocks"),
          py::arg("window"));
    m.def("decompress", &decompress, py::arg("data"), py::kw_only(), py::arg("memlimit"), py::arg("threads"));
    m.def("block_file_start", &blockFileStart, py::kw_only(), py::arg("order"), py::arg("memory_mb"), py::arg("e8"),
          py::arg("cutoff"), py::arg("block_size"), py::arg("version"), py::arg("window") = py::none());
    m.def("block_file_end", &blockFileEnd, py::arg("total"));
    m.def("compress_block", &compressOneBlock, py::arg("data"), py::arg("number"), py::kw_only(), py::arg("order"),
          py::arg("memory_mb"), py::arg("e8"), py::arg("cutoff"), py::arg("block_size"), py::arg("version"));
    m.def("decompress_block", &decompressOneBlock, py::arg("header"), py::arg("frame"), py::arg("number"));
    m.def("encode_long_range_frame", &encodeLongRangeFrame, py::arg("header"), py::arg("block"),
          py::arg("match_list"));
    m.def("decode_long_range_literals", &decodeLongRangeLiterals, py::arg("header"), py::arg("frame"));
    m.def("list_file", &listFile, py::arg("file"));

    py::class_<LongRangeEncoder>(m, "LongRangeEncoder")
        .def(py::init<const py::buffer&>(), py::arg("header"))
        .def("prepare_block", &LongRangeEncoder::prepareBlock, py::arg("block"))
        .def("finish_frame", &LongRangeEncoder::finishFrame, py::arg("number"), py::arg("frame"));

    py::class_<LongRangeDecoder>(m, "LongRangeDecoder")
        .def(py::init<const py::buffer&, std::optional<std::uint64_t>>(), py::arg("header"), py::kw_only(),
             py::arg("memlimit"))
        .def("restore_block", &LongRangeDecoder::restoreBlock, py::arg("frame"), py::arg("literals"))
        .def_property_readonly("bytes_restored", &LongRangeDecoder::bytesRestored);

    py::class_<Compressor>(m, "Compressor")
        .def(py::init<int, int, bool, bool, std::optional<std::uint64_t>, std::optional<int>, bool,
                      std::optional<std::uint64_t>>(),
             py::kw_only(), py::arg("order"), py::arg("memory_mb"), py::arg("e8"), py::arg("cutoff"),
             py::arg("block_size"), py::arg("threads"), py::arg("independent_blocks"), py::arg("window"))
        .def("compress", &Compressor::compress, py::arg("data"))
        .def("flush", &Compressor::flush);

    py::class_<Decompressor>(m, "Decompressor")
        .def(py::init<std::optional<std::uint64_t>, std::optional<int>>(), py::kw_only(), py::arg("memlimit"),
             py::arg("threads"))
        .def("decompress", &Decompressor::decompress, py::arg("data"), py::arg("max_length") = -1)
        .def("end_input", &Decompressor::endInput, py::arg("max_length") = -1)
        .def_property_readonly("eof", &Decompressor::eof)
        .def_property_readonly("needs_input", &Decompressor::needsInput)
        .def_property_readonly("unused_data", &Decompressor::unusedData);
}
