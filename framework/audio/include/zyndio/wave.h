/* The audio layer's memory, its messages, in-memory waves and the RIFF/WAVE reader. Failures
   are return codes only (0 or a count for success, -1 or null for failure); the texts that go
   with them reach a message function that prints nothing and keeps the last one for callers
   that report it. All memory comes from Tcl's allocator. */
#ifndef ZYNDIO_WAVE_H
#define ZYNDIO_WAVE_H

#include <stdint.h>
#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* size zeroed bytes (1 for 0) from Tcl's allocator (the C allocator in AddressSanitizer builds,
   which sees no bounds inside Tcl's pools), or null when it cannot give them or the size is
   negative; never a panic. Blocks go back through ZynDio_free only. */
void *ZynDio_alloc(int64_t size);
/* Gives a block back; ignores null. */
void ZynDio_free(void *block);
/* Formats a message of the audio layer: nothing is printed; the text is kept, per thread, as the
   last message. */
void ZynDio_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The calling thread's last message ("" when none); valid until its next message. */
const char *ZynDio_lastMessage(void);

/* An in-memory wave: rate, frame count, channels, bits per sample and the interleaved samples
   (16-bit words; 8-bit data lies byte by byte from the start). */
typedef struct ZynDioWave ZynDioWave;

/* The fixed header of a WAV stream, as read. */
typedef struct ZynDioWaveHeader {
  uint32_t riffSize;
  uint32_t fmtSize;
  int32_t format;   /* 1: PCM */
  int32_t channels; /* read as a signed 16-bit number */
  int32_t rate;
  int32_t byteRate;
  int32_t blockAlign;
  int32_t bits;
} ZynDioWaveHeader;

/* An empty wave, or null. */
ZynDioWave *ZynDioWave_new(void);
/* Frees the samples and the wave; null is ignored. */
void ZynDioWave_free(ZynDioWave *wave);
/* A new zeroed buffer of count x channels words, keeping the first frames when the channel count
   is unchanged; 0, or -1 (wave unchanged) for negative counts or when memory runs out. */
int ZynDioWave_resize(ZynDioWave *wave, int32_t count, int32_t channels);
/* Appends the source's frames to the destination; the destination, or null when their channel
   counts, rates or sample widths differ or memory runs out. */
ZynDioWave *ZynDioWave_concat(ZynDioWave *destination, const ZynDioWave *source);
/* A new wave with the same rate, counts and samples, or null. */
ZynDioWave *ZynDioWave_copy(const ZynDioWave *wave);
/* 16-bit waves: each sample times factor / 65536 (toward zero, clamped to 16 bits). */
void ZynDioWave_rescale(ZynDioWave *wave, int32_t factor);
/* Converts the samples to the new rate; 0, or -1 when either rate is below 1000 or the
   conversion cannot be set up. */
int ZynDioWave_resample(ZynDioWave *wave, int32_t rate);
/* Reads the fixed header: 0, -2 when the stream is not RIFF, -1 when it is no PCM WAVE. */
int ZynDioWave_readHeader(ZynDioWaveHeader *header, Tcl_Channel channel);
/* Reads a whole WAV stream into the wave: 0, or the header's code, or -1. A stream shorter than
   its header claims gives the whole frames it holds. */
int ZynDioWave_loadRiff(ZynDioWave *wave, Tcl_Channel channel);

#ifdef __cplusplus
}
#endif

#endif
