/* A C program that uses the installed vask library the way a compressing filter would: it
 * streams a text through a compression context in pieces, through a decompression context back,
 * and checks that it got the text again and the bytes a one-shot call writes. Exit code 0 when
 * all of that holds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vask/vask.h>

/* Appends what one call produced. */
static int keep(unsigned char** data, size_t* size, const void* piece, size_t length) {
    unsigned char* grown = realloc(*data, *size + length + 1);
    if (grown == NULL) return 0;
    memcpy(grown + *size, piece, length);
    *data = grown;
    *size += length;
    return 1;
}

int main(void) {
    char text[60000];
    size_t length = 0;
    for (int i = 0; length + 64 < sizeof text; ++i)
        length += (size_t)sprintf(text + length, "line %d of a text that repeats itself\n", i % 37);

    vask_cctx* cctx = vask_cctx_create();
    if (cctx == NULL || vask_cctx_set(cctx, VASK_C_MEMORY_MB, 16) != VASK_OK) return 1;

    /* Compress in pieces of 1000 bytes into an output buffer of 4096. */
    unsigned char* packed = NULL;
    size_t packed_size = 0;
    unsigned char room[4096];
    vask_status status = VASK_OK;
    for (size_t at = 0;;) {
        size_t piece = length - at < 1000 ? length - at : 1000;
        vask_action action = at + piece == length ? VASK_END : VASK_CONTINUE;
        vask_in_buffer in = {text + at, piece, 0};
        vask_out_buffer out = {room, sizeof room, 0};
        status = vask_compress_stream(cctx, &out, &in, action);
        if (status != VASK_OK && status != VASK_STREAM_END) {
            fprintf(stderr, "%s\n", vask_status_message(status));
            return 1;
        }
        if (!keep(&packed, &packed_size, room, out.pos)) return 1;
        at += in.pos;
        if (status == VASK_STREAM_END) break;
    }

    /* The same bytes as the one-shot call. */
    unsigned char* expected = malloc(length + 1024);
    size_t expected_size = 0;
    if (expected == NULL ||
        vask_compress(cctx, text, length, expected, length + 1024, &expected_size) != VASK_OK ||
        expected_size != packed_size || memcmp(expected, packed, packed_size) != 0) {
        fprintf(stderr, "streamed bytes differ from the one-shot call's\n");
        return 1;
    }

    /* Restore it through a decompression context, in pieces of 333 bytes. */
    vask_dctx* dctx = vask_dctx_create();
    unsigned char* restored = NULL;
    size_t restored_size = 0;
    status = VASK_OK;
    for (size_t at = 0; dctx != NULL;) {
        size_t piece = packed_size - at < 333 ? packed_size - at : 333;
        vask_action action = at + piece == packed_size ? VASK_END : VASK_CONTINUE;
        vask_in_buffer in = {packed + at, piece, 0};
        vask_out_buffer out = {room, sizeof room, 0};
        status = vask_decompress_stream(dctx, &out, &in, action);
        if (status != VASK_OK && status != VASK_STREAM_END) {
            fprintf(stderr, "%s\n", vask_status_message(status));
            return 1;
        }
        if (!keep(&restored, &restored_size, room, out.pos)) return 1;
        at += in.pos;
        if (status == VASK_STREAM_END) break;
    }
    if (restored_size != length || memcmp(restored, text, length) != 0) {
        fprintf(stderr, "the text did not come back\n");
        return 1;
    }
    printf("vask %s: %zu bytes into %zu and back, streamed\n", vask_version_string(), length, packed_size);
    free(restored);
    free(expected);
    free(packed);
    vask_dctx_free(dctx);
    vask_cctx_free(cctx);
    return 0;
}
