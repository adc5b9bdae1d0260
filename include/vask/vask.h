/* Vask, a context-modelling compressor: the C interface of its engine library.
 *
 * This header is the library's whole binary interface: plain C (C11, or any C++), opaque
 * contexts, settings given by key, and structures that only ever grow at the end or use
 * reserved fields. New keys and new calls keep the soname; only removing or changing a call
 * moves it. C++ callers may use vask/vask.hpp, a header-only layer over these calls.
 *
 * A compressed file of the single-stream format is a 10-byte header (the original length, the
 * model settings) followed by the range coder's bytes and, unless the caller asks for those
 * alone, a 14-byte trailer: the marker "VSKC" 00 00 and the XXH64 (seed 0, little-endian) of the
 * header and the original bytes. The calls below write and read that complete file, x86 filter
 * included, so a caller makes exactly the bytes the vask program makes. Several compressed files
 * one after the other, of either format, restore as their contents one after the other.
 *
 * The multi-block format is chosen by a block size other than 0: the source is cut into blocks
 * of that size, coded by several worker threads, framed with their length and a checksum and
 * written in order. Version 1 codes each block alone (each frame holds a complete single-stream
 * file of its block); version 2 first cuts out long-range matches from a window of the blocks
 * before, so its frames hold a match list and the literals no match covers. Version 3, the
 * default (VASK_C_FORMAT_VERSION), is version 2 for binary data as well: its match lists name
 * recent distances by rep codes, and blocks of x86-64 code go through a block filter first.
 *
 * Threading: contexts share nothing, so any number of them may run side by side on different
 * threads; one context must not be used by two threads at once.
 */
#ifndef VASK_VASK_H
#define VASK_VASK_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; the soname is set apart from it and moves only when a call is removed
 * or changed. */
#define VASK_VERSION_MAJOR 4
#define VASK_VERSION_MINOR 0
#define VASK_VERSION_PATCH 0

#if defined(VASK_BUILDING_LIBRARY) && defined(__GNUC__)
#define VASK_API __attribute__((visibility("default")))
#else
#define VASK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits ---- */

/* The ranges a compressed file's header may hold; settings outside them are refused. */
#define VASK_MIN_ORDER 2
#define VASK_MAX_ORDER 256
#define VASK_MIN_MEMORY_MB 1
#define VASK_MAX_MEMORY_MB 4000
/* The single-stream header stores the original length in 32 bits. */
#define VASK_MAX_SOURCE_LENGTH UINT32_MAX
/* Source bytes per block of the multi-block format. */
#define VASK_MIN_BLOCK_SIZE 1u
#define VASK_MAX_BLOCK_SIZE (4000u << 20)
#define VASK_DEFAULT_BLOCK_SIZE (8u << 20)
/* The most workers a call starts; a larger request is lowered to it. */
#define VASK_MAX_THREADS 256u
/* How far back a long-range match may reach, in bytes; 0 writes no matches. */
#define VASK_MAX_WINDOW (UINT64_C(1) << 40)
#define VASK_DEFAULT_WINDOW (UINT64_C(1) << 30)
/* A memory limit of no limit at all. */
#define VASK_NO_MEMORY_LIMIT UINT64_MAX
/* A source length not known up front. */
#define VASK_UNKNOWN_LENGTH UINT64_MAX

/* ---- Outcomes ---- */

typedef enum vask_status {
    VASK_OK = 0,
    VASK_INVALID_SETTINGS = 1,  /* settings outside the ranges above */
    VASK_TOO_LARGE = 2,         /* the source is longer than VASK_MAX_SOURCE_LENGTH */
    VASK_NOT_ENOUGH_MEMORY = 3, /* the arena (or another buffer) could not be had */
    VASK_NOT_COMPRESSED = 4,    /* the data does not start with a valid header */
    VASK_DAMAGED = 5,           /* the compressed data breaks the format's rules or ends early */
    VASK_READ_ERROR = 6,        /* the caller's reader reported an error */
    VASK_WRITE_ERROR = 7,       /* the caller's writer (or, compressing, a temporary file) failed */
    VASK_SOURCE_CHANGED = 8,    /* the source ended before the length given up front */
    VASK_OVER_MEMORY_LIMIT = 9, /* restoring would need more memory than the limit allows */
    VASK_STREAM_END = 10,       /* streaming: the flush or end asked for is complete */
    VASK_OUTPUT_TOO_SMALL = 11, /* one-shot: the output buffer cannot hold the result */
    VASK_WRONG_USE = 12,        /* a call out of order, an unknown key, a null context */
    /* Restoring: the temporary file of the long-range window (in $TMPDIR, default /tmp) could
     * not be written or read back; errno holds the system's reason when the call returns. */
    VASK_TEMPORARY_FILE_ERROR = 13,
    /* Restoring or listing: a multi-block file of a newer version than this library reads. */
    VASK_NEWER_VERSION = 14,
    VASK_STATUS_RESERVED = 0x7fffffff /* every int is of the type: later codes stay defined */
} vask_status;

/* The message for an outcome, as the vask program prints it ("Compressed file is damaged.");
 * "" for VASK_OK and VASK_STREAM_END. Never null. */
VASK_API const char* vask_status_message(vask_status status);

/* The library's version as "major.minor.patch"; may differ from the header a caller built with. */
VASK_API const char* vask_version_string(void);

/* Three quarters of the physical memory, or of the address space the process may use
 * (ulimit -v) when that is lower: the limit a memory limit of 0 stands for. */
VASK_API uint64_t vask_default_memory_limit(void);

/* ---- The caller's ends, for the calls that run to completion ---- */

/* Returns the bytes read, 0 at the end of the data, or -1 on a read error; may return fewer
 * bytes than asked for before the end. */
typedef struct vask_reader {
    void* opaque;
    int64_t (*read)(void* opaque, uint8_t* data, size_t capacity);
} vask_reader;

/* Called once per internal buffer (64 KiB) and at the end, never per byte. Returns nonzero on
 * success, 0 on a write error (the call then fails with VASK_WRITE_ERROR). */
typedef struct vask_writer {
    void* opaque;
    int (*write)(void* opaque, const uint8_t* data, size_t length);
} vask_writer;

/* What a writer was given, read back, for a writer that can (a regular file): returns up to
 * `capacity` of the bytes written from `offset` on (0 = the first byte the call wrote), 0 past
 * the end, or -1 on a read error. Restoring long-range blocks reads the older part of the
 * window back through it instead of copying it to a temporary file; a pipe or a socket, which
 * cannot, needs the copy. */
typedef struct vask_read_back {
    void* opaque;
    int64_t (*read_back)(void* opaque, uint64_t offset, uint8_t* data, size_t capacity);
} vask_read_back;

/* What an observer hears when a compressed file (each one of a concatenation, when restoring)
 * begins: the settings (the file's, when restoring), the block size (0 for the single-stream
 * format, which runs on the calling thread) and the workers. The library owns these records;
 * later versions may add fields at their end. */
typedef struct vask_part_start {
    int order;
    int memory_mb;
    int e8_filter;
    int cutoff;
    uint32_t block_size;
    unsigned threads;
    int threads_capped_by_memory;
    uint64_t part; /* restoring: the file's place in a concatenation, from 0 */
} vask_part_start;

/* The figures of one file so far. */
typedef struct vask_progress {
    uint64_t source_bytes; /* original bytes read (compressing) or written (restoring) */
    uint64_t packed_bytes; /* compressed bytes written or read, header included */
    uint32_t arena_bytes;  /* single-stream: bytes of the arena in use; multi-block: 0 */
    int last;              /* the report for the file's last original byte */
} vask_progress;

/* When a file is complete (restoring: checked, too). */
typedef struct vask_part_end {
    uint64_t source_bytes;
    uint64_t packed_bytes; /* without the single-stream checksum trailer; multi-block: all */
    int checksummed;       /* a checksum covers the data (restoring: and it matched) */
    int trailing_bytes_ignored;
} vask_part_end;

/* Told what a call does, on the calling thread and never per byte; any member may be null.
 * Single-stream: advanced for the first byte, every 256th after it and the last; multi-block:
 * now and then, over all blocks. */
typedef struct vask_observer {
    void* opaque;
    void (*started)(void* opaque, const vask_part_start* start);
    void (*advanced)(void* opaque, const vask_progress* progress);
    void (*finished)(void* opaque, const vask_part_end* end);
} vask_observer;

/* ---- Compression context ---- */

typedef struct vask_cctx vask_cctx;

typedef enum vask_cparam {
    VASK_C_ORDER = 1,              /* VASK_MIN_ORDER..VASK_MAX_ORDER; default 16 */
    VASK_C_MEMORY_MB = 2,          /* the model's arena; default 256 */
    VASK_C_E8_FILTER = 3,          /* x86 call-address filter, 0 or 1; default 1 */
    VASK_C_CUTOFF = 4,             /* memory-full policy: 0 restart the model, 1 prune it; default 0 */
    VASK_C_CHECKSUM = 5,           /* single-stream trailer, 0 or 1; default 1 */
    VASK_C_BLOCK_SIZE = 6,         /* 0 single-stream (default), else the multi-block format */
    VASK_C_THREADS = 7,            /* multi-block workers, 0 one per core (default) */
    VASK_C_MEMORY_LIMIT = 8,       /* bytes; 0 vask_default_memory_limit() (default); lowers the workers */
    VASK_C_INDEPENDENT_BLOCKS = 9, /* multi-block version 1 (1) or long-range (0, default) */
    VASK_C_WINDOW = 10,            /* version 2: long-range window, at most VASK_MAX_WINDOW */
    /* Without independent blocks: the long-range version written, 3 (default: rep codes in the
     * match list, x86-64 code through a block filter) or 2. */
    VASK_C_FORMAT_VERSION = 11,
    /* 1: a single-stream source of more than VASK_MAX_SOURCE_LENGTH bytes is written in the
     * multi-block format instead of failing with VASK_TOO_LARGE, in blocks of
     * VASK_DEFAULT_BLOCK_SIZE and with the context's other multi-block settings (threads, memory
     * limit, independent blocks, window, version). 0 (default): such a source fails. It applies
     * to vask_compress, vask_compress_with (any length, VASK_UNKNOWN_LENGTH included) and
     * vask_compress_stream, each of whose files decides alone. */
    VASK_C_BLOCKS_PAST_LIMIT = 12,
    VASK_C_RESERVED = 0x7fffffff   /* every int is of the type: an unknown key is refused, not misread */
} vask_cparam;

/* Null when memory is short. Freeing a null context does nothing. */
VASK_API vask_cctx* vask_cctx_create(void);
VASK_API void vask_cctx_free(vask_cctx* cctx);
/* VASK_INVALID_SETTINGS for a value outside the key's range, VASK_WRONG_USE for an unknown key
 * or while a stream is under way. */
VASK_API vask_status vask_cctx_set(vask_cctx* cctx, vask_cparam key, uint64_t value);
VASK_API vask_status vask_cctx_get(const vask_cctx* cctx, vask_cparam key, uint64_t* value);
/* Abandons a stream under way; the settings stay. */
VASK_API void vask_cctx_reset(vask_cctx* cctx);
/* Bytes of output each class of coding event of the last completed run would cost if coded
 * alone (seven counters, the order of the program's statistics report); multi-block: summed
 * over all blocks, saturating. */
#define VASK_COST_CLASS_COUNT 7
VASK_API void vask_cctx_statistics(const vask_cctx* cctx, uint32_t bytes[VASK_COST_CLASS_COUNT]);

/* One-shot: compresses `src` into `dst`. VASK_OUTPUT_TOO_SMALL when `dst_capacity` is short
 * (nothing useful is then in `dst`); `*dst_length` gets the bytes written. */
VASK_API vask_status vask_compress(vask_cctx* cctx, const void* src, size_t src_length, void* dst,
                                   size_t dst_capacity, size_t* dst_length);

/* Runs to completion over the caller's ends. Single-stream: exactly `length` bytes are read
 * (fewer give VASK_SOURCE_CHANGED; VASK_UNKNOWN_LENGTH reads to the end and spools the source
 * first, since the header holds the length); multi-block: the source is read to its end and
 * `length` is not used. `observer` may be null. */
VASK_API vask_status vask_compress_with(vask_cctx* cctx, const vask_reader* input, uint64_t length,
                                        const vask_writer* output, const vask_observer* observer);

/* Streaming the caller drives, as with zstd's and liblzma's: each call takes what it can from
 * `input` and puts what it can into `output`, moving their `pos`. */
typedef struct vask_in_buffer {
    const void* src;
    size_t size;
    size_t pos;
} vask_in_buffer;

typedef struct vask_out_buffer {
    void* dst;
    size_t size;
    size_t pos;
} vask_out_buffer;

typedef enum vask_action {
    VASK_CONTINUE = 0, /* more input follows */
    /* Compressing: end the compressed file with the input so far; what follows starts another
     * one (the output is a concatenation, which restores as the whole). Decompressing: as
     * VASK_CONTINUE. */
    VASK_FLUSH = 1,
    VASK_END = 2, /* the input given is all there is */
    VASK_ACTION_RESERVED = 0x7fffffff
} vask_action;

/* Returns VASK_OK while work remains (call again: with more input for VASK_CONTINUE, with the
 * same action and room in `output` for VASK_FLUSH and VASK_END), VASK_STREAM_END when the flush
 * or end is complete and all its output delivered, or the failure. A call waits until it has
 * moved some bytes or the work is done, so a loop over it does not spin. The settings stay as
 * they are from the first call of a stream to its end (VASK_STREAM_END for VASK_END), a failure
 * or vask_cctx_reset; the next call then starts a new stream. Single-stream compression spools the input (in memory, beyond
 * 1 MiB in an unlinked temporary file under $TMPDIR) and writes at the flush or end; the
 * multi-block format writes block by block. The output equals vask_compress's for the same
 * input and settings, and, with flushes, the concatenation of vask_compress's outputs for the
 * pieces between them. */
VASK_API vask_status vask_compress_stream(vask_cctx* cctx, vask_out_buffer* output, vask_in_buffer* input,
                                          vask_action action);

/* ---- Decompression context ---- */

typedef struct vask_dctx vask_dctx;

typedef enum vask_dparam {
    VASK_D_THREADS = 1,      /* multi-block workers, 0 one per core (default) */
    /* Bytes of arenas and blocks in flight; 0 vask_default_memory_limit() (default). A file whose
     * arena alone is over it is refused with VASK_OVER_MEMORY_LIMIT before anything is
     * allocated; fewer workers run when all of them would not fit. The long-range window of
     * restored blocks counts too, its part in a temporary file included (the part read back
     * through a vask_read_back does not), and a run fails with VASK_OVER_MEMORY_LIMIT once it
     * would pass the limit. */
    VASK_D_MEMORY_LIMIT = 2,
    VASK_D_MULTI_BLOCK_ONLY = 3, /* 1: the first file must be of the multi-block format */
    /* Read only (vask_dctx_get): the bytes after the last file that the last stream to reach
     * VASK_STREAM_END ignored (after a file without checksum; see vask_decompress), 0 when it
     * ignored none or no stream has ended since the dctx was made or one began. */
    VASK_D_IGNORED_BYTES = 4,
    VASK_D_RESERVED = 0x7fffffff
} vask_dparam;

VASK_API vask_dctx* vask_dctx_create(void);
VASK_API void vask_dctx_free(vask_dctx* dctx);
VASK_API vask_status vask_dctx_set(vask_dctx* dctx, vask_dparam key, uint64_t value);
VASK_API vask_status vask_dctx_get(const vask_dctx* dctx, vask_dparam key, uint64_t* value);
VASK_API void vask_dctx_reset(vask_dctx* dctx);

/* Restores every file of a concatenation, each checked against its checksum when it has one.
 * Zero bytes after the last file are padding; other bytes after it are damage, or, after a file
 * without checksum, ignored. One-shot: VASK_OUTPUT_TOO_SMALL when `dst_capacity` is short. */
VASK_API vask_status vask_decompress(vask_dctx* dctx, const void* src, size_t src_length, void* dst,
                                     size_t dst_capacity, size_t* dst_length);
/* As vask_decompress, over the caller's ends; on failure `output` may already have received
 * part of the data. */
VASK_API vask_status vask_decompress_with(vask_dctx* dctx, const vask_reader* input, const vask_writer* output,
                                          const vask_observer* observer);
/* As vask_decompress_with, into a writer that can give back what it was given: a version 2
 * file's window is read back through `read_back` (its offsets count from the first byte this
 * call writes) instead of being copied to a temporary file. A read back that fails gives
 * VASK_WRITE_ERROR. `read_back` may be null: the call is then vask_decompress_with. */
VASK_API vask_status vask_decompress_with_read_back(vask_dctx* dctx, const vask_reader* input,
                                                    const vask_writer* output, const vask_read_back* read_back,
                                                    const vask_observer* observer);
/* Restores the first compressed file of `input` alone; `*packed_length` gets its length in
 * bytes, trailer included. The reader may have been read past it; those bytes belong to what
 * follows, which is not examined. */
VASK_API vask_status vask_decompress_first(vask_dctx* dctx, const vask_reader* input, const vask_writer* output,
                                           uint64_t* packed_length);
/* Streaming, as vask_compress_stream; a worker thread runs the decoder behind bounded buffers.
 * The actions:
 * - VASK_CONTINUE returns as soon as some bytes have moved, or none can move without the caller
 *   (more input, or room in `output`). The decoder may not yet have used the input taken.
 * - VASK_FLUSH returns VASK_OK once all of `input` is taken, the decoder has used it (it asks for
 *   more than has been given) and all it restored from it is in `output`; or earlier, with
 *   `output` full (call again with room to go on). So a flush that returns with room left in
 *   `output` is complete: the decoder waits for input, and damage in what was given is reported
 *   by this call, unless only more input can show it (a file cut short). The stream goes on.
 * - VASK_END: the input given is all there is, so a file cut short is damaged; call with room in
 *   `output` until VASK_STREAM_END.
 * Once the decoder has found bytes to ignore after a file without checksum, every call takes all
 * of `input` and drops it, until VASK_END ends the stream (VASK_D_IGNORED_BYTES counts them).
 * A failure, or VASK_STREAM_END, ends the stream; the next call starts a new one. */
VASK_API vask_status vask_decompress_stream(vask_dctx* dctx, vask_out_buffer* output, vask_in_buffer* input,
                                            vask_action action);

/* ---- Information ---- */

typedef enum vask_format {
    VASK_FORMAT_NONE = 0,
    VASK_FORMAT_SINGLE_STREAM = 1,
    VASK_FORMAT_MULTI_BLOCK = 2,
    VASK_FORMAT_RESERVED = 0x7fffffff
} vask_format;
/* The bytes vask_identify_format reads (or all the file, when shorter). */
#define VASK_FORMAT_PROBE_LENGTH 10
VASK_API vask_format vask_identify_format(const void* first_bytes, size_t length);

/* The workers a call will run: those asked for (0: one per core the process may run on), fewer
 * when their arenas and blocks would not fit in the memory limit (0: the default). */
VASK_API unsigned vask_plan_threads(int memory_mb, uint32_t block_size, unsigned requested_threads,
                                    uint64_t memory_limit, int* capped_by_memory);

/* A compressed file read at any offset: returns the bytes read, 0 at or past the end, -1 on an
 * error. */
typedef struct vask_random_reader {
    void* opaque;
    int64_t (*read_at)(void* opaque, uint64_t offset, uint8_t* data, size_t capacity);
    uint64_t size; /* the file's length in bytes */
} vask_random_reader;

/* A listing: a compressed file read from its headers alone, a multi-block one frame by frame
 * without decoding. */
typedef struct vask_listing vask_listing;

typedef enum vask_info_key {
    VASK_INFO_FORMAT = 1,        /* a vask_format */
    VASK_INFO_VERSION = 2,       /* the multi-block format's version; 0 for single-stream */
    VASK_INFO_ORDER = 3,
    VASK_INFO_MEMORY_MB = 4,
    VASK_INFO_E8_FILTER = 5,
    VASK_INFO_CUTOFF = 6,
    VASK_INFO_BLOCK_SIZE = 7,    /* 0 for single-stream */
    VASK_INFO_WINDOW = 8,        /* versions 2 and 3; 0 otherwise */
    VASK_INFO_PACKED_LENGTH = 9,
    VASK_INFO_SOURCE_LENGTH = 10,
    VASK_INFO_PART_COUNT = 11,   /* the single-stream body, or one part per frame */
    /* Where the file starts in the input: 0 from vask_list; a file of a concatenation counts
     * its parts' offsets from the input's start too. */
    VASK_INFO_OFFSET = 12,
    VASK_INFO_COMPLETE = 13,     /* 1 when it was listed whole, 0 when its listing failed */
    VASK_INFO_RESERVED = 0x7fffffff
} vask_info_key;

typedef enum vask_part_key {
    VASK_PART_OFFSET = 1,        /* where the part starts in the compressed file */
    VASK_PART_PACKED_LENGTH = 2, /* its bytes in the file, framing included */
    VASK_PART_SOURCE_LENGTH = 3, /* the bytes it restores */
    VASK_PART_STORED = 4,        /* kept as it is, not coded */
    VASK_PART_CHECKSUMMED = 5,   /* followed by a checksum of what it restores */
    VASK_PART_RESERVED = 0x7fffffff
} vask_part_key;

/* `*listing` gets a new listing (free it with vask_listing_free) even on failure, holding what
 * was read. A file that breaks the framing or ends early gives VASK_DAMAGED (a single-stream
 * body is not decoded, so its damage goes unseen). */
VASK_API vask_status vask_list(const vask_random_reader* file, vask_listing** listing);
/* The same for a compressed file held in memory. */
VASK_API vask_status vask_list_buffer(const void* data, size_t length, vask_listing** listing);
VASK_API void vask_listing_free(vask_listing* listing);
/* 0 for an unknown key or part. */
VASK_API uint64_t vask_listing_get(const vask_listing* listing, vask_info_key key);
VASK_API uint64_t vask_listing_part(const vask_listing* listing, uint64_t part, vask_part_key key);

/* The listing of every compressed file of an input, one after the other, and of what follows
 * the last one. */
typedef struct vask_concatenation vask_concatenation;

typedef enum vask_concatenation_key {
    VASK_CONCAT_FILE_COUNT = 1,    /* files listed, the one where the listing failed included */
    VASK_CONCAT_PADDING_BYTES = 2, /* zero bytes after the last file */
    VASK_CONCAT_IGNORED_BYTES = 3, /* other bytes after a last file without checksum, ignored */
    VASK_CONCAT_RESERVED = 0x7fffffff
} vask_concatenation_key;

/* Lists every compressed file of `input` and what follows the last one, judged as restoring
 * judges them. A multi-block file is read from its frame heads, seeking over the payloads; a
 * single-stream file's end is known only to its decoder, so its body is decoded (into nothing,
 * in the time restoring takes) and its trailer checked. An arena over `memory_limit` (0:
 * vask_default_memory_limit()) gives VASK_OVER_MEMORY_LIMIT, a file cut short or damaged
 * VASK_DAMAGED, and an input that does not start with a compressed file VASK_NOT_COMPRESSED.
 * `*listing` gets a new listing (free it with vask_concatenation_free) even on failure,
 * holding what could be read: the files before the failure and the failing one, incomplete. */
VASK_API vask_status vask_list_concatenation(const vask_random_reader* input, uint64_t memory_limit,
                                             vask_concatenation** listing);
VASK_API void vask_concatenation_free(vask_concatenation* listing);
/* 0 for an unknown key. */
VASK_API uint64_t vask_concatenation_get(const vask_concatenation* listing, vask_concatenation_key key);
/* File `file` (from 0) of the concatenation, read with vask_listing_get and vask_listing_part;
 * it belongs to `listing` and lives as long as it (never free it). Null for an unknown file. */
VASK_API const vask_listing* vask_concatenation_file(const vask_concatenation* listing, uint64_t file);

/* ---- Block-level calls ----
 * The multi-block format one piece at a time, for callers that spread the blocks over
 * processes or machines. A file is the header, the frames of blocks 0, 1, 2... in order (every
 * block but the last exactly block_size source bytes) and the end marker. Each piece is made by
 * the same code as the contexts' runs, so a file assembled from pieces coded anywhere equals
 * their output byte for byte.
 *
 * Version 1 (independent blocks): vask_compress_block and vask_decompress_block code and
 * restore a frame alone. Version 2 (long-range blocks): a frame depends on the blocks before
 * it, so its work is split. The caller's vask_lr_encoder runs the match pass on the blocks in
 * order and finishes each frame; vask_encode_lr_frame, the model's work on the block's literals
 * (nearly all the time), runs anywhere in between. Restoring, vask_decode_lr_literals runs
 * anywhere and the caller's vask_lr_decoder rebuilds the blocks in order. Versions these calls
 * do not know are refused. */

/* Bytes the library allocated for the caller; free them with vask_bytes_free, which also
 * empties the record. A call that fails leaves its output empty. */
typedef struct vask_bytes {
    uint8_t* data;
    size_t size;
} vask_bytes;
VASK_API void vask_bytes_free(vask_bytes* bytes);

/* The file a block belongs to. The reserved fields must be zero: later versions give them
 * meaning with zero standing for today's behaviour. */
typedef struct vask_block_file {
    int version; /* 1, 2 or 3 */
    int order;
    int memory_mb;
    int e8_filter;
    int cutoff;
    uint32_t block_size; /* VASK_MIN_BLOCK_SIZE..VASK_MAX_BLOCK_SIZE */
    uint64_t window;     /* versions 2 and 3: at most VASK_MAX_WINDOW; 0 finds no matches */
    uint64_t reserved[4];
} vask_block_file;

/* The file header: 18 bytes in version 1; versions 2 and 3 add the 8-byte window. */
#define VASK_BLOCK_FILE_HEADER_LENGTH 18
#define VASK_MAX_BLOCK_FILE_HEADER_LENGTH 26
#define VASK_BLOCK_FILE_END_LENGTH 9
/* The first bytes of a frame that vask_read_frame_start needs. */
#define VASK_FRAME_PROBE_LENGTH 15

/* Writes the header into `out` (room for VASK_MAX_BLOCK_FILE_HEADER_LENGTH bytes); `*length`
 * gets its length. VASK_INVALID_SETTINGS for settings, a block size, a window or a version
 * outside their ranges. */
VASK_API vask_status vask_write_block_file_start(const vask_block_file* file, uint8_t* out, size_t* length);
/* VASK_NOT_COMPRESSED unless `first_bytes` opens with a whole header a compressor writes (pass
 * VASK_MAX_BLOCK_FILE_HEADER_LENGTH bytes, or all the file when shorter). Version 1 reads
 * window 0. */
VASK_API vask_status vask_read_block_file_start(const void* first_bytes, size_t length, vask_block_file* file);
/* The end marker, after the last frame: it holds the total of source bytes of all blocks. */
VASK_API void vask_write_block_file_end(uint64_t total_source_length, uint8_t out[VASK_BLOCK_FILE_END_LENGTH]);

/* What a frame's first bytes tell without decoding it. */
typedef struct vask_frame_info {
    int is_end;              /* the end marker; source_length is then the file's total */
    int stored;              /* the block's literals (version 1: the block) are kept as they are */
    uint64_t frame_length;   /* bytes of the whole frame, checksum or total included */
    uint64_t source_length;
    uint64_t reserved[2];
} vask_frame_info;
/* Reads a frame's start (VASK_FRAME_PROBE_LENGTH bytes, or fewer where the file ends).
 * VASK_DAMAGED for anything a compressor does not write. Version 2: the block's length follows
 * from the match list at the payload's start, so it is told only when the bytes hold the whole
 * frame; from fewer, source_length is 0. */
VASK_API vask_status vask_read_frame_start(const vask_block_file* file, const void* first_bytes, size_t length,
                                           vask_frame_info* frame);

/* Version 1: codes block `block_number` (0 for the first, 1..block_size bytes) into its whole
 * frame. `statistics` (VASK_COST_CLASS_COUNT counters) may be null. */
VASK_API vask_status vask_compress_block(const vask_block_file* file, uint64_t block_number, const void* block,
                                         size_t length, vask_bytes* frame, uint32_t* statistics);
/* Version 1: restores block `block_number` from its whole frame and checks it: VASK_DAMAGED on
 * a mismatch, a block moved from another place, or any flaw in the frame. */
VASK_API vask_status vask_decompress_block(const vask_block_file* file, uint64_t block_number, const void* frame,
                                           size_t length, vask_bytes* block);

/* Versions 2 and 3, the caller's side of writing: the match pass over the window of the blocks before,
 * and the frames' checksums. It holds the window (up to the file's window of blocks), the match
 * pass's tables (version 2: up to 32 MiB; version 3: 40 MiB more, and about four blocks while
 * a block is prepared) and each block prepared and not yet finished. Version 3 prepares a block
 * on every core for the call's length. Null when memory is short; for a file that is not a
 * valid version 2 or 3 one, every block is refused. */
typedef struct vask_lr_encoder vask_lr_encoder;
VASK_API vask_lr_encoder* vask_lr_encoder_create(const vask_block_file* file);
VASK_API void vask_lr_encoder_free(vask_lr_encoder* encoder);
/* Runs the match pass on the next block (1..block_size bytes, every one but the last exactly
 * block_size): `*block_number` gets its number, `match_list` its matches as its frame lists
 * them, `literals` its bytes no match covers. VASK_INVALID_SETTINGS for a file that is not a
 * valid version 2 or 3 one or a block out of turn. */
VASK_API vask_status vask_lr_encoder_prepare(vask_lr_encoder* encoder, const void* block, size_t length,
                                             uint64_t* block_number, vask_bytes* match_list, vask_bytes* literals);
/* Completes block `block_number`'s frame from vask_encode_lr_frame's output into `frame`;
 * the block is then let go. VASK_INVALID_SETTINGS for a block not prepared or already
 * finished, VASK_DAMAGED for a frame that is not vask_encode_lr_frame's. */
VASK_API vask_status vask_lr_encoder_finish(vask_lr_encoder* encoder, uint64_t block_number, const void* unfinished,
                                            size_t length, vask_bytes* frame);

/* Versions 2 and 3, the model's work on a prepared block, wherever it runs: `frame` gets its frame but
 * the checksum. `block_length` is the block's bytes. */
VASK_API vask_status vask_encode_lr_frame(const vask_block_file* file, uint64_t block_number, uint32_t block_length,
                                          const void* match_list, size_t match_list_length, const void* literals,
                                          size_t literals_length, vask_bytes* frame, uint32_t* statistics);
/* For a worker that reads the block itself and is sent its match list alone: the literals, as
 * vask_lr_encoder_prepare gave them. VASK_INVALID_SETTINGS when the list does not fit the block. */
VASK_API vask_status vask_fill_literals(const void* block, size_t length, const void* match_list,
                                        size_t match_list_length, vask_bytes* literals);
/* Versions 2 and 3, restoring, wherever it runs: the literals of a whole frame, decoded or as stored.
 * VASK_DAMAGED for a flaw the frame shows alone; the rest is the decoder's check. */
VASK_API vask_status vask_decode_lr_literals(const vask_block_file* file, const void* frame, size_t length,
                                             vask_bytes* literals);

/* Versions 2 and 3, the caller's side of restoring: the copy pass over the window of restored blocks
 * and every block's check. The window is held in memory up to a quarter of `memory_limit` (0:
 * the default), the older part of it in an unlinked temporary file. Null when memory is short;
 * for a file that is not a valid version 2 or 3 one, every block is refused. */
typedef struct vask_lr_decoder vask_lr_decoder;
VASK_API vask_lr_decoder* vask_lr_decoder_create(const vask_block_file* file, uint64_t memory_limit);
VASK_API void vask_lr_decoder_free(vask_lr_decoder* decoder);
/* Rebuilds the next block in file order from its whole frame and its literals and checks it.
 * VASK_DAMAGED for a frame that fails, a block after a short one, or any block after a failure;
 * VASK_OVER_MEMORY_LIMIT when the window held, in memory and in the temporary file together,
 * would pass the memory limit; VASK_TEMPORARY_FILE_ERROR when the temporary file fails. */
VASK_API vask_status vask_lr_decoder_restore(vask_lr_decoder* decoder, const void* frame, size_t frame_length,
                                             const void* literals, size_t literals_length, vask_bytes* block);
/* The bytes restored so far: the end marker must hold their total. */
VASK_API uint64_t vask_lr_decoder_bytes_restored(const vask_lr_decoder* decoder);

#ifdef __cplusplus
}
#endif

#endif /* VASK_VASK_H */
