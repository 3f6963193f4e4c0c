/* CNWB model files: a flat run of RIFF-style chunks (four-byte id, little-endian 32-bit payload
   length, payload) holding a network's topology, layers with their parameters, weights, edges and
   labels. Version 1 (a chain of numbered layers) is read; version 2 (any graph of registered
   classes) is read and written. The chunk reader and writer are also what layer classes use for
   their parameter blocks. */
#ifndef ZYNMIND_RIFF_H
#define ZYNMIND_RIFF_H

#include "zynmind/network.h"

ZYN_BEGIN_DECLS

/* Reads a CNWB file of either version into a network that holds only its root; 0 or -1 (a failed
   load leaves what was read in the network). */
int ZynCNN_loadRiff(ZynCNN *network, ZynStream *stream, const char *mode);
/* Writes version 2 to a writable stream; 0 or -1. */
int ZynCNN_saveRiff(ZynCNN *network, ZynStream *stream, const char *mode);
int ZynCNN_writeRiff(ZynCNN *network, ZynStream *stream);
/* 1 when the stream's first four bytes are "CNWB"; the bytes are pushed back. */
int ZynCNNLoader_probeRiff(ZynCNN *network, ZynStream *stream, const char *path, const char *mode);

/* ---- Chunk reader: every read stays inside the current chunk; a short read sets the error
   state, after which reads give 0 or null. ---- */

ZynRiffReader *ZynRiffReader_new(ZynStream *stream);
void ZynRiffReader_free(ZynRiffReader *reader);
/* Skips what is left of the current chunk, reads the next header; 0 or -1. id gets 4 bytes. */
int ZynRiffReader_nextChunk(ZynRiffReader *reader, char id[4]);
uint32_t ZynRiffReader_readU32(ZynRiffReader *reader);
int32_t ZynRiffReader_readI32(ZynRiffReader *reader);
float ZynRiffReader_readFloat(ZynRiffReader *reader);
/* n bytes into buffer; 0 or -1. */
int ZynRiffReader_readBytes(ZynRiffReader *reader, void *buffer, int64_t n);
/* A new NUL-terminated copy (ZynMem_free), or null (an empty string gives ""). */
char *ZynRiffReader_readString(ZynRiffReader *reader);
/* -1 without a current chunk. */
int64_t ZynRiffReader_chunkLength(const ZynRiffReader *reader);
int64_t ZynRiffReader_chunkRemaining(const ZynRiffReader *reader);
int ZynRiffReader_skipChunk(ZynRiffReader *reader);
int ZynRiffReader_failed(const ZynRiffReader *reader);
/* Marks the reader failed (a parameter block that refuses what it read). */
void ZynRiffReader_setFailed(ZynRiffReader *reader);

/* ---- Chunk writer: a chunk's payload is collected, then written with its header. ---- */

ZynRiffWriter *ZynRiffWriter_new(ZynStream *stream);
void ZynRiffWriter_free(ZynRiffWriter *writer);
/* 0, or -1 (and the error state) while another chunk is open. */
int ZynRiffChunk_begin(ZynRiffWriter *writer, const char *id);
int ZynRiffChunk_end(ZynRiffWriter *writer);
int ZynRiffWriter_writeU32(ZynRiffWriter *writer, uint32_t value);
int ZynRiffWriter_writeFloat(ZynRiffWriter *writer, float value);
int ZynRiffWriter_writeString(ZynRiffWriter *writer, const char *text);
int ZynRiffWriter_writeBytes(ZynRiffWriter *writer, const void *bytes, int64_t n);
int ZynRiffWriter_failed(const ZynRiffWriter *writer);
void ZynRiffWriter_setFailed(ZynRiffWriter *writer);

ZYN_END_DECLS

#endif
