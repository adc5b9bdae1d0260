// The C interface's block-level calls over the engine's: the file record checked and turned
// into the engine's, and every variable-length result handed over in library-allocated bytes.
#include <cstdlib>
#include <cstring>
#include <new>

#include "blocks/library_calls.h"
#include "vask/vask.h"

using namespace vask;

namespace {

// False for a record the engine's form cannot hold, or with reserved fields in use.
bool toEngine(const vask_block_file* file, BlockFileInfo& info) {
    // A null record fails in the same way as an unusable one, so the calls below report
    // VASK_INVALID_SETTINGS for it, not VASK_WRONG_USE. `info` is written only after the checks
    // have passed and keeps its defaults when they fail.
    if (file == nullptr) return false;
    for (std::uint64_t reserved : file->reserved)
        if (reserved != 0) return false;
    // The flags are numbers in the C record and bools in the engine's. Without this test a 2 would
    // pass as true in the conversion below. Order, memory, block size and window are copied
    // without a range check here, so judging them is left to the engine call that follows.
    if ((file->e8_filter != 0 && file->e8_filter != 1) || (file->cutoff != 0 && file->cutoff != 1)) return false;
    info.version = file->version;
    info.settings = ModelSettings{file->order, file->memory_mb, file->e8_filter != 0, file->cutoff != 0};
    info.blockSize = file->block_size;
    info.window = file->window;
    return true;
}

void fromEngine(const BlockFileInfo& info, vask_block_file& file) {
    // Starting from a zeroed record sets the reserved fields to 0, so a record filled here passes
    // toEngine when the caller hands it back.
    file = vask_block_file{};
    file.version = info.version;
    file.order = info.settings.order;
    file.memory_mb = info.settings.memoryMB;
    file.e8_filter = info.settings.e8Enabled;
    file.cutoff = info.settings.cutoffMode;
    file.block_size = info.blockSize;
    file.window = info.window;
}

// Overwrites the struct without freeing or even reading it. An uninitialised struct may therefore
// be passed as a result, but bytes still held from an earlier call must go through vask_bytes_free
// first, or their pointer is lost.
void clear(vask_bytes* bytes) {
    if (bytes != nullptr) *bytes = vask_bytes{nullptr, 0};
}

// Hands `from` over; false when memory is short.
bool give(const std::vector<std::uint8_t>& from, vask_bytes* to) {
    clear(to);
    // An empty result is a success with a null pointer and length 0. It must not reach malloc,
    // which may return null for 0 bytes and would then be taken for a shortage of memory.
    if (from.empty()) return true;
    // The bytes come from malloc because vask_bytes_free releases them with std::free; the two
    // have to change together.
    auto* data = static_cast<std::uint8_t*>(std::malloc(from.size()));
    if (data == nullptr) return false;
    std::memcpy(data, from.data(), from.size());
    *to = vask_bytes{data, from.size()};
    return true;
}

// A null pointer gives an empty span whatever length came with it, so the engine is never handed a
// null range with a length.
std::span<const std::uint8_t> bytesOf(const void* data, std::size_t length) {
    return {static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : length};
}

// Runs an engine call that fills `result`, and hands it over when the call succeeds.
template <typename Call>
vask_status producing(vask_bytes* out, Call call) {
    // Clearing comes before the engine call, so every failure after this point leaves the caller
    // with a null pointer and length 0.
    if (out == nullptr) return VASK_WRONG_USE;
    clear(out);
    try {
        // The engine writes into a local vector, not into the caller's struct. What it produced
        // before failing is dropped with the vector.
        std::vector<std::uint8_t> result;
        const Status status = call(result);
        // The cast goes by number, so Status and vask_status must keep equal values for equal
        // meanings.
        if (status != Status::ok) return static_cast<vask_status>(status);
        return give(result, out) ? VASK_OK : VASK_NOT_ENOUGH_MEMORY;
    } catch (const std::bad_alloc&) {
        return VASK_NOT_ENOUGH_MEMORY;
    }
}

// A null `to` means the caller does not want the counts. Otherwise it must have room for the whole
// of `from.bytes`, as no length is passed to check against.
void copyStatistics(const Statistics& from, uint32_t* to) {
    if (to != nullptr) std::memcpy(to, from.bytes, sizeof from.bytes);
}

}  // namespace

// The C caller holds only a pointer to this struct. It keeps the engine's encoder alive between
// prepare and finish calls, and vask_lr_encoder_free ends it.
struct vask_lr_encoder {
    explicit vask_lr_encoder(const BlockFileInfo& file) : encoder(file) {}
    LongRangeEncoder encoder;
};

// The counterpart for restoring: one engine decoder, kept from call to call together with the
// memory limit given at creation.
struct vask_lr_decoder {
    vask_lr_decoder(const BlockFileInfo& file, std::uint64_t memoryLimit) : decoder(file, memoryLimit) {}
    LongRangeDecoder decoder;
};

extern "C" {

void vask_bytes_free(vask_bytes* bytes) {
    if (bytes == nullptr) return;
    std::free(bytes->data);
    // Resetting the struct after the free makes a second call on it harmless, since
    // std::free(nullptr) does nothing.
    clear(bytes);
}

// `out` has no capacity argument, so it must have room for the header of the record's version.
// `length` reports the bytes written and stays 0 on every failure past the null check.
vask_status vask_write_block_file_start(const vask_block_file* file, uint8_t* out, size_t* length) {
    if (out == nullptr || length == nullptr) return VASK_WRONG_USE;
    *length = 0;
    BlockFileInfo info;
    if (!toEngine(file, info)) return VASK_INVALID_SETTINGS;
    const Status status = writeBlockFileStart(info, out);
    if (status == Status::ok) *length = blockFileHeaderLengthOf(info.version);
    return static_cast<vask_status>(status);
}

vask_status vask_read_block_file_start(const void* first_bytes, size_t length, vask_block_file* file) {
    if (file == nullptr) return VASK_WRONG_USE;
    BlockFileInfo info;
    const Status status = readBlockFileStart(bytesOf(first_bytes, length), info);
    // The caller's record is changed only on success; after a failure it still holds what it held
    // before.
    if (status == Status::ok) fromEngine(info, *file);
    return static_cast<vask_status>(status);
}

void vask_write_block_file_end(uint64_t total_source_length, uint8_t out[VASK_BLOCK_FILE_END_LENGTH]) {
    // The array bound in the parameter is no more than a pointer to the compiler, so the caller
    // has to provide all VASK_BLOCK_FILE_END_LENGTH bytes; nothing here can check it.
    writeBlockFileEnd(total_source_length, out);
}

vask_status vask_read_frame_start(const vask_block_file* file, const void* first_bytes, size_t length,
                                  vask_frame_info* frame) {
    if (frame == nullptr) return VASK_WRONG_USE;
    *frame = vask_frame_info{};
    BlockFileInfo info;
    if (!toEngine(file, info)) return VASK_INVALID_SETTINGS;
    FrameInfo result;
    const Status status = readFrameStart(info, bytesOf(first_bytes, length), result);
    // The fields are copied whatever the status, so after a failure they hold what readFrameStart
    // left in `result`. A caller should look at the status before using them.
    frame->is_end = result.isEnd;
    frame->stored = result.stored;
    frame->frame_length = result.frameLength;
    frame->source_length = result.sourceLength;
    return static_cast<vask_status>(status);
}

vask_status vask_compress_block(const vask_block_file* file, uint64_t block_number, const void* block, size_t length,
                                vask_bytes* frame, uint32_t* statistics) {
    BlockFileInfo info;
    // The record is checked before `producing` runs, so the null check on the result has to be
    // made here too. A null `frame` is reported as wrong use even when the record is also bad.
    if (!toEngine(file, info)) {
        clear(frame);
        return frame == nullptr ? VASK_WRONG_USE : VASK_INVALID_SETTINGS;
    }
    return producing(frame, [&](std::vector<std::uint8_t>& out) {
        Statistics counted;
        const Status status = compressBlock(info, block_number, bytesOf(block, length), out, &counted);
        // The counts are copied even when the engine returns a failure status; an exception from
        // compressBlock skips the copy and leaves the caller's array as it was.
        copyStatistics(counted, statistics);
        return status;
    });
}

vask_status vask_decompress_block(const vask_block_file* file, uint64_t block_number, const void* frame,
                                  size_t length, vask_bytes* block) {
    BlockFileInfo info;
    if (!toEngine(file, info)) {
        clear(block);
        return block == nullptr ? VASK_WRONG_USE : VASK_INVALID_SETTINGS;
    }
    return producing(block, [&](std::vector<std::uint8_t>& out) {
        return decompressBlock(info, block_number, bytesOf(frame, length), out);
    });
}

vask_lr_encoder* vask_lr_encoder_create(const vask_block_file* file) {
    BlockFileInfo info;
    // A record the engine's form cannot hold gets an encoder whose every block is refused.
    if (!toEngine(file, info)) info.version = 0;
    // Null is returned for a shortage of memory and nothing else, so a caller can tell that case
    // from a refused record.
    try {
        return new vask_lr_encoder(info);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void vask_lr_encoder_free(vask_lr_encoder* encoder) { delete encoder; }

vask_status vask_lr_encoder_prepare(vask_lr_encoder* encoder, const void* block, size_t length,
                                    uint64_t* block_number, vask_bytes* match_list, vask_bytes* literals) {
    // Both results are cleared before the arguments are checked, so the caller can pass them to
    // vask_bytes_free after any outcome, wrong use included.
    clear(match_list);
    clear(literals);
    if (encoder == nullptr || block_number == nullptr || match_list == nullptr || literals == nullptr)
        return VASK_WRONG_USE;
    try {
        PreparedBlock prepared;
        // The encoder supplies the block's number. The caller keeps it and passes it back to
        // vask_lr_encoder_finish with the unfinished frame.
        const Status status = encoder->encoder.prepareBlock(bytesOf(block, length), prepared);
        if (status != Status::ok) return static_cast<vask_status>(status);
        *block_number = prepared.number;
        // Two buffers are handed over, or none. If the second allocation fails, the first is freed
        // here, and `give` has already left `literals` empty.
        if (!give(prepared.matchList, match_list) || !give(prepared.literals, literals)) {
            vask_bytes_free(match_list);
            return VASK_NOT_ENOUGH_MEMORY;
        }
        return VASK_OK;
    } catch (const std::bad_alloc&) {
        return VASK_NOT_ENOUGH_MEMORY;
    }
}

vask_status vask_lr_encoder_finish(vask_lr_encoder* encoder, uint64_t block_number, const void* unfinished,
                                   size_t length, vask_bytes* frame) {
    if (encoder == nullptr) {
        clear(frame);
        return VASK_WRONG_USE;
    }
    return producing(frame, [&](std::vector<std::uint8_t>& out) {
        const auto bytes = bytesOf(unfinished, length);
        // finishFrame works on the vector it is given, so the vector starts as a copy of the
        // unfinished frame. The caller's own bytes stay unchanged.
        out.assign(bytes.begin(), bytes.end());
        return encoder->encoder.finishFrame(block_number, out);
    });
}

vask_status vask_encode_lr_frame(const vask_block_file* file, uint64_t block_number, uint32_t block_length,
                                 const void* match_list, size_t match_list_length, const void* literals,
                                 size_t literals_length, vask_bytes* frame, uint32_t* statistics) {
    BlockFileInfo info;
    if (!toEngine(file, info)) {
        clear(frame);
        return frame == nullptr ? VASK_WRONG_USE : VASK_INVALID_SETTINGS;
    }
    return producing(frame, [&](std::vector<std::uint8_t>& out) {
        // Rebuilds the prepared block from the pieces that vask_lr_encoder_prepare gave out. No
        // encoder is involved, only the file record and these pieces.
        PreparedBlock prepared;
        prepared.number = block_number;
        prepared.length = block_length;
        const auto list = bytesOf(match_list, match_list_length);
        const auto rest = bytesOf(literals, literals_length);
        prepared.matchList.assign(list.begin(), list.end());
        prepared.literals.assign(rest.begin(), rest.end());
        Statistics counted;
        const Status status = encodeLongRangeFrame(info, prepared, out, &counted);
        copyStatistics(counted, statistics);
        return status;
    });
}

vask_status vask_fill_literals(const void* block, size_t length, const void* match_list, size_t match_list_length,
                               vask_bytes* literals) {
    return producing(literals, [&](std::vector<std::uint8_t>& out) {
        PreparedBlock prepared;
        const auto list = bytesOf(match_list, match_list_length);
        prepared.matchList.assign(list.begin(), list.end());
        const Status status = fillLiterals(bytesOf(block, length), prepared);
        // The swap moves the literals out without copying them. It also runs after a failure,
        // where `producing` throws the vector away.
        out.swap(prepared.literals);
        return status;
    });
}

vask_status vask_decode_lr_literals(const vask_block_file* file, const void* frame, size_t length,
                                    vask_bytes* literals) {
    BlockFileInfo info;
    if (!toEngine(file, info)) {
        clear(literals);
        return literals == nullptr ? VASK_WRONG_USE : VASK_INVALID_SETTINGS;
    }
    return producing(literals, [&](std::vector<std::uint8_t>& out) {
        return decodeLongRangeLiterals(info, bytesOf(frame, length), out);
    });
}

vask_lr_decoder* vask_lr_decoder_create(const vask_block_file* file, uint64_t memory_limit) {
    BlockFileInfo info;
    // As in vask_lr_encoder_create, a refused record becomes version 0 and still gets an object,
    // which leaves null to mean a shortage of memory.
    if (!toEngine(file, info)) info.version = 0;
    try {
        return new vask_lr_decoder(info, memory_limit);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void vask_lr_decoder_free(vask_lr_decoder* decoder) { delete decoder; }

vask_status vask_lr_decoder_restore(vask_lr_decoder* decoder, const void* frame, size_t frame_length,
                                    const void* literals, size_t literals_length, vask_bytes* block) {
    // The decoder is checked before `producing`, because the lambda dereferences it. A null
    // `block` is caught inside `producing` with the same status.
    if (decoder == nullptr) {
        clear(block);
        return VASK_WRONG_USE;
    }
    return producing(block, [&](std::vector<std::uint8_t>& out) {
        return decoder->decoder.restoreBlock(bytesOf(frame, frame_length), bytesOf(literals, literals_length), out);
    });
}

uint64_t vask_lr_decoder_bytes_restored(const vask_lr_decoder* decoder) {
    // A null decoder counts as one that has restored nothing.
    return decoder != nullptr ? decoder->decoder.bytesRestored() : 0;
}

}  // extern "C"
