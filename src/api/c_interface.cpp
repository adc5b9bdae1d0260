// The C interface of vask/vask.h over the engine's C++ calls: contexts holding settings by key,
// the caller's function-pointer ends wrapped as the engine's sources and sinks, and the records
// of the C interface filled from the engine's. Every call catches what the engine may throw, so
// no exception crosses into C.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "api/single_stream_limit.h"
#include "api/stream_pipe.h"
#include "blocks/library_calls.h"
#include "stream/checksum_trailer.h"
#include "vask/vask.h"

namespace vask::api {
namespace {

// Converts by number, so each engine status must have the same value as its C counterpart.
// Reordering one enum alone would report the wrong error.
vask_status toC(Status status) { return static_cast<vask_status>(status); }

// Holds a reference to the caller's record, not a copy, so the record must stay in place for as
// long as the engine reads through this source.
class ReaderSource final : public ByteSource {
public:
    explicit ReaderSource(const vask_reader& reader) : reader_(reader) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        const std::int64_t got = reader_.read(reader_.opaque, data, capacity);
        // A negative count, or one above the capacity, becomes -1, the engine's read failure. With
        // a capacity of 4096, a callback that returns 5000 is a failure, 4096 or less is taken as
        // it is, and 0 means the end of the input. Passing 5000 on would make the engine use bytes
        // beyond its buffer.
        return got < 0 || static_cast<std::uint64_t>(got) > capacity ? -1 : static_cast<long>(got);
    }

private:
    const vask_reader& reader_;
};

class WriterSink final : public ByteSink {
public:
    explicit WriterSink(const vask_writer& writer) : writer_(writer) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        // The C callback answers with an int, where any nonzero value means the bytes were taken
        // and 0 means failure.
        return writer_.write(writer_.opaque, data, length) != 0;
    }

private:
    const vask_writer& writer_;
};

// The caller's writer with its read back: the engine finds it a ReadBackSink and reads a long-range
// window back from it instead of spilling.
class ReadBackWriterSink final : public ReadBackSink {
public:
    ReadBackWriterSink(const vask_writer& writer, const vask_read_back& readBack)
        : writer_(writer), readBack_(readBack) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        return writer_.write(writer_.opaque, data, length) != 0;
    }
    long readBack(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        // The read back has its own `opaque`, separate from the writer's. Its count goes through
        // the same check as an ordinary read's.
        const std::int64_t got = readBack_.read_back(readBack_.opaque, offset, data, capacity);
        return got < 0 || static_cast<std::uint64_t>(got) > capacity ? -1 : static_cast<long>(got);
    }

private:
    const vask_writer& writer_;
    const vask_read_back& readBack_;
};

// A sink into the caller's fixed buffer that remembers running out of room.
class BufferSink final : public ByteSink {
public:
    BufferSink(void* data, std::size_t capacity) : data_(static_cast<std::uint8_t*>(data)), capacity_(capacity) {}
    bool write(const std::uint8_t* data, std::size_t length) override {
        // `length_` never exceeds `capacity_`, so the subtraction cannot wrap, while `length_ +
        // length` could. With a capacity of 10 and 8 bytes held, a write of 3 is refused because 3
        // > 2. None of it is copied, and the length stays 8.
        if (length > capacity_ - length_) {
            overflowed_ = true;
            return false;
        }
        // An empty write skips memcpy, which must not be given null pointers even for 0 bytes;
        // `data_` may be null when the caller passed no buffer.
        if (length > 0) std::memcpy(data_ + length_, data, length);
        length_ += length;
        return true;
    }
    std::size_t length() const { return length_; }
    bool overflowed() const { return overflowed_; }

private:
    std::uint8_t* data_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

// Translates the engine's events into C records. Each callback may be null, and its event is then
// dropped. The record is a local variable, so the pointer a callback receives is good only until
// that callback returns.
class ObserverAdapter final : public Observer {
public:
    explicit ObserverAdapter(const vask_observer& observer) : observer_(observer) {}
    void started(const PartStart& start) override {
        if (observer_.started == nullptr) return;
        // The values are matched to the C struct by position, so their order here must follow the
        // order of its fields.
        const vask_part_start c{start.settings.order,     start.settings.memoryMB,  start.settings.e8Enabled,
                                start.settings.cutoffMode, start.blockSize,         start.plan.threads,
                                start.plan.cappedByMemory, start.part};
        observer_.started(observer_.opaque, &c);
    }
    void advanced(const Progress& progress) override {
        if (observer_.advanced == nullptr) return;
        const vask_progress c{progress.sourceBytes, progress.packedBytes, progress.arenaBytes, progress.last};
        observer_.advanced(observer_.opaque, &c);
    }
    void finished(const PartEnd& end) override {
        if (observer_.finished == nullptr) return;
        const vask_part_end c{end.sourceBytes, end.packedBytes, end.checksummed, end.trailingBytesIgnored};
        observer_.finished(observer_.opaque, &c);
    }

private:
    const vask_observer& observer_;
};

class RandomReader final : public RandomAccessSource {
public:
    explicit RandomReader(const vask_random_reader& reader) : reader_(reader) {}
    long readAt(std::uint64_t offset, std::uint8_t* data, std::size_t capacity) override {
        const std::int64_t got = reader_.read_at(reader_.opaque, offset, data, capacity);
        return got < 0 || static_cast<std::uint64_t>(got) > capacity ? -1 : static_cast<long>(got);
    }
    // The size is what the caller stated in the record; it is not measured by reading.
    std::uint64_t size() override { return reader_.size; }

private:
    const vask_random_reader& reader_;
};

// Runs an engine call, turning what it throws into a status.
template <typename Call>
vask_status guarded(Call call) {
    // Every call that can throw goes through here. `call` must return something that converts to
    // vask_status, and its lambda may capture by reference because it has finished when this
    // returns.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return VASK_NOT_ENOUGH_MEMORY;
    } catch (const std::system_error&) {
        return VASK_NOT_ENOUGH_MEMORY;  // a thread or a lock the system would not give
    } catch (...) {
        // Whatever else is thrown ends here, including an exception from a caller's callback
        // written in C++.
        return VASK_WRONG_USE;
    }
}

// Takes the full 64 bits, so a value such as 256 is refused and not cut down to a narrower 0 or 1
// first.
bool isFlag(std::uint64_t value) { return value <= 1; }

// A source read for exactly `length` bytes, as a single-stream run reads it: never past them,
// and short when the source ends before them.
class ExactLengthSource final : public ByteSource {
public:
    ExactLengthSource(ByteSource& source, std::uint64_t length) : source_(source), left_(length) {}
    long read(std::uint8_t* data, std::size_t capacity) override {
        // Once all the bytes are delivered, the end is reported without asking the source again,
        // so bytes that follow stay unread and `shortened_` stays false.
        if (left_ == 0) return 0;
        // With 100 bytes left and a capacity of 65536, the source is asked for 100. The minimum is
        // taken in 64 bits because `left_` may not fit in size_t.
        const long got = source_.read(data, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left_)));
        if (got > 0) left_ -= static_cast<std::uint64_t>(got);
        // An end of input seen here comes with bytes still owed, as the case of none left returned
        // above.
        if (got == 0) shortened_ = true;
        return got;
    }
    bool shortened() const { return shortened_; }

private:
    ByteSource& source_;
    std::uint64_t left_;
    bool shortened_ = false;
};

}  // namespace

// A stream under way: the single-stream format's spool, or the run of the file being written.
struct CompressionStream {
    // Declared before the pipe, whose run may read it. Members are destroyed in reverse order, so
    // the pipe goes first.
    Spool spool;
    std::unique_ptr<Pipe> pipe;
    // Set by any new input and false again in the fresh stream made after a flush. It decides
    // whether a flush or end has a file to write.
    bool inputSinceFileEnd = false;
    // Set after a flush has delivered a file, so that an end which follows with no new input does
    // not add an empty file.
    bool fileWritten = false;
    bool ending = false;  // the pipe runs the file a flush or end asked for
};

// Where each file of a stream ends, heard on the run's thread, so that the bytes after the last
// one can be counted once the run is over.
class FileEnds final : public Observer {
public:
    // A block size of 0 marks the single-stream format. `finished` relies on this, so it needs the
    // `started` of the same file to come first.
    void started(const PartStart& start) override { singleStream_ = start.blockSize == 0; }
    // The end positions add up over the files of one input. A checksummed single-stream file of
    // 100 packed bytes followed by a multi-block file of 200 gives 100 + trailerSize + 200.
    void finished(const PartEnd& end) override {
        // A single-stream file's trailer is outside its packed bytes; a multi-block file's is not.
        lastFileEnd += end.packedBytes + (singleStream_ && end.checksummed ? trailerSize : 0);
        trailingBytesIgnored = end.trailingBytesIgnored;
    }
    std::uint64_t lastFileEnd = 0;
    bool trailingBytesIgnored = false;

private:
    bool singleStream_ = false;
};

struct DecompressionStream {
    FileEnds fileEnds;       // before the pipe, whose run uses it
    std::uint64_t taken = 0; // bytes taken from the caller's input
    // Once this is set the pipe is not stepped again; further input is only counted.
    bool ignoringTheRest = false;
    std::unique_ptr<Pipe> pipe;
};

}  // namespace vask::api

using namespace vask;
using vask::api::guarded;

// The settings last from one compression to the next. While `stream` is set, a streaming
// compression is under way, and changes of settings and one-shot calls are refused, since the
// stream's run reads these fields through a pointer to this object.
struct vask_cctx {
    ModelSettings settings;
    bool checksum = true;
    // 0 selects the single-stream format; any other value selects blocks of that size.
    std::uint32_t blockSize = 0;
    ParallelSettings parallel;
    bool blocksPastLimit = false;                       // VASK_C_BLOCKS_PAST_LIMIT
    std::uint64_t singleStreamLimit = maxSourceLength;  // see api/single_stream_limit.h
    Statistics statistics;
    std::unique_ptr<api::CompressionStream> stream;

    // The run of one whole compressed file, as the settings stand.
    Status run(ByteSource& input, std::uint64_t length, ByteSink& output, Observer* observer) {
        // The counts start again with each run, so after a stream with several flushes they cover
        // the last file only.
        statistics = {};
        if (blockSize == 0) {
            if (length != VASK_UNKNOWN_LENGTH) return runSingleStream(input, length, output, observer);
            // The header holds the length: read it all first.
            api::Spool spool;
            // Reads in pieces of 1 << 16 = 65536 bytes, so memory for this buffer does not grow
            // with the input.
            std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
            for (;;) {
                const long got = input.read(buffer.data(), buffer.size());
                if (got < 0) return Status::readError;
                if (got == 0) break;
                // A spool that cannot take the bytes is reported as a write error, to keep it
                // apart from a failure of the caller's reader.
                if (!spool.append(buffer.data(), static_cast<std::size_t>(got))) return Status::writeError;
            }
            api::SpoolSource source(spool);
            // The length passed on is the number of bytes actually collected, and it goes through
            // the same limit check as a length the caller stated.
            return runSingleStream(source, spool.size(), output, observer);
        }
        // `length` plays no part in block mode, so an unknown length needs no spooling here.
        return runBlocks(input, blockSize, output, observer);
    }

private:
    // A source of `length` bytes in the single-stream format, or past its reach in blocks of the
    // default size when the context asks for that.
    Status runSingleStream(ByteSource& input, std::uint64_t length, ByteSink& output, Observer* observer) {
        // The limit itself still fits. With a limit of 1000, a source of 1000 bytes is written as
        // a single stream, and one of 1001 is refused or goes into blocks.
        if (length <= singleStreamLimit)
            return compressStream(input, length, settings, output, &statistics, observer,
                                  checksum ? Checksum::xxh64 : Checksum::none);
        if (!blocksPastLimit) return Status::tooLarge;
        // compressBlocks takes no length and reads to the end of its source. This wrapper holds it
        // to the stated length and notes when the source ended sooner.
        api::ExactLengthSource exact(input, length);
        const Status status = runBlocks(exact, defaultBlockSize, output, observer);
        // Only a run that otherwise succeeded is turned into sourceChanged; any other failure
        // keeps its own status.
        return status == Status::ok && exact.shortened() ? Status::sourceChanged : status;
    }

    Status runBlocks(ByteSource& input, std::uint32_t size, ByteSink& output, Observer* observer) {
        // Works on a copy, so the default size used for an oversized source does not stay in the
        // context and switch later calls to blocks.
        ParallelSettings blocks = parallel;
        blocks.blockSize = size;
        return compressBlocks(input, settings, blocks, output, &statistics, observer);
    }
};

// Settings and stream follow the same rule as in vask_cctx: while `stream` is set, changes of
// settings and one-shot calls are refused.
struct vask_dctx {
    ParallelSettings parallel;
    bool multiBlockOnly = false;
    // Set to 0 when a stream starts and given its count when a stream with ignored bytes ends. It
    // lives here and not in the stream, because the stream is already gone when the caller asks
    // for it.
    std::uint64_t ignoredBytes = 0;  // of the last stream that ended
    std::unique_ptr<api::DecompressionStream> stream;

    // Const, so a run on the pipe's thread leaves the context's own fields unchanged. The
    // multi-block choice is read once, at the start.
    Status run(ByteSource& input, ByteSink& output, Observer* observer) const {
        return multiBlockOnly ? decompressBlocks(input, output, parallel, observer)
                              : decompressAny(input, output, parallel, observer);
    }
};

struct vask_listing {
    FileListing listing;
    // Stays 0 for a file listed by itself; vask_list_concatenation fills in where the file starts.
    std::uint64_t offset = 0;
    bool complete = true;
};

struct vask_concatenation {
    // Holds the listings by value, so a pointer from vask_concatenation_file is good only until
    // the concatenation is freed.
    std::vector<vask_listing> files;
    std::uint64_t paddingBytes = 0;
    std::uint64_t ignoredBytes = 0;
};

extern "C" {

const char* vask_status_message(vask_status status) {
    switch (status) {
        // Success and the end of a stream are not errors and give an empty string. All the
        // messages are string literals, so the caller must not free them.
        case VASK_OK: return "";
        case VASK_INVALID_SETTINGS: return "Invalid settings.";
        case VASK_TOO_LARGE: return "Source file is too large.";
        case VASK_NOT_ENOUGH_MEMORY: return "Not enough memory.";
        case VASK_NOT_COMPRESSED: return "Not a valid compressed file.";
        case VASK_DAMAGED: return "Compressed file is damaged.";
        case VASK_READ_ERROR: return "Cannot read source file.";
        case VASK_WRITE_ERROR: return "Cannot write output file.";
        case VASK_SOURCE_CHANGED: return "Source file changed during compression.";
        case VASK_OVER_MEMORY_LIMIT: return "Compressed file needs more memory than the limit.";
        case VASK_STREAM_END: return "";
        case VASK_OUTPUT_TOO_SMALL: return "Output buffer is too small.";
        case VASK_WRONG_USE: return "Invalid use of the library.";
        case VASK_TEMPORARY_FILE_ERROR: return "Cannot write temporary file.";
        case VASK_NEWER_VERSION: return "Compressed file needs a newer version of vask.";
        // Leaves the switch for the common answer below, which also serves a number that matches
        // no case.
        case VASK_STATUS_RESERVED: break;
    }
    return "Unknown error.";
}

const char* vask_version_string(void) {
// Two macros are needed because # does not expand its argument. The outer one expands
// VASK_VERSION_MAJOR to its number first; the inner one alone would give the text
// "VASK_VERSION_MAJOR". The adjoining literals are joined when the code is compiled.
#define VASK_STRINGIFY2(x) #x
#define VASK_STRINGIFY(x) VASK_STRINGIFY2(x)
    return VASK_STRINGIFY(VASK_VERSION_MAJOR) "." VASK_STRINGIFY(VASK_VERSION_MINOR) "." VASK_STRINGIFY(
        VASK_VERSION_PATCH);
}

uint64_t vask_default_memory_limit(void) { return defaultMemoryLimit(); }

// ---- Compression ----

vask_cctx* vask_cctx_create(void) { return new (std::nothrow) vask_cctx; }

// Also drops a stream still under way. A null context is fine, as delete ignores it.
void vask_cctx_free(vask_cctx* cctx) { delete cctx; }

vask_status vask_cctx_set(vask_cctx* cctx, vask_cparam key, uint64_t value) {
    // The run of an open stream reads the settings, possibly on another thread, so they are fixed
    // until the stream ends or is reset.
    if (cctx == nullptr || cctx->stream != nullptr) return VASK_WRONG_USE;
    bool valid = true;
    switch (key) {
        case VASK_C_ORDER:
            // The range is checked on the 64-bit value before it is narrowed. Otherwise
            // 4294967304, which is 2^32 + 8, could become 8 in the cast and be accepted. A refused
            // value leaves the old setting in place.
            valid = value >= VASK_MIN_ORDER && value <= VASK_MAX_ORDER;
            if (valid) cctx->settings.order = static_cast<int>(value);
            break;
        case VASK_C_MEMORY_MB:
            valid = value >= VASK_MIN_MEMORY_MB && value <= VASK_MAX_MEMORY_MB;
            if (valid) cctx->settings.memoryMB = static_cast<int>(value);
            break;
        case VASK_C_E8_FILTER:
            valid = api::isFlag(value);
            if (valid) cctx->settings.e8Enabled = value != 0;
            break;
        case VASK_C_CUTOFF:
            valid = api::isFlag(value);
            if (valid) cctx->settings.cutoffMode = value != 0;
            break;
        case VASK_C_CHECKSUM:
            valid = api::isFlag(value);
            if (valid) cctx->checksum = value != 0;
            break;
        case VASK_C_BLOCK_SIZE:
            // There is no lower bound, because 0 is the way to ask for the single-stream format.
            valid = value <= VASK_MAX_BLOCK_SIZE;
            if (valid) cctx->blockSize = static_cast<std::uint32_t>(value);
            break;
        case VASK_C_THREADS:
            // A larger request is lowered to the most workers a call starts, as the engine does.
            cctx->parallel.threads = static_cast<unsigned>(std::min<std::uint64_t>(value, UINT32_MAX));
            break;
        case VASK_C_MEMORY_LIMIT: cctx->parallel.memoryLimit = value; break;
        case VASK_C_INDEPENDENT_BLOCKS:
            valid = api::isFlag(value);
            if (valid) cctx->parallel.independentBlocks = value != 0;
            break;
        case VASK_C_WINDOW:
            valid = value <= VASK_MAX_WINDOW;
            if (valid) cctx->parallel.window = value;
            break;
        case VASK_C_FORMAT_VERSION:
            valid = value == 2 || value == 3;
            if (valid) cctx->parallel.formatVersion = static_cast<int>(value);
            break;
        case VASK_C_BLOCKS_PAST_LIMIT:
            valid = api::isFlag(value);
            if (valid) cctx->blocksPastLimit = value != 0;
            break;
        // An unknown key is wrong use, while a known key with a value out of range is
        // VASK_INVALID_SETTINGS, so a caller can tell the two apart.
        default: return VASK_WRONG_USE;
    }
    return valid ? VASK_OK : VASK_INVALID_SETTINGS;
}

// Allowed while a stream is open, since it only reads. It returns what was stored, so a thread
// count of 2^40 set earlier comes back as 4294967295.
vask_status vask_cctx_get(const vask_cctx* cctx, vask_cparam key, uint64_t* value) {
    if (cctx == nullptr || value == nullptr) return VASK_WRONG_USE;
    switch (key) {
        case VASK_C_ORDER: *value = static_cast<std::uint64_t>(cctx->settings.order); break;
        case VASK_C_MEMORY_MB: *value = static_cast<std::uint64_t>(cctx->settings.memoryMB); break;
        case VASK_C_E8_FILTER: *value = cctx->settings.e8Enabled; break;
        case VASK_C_CUTOFF: *value = cctx->settings.cutoffMode; break;
        case VASK_C_CHECKSUM: *value = cctx->checksum; break;
        case VASK_C_BLOCK_SIZE: *value = cctx->blockSize; break;
        case VASK_C_THREADS: *value = cctx->parallel.threads; break;
        case VASK_C_MEMORY_LIMIT: *value = cctx->parallel.memoryLimit; break;
        case VASK_C_INDEPENDENT_BLOCKS: *value = cctx->parallel.independentBlocks; break;
        case VASK_C_WINDOW: *value = cctx->parallel.window; break;
        case VASK_C_FORMAT_VERSION: *value = static_cast<std::uint64_t>(cctx->parallel.formatVersion); break;
        case VASK_C_BLOCKS_PAST_LIMIT: *value = cctx->blocksPastLimit; break;
        default: return VASK_WRONG_USE;
    }
    return VASK_OK;
}

void vask_cctx_reset(vask_cctx* cctx) {
    // Abandons the stream and any output not yet delivered. The settings stay, and they can be
    // changed again from here on.
    if (cctx != nullptr) cctx->stream.reset();
}

void vask_cctx_statistics(const vask_cctx* cctx, uint32_t bytes[VASK_COST_CLASS_COUNT]) {
    // A null context gives zeros, so the caller's array is filled in every case.
    for (int i = 0; i < VASK_COST_CLASS_COUNT; ++i) bytes[i] = cctx != nullptr ? cctx->statistics.bytes[i] : 0;
}

vask_status vask_compress(vask_cctx* cctx, const void* src, size_t src_length, void* dst, size_t dst_capacity,
                          size_t* dst_length) {
    // A null source is accepted only with a length of 0, which compresses an input of no bytes. An
    // open stream rules out the one-shot call because both would use the same settings and
    // statistics.
    if (cctx == nullptr || cctx->stream != nullptr || (src == nullptr && src_length > 0) || dst_length == nullptr)
        return VASK_WRONG_USE;
    *dst_length = 0;
    return guarded([&] {
        MemorySource source({static_cast<const std::uint8_t*>(src), src_length});
        api::BufferSink sink(dst, dst_capacity);
        const Status status = cctx->run(source, src_length, sink, nullptr);
        // Overflow is checked before the status. When the sink refuses a write, the engine can
        // only report a failed write, and this tells the caller that a larger buffer would help.
        // `dst_length` stays 0 even though part of the output may already be in `dst`.
        if (sink.overflowed()) return VASK_OUTPUT_TOO_SMALL;
        if (status == Status::ok) *dst_length = sink.length();
        return api::toC(status);
    });
}

vask_status vask_compress_with(vask_cctx* cctx, const vask_reader* input, uint64_t length, const vask_writer* output,
                               const vask_observer* observer) {
    if (cctx == nullptr || cctx->stream != nullptr || input == nullptr || output == nullptr) return VASK_WRONG_USE;
    return guarded([&] {
        api::ReaderSource source(*input);
        api::WriterSink sink(*output);
        // The engine gets a null observer when the caller has none, as an adapter always needs a
        // record to refer to.
        if (observer == nullptr) return api::toC(cctx->run(source, length, sink, nullptr));
        api::ObserverAdapter adapter(*observer);
        return api::toC(cctx->run(source, length, sink, &adapter));
    });
}

namespace {

// Starts the run of the file a flush or end closes: the spool's for the single-stream format, or
// the end of the input of the multi-block run under way.
void startFileEnd(vask_cctx& cctx) {
    api::CompressionStream& stream = *cctx.stream;
    stream.ending = true;
    // A multi-block run that has had input already has its pipe. Setting `ending` is enough for
    // it, because compressStep passes that flag to the pipe's step.
    if (cctx.blockSize != 0 && stream.pipe != nullptr) return;  // its input closes below
    // The pointer is copied into the closure, which goes on being used after this function has
    // returned. Capturing the local variable by reference would leave it dangling.
    vask_cctx* context = &cctx;
    stream.pipe = std::make_unique<api::Pipe>([context](ByteSource& source, ByteSink& sink) {
        // The block size is the one the stream began with, since vask_cctx_set refuses changes
        // while a stream is open.
        if (context->blockSize == 0) {
            api::SpoolSource spooled(context->stream->spool);
            return context->run(spooled, context->stream->spool.size(), sink, nullptr);
        }
        // Reached when a multi-block stream ends before any input has started a pipe; the run then
        // writes the file of no bytes.
        return context->run(source, VASK_UNKNOWN_LENGTH, sink, nullptr);
    });
}

// One step of a streaming compression. Input is spooled or offered to the pipe, a flush or end
// starts the closing of the file once its input is used up, and the pipe then moves what it can.
// VASK_OK asks for another call, and VASK_STREAM_END says the requested flush or end is complete.
vask_status compressStep(vask_cctx& cctx, vask_out_buffer& output, vask_in_buffer& input, vask_action action) {
    if (cctx.stream == nullptr) cctx.stream = std::make_unique<api::CompressionStream>();
    api::CompressionStream& stream = *cctx.stream;
    const bool ends = action != VASK_CONTINUE;
    if (!stream.ending) {
        if (input.pos < input.size) {
            stream.inputSinceFileEnd = true;
            if (cctx.blockSize == 0) {
                const auto* from = static_cast<const std::uint8_t*>(input.src) + input.pos;
                // The spool takes all the input in one go. The position moves only after that has
                // succeeded.
                if (!stream.spool.append(from, input.size - input.pos)) return VASK_WRITE_ERROR;
                input.pos = input.size;
            } else if (stream.pipe == nullptr) {
                vask_cctx* context = &cctx;
                // The pipe is only created here; its step below takes the input. Creating it at
                // the first byte, not at the first call, lets a flush with no input pass without
                // starting a run.
                stream.pipe = std::make_unique<api::Pipe>([context](ByteSource& source, ByteSink& sink) {
                    return context->run(source, VASK_UNKNOWN_LENGTH, sink, nullptr);
                });
            }
        }
        // In block mode the input may still be waiting at this point. A flush that brings 1000 new
        // bytes first lets the pipe take them, and the file is closed in a later call that arrives
        // with none left. Closing sooner would cut those bytes off from the file.
        if (ends && input.pos == input.size) {
            // A flush with nothing since the last file writes nothing; an end with nothing at all
            // writes the file of no bytes, as a one-shot call would.
            const bool fileDue = stream.inputSinceFileEnd || (action == VASK_END && !stream.fileWritten);
            if (!fileDue) {
                // An end closes the stream even with no file to write, which frees the context for
                // new settings. A flush leaves it open.
                if (action == VASK_END) cctx.stream.reset();
                return VASK_STREAM_END;
            }
            startFileEnd(cctx);
        }
    }
    if (stream.pipe == nullptr) return VASK_OK;  // single-stream input spooled; nothing to write yet
    const Status status = stream.pipe->step(output, input, stream.ending);
    // The pipe has more to do: the caller should come back with more input, more room for output,
    // or the same flush or end.
    if (status == Status::ok) return VASK_OK;
    if (status != Status::streamEnd) {
        cctx.stream.reset();
        return api::toC(status);
    }
    // The file is complete and delivered.
    if (action == VASK_END) {
        cctx.stream.reset();
        return VASK_STREAM_END;
    }
    // A flush ends the file but not the stream. The fresh object starts with an empty spool and no
    // pipe, so the next input begins a new file.
    cctx.stream = std::make_unique<api::CompressionStream>();
    cctx.stream->fileWritten = true;
    return VASK_STREAM_END;
}

}  // namespace

vask_status vask_compress_stream(vask_cctx* cctx, vask_out_buffer* output, vask_in_buffer* input,
                                 vask_action action) {
    // The positions are checked against the sizes first, since the remaining lengths are unsigned
    // differences that would wrap to huge values.
    if (cctx == nullptr || output == nullptr || input == nullptr || input->pos > input->size ||
        output->pos > output->size || action < VASK_CONTINUE || action > VASK_END)
        return VASK_WRONG_USE;
    const vask_status status = guarded([&] { return compressStep(*cctx, *output, *input, action); });
    // Any failure ends the stream, including one that arrived as an exception. The wrong-use
    // return above is different: it leaves an open stream as it was.
    if (status != VASK_OK && status != VASK_STREAM_END) cctx->stream.reset();
    return status;
}

// ---- Decompression ----

vask_dctx* vask_dctx_create(void) { return new (std::nothrow) vask_dctx; }

void vask_dctx_free(vask_dctx* dctx) { delete dctx; }

vask_status vask_dctx_set(vask_dctx* dctx, vask_dparam key, uint64_t value) {
    if (dctx == nullptr || dctx->stream != nullptr) return VASK_WRONG_USE;
    switch (key) {
        case VASK_D_THREADS:
            // Capped before the cast, as a plain narrowing would turn 2^32 threads into 0.
            dctx->parallel.threads = static_cast<unsigned>(std::min<std::uint64_t>(value, UINT32_MAX));
            return VASK_OK;
        case VASK_D_MEMORY_LIMIT: dctx->parallel.memoryLimit = value; return VASK_OK;
        case VASK_D_MULTI_BLOCK_ONLY:
            if (!api::isFlag(value)) return VASK_INVALID_SETTINGS;
            dctx->multiBlockOnly = value != 0;
            return VASK_OK;
        default: break;
    }
    return VASK_WRONG_USE;
}

vask_status vask_dctx_get(const vask_dctx* dctx, vask_dparam key, uint64_t* value) {
    if (dctx == nullptr || value == nullptr) return VASK_WRONG_USE;
    switch (key) {
        case VASK_D_THREADS: *value = dctx->parallel.threads; return VASK_OK;
        case VASK_D_MEMORY_LIMIT: *value = dctx->parallel.memoryLimit; return VASK_OK;
        case VASK_D_MULTI_BLOCK_ONLY: *value = dctx->multiBlockOnly; return VASK_OK;
        // This key can only be read; vask_dctx_set does not know it and answers with wrong use.
        case VASK_D_IGNORED_BYTES: *value = dctx->ignoredBytes; return VASK_OK;
        default: break;
    }
    return VASK_WRONG_USE;
}

void vask_dctx_reset(vask_dctx* dctx) {
    if (dctx != nullptr) dctx->stream.reset();
}

vask_status vask_decompress(vask_dctx* dctx, const void* src, size_t src_length, void* dst, size_t dst_capacity,
                            size_t* dst_length) {
    if (dctx == nullptr || dctx->stream != nullptr || (src == nullptr && src_length > 0) || dst_length == nullptr)
        return VASK_WRONG_USE;
    *dst_length = 0;
    return guarded([&] {
        MemorySource source({static_cast<const std::uint8_t*>(src), src_length});
        api::BufferSink sink(dst, dst_capacity);
        const Status status = dctx->run(source, sink, nullptr);
        // As in vask_compress, running out of room is reported ahead of the write failure it
        // causes in the engine.
        if (sink.overflowed()) return VASK_OUTPUT_TOO_SMALL;
        if (status == Status::ok) *dst_length = sink.length();
        return api::toC(status);
    });
}

vask_status vask_decompress_with(vask_dctx* dctx, const vask_reader* input, const vask_writer* output,
                                 const vask_observer* observer) {
    if (dctx == nullptr || dctx->stream != nullptr || input == nullptr || output == nullptr) return VASK_WRONG_USE;
    return guarded([&] {
        api::ReaderSource source(*input);
        api::WriterSink sink(*output);
        if (observer == nullptr) return api::toC(dctx->run(source, sink, nullptr));
        api::ObserverAdapter adapter(*observer);
        return api::toC(dctx->run(source, sink, &adapter));
    });
}

vask_status vask_decompress_with_read_back(vask_dctx* dctx, const vask_reader* input, const vask_writer* output,
                                           const vask_read_back* read_back, const vask_observer* observer) {
    // Without a read back this is the plain call, where the engine cannot fetch earlier output
    // from the caller.
    if (read_back == nullptr) return vask_decompress_with(dctx, input, output, observer);
    if (dctx == nullptr || dctx->stream != nullptr || input == nullptr || output == nullptr ||
        read_back->read_back == nullptr)
        return VASK_WRONG_USE;
    return guarded([&] {
        api::ReaderSource source(*input);
        // The type of the sink is what makes the difference: the engine sees a ReadBackSink where
        // vask_decompress_with gives it a plain ByteSink.
        api::ReadBackWriterSink sink(*output, *read_back);
        if (observer == nullptr) return api::toC(dctx->run(source, sink, nullptr));
        api::ObserverAdapter adapter(*observer);
        return api::toC(dctx->run(source, sink, &adapter));
    });
}

vask_status vask_decompress_first(vask_dctx* dctx, const vask_reader* input, const vask_writer* output,
                                  uint64_t* packed_length) {
    if (dctx == nullptr || dctx->stream != nullptr || input == nullptr || output == nullptr ||
        packed_length == nullptr)
        return VASK_WRONG_USE;
    *packed_length = 0;
    return guarded([&] {
        api::ReaderSource source(*input);
        api::WriterSink sink(*output);
        // The engine writes straight into `packed_length`, which was set to 0 beforehand so that
        // it has a value even if the call fails early. Only the parallel settings are passed, so
        // the multi-block-only choice has no effect here.
        return api::toC(decompressFirst(source, sink, dctx->parallel, *packed_length));
    });
}

vask_status vask_decompress_stream(vask_dctx* dctx, vask_out_buffer* output, vask_in_buffer* input,
                                   vask_action action) {
    if (dctx == nullptr || output == nullptr || input == nullptr || input->pos > input->size ||
        output->pos > output->size || action < VASK_CONTINUE || action > VASK_END)
        return VASK_WRONG_USE;
    const vask_status status = guarded([&] {
        if (dctx->stream == nullptr) {
            dctx->ignoredBytes = 0;
            // The stream must exist before its pipe, because the run reports to the `fileEnds`
            // inside it. It is on the heap, so that address holds until the stream is reset.
            dctx->stream = std::make_unique<api::DecompressionStream>();
            const vask_dctx* context = dctx;
            api::FileEnds* fileEnds = &dctx->stream->fileEnds;
            dctx->stream->pipe = std::make_unique<api::Pipe>([context, fileEnds](ByteSource& source, ByteSink& sink) {
                return context->run(source, sink, fileEnds);
            });
        }
        api::DecompressionStream& stream = *dctx->stream;
        const std::size_t before = input->pos;
        Status stepped = Status::streamEnd;
        // A flush asks the pipe to go on until the input is used, while the other actions let it
        // return as soon as something has moved. When the rest is being ignored, the status stays
        // at streamEnd and the code below takes the input.
        if (!stream.ignoringTheRest)
            stepped = stream.pipe->step(*output, *input, action == VASK_END,
                                        action == VASK_FLUSH ? api::Pipe::Until::inputUsed : api::Pipe::Until::moved);
        stream.taken += input->pos - before;
        // The status is tested first on purpose: `fileEnds` is written on the run's thread and is
        // read here only after the run has ended. A normal end, an error and a step with more to
        // do all return from this line.
        if (stepped != Status::streamEnd || !stream.fileEnds.trailingBytesIgnored) return api::toC(stepped);
        // The decoder stops at bytes it ignores; all that follows them, up to the end, is ignored
        // too, so the stream ends where the caller's input does, as it would without them.
        stream.ignoringTheRest = true;
        stream.taken += input->size - input->pos;
        input->pos = input->size;
        // The stream stays open so that later calls can go on swallowing input until the caller
        // says it has ended.
        if (action != VASK_END) return VASK_OK;
        // If the last file ended at byte 300 and the caller supplied 1000 bytes in all, 700 were
        // ignored.
        dctx->ignoredBytes = stream.taken - stream.fileEnds.lastFileEnd;
        return VASK_STREAM_END;
    });
    // Unlike in compression, the end of the stream drops it too, since VASK_STREAM_END is not
    // VASK_OK. The next call then starts a new stream.
    if (status != VASK_OK) dctx->stream.reset();
    return status;
}

// ---- Information ----

vask_format vask_identify_format(const void* first_bytes, size_t length) {
    // Null is answered here whatever the length, before a range is built from it.
    if (first_bytes == nullptr) return VASK_FORMAT_NONE;
    return static_cast<vask_format>(identifyFormat({static_cast<const std::uint8_t*>(first_bytes), length}));
}

unsigned vask_plan_threads(int memory_mb, uint32_t block_size, unsigned requested_threads, uint64_t memory_limit,
                           int* capped_by_memory) {
    const ThreadPlan plan = planThreads(memory_mb, block_size, requested_threads, memory_limit);
    // The caller may pass null when only the number of threads matters.
    if (capped_by_memory != nullptr) *capped_by_memory = plan.cappedByMemory;
    return plan.threads;
}

vask_status vask_list(const vask_random_reader* file, vask_listing** listing) {
    if (listing == nullptr) return VASK_WRONG_USE;
    *listing = new (std::nothrow) vask_listing;
    if (*listing == nullptr) return VASK_NOT_ENOUGH_MEMORY;
    // The listing has already been handed over at this point, so the caller has to free it even
    // after an error from here on.
    if (file == nullptr || file->read_at == nullptr) return VASK_WRONG_USE;
    return guarded([&] {
        api::RandomReader reader(*file);
        // The engine fills the caller's listing directly, so whatever it found before a failure
        // can still be read.
        const Status status = listCompressed(reader, (*listing)->listing);
        (*listing)->complete = status == Status::ok;
        return api::toC(status);
    });
}

vask_status vask_list_buffer(const void* data, size_t length, vask_listing** listing) {
    // Memory dressed up as a random reader, so that vask_list serves both calls. The struct and
    // the reader live on this stack frame, which is enough because vask_list is done with them
    // when it returns.
    struct Bytes {
        const std::uint8_t* data;
        std::size_t length;
    } bytes{static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : length};
    const vask_random_reader reader{
        &bytes,
        [](void* opaque, std::uint64_t offset, std::uint8_t* out, std::size_t capacity) -> std::int64_t {
            const Bytes& from = *static_cast<const Bytes*>(opaque);
            // An offset at or past the end reads nothing. The test also keeps the subtraction
            // below from wrapping.
            if (offset >= from.length) return 0;
            // With 100 bytes in all, an offset of 90 and a capacity of 64, this copies the 10 that
            // are left.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, from.length - offset));
            std::memcpy(out, from.data + offset, n);
            return static_cast<std::int64_t>(n);
        },
        bytes.length};
    return vask_list(&reader, listing);
}

void vask_listing_free(vask_listing* listing) { delete listing; }

// Returns 0 for a null listing or an unknown key as well, so a 0 does not show by itself that the
// file really has that value. Flags come back as 0 or 1.
uint64_t vask_listing_get(const vask_listing* listing, vask_info_key key) {
    if (listing == nullptr) return 0;
    const FileListing& l = listing->listing;
    switch (key) {
        case VASK_INFO_FORMAT: return static_cast<std::uint64_t>(l.format);
        case VASK_INFO_VERSION: return static_cast<std::uint64_t>(l.version);
        case VASK_INFO_ORDER: return static_cast<std::uint64_t>(l.settings.order);
        case VASK_INFO_MEMORY_MB: return static_cast<std::uint64_t>(l.settings.memoryMB);
        case VASK_INFO_E8_FILTER: return l.settings.e8Enabled;
        case VASK_INFO_CUTOFF: return l.settings.cutoffMode;
        case VASK_INFO_BLOCK_SIZE: return l.blockSize;
        case VASK_INFO_WINDOW: return l.window;
        case VASK_INFO_PACKED_LENGTH: return l.packedLength;
        case VASK_INFO_SOURCE_LENGTH: return l.sourceLength;
        case VASK_INFO_PART_COUNT: return l.parts.size();
        case VASK_INFO_OFFSET: return listing->offset;
        case VASK_INFO_COMPLETE: return listing->complete;
        default: break;
    }
    return 0;
}

uint64_t vask_listing_part(const vask_listing* listing, uint64_t part, vask_part_key key) {
    // A part number past the end gives 0, so a caller that counts too far does not read outside
    // the vector.
    if (listing == nullptr || part >= listing->listing.parts.size()) return 0;
    const PartListing& p = listing->listing.parts[part];
    switch (key) {
        case VASK_PART_OFFSET: return p.offset;
        case VASK_PART_PACKED_LENGTH: return p.packedLength;
        case VASK_PART_SOURCE_LENGTH: return p.sourceLength;
        case VASK_PART_STORED: return p.stored;
        case VASK_PART_CHECKSUMMED: return p.checksummed;
        default: break;
    }
    return 0;
}

vask_status vask_list_concatenation(const vask_random_reader* input, uint64_t memory_limit,
                                    vask_concatenation** listing) {
    if (listing == nullptr) return VASK_WRONG_USE;
    *listing = new (std::nothrow) vask_concatenation;
    if (*listing == nullptr) return VASK_NOT_ENOUGH_MEMORY;
    if (input == nullptr || input->read_at == nullptr) return VASK_WRONG_USE;
    return guarded([&] {
        api::RandomReader reader(*input);
        ConcatenationListing found;
        // What was found is copied over whatever the status, so files listed ahead of a failure
        // reach the caller along with the error.
        const Status status = listConcatenation(reader, found, memory_limit);
        vask_concatenation& c = **listing;
        c.paddingBytes = found.paddingBytes;
        c.ignoredBytes = found.ignoredBytes;
        c.files.reserve(found.files.size());
        // The listings are moved, not copied, as `found` is about to go away. The values in braces
        // follow the order of the fields in vask_listing.
        for (ListedFile& file : found.files)
            c.files.push_back(vask_listing{std::move(file.listing), file.offset, file.complete});
        return api::toC(status);
    });
}

void vask_concatenation_free(vask_concatenation* listing) { delete listing; }

uint64_t vask_concatenation_get(const vask_concatenation* listing, vask_concatenation_key key) {
    if (listing == nullptr) return 0;
    switch (key) {
        case VASK_CONCAT_FILE_COUNT: return listing->files.size();
        case VASK_CONCAT_PADDING_BYTES: return listing->paddingBytes;
        case VASK_CONCAT_IGNORED_BYTES: return listing->ignoredBytes;
        default: break;
    }
    return 0;
}

const vask_listing* vask_concatenation_file(const vask_concatenation* listing, uint64_t file) {
    if (listing == nullptr || file >= listing->files.size()) return nullptr;
    // The pointer is borrowed from the concatenation. It must not be given to vask_listing_free
    // and ends with vask_concatenation_free.
    return &listing->files[file];
}

}  // extern "C"

void vask::api::setSingleStreamLimit(vask_cctx* cctx, std::uint64_t limit) {
    // The limit can be lowered but not raised above maxSourceLength, so a longer source never
    // reaches compressStream.
    if (cctx != nullptr) cctx->singleStreamLimit = std::min<std::uint64_t>(limit, maxSourceLength);
}
