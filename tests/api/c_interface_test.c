/* The C interface as a C program sees it: compiled as C11, linked against the shared library,
 * no C++ in sight. It drives every part of vask.h: the one-shot calls, streaming in odd chunk
 * sizes with flushes (and that streaming writes what the one-shot calls write, for a table of
 * settings), the runs over the caller's reader and writer, the information calls and the
 * listing (of one file and of a concatenation), restoring into a writer that reads back, the
 * block-level calls of both multi-block versions, the errors and the limits. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vask/vask.h>

/* Checks the library's C interface by comparing independent routes to the same bytes: the one-shot
   result is the reference, and streaming, callback runs and block-level calls must reproduce it
   and restore the input from it. A table of settings drives most of the tests, and helpers supply
   a growing buffer, readers and writers over memory, and chunked streaming loops. A check that
   does not hold prints its place and adds to this counter without stopping the run, and main turns
   the counter into the exit code. */
static int failures = 0;

/* The do/while wrapper makes the macro a single statement, so it can follow an if without braces,
   as several tests below use it. The condition is evaluated once, and its source text goes into
   the message. */
#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

/* The call is evaluated once, into got_, because the calls checked here change contexts and
   streams; naming it again in the message would run it a second time. The expected value appears
   in the message as written in the source, the actual one as number and text. */
#define CHECK_STATUS(call, expected)                                                             \
    do {                                                                                         \
        vask_status got_ = (call);                                                               \
        if (got_ != (expected)) {                                                                \
            fprintf(stderr, "%s:%d: %s gave %d (%s), not %s\n", __FILE__, __LINE__, #call, (int)got_, \
                    vask_status_message(got_), #expected);                                       \
            ++failures;                                                                          \
        }                                                                                        \
    } while (0)

/* ---- Test data and a growing buffer ---- */

typedef struct buffer {
    /* A buffer set to all zeros is a valid empty one: data is null, and the first append
       allocates. The struct owns data, and release gives it back. */
    uint8_t* data;
    size_t size;
    size_t capacity;
} buffer;

/* Adds bytes at the end, growing by doubling so that many small appends stay cheap. Growing may
   move the block, so a pointer taken from data before an append must not be used after it. */
static void append(buffer* b, const void* data, size_t length) {
    if (b->size + length > b->capacity) {
        /* An empty buffer starts from 1024: appending 5000 bytes to one goes 1024, 2048, 4096,
           8192 and allocates 8192. */
        size_t capacity = b->capacity ? b->capacity : 1024;
        while (capacity < b->size + length) capacity *= 2;
        b->data = realloc(b->data, capacity);
        if (b->data == NULL) abort();
        b->capacity = capacity;
    }
    /* With nothing to add, data may be null and so may the buffer's own block, and memcpy must not
       be given null pointers even for zero bytes. */
    if (length > 0) memcpy(b->data + b->size, data, length);
    b->size += length;
}

/* Leaves the buffer as a valid empty one, so the same variable can be filled again afterwards, as
   blocks_past_limit_keep_smaller_sources does with its result. */
static void release(buffer* b) {
    free(b->data);
    b->data = NULL;
    b->size = b->capacity = 0;
}

/* Compares sizes first, so memcmp stays within both blocks; for two empty contents it is skipped,
   since either pointer may be null then. */
static int same(const buffer* b, const void* data, size_t length) {
    return b->size == length && (length == 0 || memcmp(b->data, data, length) == 0);
}

/* Text-like bytes with repeats far apart, so that long-range matches and several blocks occur. */
static uint8_t* make_sample(size_t length) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "context ", "model ", "range ", "coder\n"};
    uint8_t* data = malloc(length);
    /* A fixed seed gives the same sample in each run, so a failure can be repeated. */
    uint32_t state = 12345;
    size_t at = 0;
    if (data == NULL) abort();
    while (at < length) {
        /* Arithmetic modulo 2^32, where the low bits of such a generator repeat after a few steps.
           The word is therefore picked from bits 16 to 18, not from the lowest three. */
        state = state * 1103515245u + 12345u;
        const char* word = words[(state >> 16) % 8];
        size_t n = strlen(word);
        /* Cuts the last word so that the sample ends exactly at length. */
        if (n > length - at) n = length - at;
        memcpy(data + at, word, n);
        at += n;
    }
    /* The second half repeats the first, a long way back. */
    memcpy(data + length / 2, data, length / 2);
    /* For the 150000 bytes main asks for, bytes 75000 to 149999 equal bytes 0 to 74999. The caller
       frees the result. */
    return data;
}

/* ---- The caller's ends ---- */

typedef struct memory_reader {
    /* Borrowed, not owned: several readers in turn may look at the same bytes. Setting at back to
       0 rewinds the reader for another run. */
    const uint8_t* data;
    size_t size;
    size_t at;
} memory_reader;

/* Gives the next bytes and moves on; 0 means the end of the data, which keeps it apart from the -1
   of read_failing. */
static int64_t read_memory(void* opaque, uint8_t* data, size_t capacity) {
    memory_reader* r = opaque;
    size_t n = r->size - r->at;
    if (n > capacity) n = capacity;
    /* Above 14 the formula gives fewer bytes than asked but never none: 15 becomes 14 and 100
       becomes 57. At 14 or below the request is met in full, so the reader always gets to the end. */
    if (n > 14) n = 7 + n / 2; /* short reads, as a pipe gives them */
    memcpy(data, r->data + r->at, n);
    r->at += n;
    return (int64_t)n;
}

static int64_t read_failing(void* opaque, uint8_t* data, size_t capacity) {
    (void)opaque;
    (void)data;
    (void)capacity;
    /* A negative count is the reader's failure, which errors_and_limits expects back as
       VASK_READ_ERROR. */
    return -1;
}

/* A nonzero result tells the library that all bytes were taken; write_failing returns 0 for the
   opposite. The opaque pointer must be a buffer. */
static int write_buffer(void* opaque, const uint8_t* data, size_t length) {
    append(opaque, data, length);
    return 1;
}

static int write_failing(void* opaque, const uint8_t* data, size_t length) {
    (void)opaque;
    (void)data;
    (void)length;
    return 0;
}

/* Reads at an offset without moving any position, so calls may come in any order. It is bounded by
   the buffer's own size, while a vask_random_reader carries a size of its own; tests cut a file
   short by lowering only the latter. */
static int64_t read_at_memory(void* opaque, uint64_t offset, uint8_t* data, size_t capacity) {
    const buffer* b = opaque;
    /* Comes before the subtraction, which would wrap round for an offset past the end, and before
       the cast, which could drop high bits where size_t is narrower than 64 bits. */
    if (offset >= b->size) return 0;
    size_t n = b->size - (size_t)offset;
    if (n > capacity) n = capacity;
    memcpy(data, b->data + offset, n);
    return (int64_t)n;
}

/* A writer that gives back what it was given, as a regular file does; it counts the reads back
 * and can be told to fail them. */
typedef struct readable_buffer {
    /* What was written so far, in order, so an offset to read back is an index into it. reads
       counts the requests and fail, when set, makes each of them fail. */
    buffer bytes;
    int reads;
    int fail;
} readable_buffer;

static int write_readable(void* opaque, const uint8_t* data, size_t length) {
    append(&((readable_buffer*)opaque)->bytes, data, length);
    return 1;
}

/* Counts the request before deciding to fail it, then answers from the bytes written so far
   through read_at_memory. */
static int64_t read_back_buffer(void* opaque, uint64_t offset, uint8_t* data, size_t capacity) {
    readable_buffer* r = opaque;
    ++r->reads;
    if (r->fail) return -1;
    return read_at_memory(&r->bytes, offset, data, capacity);
}

/* What an observer was told: how often each callback ran, the source bytes of the last finished
   part and the settings of the last started one. It is zeroed before it serves a second run. */
typedef struct heard {
    int started, advanced, finished;
    uint64_t last_source_bytes;
    vask_part_start start;
} heard;

static void on_started(void* opaque, const vask_part_start* start) {
    heard* h = opaque;
    ++h->started;
    /* Copies the record instead of keeping the pointer, so that the test can look at it after the
       run has returned. */
    h->start = *start;
}
static void on_advanced(void* opaque, const vask_progress* progress) {
    /* Only the number of calls is kept: the tests ask for at least one step, not for a particular
       number or position. */
    ++((heard*)opaque)->advanced;
    (void)progress;
}
static void on_finished(void* opaque, const vask_part_end* end) {
    heard* h = opaque;
    ++h->finished;
    h->last_source_bytes = end->source_bytes;
}

/* ---- Settings ---- */

typedef struct setting {
    /* Names the row in failure messages. The members' order matters, because the rows of the table
       and the local settings in later tests are filled by position. */
    const char* name;
    int order, memory_mb, e8, cutoff, checksum;
    uint32_t block_size;
    int independent;
    uint64_t window;
    unsigned threads;
    int format_version; /* 0: the default */
} setting;

/* A block_size of 0 chooses the single-stream format, and independent set to 1 chooses version 1.
   Row 3, for instance, reads: order 5, 4 MB, E8 filter on, cutoff off, checksum on, blocks of
   16384 bytes, not independent, the default window, 2 threads, version 2. Rows 0, 1 and 3 are also
   picked by index in several tests, and some loops step by 2 or 3, so a new row belongs at the
   end. */
static const setting settings_table[] = {
    {"single-stream", 6, 4, 1, 0, 1, 0, 0, 0, 0, 0},
    {"single-stream, no checksum, cutoff", 3, 2, 0, 1, 0, 0, 0, 0, 0, 0},
    {"single-stream, order 64", 64, 8, 1, 0, 1, 0, 0, 0, 0, 0},
    {"version 2, 2 threads", 5, 4, 1, 0, 1, 16384, 0, VASK_DEFAULT_WINDOW, 2, 2},
    {"version 2, window 0", 4, 2, 0, 0, 1, 20000, 0, 0, 3, 2},
    {"version 1, 4 threads", 6, 2, 1, 1, 1, 12345, 1, 0, 4, 0},
    {"version 1, 1 thread", 2, 1, 0, 0, 1, 65536, 1, 0, 1, 0},
    {"version 3, 2 threads", 5, 4, 1, 0, 1, 16384, 0, VASK_DEFAULT_WINDOW, 2, 3},
    {"the default long-range version, 3 threads", 5, 4, 1, 0, 1, 16384, 0, VASK_DEFAULT_WINDOW, 3, 0},
};
/* Counts the rows at compile time, so a row added to the table joins the loops by itself. */
#define SETTING_COUNT (sizeof settings_table / sizeof settings_table[0])

/* Makes a context with the row's settings; each one must be accepted. The caller frees it, and can
   use it for several calls, since the settings last from one to the next. */
static vask_cctx* context_for(const setting* s) {
    vask_cctx* cctx = vask_cctx_create();
    CHECK(cctx != NULL);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_ORDER, (uint64_t)s->order), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_MEMORY_MB, (uint64_t)s->memory_mb), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_E8_FILTER, (uint64_t)s->e8), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_CUTOFF, (uint64_t)s->cutoff), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_CHECKSUM, (uint64_t)s->checksum), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_BLOCK_SIZE, s->block_size), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_INDEPENDENT_BLOCKS, (uint64_t)s->independent), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_WINDOW, s->window), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_THREADS, s->threads), VASK_OK);
    /* With 0 nothing is set, so the row exercises the version the library picks by itself: 3 for
       long-range blocks, as information expects. */
    if (s->format_version != 0)
        CHECK_STATUS(vask_cctx_set(cctx, VASK_C_FORMAT_VERSION, (uint64_t)s->format_version), VASK_OK);
    return cctx;
}

/* Compresses in one call; the result is the reference the other routes are compared with. The
   caller releases it. */
static buffer one_shot(vask_cctx* cctx, const uint8_t* data, size_t length) {
    buffer out = {0};
    /* Leaves room for data that does not shrink, such as the random bytes of restoring_reads_back,
       and for an empty input: 150000 bytes get 229096, none get 4096. */
    size_t capacity = length + length / 2 + 4096;
    size_t written = 0;
    out.data = malloc(capacity);
    out.capacity = capacity;
    CHECK_STATUS(vask_compress(cctx, data, length, out.data, capacity, &written), VASK_OK);
    out.size = written;
    return out;
}

/* Streams `length` bytes in chunks cycling through odd sizes, into an output of odd sizes too,
 * flushing after the byte offsets in `flushes` (sorted, ending with SIZE_MAX). */
static buffer stream_compress(vask_cctx* cctx, const uint8_t* data, size_t length, const size_t* flushes) {
    /* From a single byte to more than a whole sample, so that the cuts between calls fall at
       places unrelated to the block sizes. The output sizes cycle separately, which pairs tiny
       outputs with large inputs and the reverse. */
    static const size_t chunk_sizes[] = {1, 7, 4093, 65537, 13, 300000};
    static const size_t out_sizes[] = {3, 1000, 65536, 17};
    buffer out = {0};
    uint8_t room[65536];
    size_t at = 0, chunk = 0, outs = 0;
    vask_status status = VASK_OK;
    for (;;) {
        size_t n = chunk_sizes[chunk++ % 6];
        vask_action action = VASK_CONTINUE;
        if (n > length - at) n = length - at;
        /* Shortens the chunk so that it ends exactly at the next flush offset. With 1000 listed
           first, chunks of 1 and 7 bytes bring the position to 8 and the 4093-byte chunk is cut to
           992. A second 1000 then gives an empty chunk with a flush. The final SIZE_MAX is greater
           than length, so the list is not read past its end. */
        if (at + n >= *flushes && *flushes <= length) {
            n = *flushes - at;
            action = VASK_FLUSH;
            ++flushes;
        }
        /* The end is told with the last bytes, unless a flush falls on the same spot. Then the
           flush goes first and the next round sends the end with an empty chunk. */
        if (at + n == length && action == VASK_CONTINUE) action = VASK_END;
        vask_in_buffer in = {data + at, n, 0};
        /* For VASK_CONTINUE the loop ends when the input is taken. For a flush or an end it goes
           on with an empty input until VASK_STREAM_END says that all output has been handed over,
           which a 3-byte output can take many calls to reach. */
        do {
            vask_out_buffer o = {room, out_sizes[outs++ % 4], 0};
            status = vask_compress_stream(cctx, &o, &in, action);
            append(&out, room, o.pos);
        } while (status == VASK_OK && (in.pos < in.size || action != VASK_CONTINUE));
        CHECK(status == VASK_OK || status == VASK_STREAM_END);
        /* After an error the context cannot go on with this stream; the caller gets the output up
           to here and its comparison fails too. */
        if (status != VASK_OK && status != VASK_STREAM_END) break;
        at += in.pos;
        if (action == VASK_END) break;
    }
    return out;
}

/* Restores a stream given in pieces of chunk bytes, which must be more than 0 or the position
   would not move. The outcome goes to result instead of being checked here, because some callers
   expect damage or a refusal. */
static buffer stream_decompress(vask_dctx* dctx, const buffer* packed, size_t chunk, vask_status* result) {
    buffer out = {0};
    uint8_t room[5000];
    size_t at = 0;
    vask_status status = VASK_OK;
    for (;;) {
        size_t n = packed->size - at < chunk ? packed->size - at : chunk;
        /* The piece that reaches the end of the input carries VASK_END, so there is no separate
           closing call. */
        vask_action action = at + n == packed->size ? VASK_END : VASK_CONTINUE;
        vask_in_buffer in = {packed->data + at, n, 0};
        do {
            /* The output size varies between 4998 and 5000 with the input position, so that full
               outputs fall at changing places in the restored data. */
            vask_out_buffer o = {room, sizeof room - (at % 3), 0};
            status = vask_decompress_stream(dctx, &o, &in, action);
            append(&out, room, o.pos);
        } while (status == VASK_OK && (in.pos < in.size || action == VASK_END));
        at += in.pos;
        /* A status other than VASK_OK ends the stream, be it VASK_STREAM_END or an error. After
           VASK_END the inner loop has already run until such a status came. */
        if (status != VASK_OK || action == VASK_END) break;
    }
    *result = status;
    return out;
}

/* Restores in one call with a fresh context and checks the status against the one expected. The
   caller releases the result. */
static buffer one_shot_decompress(const buffer* packed, size_t capacity, vask_status expected) {
    vask_dctx* dctx = vask_dctx_create();
    buffer out = {0};
    size_t written = 0;
    /* One byte more than the call is told about, so that a capacity of 0 does not ask malloc for
       an empty block, whose result may be null. */
    out.data = malloc(capacity + 1);
    out.capacity = capacity + 1;
    CHECK_STATUS(vask_decompress(dctx, packed->data, packed->size, out.data, capacity, &written), expected);
    out.size = written;
    vask_dctx_free(dctx);
    return out;
}

/* ---- The tests ---- */

static void streaming_equals_one_shot(const uint8_t* data, size_t length) {
    /* Only the closing mark, so stream_compress sends no flush. */
    static const size_t no_flush[] = {SIZE_MAX};
    for (size_t i = 0; i < SETTING_COUNT; ++i) {
        const setting* s = &settings_table[i];
        vask_cctx* cctx = context_for(s);
        buffer expected = one_shot(cctx, data, length);
        /* Uses the same context as the one-shot call, which also shows that the two kinds of call
           can follow each other without a reset. */
        buffer streamed = stream_compress(cctx, data, length, no_flush);
        if (!same(&streamed, expected.data, expected.size)) {
            fprintf(stderr, "streaming differs from one-shot for %s (%zu against %zu bytes)\n", s->name,
                    streamed.size, expected.size);
            ++failures;
        }
        /* The context streams again after an end, and restores through every path. */
        buffer again = stream_compress(cctx, data, length, no_flush);
        CHECK(same(&again, expected.data, expected.size));
        buffer restored = one_shot_decompress(&expected, length, VASK_OK);
        CHECK(same(&restored, data, length));
        vask_dctx* dctx = vask_dctx_create();
        /* The number of threads for restoring is chosen apart from the one used to compress, and
           it is set for single-stream files as well. */
        CHECK_STATUS(vask_dctx_set(dctx, VASK_D_THREADS, 3), VASK_OK);
        vask_status status;
        buffer streamed_back = stream_decompress(dctx, &expected, 777, &status);
        CHECK_STATUS(status, VASK_STREAM_END);
        CHECK(same(&streamed_back, data, length));
        vask_dctx_free(dctx);
        release(&streamed_back);
        release(&restored);
        release(&again);
        release(&streamed);
        release(&expected);
        vask_cctx_free(cctx);
    }
}

/* A flush ends the compressed file: the output is the concatenation of the pieces' files. */
static void flushes_make_a_concatenation(const uint8_t* data, size_t length) {
    /* The offset 1000 stands twice so that one flush comes with no new input; it must add no file.
       The flush at length leaves nothing for the end that follows, which must add none either. So
       the pieces are 0 to 1000, 1000 to 50001 and 50001 to length, and length must be above 50001. */
    const size_t flushes[] = {1000, 1000, 50001, length, SIZE_MAX};
    const size_t cuts[] = {0, 1000, 50001, length};
    /* Takes rows 0, 3 and 6: a single-stream file, long-range blocks and independent blocks. */
    for (size_t i = 0; i < SETTING_COUNT; i += 3) {
        const setting* s = &settings_table[i];
        vask_cctx* cctx = context_for(s);
        buffer expected = {0};
        for (int piece = 0; piece < 3; ++piece) {
            buffer part = one_shot(cctx, data + cuts[piece], cuts[piece + 1] - cuts[piece]);
            append(&expected, part.data, part.size);
            release(&part);
        }
        buffer streamed = stream_compress(cctx, data, length, flushes);
        if (!same(&streamed, expected.data, expected.size)) {
            fprintf(stderr, "flushed stream differs from the concatenation for %s\n", s->name);
            ++failures;
        }
        /* One call restores all three files of the concatenation, one after the other, into a
           single output. */
        buffer restored = one_shot_decompress(&streamed, length, VASK_OK);
        CHECK(same(&restored, data, length));
        release(&restored);
        release(&streamed);
        release(&expected);
        vask_cctx_free(cctx);
    }
}

/* Every setting, the multi-block ones included, whose worker then ends before any input came. */
static void empty_input_gives_one_file(void) {
    for (size_t i = 0; i < SETTING_COUNT; ++i) {
        vask_cctx* cctx = context_for(&settings_table[i]);
        /* Even no input gives a file, so that restoring it has something to read. */
        buffer expected = one_shot(cctx, (const uint8_t*)"", 0);
        CHECK(expected.size > 0);
        uint8_t room[256];
        vask_in_buffer in = {NULL, 0, 0};
        vask_out_buffer out = {room, sizeof room, 0};
        vask_status status;
        /* Passes the same output record each time, so its position adds up and room must hold the
           whole file. A null input with size 0 has to be accepted. */
        while ((status = vask_compress_stream(cctx, &out, &in, VASK_END)) == VASK_OK) {}
        CHECK_STATUS(status, VASK_STREAM_END);
        CHECK(out.pos == expected.size && memcmp(room, expected.data, expected.size) == 0);
        /* A flush with nothing since the last file writes nothing. */
        out.pos = 0;
        /* The end above closed the file, so this flush finds nothing pending: it reports
           completion at once and must not write a second empty file. */
        CHECK_STATUS(vask_compress_stream(cctx, &out, &in, VASK_FLUSH), VASK_STREAM_END);
        CHECK(out.pos == 0);
        release(&expected);
        vask_cctx_free(cctx);
    }
}

static void runs_over_the_callers_ends(const uint8_t* data, size_t length) {
    /* Takes rows 0, 2, 4, 6 and 8, which cover both formats and each multi-block version. */
    for (size_t i = 0; i < SETTING_COUNT; i += 2) {
        const setting* s = &settings_table[i];
        vask_cctx* cctx = context_for(s);
        buffer expected = one_shot(cctx, data, length);
        memory_reader source = {data, length, 0};
        vask_reader reader = {&source, read_memory};
        buffer packed = {0};
        vask_writer writer = {&packed, write_buffer};
        heard h = {0};
        vask_observer observer = {&h, on_started, on_advanced, on_finished};
        CHECK_STATUS(vask_compress_with(cctx, &reader, length, &writer, &observer), VASK_OK);
        CHECK(same(&packed, expected.data, expected.size));
        /* One compressed file is one part to the observer, however many blocks it has, so start
           and finish come once each. */
        CHECK(h.started == 1 && h.finished == 1 && h.advanced > 0 && h.last_source_bytes == length);
        /* A single-stream part reports a block size of 0, the same value its row holds, so one
           comparison serves both formats. */
        CHECK(h.start.order == s->order && h.start.block_size == s->block_size);
        uint32_t statistics[VASK_COST_CLASS_COUNT];
        vask_cctx_statistics(cctx, statistics);
        uint64_t total = 0;
        /* Which classes are counted depends on the data and the settings, so only the sum is
           checked. */
        for (int c = 0; c < VASK_COST_CLASS_COUNT; ++c) total += statistics[c];
        CHECK(total > 0);

        /* A length not known up front: the single-stream source is spooled first. */
        source.at = 0;
        /* Empties the sink but keeps its memory. Without this the second file would be added after
           the first and the comparison would fail. */
        packed.size = 0;
        CHECK_STATUS(vask_compress_with(cctx, &reader, VASK_UNKNOWN_LENGTH, &writer, NULL), VASK_OK);
        CHECK(same(&packed, expected.data, expected.size));

        memory_reader packed_source = {expected.data, expected.size, 0};
        vask_reader packed_reader = {&packed_source, read_memory};
        buffer restored = {0};
        vask_writer restored_writer = {&restored, write_buffer};
        vask_dctx* dctx = vask_dctx_create();
        /* The observer still points at this record, so the counts from compressing have to go
           before restoring adds its own. */
        memset(&h, 0, sizeof h);
        CHECK_STATUS(vask_decompress_with(dctx, &packed_reader, &restored_writer, &observer), VASK_OK);
        CHECK(same(&restored, data, length));
        CHECK(h.started == 1 && h.finished == 1 && h.start.order == s->order);

        /* The first file alone, with what follows it left to the caller. */
        buffer two = {0};
        append(&two, expected.data, expected.size);
        /* Four bytes that belong to no compressed file. vask_decompress_first must stop before
           them and report the first file's length, which tells the caller where they begin. */
        append(&two, "tail", 4);
        memory_reader two_source = {two.data, two.size, 0};
        vask_reader two_reader = {&two_source, read_memory};
        restored.size = 0;
        uint64_t packed_length = 0;
        CHECK_STATUS(vask_decompress_first(dctx, &two_reader, &restored_writer, &packed_length), VASK_OK);
        CHECK(packed_length == expected.size);
        CHECK(same(&restored, data, length));

        vask_dctx_free(dctx);
        release(&two);
        release(&restored);
        release(&packed);
        release(&expected);
        vask_cctx_free(cctx);
    }
}

static void information(const uint8_t* data, size_t length) {
    char version[32];
    /* Built from the header's numbers, while the string compared with it comes from the library,
       so a header and a library of different versions do not pass. */
    snprintf(version, sizeof version, "%d.%d.%d", VASK_VERSION_MAJOR, VASK_VERSION_MINOR, VASK_VERSION_PATCH);
    CHECK(strcmp(vask_version_string(), version) == 0);
    CHECK(vask_default_memory_limit() > 0);
    /* Neither of the two answers expected below, so each call has to write the flag. */
    int capped = -1;
    /* With 2^40 as the fourth argument the answer is the third argument, 4, and the flag stays 0,
       although 8 was the first argument. Below, with 250 MiB there, the answer falls under 8 and
       the flag is set: it marks a cut made by that limit alone. */
    CHECK(vask_plan_threads(8, 1u << 20, 4, UINT64_C(1) << 40, &capped) == 4 && capped == 0);
    CHECK(vask_plan_threads(100, 1u << 20, 8, UINT64_C(250) << 20, &capped) < 8 && capped == 1);
    CHECK(vask_identify_format("xx", 2) == VASK_FORMAT_NONE);

    for (size_t i = 0; i < SETTING_COUNT; ++i) {
        const setting* s = &settings_table[i];
        vask_cctx* cctx = context_for(s);
        buffer packed = one_shot(cctx, data, length);
        /* The format is told from the first VASK_FORMAT_PROBE_LENGTH bytes, without the rest of
           the file. */
        CHECK(vask_identify_format(packed.data, VASK_FORMAT_PROBE_LENGTH) ==
              (s->block_size ? VASK_FORMAT_MULTI_BLOCK : VASK_FORMAT_SINGLE_STREAM));
        vask_random_reader file = {&packed, read_at_memory, packed.size};
        vask_listing* listing = NULL;
        CHECK_STATUS(vask_list(&file, &listing), VASK_OK);
        CHECK(vask_listing_get(listing, VASK_INFO_ORDER) == (uint64_t)s->order);
        CHECK(vask_listing_get(listing, VASK_INFO_MEMORY_MB) == (uint64_t)s->memory_mb);
        CHECK(vask_listing_get(listing, VASK_INFO_E8_FILTER) == (uint64_t)s->e8);
        CHECK(vask_listing_get(listing, VASK_INFO_CUTOFF) == (uint64_t)s->cutoff);
        CHECK(vask_listing_get(listing, VASK_INFO_BLOCK_SIZE) == s->block_size);
        CHECK(vask_listing_get(listing, VASK_INFO_SOURCE_LENGTH) == length);
        CHECK(vask_listing_get(listing, VASK_INFO_PACKED_LENGTH) == packed.size);
        /* Independent blocks are version 1; otherwise the row's version counts, and 0 stands for
           the default, 3. Row 3 gives 2 and row 8 gives 3. A single-stream file reports 0, which
           the next check covers. */
        const unsigned expected_version = s->independent ? 1u : s->format_version != 0 ? (unsigned)s->format_version : 3u;
        CHECK(vask_listing_get(listing, VASK_INFO_VERSION) == (s->block_size ? expected_version : 0u));
        if (s->block_size) CHECK(vask_listing_get(listing, VASK_INFO_WINDOW) == (s->independent ? 0 : s->window));
        uint64_t parts = vask_listing_get(listing, VASK_INFO_PART_COUNT);
        uint64_t restored = 0;
        /* The lengths of the parts must add up to the source, so no block is missing from the
           listing or counted twice. */
        for (uint64_t p = 0; p < parts; ++p) restored += vask_listing_part(listing, p, VASK_PART_SOURCE_LENGTH);
        CHECK(restored == length);
        /* Rounds up, since the last block may be short: 150000 bytes in blocks of 16384 make
           (150000 + 16383) / 16384 = 10 parts, the last of 2544 bytes. */
        if (s->block_size) CHECK(parts == (length + s->block_size - 1) / s->block_size);
        /* The one part of a single-stream file is the file itself, at offset 0, while the first
           block comes after the file's header. */
        CHECK((vask_listing_part(listing, 0, VASK_PART_OFFSET) > 0) == (s->block_size != 0));
        CHECK(vask_listing_part(listing, 0, VASK_PART_PACKED_LENGTH) > 0);
        CHECK(vask_listing_part(listing, 0, VASK_PART_CHECKSUMMED) == (uint64_t)s->checksum);
        CHECK(vask_listing_part(listing, 0, VASK_PART_STORED) <= 1);
        /* Parts count from 0, so this index is one past the last; the answer is 0, not an error. */
        CHECK(vask_listing_part(listing, parts, VASK_PART_OFFSET) == 0);
        vask_listing_free(listing);
        CHECK_STATUS(vask_list_buffer(packed.data, packed.size, &listing), VASK_OK);
        CHECK(vask_listing_get(listing, VASK_INFO_PART_COUNT) == parts);
        CHECK(vask_listing_get(listing, VASK_INFO_SOURCE_LENGTH) == length);
        vask_listing_free(listing);
        /* A file cut short breaks the framing. */
        if (s->block_size) {
            /* Lowers only the reader's size; the bytes stay in place, and release still frees the
               whole block. */
            file.size = packed.size / 2;
            CHECK_STATUS(vask_list(&file, &listing), VASK_DAMAGED);
            /* A failed listing is freed as well, because it may hold what was read before the
               damage. */
            vask_listing_free(listing);
        }
        release(&packed);
        vask_cctx_free(cctx);
    }
}

/* Every file of a concatenation is listed with its place in the input, then what follows the
 * last one; a listing that fails keeps what it read. */
static void concatenation_listing(const uint8_t* data, size_t length) {
    vask_cctx* single = context_for(&settings_table[0]);
    vask_cctx* blocks = context_for(&settings_table[3]);
    vask_cctx* bare = context_for(&settings_table[1]); /* no checksum */
    /* Three files of different formats and source lengths (50000, 150000 and 1000 bytes here), so
       that a swapped offset or length shows. The one without a checksum comes last, because only
       after such a file are foreign bytes ignored and not damage. */
    buffer first = one_shot(single, data, length / 3);
    buffer second = one_shot(blocks, data, length);
    buffer third = one_shot(bare, data, 1000);
    buffer input = {0};
    append(&input, first.data, first.size);
    append(&input, second.data, second.size);
    append(&input, third.data, third.size);
    /* Zeros after the last file count as padding, apart from the ignored bytes checked further
       down. */
    static const uint8_t zeros[100] = {0};
    append(&input, zeros, sizeof zeros);

    vask_random_reader reader = {&input, read_at_memory, input.size};
    vask_concatenation* listing = NULL;
    CHECK_STATUS(vask_list_concatenation(&reader, 0, &listing), VASK_OK);
    CHECK(vask_concatenation_get(listing, VASK_CONCAT_FILE_COUNT) == 3);
    CHECK(vask_concatenation_get(listing, VASK_CONCAT_PADDING_BYTES) == sizeof zeros);
    CHECK(vask_concatenation_get(listing, VASK_CONCAT_IGNORED_BYTES) == 0);
    /* An unknown key answers 0 and does not fail, unlike an unknown parameter of a context. */
    CHECK(vask_concatenation_get(listing, (vask_concatenation_key)99) == 0);
    /* Each file starts where the one before it ends, so the offsets are running sums of the packed
       sizes. */
    const uint64_t offsets[3] = {0, first.size, first.size + second.size};
    const uint64_t packed[3] = {first.size, second.size, third.size};
    const uint64_t sources[3] = {length / 3, length, 1000};
    const vask_format formats[3] = {VASK_FORMAT_SINGLE_STREAM, VASK_FORMAT_MULTI_BLOCK, VASK_FORMAT_SINGLE_STREAM};
    for (uint64_t n = 0; n < 3; ++n) {
        const vask_listing* file = vask_concatenation_file(listing, n);
        CHECK(file != NULL);
        CHECK(vask_listing_get(file, VASK_INFO_OFFSET) == offsets[n]);
        CHECK(vask_listing_get(file, VASK_INFO_COMPLETE) == 1);
        CHECK(vask_listing_get(file, VASK_INFO_FORMAT) == (uint64_t)formats[n]);
        CHECK(vask_listing_get(file, VASK_INFO_PACKED_LENGTH) == packed[n]);
        CHECK(vask_listing_get(file, VASK_INFO_SOURCE_LENGTH) == sources[n]);
        /* Part offsets count from the input's start. */
        CHECK(vask_listing_part(file, 0, VASK_PART_OFFSET) >= offsets[n]);
    }
    CHECK(vask_listing_part(vask_concatenation_file(listing, 0), 0, VASK_PART_CHECKSUMMED) == 1);
    CHECK(vask_listing_part(vask_concatenation_file(listing, 2), 0, VASK_PART_CHECKSUMMED) == 0);
    /* One past the last file gives a null pointer, which a caller can use to end a loop. */
    CHECK(vask_concatenation_file(listing, 3) == NULL);
    vask_concatenation_free(listing);

    /* Other bytes after a last file without checksum are ignored, and counted. */
    input.size = first.size + second.size + third.size;
    append(&input, "tail", 4);
    reader.size = input.size;
    CHECK_STATUS(vask_list_concatenation(&reader, 0, &listing), VASK_OK);
    CHECK(vask_concatenation_get(listing, VASK_CONCAT_FILE_COUNT) == 3);
    CHECK(vask_concatenation_get(listing, VASK_CONCAT_IGNORED_BYTES) == 4);
    CHECK(vask_concatenation_get(listing, VASK_CONCAT_PADDING_BYTES) == 0);
    vask_concatenation_free(listing);

    /* The multi-block file cut short: the first file whole, the second incomplete. */
    reader.size = first.size + second.size / 2;
    CHECK_STATUS(vask_list_concatenation(&reader, 0, &listing), VASK_DAMAGED);
    /* The incomplete file is counted too. Its offset and the settings from its header can still be
       asked for, as the next checks do, and only its completeness tells it apart. */
    CHECK(vask_concatenation_get(listing, VASK_CONCAT_FILE_COUNT) == 2);
    CHECK(vask_listing_get(vask_concatenation_file(listing, 0), VASK_INFO_COMPLETE) == 1);
    CHECK(vask_listing_get(vask_concatenation_file(listing, 1), VASK_INFO_COMPLETE) == 0);
    CHECK(vask_listing_get(vask_concatenation_file(listing, 1), VASK_INFO_OFFSET) == first.size);
    CHECK(vask_listing_get(vask_concatenation_file(listing, 1), VASK_INFO_BLOCK_SIZE) == 16384);
    vask_concatenation_free(listing);

    /* The arena over the limit; an input that is no compressed file; no reader. */
    reader.size = input.size;
    /* The first file needs a 4 MB arena and the limit is 1 MiB, so its header is enough to refuse
       it. The listing is freed after this outcome too, and the pointer still held a freed one
       before the call, so the call has to set it even when it refuses. */
    CHECK_STATUS(vask_list_concatenation(&reader, 1u << 20, &listing), VASK_OVER_MEMORY_LIMIT);
    vask_concatenation_free(listing);
    buffer text = {0};
    append(&text, "plain text, not compressed", 26);
    vask_random_reader foreign = {&text, read_at_memory, text.size};
    CHECK_STATUS(vask_list_concatenation(&foreign, 0, &listing), VASK_NOT_COMPRESSED);
    /* Input that is not compressed still gives a listing that can be asked, with no files in it. */
    CHECK(vask_concatenation_get(listing, VASK_CONCAT_FILE_COUNT) == 0);
    vask_concatenation_free(listing);
    CHECK_STATUS(vask_list_concatenation(NULL, 0, &listing), VASK_WRONG_USE);
    vask_concatenation_free(listing);
    CHECK_STATUS(vask_list_concatenation(&reader, 0, NULL), VASK_WRONG_USE);
    /* The getters accept a null listing and answer 0 or null, so a caller need not test the
       pointer first. */
    CHECK(vask_concatenation_get(NULL, VASK_CONCAT_FILE_COUNT) == 0);
    CHECK(vask_concatenation_file(NULL, 0) == NULL);

    /* A single file listed alone is complete, at offset 0; one cut short is not. */
    vask_listing* alone = NULL;
    CHECK_STATUS(vask_list_buffer(second.data, second.size, &alone), VASK_OK);
    CHECK(vask_listing_get(alone, VASK_INFO_COMPLETE) == 1 && vask_listing_get(alone, VASK_INFO_OFFSET) == 0);
    vask_listing_free(alone);
    CHECK_STATUS(vask_list_buffer(second.data, second.size / 2, &alone), VASK_DAMAGED);
    CHECK(vask_listing_get(alone, VASK_INFO_COMPLETE) == 0);
    vask_listing_free(alone);

    release(&text);
    release(&input);
    release(&third);
    release(&second);
    release(&first);
    vask_cctx_free(bare);
    vask_cctx_free(blocks);
    vask_cctx_free(single);
}

/* Restoring long-range blocks into a writer that reads back: the older window comes back from
 * the writer, at offsets that count from the call's first byte (a single-stream file comes
 * first), so that a memory limit too small for a spilled window is enough. */
static void restoring_reads_back(void) {
    /* 3 MiB, twice the memory limit set below, so the restored history cannot be held in memory
       within that limit. */
    const size_t length = (size_t)3 << 20;
    uint8_t* data = malloc(length);
    if (data == NULL) abort();
    uint32_t state = 21;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        /* The top byte of the generator gives data with hardly any repeats, so the one long copy
           made below is what the long-range search has to find. */
        data[i] = (uint8_t)(state >> 24);
    }
    memcpy(data + length - 40000, data, 40000); /* copies from 3 MiB back */
    /* Filled by position like the table's rows: order 6 and 1 MB, once as a single stream and once
       in blocks of 16384 bytes with 2 threads and the default version. */
    const setting before_setting = {"before", 6, 1, 1, 0, 1, 0, 0, 0, 0, 0};
    const setting blocks_setting = {"blocks", 6, 1, 1, 0, 1, 16384, 0, VASK_DEFAULT_WINDOW, 2, 0};
    vask_cctx* before = context_for(&before_setting);
    vask_cctx* blocks = context_for(&blocks_setting);
    const uint8_t* text = make_sample(5000);
    /* Puts 5000 restored bytes before the blocks, so an offset counted from the start of the block
       file would be off by 5000 and read the wrong bytes. */
    buffer file = one_shot(before, text, 5000);
    buffer packed = one_shot(blocks, data, length);
    append(&file, packed.data, packed.size);

    vask_dctx* dctx = vask_dctx_create();
    CHECK_STATUS(vask_dctx_set(dctx, VASK_D_THREADS, 2), VASK_OK);
    /* Comes to 1572864 bytes: more than one 1 MB arena, yet only half of the 3 MiB that the copies
       at the end reach back over. */
    CHECK_STATUS(vask_dctx_set(dctx, VASK_D_MEMORY_LIMIT, (UINT64_C(3) << 20) / 2), VASK_OK);
    memory_reader source = {file.data, file.size, 0};
    vask_reader reader = {&source, read_memory};
    readable_buffer readable = {{0}, 0, 0};
    vask_writer writer = {&readable, write_readable};
    vask_read_back read_back = {&readable, read_back_buffer};
    CHECK_STATUS(vask_decompress_with_read_back(dctx, &reader, &writer, &read_back, NULL), VASK_OK);
    /* A correct result alone could also come from a window kept elsewhere; the count shows that
       the older data was really read back from the writer. */
    CHECK(readable.reads > 0);
    CHECK(readable.bytes.size == 5000 + length && memcmp(readable.bytes.data, text, 5000) == 0 &&
          memcmp(readable.bytes.data + 5000, data, length) == 0);

    /* Without the read back the window would spill, and the limit counts it. */
    source.at = 0;
    buffer plain = {0};
    vask_writer plain_writer = {&plain, write_buffer};
    CHECK_STATUS(vask_decompress_with(dctx, &reader, &plain_writer, NULL), VASK_OVER_MEMORY_LIMIT);
    source.at = 0;
    plain.size = 0;
    /* A null read back is allowed and means the same as the call without one, so the outcome is
       the same as above. */
    CHECK_STATUS(vask_decompress_with_read_back(dctx, &reader, &plain_writer, NULL, NULL), VASK_OVER_MEMORY_LIMIT);

    /* A read back that fails is the writer's failure. */
    source.at = 0;
    /* Offsets count from the call's first byte, so the writer has to be empty again for them to
       match its contents. */
    readable.bytes.size = 0;
    readable.fail = 1;
    CHECK_STATUS(vask_decompress_with_read_back(dctx, &reader, &writer, &read_back, NULL), VASK_WRITE_ERROR);
    /* A record without its function is a wrong use, unlike leaving out the record altogether. */
    vask_read_back missing = {&readable, NULL};
    CHECK_STATUS(vask_decompress_with_read_back(dctx, &reader, &writer, &missing, NULL), VASK_WRONG_USE);
    CHECK_STATUS(vask_decompress_with_read_back(NULL, &reader, &writer, &read_back, NULL), VASK_WRONG_USE);

    vask_dctx_free(dctx);
    release(&plain);
    release(&readable.bytes);
    release(&packed);
    release(&file);
    /* The text was only held through a const pointer; the memory is the caller's to free, and free
       takes a plain one. */
    free((void*)text);
    free(data);
    vask_cctx_free(blocks);
    vask_cctx_free(before);
}

static void errors_and_limits(const uint8_t* data, size_t length) {
    /* Every outcome has its message; only success has none. */
    CHECK(strcmp(vask_status_message(VASK_TEMPORARY_FILE_ERROR), "Cannot write temporary file.") == 0);
    CHECK(strcmp(vask_status_message(VASK_NEWER_VERSION), "Compressed file needs a newer version of vask.") == 0);
    /* Relies on the codes running without gaps from VASK_OK, and stops at VASK_NEWER_VERSION: a
       status numbered after that one is not covered until the bound is moved. */
    for (int code = VASK_OK; code <= VASK_NEWER_VERSION; ++code) {
        const char* message = vask_status_message((vask_status)code);
        CHECK(message != NULL);
        /* Compares two truth values, so it fails in both directions: for a success that has a
           message and for an error that has none. */
        CHECK((code == VASK_OK || code == VASK_STREAM_END) == (message[0] == '\0'));
    }
    CHECK(strcmp(vask_status_message(VASK_DAMAGED), "Compressed file is damaged.") == 0);

    vask_cctx* cctx = vask_cctx_create();
    uint64_t value = 0;
    CHECK_STATUS(vask_cctx_get(cctx, VASK_C_ORDER, &value), VASK_OK);
    CHECK(value == 16);
    CHECK_STATUS(vask_cctx_get(cctx, VASK_C_BLOCK_SIZE, &value), VASK_OK);
    CHECK(value == 0);
    /* Each value here lies outside its parameter's range: order 2 is accepted in the table, for
       instance, and 1 is not. A known parameter with a bad value gives VASK_INVALID_SETTINGS; an
       unknown parameter, further down, gives VASK_WRONG_USE. */
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_ORDER, 1), VASK_INVALID_SETTINGS);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_ORDER, 257), VASK_INVALID_SETTINGS);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_MEMORY_MB, 0), VASK_INVALID_SETTINGS);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_MEMORY_MB, 4001), VASK_INVALID_SETTINGS);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_E8_FILTER, 2), VASK_INVALID_SETTINGS);
    /* Widened before adding 1, so the sum cannot wrap round in 32 bits and arrive as a small,
       valid size. */
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_BLOCK_SIZE, (uint64_t)VASK_MAX_BLOCK_SIZE + 1), VASK_INVALID_SETTINGS);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_WINDOW, VASK_MAX_WINDOW + 1), VASK_INVALID_SETTINGS);
    /* The long-range version: 3 by default, or 2. */
    CHECK_STATUS(vask_cctx_get(cctx, VASK_C_FORMAT_VERSION, &value), VASK_OK);
    CHECK(value == 3);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_FORMAT_VERSION, 1), VASK_INVALID_SETTINGS);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_FORMAT_VERSION, 4), VASK_INVALID_SETTINGS);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_FORMAT_VERSION, 3), VASK_OK);
    CHECK_STATUS(vask_cctx_get(cctx, VASK_C_FORMAT_VERSION, &value), VASK_OK);
    CHECK(value == 3);
    /* Stays set for the rest of the test, but the block size is still 0, so the files made below
       are single-stream ones. */
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_FORMAT_VERSION, 2), VASK_OK);
    /* Multi-block past the single-stream limit: off by default, a flag. */
    CHECK_STATUS(vask_cctx_get(cctx, VASK_C_BLOCKS_PAST_LIMIT, &value), VASK_OK);
    CHECK(value == 0);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_BLOCKS_PAST_LIMIT, 2), VASK_INVALID_SETTINGS);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_BLOCKS_PAST_LIMIT, 1), VASK_OK);
    CHECK_STATUS(vask_cctx_get(cctx, VASK_C_BLOCKS_PAST_LIMIT, &value), VASK_OK);
    CHECK(value == 1);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_BLOCKS_PAST_LIMIT, 0), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, (vask_cparam)99, 1), VASK_WRONG_USE);
    CHECK_STATUS(vask_cctx_get(cctx, (vask_cparam)99, &value), VASK_WRONG_USE);
    CHECK_STATUS(vask_cctx_get(cctx, VASK_C_ORDER, &value), VASK_OK);
    CHECK(value == 16); /* a refused value changes nothing */
    CHECK_STATUS(vask_cctx_set(NULL, VASK_C_ORDER, 4), VASK_WRONG_USE);
    vask_cctx_free(NULL);

    /* Keeps the arena at 2 MB; the memory limit near the end of this test is chosen to be below
       it. */
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_MEMORY_MB, 2), VASK_OK);
    uint8_t small[16];
    /* A value the call would not give, so the check for 0 shows that a failed call writes the
       count as well. */
    size_t written = 99;
    CHECK_STATUS(vask_compress(cctx, data, length, small, sizeof small, &written), VASK_OUTPUT_TOO_SMALL);
    CHECK(written == 0);

    /* Settings stay put while a stream is under way, and a reset abandons it. */
    uint8_t room[64];
    /* These 100 bytes with VASK_CONTINUE only open the stream. With no end told, it is still under
       way when the next two calls try to change a setting and to compress something else. */
    vask_in_buffer in = {data, 100, 0};
    vask_out_buffer out = {room, sizeof room, 0};
    CHECK_STATUS(vask_compress_stream(cctx, &out, &in, VASK_CONTINUE), VASK_OK);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_ORDER, 4), VASK_WRONG_USE);
    CHECK_STATUS(vask_compress(cctx, data, 10, room, sizeof room, &written), VASK_WRONG_USE);
    vask_cctx_reset(cctx);
    CHECK_STATUS(vask_cctx_set(cctx, VASK_C_ORDER, 4), VASK_OK);
    CHECK_STATUS(vask_compress_stream(cctx, &out, &in, (vask_action)7), VASK_WRONG_USE);

    /* The caller's ends fail. */
    vask_reader failing_reader = {NULL, read_failing};
    buffer sink = {0};
    vask_writer writer = {&sink, write_buffer};
    CHECK_STATUS(vask_compress_with(cctx, &failing_reader, 100, &writer, NULL), VASK_READ_ERROR);
    /* Holds 50 bytes while the call is promised 100: a source that ends early is reported as
       changed, not as a read error. */
    memory_reader source = {data, 50, 0};
    vask_reader short_reader = {&source, read_memory};
    CHECK_STATUS(vask_compress_with(cctx, &short_reader, 100, &writer, NULL), VASK_SOURCE_CHANGED);
    /* Rewound and now given its true length, so that the writer is the only end that can fail. */
    source.at = 0;
    vask_writer failing_writer = {NULL, write_failing};
    CHECK_STATUS(vask_compress_with(cctx, &short_reader, 50, &failing_writer, NULL), VASK_WRITE_ERROR);

    /* Restoring: not compressed, damaged, too small, over the memory limit. */
    buffer packed = one_shot(cctx, data, length);
    vask_dctx* dctx = vask_dctx_create();
    CHECK_STATUS(vask_dctx_get(dctx, VASK_D_MEMORY_LIMIT, &value), VASK_OK);
    CHECK(value == 0);
    CHECK_STATUS(vask_dctx_set(dctx, (vask_dparam)42, 1), VASK_WRONG_USE);
    CHECK_STATUS(vask_dctx_set(dctx, VASK_D_MULTI_BLOCK_ONLY, 2), VASK_INVALID_SETTINGS);
    uint8_t* restored = malloc(length);
    CHECK_STATUS(vask_decompress(dctx, "not a compressed file", 21, restored, length, &written),
                 VASK_NOT_COMPRESSED);
    /* One byte less than the restored length, the smallest shortfall there is. */
    CHECK_STATUS(vask_decompress(dctx, packed.data, packed.size, restored, length - 1, &written),
                 VASK_OUTPUT_TOO_SMALL);
    /* Flips one bit in the middle of the file. The same operation further down flips it back, and
       the file must then restore as before, which shows that the context goes on working after
       damage. */
    packed.data[packed.size / 2] ^= 0x40;
    CHECK_STATUS(vask_decompress(dctx, packed.data, packed.size, restored, length, &written), VASK_DAMAGED);
    vask_status status;
    buffer partial = stream_decompress(dctx, &packed, 4096, &status);
    CHECK_STATUS(status, VASK_DAMAGED);
    release(&partial);
    packed.data[packed.size / 2] ^= 0x40;
    CHECK_STATUS(vask_decompress(dctx, packed.data, packed.size, restored, length, &written), VASK_OK);
    CHECK(written == length && memcmp(restored, data, length) == 0);
    /* The file's arena is 2 MiB: a limit of 1 MiB refuses it before anything is allocated. */
    CHECK_STATUS(vask_dctx_set(dctx, VASK_D_MEMORY_LIMIT, 1u << 20), VASK_OK);
    CHECK_STATUS(vask_decompress(dctx, packed.data, packed.size, restored, length, &written),
                 VASK_OVER_MEMORY_LIMIT);
    buffer refused = stream_decompress(dctx, &packed, 100000, &status);
    CHECK_STATUS(status, VASK_OVER_MEMORY_LIMIT);
    /* The refusal comes before any output, so a caller that streams has nothing to take back. */
    CHECK(refused.size == 0);
    release(&refused);
    /* Multi-block only: a single-stream file is refused. */
    CHECK_STATUS(vask_dctx_set(dctx, VASK_D_MEMORY_LIMIT, 0), VASK_OK);
    CHECK_STATUS(vask_dctx_set(dctx, VASK_D_MULTI_BLOCK_ONLY, 1), VASK_OK);
    /* Asks only that the file is not accepted, and leaves open which status says so. */
    CHECK(vask_decompress(dctx, packed.data, packed.size, restored, length, &written) != VASK_OK);
    vask_dctx_reset(dctx);
    free(restored);
    release(&packed);
    release(&sink);
    vask_dctx_free(dctx);
    vask_cctx_free(cctx);
}

/* Below the single-stream limit the switch to blocks past it changes no byte, on any path. (The
 * switch itself needs a source of 4 GiB; the engine's tests reach it with a lowered limit.) */
static void blocks_past_limit_keep_smaller_sources(const uint8_t* data, size_t length) {
    static const size_t no_flush[] = {SIZE_MAX};
    /* Two contexts with the same row, so the switch set on the second one is the only difference
       between the outputs. */
    vask_cctx* plain = context_for(&settings_table[0]);
    vask_cctx* switching = context_for(&settings_table[0]);
    CHECK_STATUS(vask_cctx_set(switching, VASK_C_BLOCKS_PAST_LIMIT, 1), VASK_OK);
    buffer expected = one_shot(plain, data, length);
    buffer got = one_shot(switching, data, length);
    CHECK(same(&got, expected.data, expected.size));
    release(&got);
    /* The release just before left the variable as an empty buffer, so it can take the next
       result; below, the writer appends to it in the same way. */
    got = stream_compress(switching, data, length, no_flush);
    CHECK(same(&got, expected.data, expected.size));
    release(&got);
    memory_reader source = {data, length, 0};
    vask_reader reader = {&source, read_memory};
    vask_writer writer = {&got, write_buffer};
    /* With an unknown length the library cannot tell beforehand whether the source stays under the
       limit, so this is the path where the switch matters most. */
    CHECK_STATUS(vask_compress_with(switching, &reader, VASK_UNKNOWN_LENGTH, &writer, NULL), VASK_OK);
    CHECK(same(&got, expected.data, expected.size));
    release(&got);
    release(&expected);
    vask_cctx_free(switching);
    vask_cctx_free(plain);
}

static vask_block_file block_file(int version, uint32_t block_size) {
    vask_block_file file;
    /* Clears the reserved bytes along with the rest; the calls refuse a record in which one of
       them is set, as block_level_calls checks. */
    memset(&file, 0, sizeof file);
    file.version = version;
    file.order = 5;
    file.memory_mb = 2;
    file.e8_filter = 1;
    file.cutoff = 0;
    file.block_size = block_size;
    /* Version 1 has independent blocks and so no window; versions 2 and 3 look back over earlier
       blocks. */
    file.window = version != 1 ? VASK_DEFAULT_WINDOW : 0;
    return file;
}

/* A file assembled from the block-level calls equals the context's output, in every version. */
static void block_level_calls(const uint8_t* data, size_t length) {
    for (int version = 1; version <= 3; ++version) {
        const uint32_t block_size = 16384;
        vask_block_file file = block_file(version, block_size);
        uint8_t header[VASK_MAX_BLOCK_FILE_HEADER_LENGTH];
        size_t header_length = 0;
        CHECK_STATUS(vask_write_block_file_start(&file, header, &header_length), VASK_OK);
        /* The later versions have a header 8 bytes longer, so the length returned, not the array's
           size, says where the first frame goes. */
        CHECK(header_length == (version != 1 ? 26u : 18u));
        vask_block_file read_back;
        CHECK_STATUS(vask_read_block_file_start(header, header_length, &read_back), VASK_OK);
        CHECK(read_back.version == version && read_back.block_size == block_size && read_back.order == 5);

        buffer assembled = {0};
        append(&assembled, header, header_length);
        /* Version 1 needs no encoder, since its blocks do not depend on each other. The null
           pointer is later passed to the free call as it is. */
        vask_lr_encoder* encoder = version != 1 ? vask_lr_encoder_create(&file) : NULL;
        /* With 150000 bytes the numbers run from 0 to 9, and the last block has 150000 - 9 * 16384
           = 2544 bytes. */
        for (uint64_t n = 0; n * block_size < length; ++n) {
            const uint8_t* block = data + n * block_size;
            size_t block_length = length - n * block_size < block_size ? length - n * block_size : block_size;
            vask_bytes frame = {0};
            uint32_t statistics[VASK_COST_CLASS_COUNT];
            if (version == 1) {
                CHECK_STATUS(vask_compress_block(&file, n, block, block_length, &frame, statistics), VASK_OK);
            } else {
                /* Set to a number no block here has, so the check after the call shows that the
                   encoder wrote it. The encoder counts the blocks itself, so they must be given in
                   order. */
                uint64_t number = 99;
                vask_bytes list = {0}, literals = {0}, filled = {0}, unfinished = {0};
                CHECK_STATUS(vask_lr_encoder_prepare(encoder, block, block_length, &number, &list, &literals), VASK_OK);
                CHECK(number == n);
                /* The literals can be built again from the block and its list alone, and must
                   equal the ones the encoder gave. */
                CHECK_STATUS(vask_fill_literals(block, block_length, list.data, list.size, &filled), VASK_OK);
                CHECK(filled.size == literals.size && (filled.size == 0 || memcmp(filled.data, literals.data, filled.size) == 0));
                /* Takes the file's record and the prepared pieces, not the encoder, so this step
                   does not touch the state shared between blocks. */
                CHECK_STATUS(vask_encode_lr_frame(&file, number, (uint32_t)block_length, list.data, list.size,
                                                  literals.data, literals.size, &unfinished, statistics),
                             VASK_OK);
                /* Goes back to the encoder with the block's number to complete the frame; only the
                   finished frame is added to the file. */
                CHECK_STATUS(vask_lr_encoder_finish(encoder, number, unfinished.data, unfinished.size, &frame), VASK_OK);
                vask_bytes again = {0};
                /* A block can be finished once. The second attempt is refused and must leave its
                   output empty, so there is nothing to free. */
                CHECK_STATUS(vask_lr_encoder_finish(encoder, number, unfinished.data, unfinished.size, &again),
                             VASK_INVALID_SETTINGS);
                CHECK(again.data == NULL && again.size == 0);
                vask_bytes_free(&unfinished);
                vask_bytes_free(&list);
                vask_bytes_free(&literals);
                vask_bytes_free(&filled);
            }
            vask_frame_info info;
            CHECK_STATUS(vask_read_frame_start(&file, frame.data, frame.size, &info), VASK_OK);
            /* The frame's start alone gives its full length and the block's, which is what lets a
               reader step from frame to frame. */
            CHECK(!info.is_end && info.frame_length == frame.size && info.source_length == block_length);
            append(&assembled, frame.data, frame.size);
            vask_bytes_free(&frame);
            /* Freeing also clears the record, so a second free or a reuse finds it empty. */
            CHECK(frame.data == NULL && frame.size == 0);
        }
        vask_lr_encoder_free(encoder);
        uint8_t end[VASK_BLOCK_FILE_END_LENGTH];
        /* Closes the file with the length of the whole source, which the restoring loop below
           reads back. */
        vask_write_block_file_end(length, end);
        append(&assembled, end, sizeof end);

        /* The same settings that block_file fills in, plus 2 threads. Version 1 is asked for
           through independent blocks, with the format version left at its default. */
        setting s = {"blocks", 5, 2, 1, 0, 1, block_size, version == 1, file.window, 2, version == 1 ? 0 : (int)version};
        vask_cctx* cctx = context_for(&s);
        buffer expected = one_shot(cctx, data, length);
        CHECK(same(&assembled, expected.data, expected.size));
        vask_cctx_free(cctx);

        /* Restoring frame by frame. */
        size_t at = header_length;
        vask_lr_decoder* decoder = version != 1 ? vask_lr_decoder_create(&file, 0) : NULL;
        buffer restored = {0};
        for (uint64_t n = 0;; ++n) {
            vask_frame_info info;
            CHECK_STATUS(vask_read_frame_start(&file, assembled.data + at, VASK_FRAME_PROBE_LENGTH, &info), VASK_OK);
            /* In the end record, source_length is the length of the whole file, not of a block. */
            if (info.is_end) {
                CHECK(info.source_length == length);
                break;
            }
            vask_bytes block = {0};
            if (version == 1) {
                CHECK_STATUS(vask_decompress_block(&file, n, assembled.data + at, (size_t)info.frame_length, &block),
                             VASK_OK);
                vask_bytes moved = {0};
                /* The same frame under the next block's number must be refused. The checksum is
                   seeded with the number, so a frame moved to another place does not pass. */
                CHECK_STATUS(vask_decompress_block(&file, n + 1, assembled.data + at, (size_t)info.frame_length, &moved),
                             VASK_DAMAGED);
            } else {
                vask_bytes literals = {0};
                /* Decoding the literals needs no decoder state. The restore call after it does,
                   and must see the frames in order, because later blocks copy from earlier ones. */
                CHECK_STATUS(vask_decode_lr_literals(&file, assembled.data + at, (size_t)info.frame_length, &literals),
                             VASK_OK);
                CHECK_STATUS(vask_lr_decoder_restore(decoder, assembled.data + at, (size_t)info.frame_length,
                                                     literals.data, literals.size, &block),
                             VASK_OK);
                vask_bytes_free(&literals);
            }
            append(&restored, block.data, block.size);
            vask_bytes_free(&block);
            at += (size_t)info.frame_length;
        }
        CHECK(same(&restored, data, length));
        if (decoder != NULL) CHECK(vask_lr_decoder_bytes_restored(decoder) == length);
        vask_lr_decoder_free(decoder);

        /* Records the calls refuse. */
        vask_block_file bad = file;
        /* One reserved byte set is enough to refuse the record, both for compressing a block and
           for writing the file's start. */
        bad.reserved[0] = 1;
        vask_bytes frame = {0};
        CHECK_STATUS(vask_compress_block(&bad, 0, data, 100, &frame, NULL), VASK_INVALID_SETTINGS);
        CHECK_STATUS(vask_write_block_file_start(&bad, header, &header_length), VASK_INVALID_SETTINGS);
        bad = file;
        bad.block_size = 0;
        CHECK_STATUS(vask_write_block_file_start(&bad, header, &header_length), VASK_INVALID_SETTINGS);
        CHECK_STATUS(vask_read_block_file_start("VSK", 3, &read_back), VASK_NOT_COMPRESSED);
        release(&restored);
        release(&expected);
        release(&assembled);
    }
    /* A version 1 file handed to the version 2 calls is refused. */
    vask_block_file v1 = block_file(1, 4096);
    /* The result of the create call is not checked here; the refusal is looked for in the prepare
       call that follows. */
    vask_lr_encoder* encoder = vask_lr_encoder_create(&v1);
    uint64_t number;
    vask_bytes list = {0}, literals = {0};
    CHECK_STATUS(vask_lr_encoder_prepare(encoder, data, 4096, &number, &list, &literals), VASK_INVALID_SETTINGS);
    vask_lr_encoder_free(encoder);
}

/* A stream abandoned halfway, its worker waiting for input or for room, ends when the context
 * is reset or freed, and the context then streams anew. */
static void abandoned_streams_end(const uint8_t* data, size_t length) {
    const setting* multi_block = &settings_table[3];
    vask_cctx* cctx = context_for(multi_block);
    buffer expected = one_shot(cctx, data, length);
    /* A single byte of output fills at once, so the library is left with more to hand over when
       the stream is dropped. */
    uint8_t room[1];
    /* Two rounds, so that a stream abandoned once is followed by another one on the same context
       before a complete run. */
    for (int round = 0; round < 2; ++round) {
        vask_in_buffer in = {data, length / 2, 0};
        vask_out_buffer out = {room, sizeof room, 0};
        CHECK_STATUS(vask_compress_stream(cctx, &out, &in, VASK_CONTINUE), VASK_OK);
        vask_cctx_reset(cctx);
    }
    static const size_t no_flush[] = {SIZE_MAX};
    buffer streamed = stream_compress(cctx, data, length, no_flush);
    CHECK(same(&streamed, expected.data, expected.size));
    vask_in_buffer in = {data, length / 3, 0};
    vask_out_buffer out = {room, sizeof room, 0};
    CHECK_STATUS(vask_compress_stream(cctx, &out, &in, VASK_CONTINUE), VASK_OK);
    /* Freed in the middle of a stream, without a reset: freeing has to end the worker by itself. */
    vask_cctx_free(cctx);

    vask_dctx* dctx = vask_dctx_create();
    vask_in_buffer packed_in = {expected.data, expected.size / 2, 0};
    vask_out_buffer one = {room, sizeof room, 0};
    CHECK_STATUS(vask_decompress_stream(dctx, &one, &packed_in, VASK_CONTINUE), VASK_OK);
    vask_dctx_reset(dctx);
    vask_status status;
    /* One byte at a time, the smallest pieces possible, right after a reset in midstream. */
    buffer restored = stream_decompress(dctx, &expected, 1, &status);
    CHECK_STATUS(status, VASK_STREAM_END);
    CHECK(same(&restored, data, length));
    /* Takes the same half of the file again. The last stream came to its end, so a new one can
       start without a reset, and it is then abandoned by freeing the context. */
    packed_in.pos = 0;
    one.pos = 0;
    CHECK_STATUS(vask_decompress_stream(dctx, &one, &packed_in, VASK_CONTINUE), VASK_OK);
    vask_dctx_free(dctx);
    release(&restored);
    release(&streamed);
    release(&expected);
}

/* Hands `packed` over in pieces of `chunk` bytes, each with VASK_FLUSH until the flush is complete
 * (all taken and room left in the output), and returns the first status other than VASK_OK. */
static vask_status flush_in_pieces(vask_dctx* dctx, const buffer* packed, size_t chunk, buffer* out) {
    uint8_t room[7000];
    for (size_t at = 0; at < packed->size;) {
        size_t n = packed->size - at < chunk ? packed->size - at : chunk;
        vask_in_buffer in = {packed->data + at, n, 0};
        vask_out_buffer o;
        /* Repeats while input is left or the output came back full: 7000 bytes out of 7000 may
           mean that more is waiting, and only room left over shows that the flush is complete. */
        do {
            o.dst = room;
            o.size = sizeof room;
            o.pos = 0;
            const vask_status status = vask_decompress_stream(dctx, &o, &in, VASK_FLUSH);
            append(out, room, o.pos);
            /* The output of the failing call has been kept already, so the caller sees all that
               came before the error. */
            if (status != VASK_OK) return status;
        } while (in.pos < in.size || o.pos == o.size);
        at += n;
    }
    return VASK_OK;
}

/* A decompression flush returns once the decoder has used all input given: a whole file given
 * with flushes is restored before the end is told, and damage is reported by the flush that
 * handed it over. */
static void decompression_flush_waits_for_the_decoder(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < SETTING_COUNT; ++i) {
        const setting* s = &settings_table[i];
        vask_cctx* cctx = context_for(s);
        buffer packed = one_shot(cctx, data, length);
        vask_cctx_free(cctx);
        vask_dctx* dctx = vask_dctx_create();
        CHECK_STATUS(vask_dctx_set(dctx, VASK_D_THREADS, s->threads), VASK_OK);
        static const size_t chunks[] = {1000, 65537};
        for (size_t c = 0; c < 2; ++c) {
            buffer out = {0};
            /* Expects VASK_OK and not VASK_STREAM_END, since no end has been told yet. */
            CHECK_STATUS(flush_in_pieces(dctx, &packed, chunks[c], &out), VASK_OK);
            /* Another file might follow: the stream is not over, yet all of this one is out. */
            if (s->checksum && !same(&out, data, length)) {
                fprintf(stderr, "flush left output behind for %s (%zu of %zu bytes)\n", s->name, out.size, length);
                ++failures;
            }
            uint8_t room[4096];
            /* Everything was handed over with the flushes, so the end comes with no input and only
               collects what is left. For the row without a checksum this is where the full output
               is required. */
            vask_in_buffer none = {NULL, 0, 0};
            vask_status status;
            do {
                vask_out_buffer o = {room, sizeof room, 0};
                status = vask_decompress_stream(dctx, &o, &none, VASK_END);
                append(&out, room, o.pos);
            } while (status == VASK_OK);
            CHECK_STATUS(status, VASK_STREAM_END);
            CHECK(same(&out, data, length));
            release(&out);
        }
        if (s->checksum) {
            /* A copy, so that the packed file itself stays as it is. */
            buffer damaged = {0};
            append(&damaged, packed.data, packed.size);
            damaged.data[damaged.size / 2] ^= 0x01;
            /* Damage in a single-stream body may read as a longer body; in its header, it cannot. */
            if (s->block_size == 0) damaged.data[10] = 0x55;
            buffer out = {0};
            /* The whole file in one piece, so the flush that brings the damage is also the one
               that must report it. Both success statuses count as failures here. */
            const vask_status status = flush_in_pieces(dctx, &damaged, damaged.size, &out);
            if (status == VASK_OK || status == VASK_STREAM_END) {
                fprintf(stderr, "damage flushed in for %s gave status %d\n", s->name, (int)status);
                ++failures;
            }
            release(&out);
            release(&damaged);
        }
        vask_dctx_free(dctx);
        release(&packed);
    }
}

/* Bytes after a file without checksum are ignored, and the stream says how many; after the
 * files before it, whatever their format, the count is still of those bytes alone. */
static void stream_reports_ignored_bytes(const uint8_t* data, size_t length) {
    static const char junk[] = "this is not compressed data, and it is ignored";
    /* Leaves out the string's closing zero, which is not part of the appended bytes. */
    const size_t junk_length = sizeof junk - 1;
    buffer unchecked = {0}, checked = {0}, blocks = {0};
    {
        vask_cctx* cctx = context_for(&settings_table[1]); /* no checksum */
        unchecked = one_shot(cctx, data, length);
        vask_cctx_free(cctx);
        cctx = context_for(&settings_table[0]);
        checked = one_shot(cctx, data, length);
        vask_cctx_free(cctx);
        cctx = context_for(&settings_table[3]);
        blocks = one_shot(cctx, data, length);
        vask_cctx_free(cctx);
    }
    /* Three cases: nothing, a single-stream file or a multi-block file in front of the one without
       a checksum. The number of ignored bytes must be the same in all of them. */
    const buffer* firsts[] = {NULL, &checked, &blocks};
    vask_dctx* dctx = vask_dctx_create();
    /* Not 0, so the check shows that the call wrote the value: a context that has restored nothing
       yet answers 0. The count can only be read, and setting it is a wrong use. */
    uint64_t ignored = 1;
    CHECK_STATUS(vask_dctx_get(dctx, VASK_D_IGNORED_BYTES, &ignored), VASK_OK);
    CHECK(ignored == 0);
    CHECK_STATUS(vask_dctx_set(dctx, VASK_D_IGNORED_BYTES, 0), VASK_WRONG_USE);
    for (size_t f = 0; f < 3; ++f) {
        buffer input = {0};
        size_t files = 1;
        if (firsts[f] != NULL) {
            append(&input, firsts[f]->data, firsts[f]->size);
            ++files;
        }
        append(&input, unchecked.data, unchecked.size);
        append(&input, junk, junk_length);
        /* Pieces of 999 bytes, and one size larger than the whole input, so the ignored bytes
           arrive once in several calls and once together with the file before them. */
        static const size_t chunks[] = {999, 1 << 20};
        for (size_t c = 0; c < 2; ++c) {
            vask_status status;
            buffer out = stream_decompress(dctx, &input, chunks[c], &status);
            CHECK_STATUS(status, VASK_STREAM_END);
            /* The files in front hold the same data, so the total length shows how many were
               restored, and the last length bytes are those of the file without a checksum. */
            CHECK(out.size == files * length && memcmp(out.data + out.size - length, data, length) == 0);
            CHECK_STATUS(vask_dctx_get(dctx, VASK_D_IGNORED_BYTES, &ignored), VASK_OK);
            if (ignored != junk_length) {
                fprintf(stderr, "ignored %llu bytes, not %zu (case %zu)\n", (unsigned long long)ignored,
                        junk_length, f);
                ++failures;
            }
            release(&out);
        }
        release(&input);
    }
    /* A stream that ignores nothing reports 0; after a checksum the junk is damage. */
    vask_status status;
    buffer out = stream_decompress(dctx, &unchecked, 5000, &status);
    CHECK_STATUS(status, VASK_STREAM_END);
    CHECK_STATUS(vask_dctx_get(dctx, VASK_D_IGNORED_BYTES, &ignored), VASK_OK);
    /* The stream before this one ignored some bytes, so 0 also shows that the count starts again
       with each stream. */
    CHECK(ignored == 0);
    release(&out);
    /* After a file with a checksum the same bytes are an error: here they turn a good stream into
       a damaged one. */
    append(&checked, junk, junk_length);
    out = stream_decompress(dctx, &checked, 5000, &status);
    CHECK_STATUS(status, VASK_DAMAGED);
    release(&out);
    vask_dctx_free(dctx);
    release(&blocks);
    release(&checked);
    release(&unchecked);
}

int main(void) {
    /* Long enough for the fixed flush offsets up to 50001 and for several blocks of each size in
       the table, and not a multiple of those sizes, so the last block is a short one. */
    const size_t length = 150000;
    uint8_t* data = make_sample(length);
    streaming_equals_one_shot(data, length);
    flushes_make_a_concatenation(data, length);
    empty_input_gives_one_file();
    runs_over_the_callers_ends(data, length);
    information(data, length);
    concatenation_listing(data, length);
    restoring_reads_back();
    errors_and_limits(data, length);
    blocks_past_limit_keep_smaller_sources(data, length);
    block_level_calls(data, length);
    abandoned_streams_end(data, length);
    decompression_flush_waits_for_the_decoder(data, length);
    stream_reports_ignored_bytes(data, length);
    free(data);
    /* All tests have run by now, whatever failed, so one run lists each failure; the exit code
       tells the test runner. */
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("C interface: all checks passed");
    return 0;
}
