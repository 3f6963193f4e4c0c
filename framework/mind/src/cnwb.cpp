// CNWB files: reading version 1 (a chain of numbered layers) and version 2 (a graph of named
// nodes of registered classes), writing version 2. Every size a file gives is checked against its
// chunk in 64 bits before memory is taken for it; a class matrix replaced from the file must keep
// the class's shape.
#include <cstring>
#include <vector>

#include "zynmind_internal.h"
#include "zynsal/hashmap.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zyntensor/half.h"

using namespace zynmind::detail;

namespace {

// Turns a chunked CNWB stream into a network and a network back into such a stream.
// ZynCNN_loadRiff reads the header chunk for the version and passes the remaining chunks to
// readVersion1 or readVersion2, each of which loops until the closing CNWE chunk. Both readers
// share readValues for matrix data in half or full precision, and the reader's failed flag lets
// several reads be checked at once. Writing goes through ZynCNN_writeRiff, which puts layers
// before their matrices and edges last, because the reader resolves node names against what it has
// already added.
constexpr const char *kTag = "zynmind::riff";

bool isId(const char id[4], const char *name) { return memcmp(id, name, 4) == 0; }

// The id as text for messages (ids may hold NUL bytes).
struct IdText {
  char text[5];
  explicit IdText(const char id[4]) {
    memcpy(text, id, 4);
    text[4] = '\0';
  }
};

// Whether the rest of the chunk can hold a x b x c values of the given size. Three 31-bit
// dimensions from the file can pass 64 bits, so the claim is sized in 128.
bool chunkHolds(const ZynRiffReader *reader, int32_t a, int32_t b, int32_t c, int valueBytes) {
  // A negative dimension would become a huge number in the unsigned casts below, so it is refused
  // first. As an example, 2 x 3 x 4 half values claim 48 bytes, and a chunk with 47 left is
  // refused.
  if (a < 0 || b < 0 || c < 0) return false;
  int64_t remaining = ZynRiffReader_chunkRemaining(reader);
  auto claim = (unsigned __int128)(uint64_t(a) * uint64_t(b)) * uint64_t(c) * unsigned(valueBytes);
  return remaining >= 0 && claim <= (unsigned __int128)remaining;
}

// Reads count values (f16 when half, else f32) of the chunk into the matrix's rows, which must
// hold exactly count values; false on a short read or when the chunk is too short.
bool readValues(ZynRiffReader *reader, ZynMatrix *m, int64_t count, bool half) {
  int32_t rows = ZynMatrix_getRowCount(m);
  int32_t rowLength = ZynMatrix_getRowLength(m);
  // The matrix is the caller's, so a count that differs from its size would leave values unset or
  // run past its end.
  if (int64_t(rows) * rowLength != count) return false;
  int64_t bytes = count * (half ? 2 : 4);
  if (bytes > ZynRiffReader_chunkRemaining(reader)) {
    // Marking the reader as failed makes the outer loops stop too, although nothing has been read
    // past the chunk here.
    ZynRiffReader_setFailed(reader);
    return false;
  }
  // One row of raw halves is buffered and converted at a time, so the extra memory is two bytes
  // for each value of a row and not of the matrix.
  std::vector<uint16_t> halves;
  if (half) {
    try {
      halves.resize((size_t)rowLength);
    } catch (...) {
      return false;
    }
  }
  for (int32_t r = 0; r < rows; ++r) {
    // Each row's address is asked for anew, so the values need not lie in one unbroken block
    // across rows.
    float *row = ZynMatrix_getRow(m, r);
    if (half) {
      if (ZynRiffReader_readBytes(reader, halves.data(), int64_t(rowLength) * 2) != 0) return false;
      ZynFloat16_toFloat32(row, halves.data(), rowLength);
    } else {
      if (ZynRiffReader_readBytes(reader, row, int64_t(rowLength) * 4) != 0) return false;
    }
  }
  return true;
}

bool sameShape(const ZynMatrix *a, int32_t rows, int32_t columns, int32_t channels) {
  return ZynMatrix_getHeight(a) == rows && ZynMatrix_getWidth(a) == columns &&
         ZynMatrix_getChannels(a) == channels;
}

// ---- Version 2 ----

int readLayerChunk(ZynRiffReader *reader, ZynCNN *network) {
  // Reads node name, class name and then whatever parameters the class itself reads. A class that
  // cannot be created gives -1 and ends the load, since later chunks would refer to a node that
  // does not exist.
  char *nodeName = ZynRiffReader_readString(reader);
  char *className = nodeName ? ZynRiffReader_readString(reader) : nullptr;
  int rc = -1;
  if (className) {
    ZynCNNLayer *layer = ZynCNNLayer_new(className);
    if (layer) {
      // A class without a load function has no parameter block; its layer is added as created.
      ZynCNNLoadParamsFn load = ZynCNNLayerClass_getLoadParams(ZynCNNLayer_classOf(layer));
      // A parameter block the class refuses (or one cut short) fails the load.
      bool loaded = !load || (load(reader, layer) >= 0 && !ZynRiffReader_failed(reader));
      if (loaded && ZynCNN_addNode(network, nodeName, layer)) {
        // LATT chunks carry only matrices, so this float is set here for data layers, as the
        // version 1 reader does after its TOPO chunk.
        if (ZynCNNLayer_isClass(layer, "data")) ZynCNNLayer_setFloat(layer, "scale", 255.0f);
        rc = 0;
      } else {
        if (!loaded) {
          ZynLog_print(ZYN_LOG_ERROR, kTag, "invalid parameters for layer \"%s\" of class \"%s\"",
                       nodeName, className);
        }
        // The network takes the layer over only when ZynCNN_addNode succeeds; on the failing paths
        // it still belongs to this function.
        ZynCNNLayer_release(layer);
      }
    }
  }
  ZynMem_free(nodeName);
  ZynMem_free(className);
  return rc;
}

// Reads one matrix: node name, attribute name, rows, columns, channels, a flag for half precision
// and then the values. The checks run from cheap to costly, and no matrix is allocated before the
// dimensions are positive, the layer exists and the chunk is long enough. A nonzero result ends
// the whole load.
int readAttributeChunk(ZynRiffReader *reader, ZynCNN *network) {
  char *nodeName = ZynRiffReader_readString(reader);
  if (!nodeName) return -1;
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(network, ZynCNN_findNode(network, nodeName));
  char *attribute = ZynRiffReader_readString(reader);
  int rc = -1;
  if (attribute) {
    int32_t rows = ZynRiffReader_readI32(reader);
    int32_t columns = ZynRiffReader_readI32(reader);
    int32_t channels = ZynRiffReader_readI32(reader);
    uint32_t half = ZynRiffReader_readU32(reader);
    ZynMatrix *current = ZynCNNLayer_getMatrix(layer, attribute);
    // The four header words are read without separate checks; this one test covers them all, and
    // it must come before the dimensions are used.
    if (ZynRiffReader_failed(reader)) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "error reading matrix");
    } else if (rows <= 0 || columns <= 0 || channels <= 0) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "matrix has null dimension");
    } else if (!layer) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "matrix %s[%s] names no layer", nodeName, attribute);
    } else if (!chunkHolds(reader, rows, columns, channels, half ? 2 : 4)) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "matrix input error");
    } else if (current && !sameShape(current, rows, columns, channels)) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "matrix %s[%s] is %dx%dx%d, the layer needs %dx%dx%d",
                   nodeName, attribute, rows, columns, channels, ZynMatrix_getHeight(current),
                   ZynMatrix_getWidth(current), ZynMatrix_getChannels(current));
    } else if (current && ZynObject_refCount(current) == 1) {
      // The class's own matrix of this shape, held by nobody else: read the values into it
      // rather than allocating (and paging in) a second copy of a layer's weights.
      if (readValues(reader, current, int64_t(rows) * columns * channels, half != 0)) {
        rc = 0;
      } else {
        ZynLog_print(ZYN_LOG_ERROR, kTag, "matrix input error");
      }
    } else {
      // Reached when the layer has no such matrix yet, or when someone else also holds it. A new
      // matrix leaves the values seen by the other holders as they were.
      ZynMatrix *m = ZynMatrix_createAligned(rows, columns, channels, 16);
      if (!m) {
        ZynLog_print(ZYN_LOG_ERROR, kTag, "failed to allocate matrix");
      } else if (!readValues(reader, m, int64_t(rows) * columns * channels, half != 0)) {
        ZynLog_print(ZYN_LOG_ERROR, kTag, "matrix input error");
      } else if (ZynCNNLayer_setMatrix(layer, attribute, m)) {
        rc = 0;
      }
      // Drops this function's own reference whether or not the layer accepted the matrix.
      ZynMatrix_release(m);
    }
  }
  ZynMem_free(nodeName);
  ZynMem_free(attribute);
  return rc;
}

// Reads a source node, a count and that many successor names, and adds one edge for each. An
// unknown source drops the chunk and an unknown successor drops just that edge, which is why the
// LAYR chunks of both ends must come earlier in the stream.
void readFlowChunk(ZynRiffReader *reader, ZynCNN *network) {
  char *nodeName = ZynRiffReader_readString(reader);
  ZynGraphNode *from = ZynCNN_findNode(network, nodeName);
  ZynMem_free(nodeName);
  if (!from) return;
  uint32_t n = ZynRiffReader_readU32(reader);
  // The count comes from the file and may be far larger than the chunk; the failed test and the
  // null name end the loop at the first read that goes wrong.
  for (uint32_t i = 0; i < n && !ZynRiffReader_failed(reader); ++i) {
    char *name = ZynRiffReader_readString(reader);
    if (!name) return;
    ZynGraphNode *to = ZynCNN_findNode(network, name);
    if (to) ZynCNN_connect(network, from, to);
    ZynMem_free(name);
  }
}

void readLabelChunk(ZynRiffReader *reader, ZynCNN *network) {
  while (ZynRiffReader_chunkRemaining(reader) > 0) {
    int32_t index = ZynRiffReader_readI32(reader);
    char *label = ZynRiffReader_readString(reader);
    if (!label) return;
    // A negative index has no slot, so its text is read, to stay in step with the following pairs,
    // and dropped.
    if (index >= 0) ZynCNN_setLabel(network, index, label);
    ZynMem_free(label);
  }
}

// Handles chunks in file order until CNWE, the one exit that reports success. A stream that ends
// without it fails in nextChunk, so a file cut off between chunks is not taken for a complete
// network.
int readVersion2(ZynRiffReader *reader, ZynCNN *network) {
  char id[4];
  for (;;) {
    if (ZynRiffReader_nextChunk(reader, id) != 0) return -1;
    if (isId(id, "CNWE")) return 0;
    if (isId(id, "TOPO")) {
      int32_t w = ZynRiffReader_readI32(reader), h = ZynRiffReader_readI32(reader);
      int32_t c = ZynRiffReader_readI32(reader), n = ZynRiffReader_readI32(reader);
      // These numbers are only logged in version 2; the graph is built from LAYR and FLOW chunks,
      // so a wrong layer count here has no effect.
      if (ZynRiffReader_failed(reader)) return -1;
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "CNN is %dx%d (%d channels) with %d layers", w, h, c, n);
    } else if (isId(id, "LAYR")) {
      if (readLayerChunk(reader, network) != 0) return -1;
    } else if (isId(id, "LATT")) {
      if (readAttributeChunk(reader, network) != 0) return -1;
    } else if (isId(id, "FLOW")) {
      readFlowChunk(reader, network);
    } else if (isId(id, "LABL")) {
      readLabelChunk(reader, network);
    } else {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "Unsupported chunk '%s'", IdText(id).text);
      return -1;
    }
    // What a handled chunk leaves unread (or failed to read) is skipped, not an error.
    ZynRiffReader_skipChunk(reader);
    if (ZynRiffReader_failed(reader)) return -1;
  }
}

// ---- Version 1 ----

struct Version1 {
  ZynCNN *network;
  // Set by the TOPO chunk. Until then it is null, and readV1Chunk refuses the other chunk types.
  ZynGraphNode *data = nullptr;
  // Input size from TOPO, kept to decide whether a later MEAN chunk fits.
  int32_t width = 0, height = 0, channels = 0;
  ZynHashmap *ids = nullptr;  // layer id -> node
};

// A version 1 matrix block into an existing matrix; count < 0 means it is read from the block.
bool readBlock(ZynRiffReader *reader, ZynMatrix *m, int64_t count) {
  // Blocks start with a value count and a precision flag. A count of -1 from the caller has the
  // first word read here; MEAN passes its own count because its three dimensions stand in that
  // place. A negative count in the file simply fails the comparison below.
  if (count < 0) count = ZynRiffReader_readI32(reader);
  uint32_t half = ZynRiffReader_readU32(reader);
  if (ZynRiffReader_failed(reader)) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "can't read matrix");
    return false;
  }
  int64_t expected = int64_t(ZynMatrix_getRowCount(m)) * ZynMatrix_getRowLength(m);
  if (count != expected) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "invalid matrix dimension (got %d, expected %d)", (int)count,
                 (int)expected);
    return false;
  }
  if (!readValues(reader, m, count, half != 0)) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "matrix input error");
    return false;
  }
  return true;
}

// Reads layer id, type, three unused words, two general values A and B, and then the words that
// belong to the type. It creates the layer, sets its parameters and links it behind the layer
// whose id is one lower.
int readV1Layer(ZynRiffReader *reader, Version1 &v) {
  int32_t id = ZynRiffReader_readI32(reader);
  int32_t type = ZynRiffReader_readI32(reader);
  // Read only to move past them; A and B follow directly.
  for (int i = 0; i < 3; ++i) ZynRiffReader_readU32(reader);
  int32_t a = ZynRiffReader_readI32(reader);
  int32_t b = ZynRiffReader_readI32(reader);
  if (ZynRiffReader_failed(reader)) return -1;
  static const char *const kClasses[] = {nullptr,    "convolution",  "full_connect",
                                         "max_pool", "average_pool", "response_norm"};
  if (type < 1 || type > 5) return 0;  // other types are skipped with their chunk
  int32_t q[7];
  // Number of integers that follow for each type, indexed by type: a convolution has seven and
  // response normalization one, followed by three floats. kClasses uses the same index, so the two
  // tables must stay in step.
  const int counts[] = {0, 7, 2, 3, 3, 1};
  for (int i = 0; i < counts[type]; ++i) q[i] = ZynRiffReader_readI32(reader);
  float f[3] = {};
  if (type == 5) {
    for (float &x : f) x = ZynRiffReader_readFloat(reader);
  }
  if (ZynRiffReader_failed(reader)) return -1;
  ZynCNNLayer *layer = ZynCNNLayer_new(kClasses[type]);
  if (!layer) return -1;
  int rc = -1;
  switch (type) {
    case 1:  // kernel p1 x p2, channels p3, groups A (else p4), outputs p5, stride p6, pad p7
      // With A = 0, the words 11 11 3 1 96 4 0 give 96 outputs from 3 channels in one group, an 11
      // x 11 kernel, stride 4 both ways and no padding. The final 1 turns on ReLU, for which this
      // version has no word in its convolution block.
      rc = ZynCNNConvolution_setParams(layer, q[4], q[2], a != 0 ? a : q[3], q[0], q[1], q[5], q[5],
                                       q[6], q[6], 1);
      break;
    case 2:  // inputs B, outputs p1, ReLU p2
      rc = ZynCNNFullConnect_setParams(layer, b, q[0], q[1]);
      break;
    case 3:
    case 4:  // strides p1, paddings p2, square kernel p3
      rc = ZynCNNPool_setParams(layer, q[2], q[2], q[0], q[0], q[1], q[1]);
      break;
    default:  // channel groups A, local size p1, k, alpha, beta
      rc = ZynCNNResponseNorm_setParams(layer, a, q[0], f[0], f[1], f[2]);
      break;
  }
  // Refused parameters leave the layer outside the network, so it is released here.
  if (rc != 0) {
    ZynCNNLayer_release(layer);
    return -1;
  }
  ZynGraphNode *node = ZynCNN_addNode(v.network, nullptr, layer);
  if (!node) {
    ZynCNNLayer_release(layer);
    return -1;
  }
  // Ids 1, 2, 3 form a chain: 1 finds no id 0 and hangs on the data node, 2 on 1 and 3 on 2. An id
  // whose predecessor has not been read also starts at the data node. The guard keeps id - 1 from
  // overflowing at the smallest integer.
  ZynGraphNode *previous =
      id > INT32_MIN ? static_cast<ZynGraphNode *>(ZynHashmap_getInt(v.ids, id - 1)) : nullptr;
  // From here the node is part of the network, so failures return without releasing the layer.
  if (!ZynHashmap_setInt(v.ids, id, node)) return -1;
  return ZynCNN_connect(v.network, previous ? previous : v.data, node);
}

// Fills a matrix the layer already made when its parameters were set, so the LAYR chunk has to
// come first. The two kinds treat a mismatch differently: a bias without a matching matrix fails
// the load, while weights for an unknown or weightless layer are logged and skipped.
int readV1Weights(ZynRiffReader *reader, Version1 &v, bool bias) {
  int32_t id = ZynRiffReader_readI32(reader);
  if (ZynRiffReader_failed(reader)) return -1;
  auto *node = static_cast<ZynGraphNode *>(ZynHashmap_getInt(v.ids, id));
  ZynCNNLayer *layer = ZynCNN_getNodeLayer(v.network, node);
  if (bias) {
    ZynMatrix *m = ZynCNNLayer_getMatrix(layer, "bias");
    return m && readBlock(reader, m, -1) ? 0 : -1;
  }
  if (!layer) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "weights blocks references invalid layer Id %d", id);
    return 0;
  }
  // The two classes keep their weights under different attribute names; for other classes the
  // pointer stays null.
  const char *attribute = ZynCNNLayer_isClass(layer, "convolution")    ? "filter"
                          : ZynCNNLayer_isClass(layer, "full_connect") ? "weights"
                                                                       : nullptr;
  if (!attribute) {
    const char *className = ZynCNNLayer_className(layer);
    ZynLog_print(ZYN_LOG_ERROR, kTag, "layer %s\" of class \"%s\" doesn't need weights",
                 ZynCNN_getNodeName(v.network, node), className ? className : "");
    // Zero lets the caller skip the block and go on loading.
    return 0;
  }
  ZynMatrix *m = ZynCNNLayer_getMatrix(layer, attribute);
  return m && readBlock(reader, m, -1) ? 0 : -1;
}

int readV1Chunk(ZynRiffReader *reader, Version1 &v, const char id[4]) {
  if (isId(id, "TOPO")) {
    // A second TOPO would add a second data node, so it fails the load.
    if (v.data) return -1;
    v.width = ZynRiffReader_readI32(reader);
    v.height = ZynRiffReader_readI32(reader);
    v.channels = ZynRiffReader_readI32(reader);
    int32_t count = ZynRiffReader_readI32(reader);
    if (ZynRiffReader_failed(reader)) return -1;
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "CNNv1 is %dx%d (%d channels) with %d layers", v.width,
                 v.height, v.channels, count);
    // The file gives width before height, whereas the call takes height first.
    v.data = ZynCNN_addDataLayer(v.network, nullptr, v.height, v.width, v.channels);
    if (!v.data) return -1;
    ZynCNNLayer_setFloat(ZynCNN_getNodeLayer(v.network, v.data), "scale", 255.0f);
    return ZynCNN_connect(v.network, ZynCNN_getRoot(v.network), v.data);
  }
  // Layers, weights, mean and labels need the data node or the sizes from TOPO, so that chunk has
  // to lead.
  if (!v.data) return -1;
  if (isId(id, "MEAN")) {
    int32_t w = ZynRiffReader_readI32(reader), h = ZynRiffReader_readI32(reader);
    int32_t c = ZynRiffReader_readI32(reader);
    if (ZynRiffReader_failed(reader)) return -1;
    // A mean of another size cannot be subtracted from the input value by value; it is passed over
    // and the network loads without it.
    if (w != v.width || h != v.height || c != v.channels) return 0;
    // The block holds at least two bytes a value: a mean the chunk cannot hold is not allocated.
    if (!chunkHolds(reader, h, w, c, 2)) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "matrix input error");
      return -1;
    }
    ZynMatrix *m = ZynMatrix_createAligned(h, w, c, 16);
    int rc = -1;
    // The product is taken in 64 bits and handed over as the count, so readBlock reads the
    // precision flag next.
    if (m && readBlock(reader, m, int64_t(h) * w * c) &&
        ZynCNNLayer_setMatrix(ZynCNN_getNodeLayer(v.network, v.data), "mean", m)) {
      rc = 0;
    }
    ZynMatrix_release(m);
    return rc;
  }
  if (isId(id, "LAYR")) return readV1Layer(reader, v);
  if (isId(id, "LWEI")) return readV1Weights(reader, v, false);
  if (isId(id, "LBIA")) return readV1Weights(reader, v, true);
  if (isId(id, "LABL")) {
    // Holds a single label per chunk, unlike version 2, where one chunk carries all the pairs.
    int32_t index = ZynRiffReader_readI32(reader);
    char *label = ZynRiffReader_readString(reader);
    if (!label) return -1;
    int rc = ZynCNN_setLabel(v.network, index, label);
    ZynMem_free(label);
    return rc;
  }
  ZynLog_print(ZYN_LOG_ERROR, kTag, "Unsupported chunk '%s'", IdText(id).text);
  return -1;
}

// Drives readV1Chunk over the stream with a state that lives only for this call. The result starts
// at -1 and becomes 0 only at CNWE, so every other way out of the loop counts as a failure and
// still reaches the release of the id map.
int readVersion1(ZynRiffReader *reader, ZynCNN *network) {
  Version1 v;
  v.network = network;
  v.ids = ZynHashmap_new();
  if (!v.ids) return -1;
  int rc = -1;
  char id[4];
  for (;;) {
    if (ZynRiffReader_nextChunk(reader, id) != 0) break;
    if (isId(id, "CNWE")) {
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "CNN end");
      rc = 0;
      break;
    }
    if (readV1Chunk(reader, v, id) != 0) break;
    // Chunks accepted without being read to the end, such as a layer of an unhandled type or a
    // mean of another size, are stepped over here.
    ZynRiffReader_skipChunk(reader);
    if (ZynRiffReader_failed(reader)) break;
  }
  // The map only points at nodes; they stay with the network.
  ZynHashmap_release(v.ids);
  return rc;
}

// ---- Writing ----

void writeMatrix(ZynRiffWriter *w, const char *node, const char *name, ZynMatrix *m) {
  // Writes the LATT layout that readAttributeChunk expects. Values are stored in half precision
  // whatever their source, so full-precision weights come back rounded after a save and load.
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "Saving matrix %s[%s]", node, name);
  int32_t rows = ZynMatrix_getRowCount(m), columns = ZynMatrix_getWidth(m);
  int32_t channels = ZynMatrix_getChannels(m);
  ZynRiffChunk_begin(w, "LATT");
  ZynRiffWriter_writeString(w, node);
  ZynRiffWriter_writeString(w, name);
  ZynRiffWriter_writeU32(w, (uint32_t)(rows < 0 ? 0 : rows));
  ZynRiffWriter_writeU32(w, (uint32_t)(columns < 0 ? 0 : columns));
  ZynRiffWriter_writeU32(w, (uint32_t)(channels < 0 ? 0 : channels));
  // The precision flag: nonzero tells the reader that two bytes per value follow.
  ZynRiffWriter_writeU32(w, 1);
  int32_t rowLength = ZynMatrix_getRowLength(m);
  if (rows > 0 && columns > 0 && ZynMatrix_getData(m)) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag,
                 "RIFFMatrix (H:%d W:%d C:%d) -> %d values (%d bytes) per line, %d bytes total",
                 rows, columns, channels, rowLength, rowLength * 2,
                 (int)(int64_t(rowLength) * 2 * rows));
    std::vector<uint16_t> halves;
    try {
      halves.resize((size_t)rowLength);
    } catch (...) {
      // The buffer is empty at this point; the failed flag also keeps the row loop below from
      // starting and writing into it.
      ZynRiffWriter_setFailed(w);
    }
    for (int32_t r = 0; r < rows && !ZynRiffWriter_failed(w); ++r) {
      ZynFloat16_fromFloat32(halves.data(), ZynMatrix_getRow(m, r), rowLength);
      ZynRiffWriter_writeBytes(w, halves.data(), int64_t(rowLength) * 2);
    }
  }
  ZynRiffChunk_end(w);
}

// Nodes without a class name get no LAYR or LATT chunk, because the reader creates layers by that
// name.
bool hasNamedClass(ZynCNNLayer *layer) {
  const char *name = ZynCNNLayer_className(layer);
  return name && *name;
}

void writeFlow(ZynRiffWriter *w, ZynCNN *network, ZynGraphNode *node) {
  int32_t n = ZynCNN_getSuccessorCount(network, node);
  // A node without successors adds no edge, so a chunk for it would say nothing.
  if (n <= 0) return;
  ZynRiffChunk_begin(w, "FLOW");
  ZynRiffWriter_writeString(w, ZynCNN_getNodeName(network, node));
  ZynRiffWriter_writeU32(w, (uint32_t)n);
  ZynList *list = ZynCNN_getSuccessors(network, node);
  for (ZynListNode *l = ZynList_first(list); l; l = ZynList_next(list, l)) {
    ZynRiffWriter_writeString(
        w, ZynCNN_getNodeName(network, static_cast<ZynGraphNode *>(ZynListNode_object(l))));
  }
  ZynRiffChunk_end(w);
}

// Writes the edges in two passes: first the nodes the flow walk visits, in its order, then those
// it missed. The map of visited nodes keeps a node's edges from being written twice, which would
// make the reader connect them twice.
void writeFlows(ZynRiffWriter *w, ZynCNN *network) {
  ZynHashmap *written = ZynHashmap_new();
  if (!written) {
    ZynRiffWriter_setFailed(w);
    return;
  }
  ZynCNNFlow *flow = ZynCNNFlow_new(network);
  for (ZynGraphNode *n = ZynCNNFlow_next(flow, nullptr); n; n = ZynCNNFlow_next(flow, n)) {
    writeFlow(w, network, n);
    ZynHashmap_setPointerInt(written, n, 1);
  }
  ZynCNNFlow_release(flow);
  // Nodes the walk cannot reach (a second root, a cycle) keep their edges too.
  for (ZynGraphNode *n = ZynCNN_firstNode(network); n; n = ZynCNN_nextNode(network, n)) {
    if (!ZynHashmap_findPointer(written, n)) writeFlow(w, network, n);
  }
  ZynHashmap_release(written);
}

}  // namespace

extern "C" {

// Accepts only a stream whose first chunk is CNWB with version 1 or 2. Chunks are added to the
// given network as they are read, so a failure can leave it partly filled; the caller sees -1.
int ZynCNN_loadRiff(ZynCNN *network, ZynStream *stream, const char *) {
  if (!network || !stream) return -1;
  ZynRiffReader *reader = ZynRiffReader_new(stream);
  if (!reader) return -1;
  // Lives until the function returns, so it spans every layer and matrix made by either reader.
  ModelBudget budget(kModelBudgetValues);
  char id[4];
  int32_t version = 0;
  bool header = ZynRiffReader_nextChunk(reader, id) == 0 && isId(id, "CNWB");
  if (header) version = ZynRiffReader_readI32(reader);
  int rc = -1;
  if (!header || ZynRiffReader_failed(reader)) {
    // Prints 0 because no version could be read.
    ZynLog_print(ZYN_LOG_INFO, kTag, "unsupported version \"%d\"", 0);
  } else if (version != 1 && version != 2) {
    ZynLog_print(ZYN_LOG_INFO, kTag, "unsupported version \"%d\"", version);
  } else if (ZynRiffReader_skipChunk(reader) == 0) {
    rc = version == 1 ? readVersion1(reader, network) : readVersion2(reader, network);
  }
  ZynRiffReader_free(reader);
  return rc;
}

// Writes version 2 only: header, then LAYR for all nodes, LATT for their matrices, FLOW, labels
// and CNWE. The order matters to readVersion2, which looks up nodes by name: a matrix ahead of its
// layer fails the load and an edge ahead of its nodes is dropped.
int ZynCNN_writeRiff(ZynCNN *network, ZynStream *stream) {
  if (!network || !stream) return -1;
  ZynRiffWriter *w = ZynRiffWriter_new(stream);
  if (!w) return -1;
  ZynRiffChunk_begin(w, "CNWB");
  ZynRiffWriter_writeU32(w, 2);
  ZynRiffChunk_end(w);
  for (ZynGraphNode *n = ZynCNN_firstNode(network); n; n = ZynCNN_nextNode(network, n)) {
    ZynCNNLayer *layer = ZynCNN_getNodeLayer(network, n);
    if (!hasNamedClass(layer)) continue;
    ZynRiffChunk_begin(w, "LAYR");
    ZynRiffWriter_writeString(w, ZynCNN_getNodeName(network, n));
    ZynRiffWriter_writeString(w, ZynCNNLayer_className(layer));
    ZynCNNSaveParamsFn save = ZynCNNLayerClass_getSaveParams(ZynCNNLayer_classOf(layer));
    // A class that cannot write its parameters makes a file that would not load: fail.
    if (save && save(w, layer) < 0) ZynRiffWriter_setFailed(w);
    ZynRiffChunk_end(w);
  }
  // A second pass over the nodes, so that every LAYR chunk stands before the first matrix.
  for (ZynGraphNode *n = ZynCNN_firstNode(network); n; n = ZynCNN_nextNode(network, n)) {
    ZynCNNLayer *layer = ZynCNN_getNodeLayer(network, n);
    if (!hasNamedClass(layer)) continue;
    for (ZynCNNAttribute *a = ZynCNNLayer_firstAttribute(layer); a;
         a = ZynCNNLayer_nextAttribute(layer, a)) {
      // Only matrices have a chunk of their own; other attributes have to be written by the
      // class's save function.
      if (ZynCNNAttribute_getKind(a) != ZYN_CNN_ATTR_MATRIX) continue;
      writeMatrix(w, ZynCNN_getNodeName(network, n), ZynCNNAttribute_getName(a),
                  ZynCNNAttribute_getMatrix(a));
    }
  }
  writeFlows(w, network);
  if (ZynCNN_hasLabels(network)) {
    ZynRiffChunk_begin(w, "LABL");
    for (int32_t i = 0; i < 1000; ++i) {
      const char *label = ZynCNN_getLabel(network, i);
      // The index is stored with each label, so gaps need no placeholder.
      if (!label || !*label) continue;
      ZynRiffWriter_writeU32(w, (uint32_t)i);
      ZynRiffWriter_writeString(w, label);
    }
    ZynRiffChunk_end(w);
  }
  ZynRiffChunk_begin(w, "CNWE");
  ZynRiffChunk_end(w);
  // Single writes are not checked along the way; the writer's failed flag is read once here, and a
  // flush that fails also makes the save fail.
  int rc = ZynRiffWriter_failed(w) || ZynStream_flush(stream) != 0 ? -1 : 0;
  ZynRiffWriter_free(w);
  return rc;
}

int ZynCNN_saveRiff(ZynCNN *network, ZynStream *stream, const char *) {
  if (!network || !stream || !ZynStream_isWritable(stream)) return -1;
  return ZynCNN_writeRiff(network, stream);
}

int ZynCNNLoader_probeRiff(ZynCNN *, ZynStream *stream, const char *, const char *) {
  uint8_t magic[4];
  // Returns 1 for a match and 0 otherwise, unlike the load and save functions, where 0 is success.
  // A stream shorter than four bytes is no match.
  return peekBytes(stream, magic, 4) == 4 && memcmp(magic, "CNWB", 4) == 0;
}

}  // extern "C"
