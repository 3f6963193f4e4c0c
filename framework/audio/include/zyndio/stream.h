/* Audio output streams: PCM bytes in the caller's format go to an output device in the
   device's format, through rate conversion, mono-to-stereo mapping, sample format conversion
   and byte swapping where the two differ. The one device here is the pacing device: a
   65536-byte virtual buffer that empties at the stream's byte rate by the wall clock and
   produces no sound. Also the rate converter, mu-law and byte swapping on their own. */
#ifndef ZYNDIO_STREAM_H
#define ZYNDIO_STREAM_H

#include <stdint.h>

#include "zyndio/wave.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sample formats. */
#define ZYNDIO_FORMAT_S16 0  /* 16-bit signed, native byte order */
#define ZYNDIO_FORMAT_U8 1   /* 8-bit unsigned, silence 128 */
#define ZYNDIO_FORMAT_ULAW 2 /* 8-bit mu-law */

typedef struct ZynDioStream ZynDioStream;
typedef struct ZynDioRateConv ZynDioRateConv;

/* A stream of the caller's rate, channels (0 or less: 1) and format, or null. */
ZynDioStream *ZynDioStream_open(int32_t rate, int32_t channels, int32_t format);
/* Frees the converter, the device and the stream; 0. */
int ZynDioStream_close(ZynDioStream *stream);
/* Input bytes accepted, or -1 when a conversion stage fails (its text is the last message). */
int64_t ZynDioStream_write(ZynDioStream *stream, const void *bytes, int64_t count);
/* Bytes the stream can take now, in the caller's bytes. */
int64_t ZynDioStream_space(ZynDioStream *stream);
/* Waits until the queued bytes have played; 0. */
int ZynDioStream_flush(ZynDioStream *stream);
/* Nothing is discarded; 0. */
int ZynDioStream_drain(ZynDioStream *stream);
/* Plays a 8- or 16-bit wave on a stream of its own, in pieces of at most 8192 bytes; 0 or -1. */
int ZynDioWave_play(const ZynDioWave *wave);

/* A converter from down to up samples per unit (1 or 2 channels), or null. */
ZynDioRateConv *ZynDioRateConv_new(int32_t up, int32_t down, int32_t channels);
/* Takes at most a buffer's worth of samples; the count taken. */
int32_t ZynDioRateConv_input(ZynDioRateConv *conv, const int16_t *samples, int32_t count);
/* Runs the filter over the input taken; the samples produced (at most capacity). */
int32_t ZynDioRateConv_filter(ZynDioRateConv *conv, int16_t *out, int32_t capacity);
/* Feeds the filter's length of silence; the samples fed. */
int32_t ZynDioRateConv_leadOut(ZynDioRateConv *conv);
void ZynDioRateConv_free(ZynDioRateConv *conv);

/* G.711 mu-law, one sample each way. */
uint8_t ZynDio_linearToUlaw(int32_t sample);
int16_t ZynDio_ulawToLinear(uint8_t ulaw);
/* Exchanges the two bytes of each 16-bit sample. */
void ZynDio_swapShorts(int16_t *samples, int64_t count);

#ifdef __cplusplus
}
#endif

#endif
