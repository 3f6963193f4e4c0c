// The "jpeg" format over libjpeg-turbo. libjpeg reports errors by calling error_exit, which
// long-jumps back to the function that set the jump point; everything a call owns therefore lives
// in the library's pools or in a record whose destructor runs after the jump, and the work under
// the jump point is done in functions that hold no C++ objects of their own.
#include <cstdio>

#include "lumora/jpegcodec.h"
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "lumora/colorspace.h"
#include "lumora/filter.h"
#include "lumora/memory.h"
#include "lumora/metadata.h"
#include "lumora/transfer.h"
#include "lumoracodecs_internal.h"
#include "zynsal/mem.h"
#include "zynsal/sysinfo.h"

using namespace lumoracodecs::detail;

namespace {

constexpr int64_t kFetchBytes = 32768;
constexpr int64_t kBandBytes = 32768;
constexpr size_t kOutputBytes = 16384;
// The identifier of an XMP APP1 segment: this namespace name and a 0 byte.
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";
// sizeof counts the closing 0 byte, so this is 28. Comparing kXmpIdLength + 1 bytes therefore
// includes the 0 that the segment must carry.
constexpr size_t kXmpIdLength = sizeof kXmpId - 1;

// ---- Errors: silent, and a long jump back to whoever set the jump point ----

struct ErrorManager {
  // Must stay the first member: the library passes back a pointer to pub, and errorExit casts it
  // to the whole record to find the jump point.
  jpeg_error_mgr pub;
  jmp_buf *jump;
};

// The library requires that error_exit does not return. The jump makes setjmp return 1 in the
// entry function, which then answers -1.
void errorExit(j_common_ptr c) { longjmp(*reinterpret_cast<ErrorManager *>(c->err)->jump, 1); }

void outputMessage(j_common_ptr) {}

// Negative levels are warnings about damaged data: they are counted and decoding goes on. Only the
// first reaches output_message unless the trace level is 3 or more.
void emitMessage(j_common_ptr c, int level) {
  jpeg_error_mgr *err = c->err;
  if (level < 0) {
    if (err->num_warnings == 0 || err->trace_level >= 3) err->output_message(c);
    err->num_warnings++;
  } else if (err->trace_level >= level) {
    err->output_message(c);
  }
}

void formatMessage(j_common_ptr, char *buffer) { buffer[0] = 0; }

void resetErrors(j_common_ptr c) {
  c->err->num_warnings = 0;
  c->err->msg_code = 0;
}

// Has to run before jpeg_create_decompress or jpeg_create_compress, as creation itself may already
// report an error. The jump pointer must refer to a jmp_buf that setjmp has filled before the
// library is called.
jpeg_error_mgr *prepareErrors(ErrorManager *e, jmp_buf *jump) {
  memset(&e->pub, 0, sizeof e->pub);
  e->jump = jump;
  e->pub.error_exit = errorExit;
  e->pub.emit_message = emitMessage;
  e->pub.output_message = outputMessage;
  e->pub.format_message = formatMessage;
  e->pub.reset_error_mgr = resetErrors;
  return &e->pub;
}

// ---- Source: the stream's own read-ahead, no copy ----

struct Source {
  // First member for the same reason as in ErrorManager: d->src is cast back to Source.
  jpeg_source_mgr pub;
  ZynStream *stream;
  // True until the first bytes arrive. It separates an empty input, which is an error, from a file
  // cut short, which is not.
  bool startOfFile;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void initSource(j_decompress_ptr d) { reinterpret_cast<Source *>(d->src)->startOfFile = true; }

boolean fillInput(j_decompress_ptr d) {
  auto *s = reinterpret_cast<Source *>(d->src);
  int64_t n = 0;
  // The library reads directly from the memory the stream hands out, so nothing else may read from
  // this stream while those bytes are in use.
  const void *bytes = ZynStream_fetch(s->stream, kFetchBytes, &n);
  if (bytes && n > 0) {
    s->pub.next_input_byte = static_cast<const JOCTET *>(bytes);
    s->pub.bytes_in_buffer = size_t(n);
    s->startOfFile = false;
    return TRUE;
  }
  if (s->startOfFile) {
    d->err->msg_code = JERR_INPUT_EMPTY;
    // Does not return: an input without a single byte ends the whole call.
    d->err->error_exit(reinterpret_cast<j_common_ptr>(d));
  }
  // A cut file ends as if its end marker had come: the decoder completes what it has.
  d->err->msg_code = JWRN_JPEG_EOF;
  d->err->emit_message(reinterpret_cast<j_common_ptr>(d), -1);
  // Each further request gets the same two bytes again, so loops that wait for input, such as
  // skipInput and the payload loop in onMarker, still come to an end on a cut file.
  s->pub.next_input_byte = kEndOfImage;
  s->pub.bytes_in_buffer = 2;
  return TRUE;
}

void skipInput(j_decompress_ptr d, long count) {
  if (count <= 0) return;
  jpeg_source_mgr *src = d->src;
  // Skips may go beyond the buffer. With fills of 32768 bytes, a skip of 70000 uses up two whole
  // buffers and then moves 4464 bytes into the third.
  while (size_t(count) > src->bytes_in_buffer) {
    count -= long(src->bytes_in_buffer);
    src->fill_input_buffer(d);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr) {}

// The library keeps a whole multi-scan picture's coefficients while it decodes, so a header of
// a few hundred bytes can claim gigabytes. Past this much working memory it fails the read (no
// backing store) instead; a progressive picture at the pixel limit in 4:2:0 still fits.
constexpr long kWorkingMemory = 1L << 30;

int setStreamSource(j_decompress_ptr d, ZynStream *stream) {
  if (!ZynStream_isReadable(stream)) return -1;
  d->mem->max_memory_to_use = kWorkingMemory;
  // The permanent pool belongs to the decompressor, so jpeg_destroy_decompress frees this record,
  // also after a long jump. It needs no release of its own.
  auto *s = static_cast<Source *>(
      d->mem->alloc_small(reinterpret_cast<j_common_ptr>(d), JPOOL_PERMANENT, sizeof(Source)));
  s->pub.init_source = initSource;
  s->pub.fill_input_buffer = fillInput;
  s->pub.skip_input_data = skipInput;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = termSource;
  // An empty buffer makes the library call fillInput before it reads its first byte.
  s->pub.bytes_in_buffer = 0;
  s->pub.next_input_byte = nullptr;
  s->stream = stream;
  s->startOfFile = true;
  d->src = &s->pub;
  return 0;
}

// ---- Destination: 16 KiB at a time into the stream ----

struct Destination {
  // Has to be the first member, because the callbacks cast c->dest to Destination.
  jpeg_destination_mgr pub;
  ZynStream *stream;
  JOCTET buffer[kOutputBytes];
};

void initDestination(j_compress_ptr c) {
  auto *d = reinterpret_cast<Destination *>(c->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kOutputBytes;
}

void writeOut(j_compress_ptr c, size_t count) {
  auto *d = reinterpret_cast<Destination *>(c->dest);
  // A short write counts as failure and jumps out, so no caller has to check a result.
  if (count > 0 && ZynStream_write(d->stream, d->buffer, int64_t(count)) != int64_t(count)) {
    c->err->msg_code = JERR_FILE_WRITE;
    c->err->error_exit(reinterpret_cast<j_common_ptr>(c));
  }
}

boolean emptyOutput(j_compress_ptr c) {
  // Writes the full buffer whatever free_in_buffer says: by the library's contract that count is
  // not up to date in this callback. The pointers are then set back to the start, or the next byte
  // would land beyond the buffer.
  writeOut(c, kOutputBytes);
  initDestination(c);
  return TRUE;
}

void termDestination(j_compress_ptr c) {
  auto *d = reinterpret_cast<Destination *>(c->dest);
  // Only the used part is left to write: with 16000 bytes free, that is 384. jpeg_finish_compress
  // calls this, so an aborted picture loses what is still buffered.
  writeOut(c, kOutputBytes - d->pub.free_in_buffer);
  ZynStream_flush(d->stream);
}

int setStreamDestination(j_compress_ptr c, ZynStream *stream) {
  if (!ZynStream_isWritable(stream)) return -1;
  // Lives in the compressor's permanent pool together with its 16 KiB buffer and goes when the
  // compressor is destroyed. The buffer pointers are set later, when jpeg_start_compress calls
  // initDestination.
  auto *d = static_cast<Destination *>(
      c->mem->alloc_small(reinterpret_cast<j_common_ptr>(c), JPOOL_PERMANENT, sizeof(Destination)));
  d->pub.init_destination = initDestination;
  d->pub.empty_output_buffer = emptyOutput;
  d->pub.term_destination = termDestination;
  d->stream = stream;
  c->dest = &d->pub;
  return 0;
}

// ---- APP1: EXIF orientation and XMP packets ----

int nextMarkerByte(j_decompress_ptr d) {
  jpeg_source_mgr *src = d->src;
  // One refill is enough, because fillInput either supplies at least one byte or jumps out.
  if (src->bytes_in_buffer == 0) src->fill_input_buffer(d);
  src->bytes_in_buffer--;
  return *src->next_input_byte++;
}

void takeXmp(LumoraBitmap *bitmap, char *packet, size_t length) {
  while (length > 0 && packet[length - 1] == 0) length--;
  if (length == 0) return;
  // Text after an inner 0 byte is dropped as well.
  length = strnlen(packet, length);
  if (length == 0) return;
  for (size_t i = 0; i < length; i++) {
    const auto c = static_cast<unsigned char>(packet[i]);
    // XML 1.0 forbids control characters other than tab, line feed and carriage return. Blanking
    // them in place keeps the length unchanged and lets the rest be parsed.
    if (c >= 1 && c <= 31 && c != 9 && c != 10 && c != 13) packet[i] = ' ';
  }
  LumoraBitmapXmp *xmp = LumoraBitmapXmp_new();
  // The bitmap gets the packet only if it parsed. A bad packet is ignored and does not fail the
  // picture.
  if (xmp && LumoraXmp_parse(xmp, packet, length) == 0 && bitmap) LumoraBitmap_setXmp(bitmap, xmp);
  LumoraBitmapXmp_release(xmp);
}

boolean onMarker(j_decompress_ptr d) {
  // Read in a statement of its own, because C++ does not fix which operand of | is evaluated first
  // and the high byte has to come first.
  const int high = nextMarkerByte(d);
  const int length = high << 8 | nextMarkerByte(d);
  if (length < 2) return FALSE;
  // The stored length counts its own two bytes: 0x01 0x2C is 300, leaving 298 bytes of payload.
  const size_t n = size_t(length - 2);
  // From the image pool: a long jump while reading frees it with the object.
  auto *payload = static_cast<char *>(
      d->mem->alloc_large(reinterpret_cast<j_common_ptr>(d), JPOOL_IMAGE, n + 1));
  for (size_t i = 0; i < n; i++) payload[i] = char(nextMarkerByte(d));
  // The extra byte ends the payload as a string.
  payload[n] = 0;
  auto *bitmap = static_cast<LumoraBitmap *>(d->client_data);
  // Other APP1 contents are read and dropped, which leaves the source positioned at the next
  // marker.
  if (n > kXmpIdLength + 1 && memcmp(payload, kXmpId, kXmpIdLength + 1) == 0) {
    takeXmp(bitmap, payload + kXmpIdLength + 1, n - kXmpIdLength - 1);
  } else if (n > 5 && memcmp(payload, "Exif\0\0", 6) == 0 && bitmap) {
    // The six identifier bytes are cut off, so the parser sees offsets counted from the start of
    // the TIFF header.
    LumoraBitmap_setOrientation(
        bitmap, LumoraExif_getOrientation(reinterpret_cast<uint8_t *>(payload) + 6, n - 6));
  }
  return TRUE;
}

// ---- Settings ----

void decoderSettings(j_decompress_ptr d, const LumoraFormatOptions *options) {
  int32_t q = LumoraFormatOptions_getQuality(options);
  // A negative quality means unset and takes 85, which selects the fast settings below.
  if (q < 0) q = 85;
  if (q <= 89) {
    d->dct_method = JDCT_IFAST;
    d->do_fancy_upsampling = FALSE;
    d->do_block_smoothing = FALSE;
    d->dither_mode = JDITHER_NONE;
    d->two_pass_quantize = FALSE;
    d->enable_2pass_quant = FALSE;
  } else {
    // Qualities 90 and 91 change only the DCT method and otherwise keep the library's defaults;
    // higher ones switch on more.
    d->dct_method = JDCT_ISLOW;
    if (q >= 92) d->do_block_smoothing = TRUE;
    if (q == 97) d->enable_2pass_quant = TRUE;
    if (q >= 98) {
      d->do_fancy_upsampling = TRUE;
      d->enable_2pass_quant = TRUE;
    }
  }
  const int32_t e = LumoraFormatOptions_getEffort(options);
  // An explicit effort overrides the DCT method chosen by quality: quality 95 with effort 30
  // decodes with JDCT_IFAST. A negative effort leaves the choice alone.
  if (e >= 0) d->dct_method = e < 50 ? JDCT_IFAST : JDCT_ISLOW;
}

// Call it after jpeg_set_defaults, which would overwrite the sampling factors and the scan script,
// and before jpeg_start_compress. In a transcode the source header must already be read, since
// jpeg_has_multiple_scans depends on it.
void setupWriter(j_compress_ptr c, j_decompress_ptr source, const LumoraFormatOptions *options) {
  const int32_t s = LumoraFormatOptions_getSubsampling(options);
  const int32_t p = LumoraFormatOptions_getProgressive(options);
  if ((s == 0 || s == 1) && c->num_components >= 3) {
    // 0 keeps chroma at full resolution (4:4:4); 1 gives luma 2 by 2 samples for each chroma
    // sample (4:2:0). Other values leave the library's choice, and grayscale has no chroma to
    // change.
    c->comp_info[0].h_samp_factor = c->comp_info[0].v_samp_factor = s == 0 ? 1 : 2;
    for (int i = 1; i < 3; i++) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
  }
  // A negative setting follows the source picture if there is one, otherwise it means not
  // progressive.
  const bool progressive = source && p < 0 ? jpeg_has_multiple_scans(source) : p > 0;
  if (progressive) jpeg_simple_progression(c);
}

// The colour mode of rows in a libjpeg output colour space.
LumoraColorMode modeOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return LUMORA_MODE_GRAY;
    case JCS_RGB:
      return LUMORA_MODE_RGB;
    case JCS_YCbCr:
      return LUMORA_MODE_YUV444;
    case JCS_CMYK:
    case JCS_YCCK:
      return LUMORA_MODE_CMYK;
    case JCS_EXT_XRGB:
    case JCS_EXT_ARGB:
      return LUMORA_MODE_ARGB;
    default:
      return LUMORA_MODE_RGBA;
  }
}

int32_t markerCopyMode(const LumoraFormatOptions *options) {
  const int32_t m = LumoraFormatOptions_getMarkerCopy(options);
  // 0 copies nothing, 1 only comments, and any other value comments and application markers.
  return m == 0 ? 0 : m == 1 ? 1 : 2;
}

// Valid only between jpeg_start_compress and the first scanline.
void writeSavedMarkers(j_decompress_ptr d, j_compress_ptr c, int32_t mode) {
  for (jpeg_saved_marker_ptr m = d->marker_list; m; m = m->next) {
    if (mode == 1 && m->marker != JPEG_COM) continue;
    // The encoder writes its own JFIF and Adobe markers, so copying the saved ones would duplicate
    // them. The length test makes sure that five bytes exist to compare.
    if (m->marker == JPEG_APP0 && c->write_JFIF_header && m->data_length > 4 &&
        memcmp(m->data, "JFIF", 5) == 0) {
      continue;
    }
    if (m->marker == JPEG_APP0 + 14 && c->write_Adobe_marker && m->data_length > 4 &&
        memcmp(m->data, "Adobe", 5) == 0) {
      continue;
    }
    jpeg_write_marker(c, m->marker, m->data, m->data_length);
  }
}

// Receives finished rows from the transformer when no bitmap is in between. libjpeg's row type is
// not const although the encoder only reads the row, hence the cast.
void writeLine(Transformer *, void *userData, const uint8_t *line) {
  auto *c = static_cast<j_compress_ptr>(userData);
  JSAMPROW row = const_cast<JSAMPROW>(line);
  jpeg_write_scanlines(c, &row, 1);
}

// What one decode core run owns outside the library's pools.
struct Core {
  Transformer *transformer = nullptr;
  LumoraFormatOptions *copy = nullptr;
  ~Core() {
    Transformer_release(transformer);
    LumoraFormatOptions_release(copy);
  }
};

// The decode core shared by the reader and the transcoder: rows pushed, or 0. Runs under the
// caller's jump point; core holds what must be freed when the library jumps out.
__attribute__((noinline)) int32_t decodeCore(j_decompress_ptr d, j_compress_ptr c, int32_t markers,
                                             LumoraBitmap *bitmap,
                                             const LumoraFormatOptions *options, Core *core) {
  if (!options || (!c && !bitmap)) return 0;
  LumoraIntRect source{}, destination{}, rotated{};
  if (LumoraBitmap_computePlacement(bitmap, options, int32_t(d->image_width),
                                    int32_t(d->image_height), &source, &destination) != 0) {
    return 0;
  }
  LumoraFormatOptions_getRotatedSize(options, &rotated, destination.width, destination.height);
  // The encoder's size is the destination after rotation. It must be set before
  // jpeg_start_compress, which fixes it; a negative size becomes 0 and the library refuses it.
  if (c) {
    c->image_width = JDIMENSION(rotated.width > 0 ? rotated.width : 0);
    c->image_height = JDIMENSION(rotated.height > 0 ? rotated.height : 0);
    if (bitmap) {
      core->copy = LumoraFormatOptions_copy(options);
      if (!core->copy) return 0;
      // With a bitmap in between, the picture is first placed without offsets, so the placement is
      // computed again from a copy of the options. The caller's options stay unchanged.
      LumoraFormatOptions_clearOffsets(core->copy);
      if (LumoraBitmap_computePlacement(bitmap, core->copy, int32_t(d->image_width),
                                        int32_t(d->image_height), &source, &destination) != 0) {
        return 0;
      }
      options = core->copy;
    }
  }
  if (source.width > 0 && source.height > 0) {
    // Lets the decoder shrink by eighths during the inverse DCT, which is far cheaper than
    // decoding every pixel and resampling. The transformer does the remaining scaling.
    d->scale_num =
        unsigned(jpegDctScale(source.width, source.height, destination.width, destination.height,
                              LumoraFormatOptions_getScaleMode(options)));
    d->scale_denom = 8;
  }
  jpeg_calc_output_dimensions(d);
  const uint64_t ow = d->output_width, oh = d->output_height;
  // The source rectangle was in full-size pixels and must follow the reduced output. If 4000
  // columns become 1000, an x of 400 becomes 100. The product is formed in 64 bits so it cannot
  // overflow.
  if (ow != d->image_width && d->image_width > 0) {
    source.x = int32_t(uint64_t(uint32_t(source.x)) * ow / d->image_width);
    source.width = int32_t(uint64_t(uint32_t(source.width)) * ow / d->image_width);
  }
  if (oh != d->image_height && d->image_height > 0) {
    source.y = int32_t(uint64_t(uint32_t(source.y)) * oh / d->image_height);
    source.height = int32_t(uint64_t(uint32_t(source.height)) * oh / d->image_height);
  }
  const LumoraColorMode inputMode = modeOf(d->out_color_space);
  // Rows of a colour space the table has no mode for would be read past their end.
  if (d->out_color_components != LumoraColorMode_bytesPerPixel(inputMode)) return 0;
  const uint64_t rowBytes = ow * uint64_t(d->out_color_components);
  // Rows are read in bands of about 32 KiB: 1000 RGB pixels are 3000 bytes, so a band has 10 rows.
  // A row above 32 KiB gets a band of one, and the band never exceeds the picture's height.
  uint64_t band = rowBytes > 0 && rowBytes <= uint64_t(kBandBytes) ? kBandBytes / rowBytes : 1;
  if (band > oh) band = oh;
  if (band < 1) band = 1;

  if (c) {
    // The encoder has to be started before rows are pushed, because writeLine hands them straight
    // to it, and markers have to precede the first row.
    jpeg_start_compress(c, TRUE);
    if (markers != 0) writeSavedMarkers(d, c, markers);
  }
  if (bitmap) {
    if (LumoraFormatOptions_isResizable(options)) {
      destination.x = destination.y = 0;
      if (LumoraBitmap_resize(bitmap, destination.width, destination.height) != 0) return 0;
    }
    // A bitmap without storage wants only the size. The positive height tells the caller this is
    // success, although no row was decoded.
    if (LumoraBitmap_hasNoStorage(bitmap)) return LumoraBitmap_getVisibleHeight(bitmap);
  }
  int32_t pushed = 0;
  if (jpeg_start_decompress(d)) {
    // Allocated from the image pool, so finishing, aborting or destroying the decompressor frees
    // the rows.
    JSAMPARRAY rows = d->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(d), JPOOL_IMAGE,
                                           JDIMENSION(rowBytes), JDIMENSION(band));
    core->transformer = Transformer_new();
    Transformer *t = core->transformer;
    if (t) {
      Transformer_setGeometry(t, int32_t(ow), int32_t(oh), destination.width, destination.height);
      Transformer_setViewport(t, source.x, source.y, source.width, source.height);
      if (bitmap) {
        Transformer_setColorModes(t, inputMode, LUMORA_MODE_RGB);
        Transformer_setTarget(t, bitmap, destination.x, destination.y);
      } else {
        Transformer_setColorModes(t, inputMode, modeOf(c->in_color_space));
        Transformer_setOutput(t, writeLine, c);
      }
      applyOptions(t, options);
      bool go = true;
      while (go && d->output_scanline < d->output_height) {
        const JDIMENSION n = jpeg_read_scanlines(d, rows, JDIMENSION(band));
        if (n == 0) break;
        for (JDIMENSION i = 0; i < n && go; i++) {
          ZynSystem_valgrindMakeDefined(rows[i], rowBytes);
          // A nonzero result from the transformer stops the pushing, and pushed counts only the
          // rows it took.
          go = Transformer_pushLine(t, rows[i]) == 0;
          if (go) pushed++;
        }
      }
    }
    Transformer_release(core->transformer);
    // Cleared so that the destructor of Core does not release it a second time.
    core->transformer = nullptr;
    // jpeg_finish_decompress raises an error if rows are still unread, so it is called only after
    // the last one; anything less is aborted below.
    if (d->output_scanline != 0 && d->output_scanline == d->output_height) {
      jpeg_finish_decompress(d);
      // With a bitmap the encoder stays open, since transcodeUnderJump still has to rotate or blur
      // the pixels and write them.
      if (c && !bitmap) jpeg_finish_compress(c);
      return pushed;
    }
  }
  jpeg_abort_decompress(d);
  if (c) jpeg_abort_compress(c);
  return 0;
}

// ---- Reading ----

struct Decompressor {
  ErrorManager errors;
  jpeg_decompress_struct d;
  bool made = false;
  Core core;
  ~Decompressor() {
    if (made) jpeg_destroy_decompress(&d);
  }
};

// Kept out of line so that its locals are in a frame of their own. Locals of the function that
// called setjmp would be indeterminate after a jump if they had changed since.
__attribute__((noinline)) int readUnderJump(Decompressor &x, ZynStream *stream,
                                            LumoraBitmap *bitmap, LumoraDecoderState *state) {
  j_decompress_ptr d = &x.d;
  jpeg_create_decompress(d);
  // Set only once creation has returned; if creation itself jumps, the destructor leaves the
  // half-made object alone.
  x.made = true;
  if (setStreamSource(d, stream) != 0) return -1;
  const LumoraFormatOptions *options = LumoraDecoderState_getOptions(state);
  if (!options) return -1;
  // onMarker runs inside jpeg_read_header, so both the bitmap and the handler must be in place
  // before that call.
  d->client_data = bitmap;
  jpeg_set_marker_processor(d, JPEG_APP0 + 1, onMarker);
  if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return -1;
  // Reading the header resets the decompression parameters to the library's defaults: the
  // settings go in after it, or they would never apply.
  decoderSettings(d, options);
  LumoraDecoderState_setSize(state, float(d->image_width), float(d->image_height));
  if (LumoraDecoderState_notifySize(state) != 0) return -1;
  // Grayscale is widened to RGB by the library. It cannot turn CMYK or YCCK into RGB, so those
  // come out as CMYK and the transformer converts them. Other spaces keep the library's choice,
  // and decodeCore refuses them if the pixel size does not match.
  switch (d->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr:
      d->out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d->out_color_space = JCS_CMYK;
      break;
    default:
      break;
  }
  // Tested this late so that the size is still reported through the state when no bitmap is given.
  if (!bitmap) return -1;
  const int32_t rows = decodeCore(d, nullptr, 0, bitmap, options, &x.core);
  return rows > 0 ? rows : -1;
}

// ---- Writing ----

struct Compressor {
  ErrorManager errors;
  jpeg_compress_struct c;
  bool made = false;
  LumoraBitmap *locked = nullptr;
  uint8_t *scratch = nullptr;
  uint8_t *rgba = nullptr;
  ~Compressor() {
    if (made) jpeg_destroy_compress(&c);
    if (locked) LumoraBitmap_unlock(locked);
    ZynMem_free(scratch);
    ZynMem_free(rgba);
  }
};

// Flattens rgba-like pixels (alpha at byte a, colour at c0) on the background.
void flatten(uint8_t *out, const uint8_t *in, int32_t width, int alphaAt, int colourAt,
             bool multiplied, const uint8_t *bg) {
  for (int32_t x = 0; x < width; x++, in += 4, out += 3) {
    const int a = in[alphaAt];
    for (int k = 0; k < 3; k++) {
      const int c = in[colourAt + k];
      // For a colour of 200 with alpha 128 on a background of 100, the plain form gives (200 * 128
      // + 100 * 127) / 255 = 150. Premultiplied colour already contains its alpha, so only the
      // background's share is added: 100 + 100 * 127 / 255 = 149.
      out[k] = uint8_t(a == 255     ? c
                       : a == 0     ? bg[k]
                       : multiplied ? c + bg[k] * (255 - a) / 255
                                    : (c * a + bg[k] * (255 - a)) / 255);
    }
  }
}

__attribute__((noinline)) int writeUnderJump(Compressor &x, LumoraBitmap *bitmap, ZynStream *stream,
                                             const LumoraFormatOptions *options) {
  j_compress_ptr c = &x.c;
  jpeg_create_compress(c);
  x.made = true;
  if (setStreamDestination(c, stream) != 0) return -1;
  int32_t q = LumoraFormatOptions_getQuality(options);
  if (q < 0) q = 85;
  const int32_t width = LumoraBitmap_getVisibleWidth(bitmap);
  const int32_t height = LumoraBitmap_getVisibleHeight(bitmap);
  const int32_t pitch = LumoraBitmap_getPitch(bitmap);
  const LumoraColorMode mode = LumoraBitmap_getColorMode(bitmap);
  const uint8_t *pixels = LumoraBitmap_getPixelData(bitmap);
  if (width <= 0 || height <= 0 || !pixels) return -1;
  c->image_width = JDIMENSION(width);
  c->image_height = JDIMENSION(height);
  c->input_components = mode == LUMORA_MODE_GRAY ? 1 : 3;
  c->in_color_space = mode == LUMORA_MODE_GRAY     ? JCS_GRAYSCALE
                      : mode == LUMORA_MODE_YUV444 ? JCS_YCbCr
                                                   : JCS_RGB;
  // Needs in_color_space and input_components, from which it picks the file's colour space. It
  // also resets the other parameters, so quality, coding and sampling are set after it.
  jpeg_set_defaults(c);
  // FALSE lets quantisation steps exceed 255 at very low qualities, where the file is then no
  // longer strictly baseline.
  jpeg_set_quality(c, q, FALSE);
  // Computes Huffman tables for this picture, which makes the file smaller at the price of an
  // extra pass.
  c->optimize_coding = q > 89 ? TRUE : FALSE;
  setupWriter(c, nullptr, options);
  jpeg_start_compress(c, TRUE);

  uint8_t bg[3] = {0, 0, 0};
  if (options) {
    const uint32_t b = LumoraFormatOptions_getBackground(options);
    // The background is packed as 0xRRGGBB: 0x336699 gives 51, 102, 153. Null options leave it
    // black.
    bg[0] = uint8_t(b >> 16);
    bg[1] = uint8_t(b >> 8);
    bg[2] = uint8_t(b);
  }
  // These layouts match what the encoder was told to expect, so their rows are passed on without a
  // copy.
  const bool direct =
      mode == LUMORA_MODE_RGB || mode == LUMORA_MODE_GRAY || mode == LUMORA_MODE_YUV444;
  const bool rgbaLike = mode == LUMORA_MODE_RGBA || mode == LUMORA_MODE_ARGB ||
                        mode == LUMORA_MODE_RGBA_PREMUL || mode == LUMORA_MODE_ARGB_PREMUL;
  if (!direct) {
    // One row of 3 bytes per pixel, reused for each line. The 4-byte buffer is needed only for
    // layouts that flatten cannot read directly.
    x.scratch = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(width) * 3));
    if (!rgbaLike) x.rgba = static_cast<uint8_t *>(ZynMem_alloc(uint64_t(width) * 4));
    if (!x.scratch || (!rgbaLike && !x.rgba)) return -1;
  }
  for (int32_t y = 0; y < height; y++) {
    const uint8_t *row = pixels + int64_t(y) * pitch;
    if (rgbaLike) {
      const bool argb = mode == LUMORA_MODE_ARGB || mode == LUMORA_MODE_ARGB_PREMUL;
      flatten(x.scratch, row, width, argb ? 0 : 3, argb ? 1 : 0,
              mode == LUMORA_MODE_RGBA_PREMUL || mode == LUMORA_MODE_ARGB_PREMUL, bg);
      row = x.scratch;
    } else if (!direct) {
      // Every other layout (other orders, 16-bit, indexed in its palette's colours...) as rgba
      // first, then flattened.
      uint8_t *p = x.rgba;
      // Fetches a single row. The four pointers lie one byte apart and each steps by 4, so the
      // channels interleave as rgba.
      if (LumoraBitmap_getChannels(bitmap, 0, y, width, 1, 4, 4, 4, 4, p, p + 1, p + 2, p + 3) !=
          0) {
        // The destructor cleans up, but buffers already passed to the stream stay written.
        return -1;
      }
      flatten(x.scratch, x.rgba, width, 3, 0, false, bg);
      row = x.scratch;
    }
    JSAMPROW r = const_cast<JSAMPROW>(row);
    jpeg_write_scanlines(c, &r, 1);
  }
  // Writes the remaining data and the end marker, and flushes the stream through termDestination.
  jpeg_finish_compress(c);
  return 0;
}

// ---- Transcoding ----

struct Transcoder {
  ErrorManager inErrors, outErrors;
  jpeg_decompress_struct d;
  jpeg_compress_struct c;
  bool madeD = false, madeC = false;
  LumoraBitmap *bitmap = nullptr;
  LumoraBitmap *rotated = nullptr;
  bool locked = false;
  Core core;
  ~Transcoder() {
    if (madeC) jpeg_destroy_compress(&c);
    if (madeD) jpeg_destroy_decompress(&d);
    // The lock is taken on the rotated bitmap if there is one, otherwise on the decoded one, so
    // the same choice has to be made here before either is released.
    if (locked) LumoraBitmap_unlock(rotated ? rotated : bitmap);
    LumoraBitmap_release(rotated);
    LumoraBitmap_release(bitmap);
  }
};

__attribute__((noinline)) int transcodeUnderJump(Transcoder &x, ZynStream *source,
                                                 ZynStream *target, LumoraDecoderState *state) {
  const LumoraFormatOptions *options = LumoraDecoderState_getOptions(state);
  if (!options) return -1;
  const float angle = LumoraFormatOptions_getAngle(options);
  const float blur = LumoraFormatOptions_getBlur(options);
  // Rotation and blur need the whole picture in memory. Without them rows go straight from decoder
  // to encoder. A blur below 1 counts as none.
  if (angle != 0 || blur >= 1) {
    x.bitmap = LumoraBitmap_newWithMode(LUMORA_MODE_RGB);
    if (!x.bitmap) return -1;
  }
  j_decompress_ptr d = &x.d;
  j_compress_ptr c = &x.c;
  jpeg_create_decompress(d);
  x.madeD = true;
  jpeg_create_compress(c);
  x.madeC = true;
  if (setStreamSource(d, source) != 0 || setStreamDestination(c, target) != 0) return -1;
  const int32_t markers = markerCopyMode(options);
  // Saving must be requested before the header is read, because the markers are collected during
  // that call. 0xFFFF keeps each of them whole.
  if (markers >= 1) jpeg_save_markers(d, JPEG_COM, 0xFFFF);
  if (markers == 2) {
    for (int m = 0; m < 16; m++) jpeg_save_markers(d, JPEG_APP0 + m, 0xFFFF);
  }
  if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return -1;
  decoderSettings(d, options);
  LumoraDecoderState_setSize(state, float(d->image_width), float(d->image_height));
  if (LumoraDecoderState_notifySize(state) != 0) return -1;
  int32_t q = LumoraFormatOptions_getQuality(options);
  if (q < 0) q = 85;
  switch (d->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr:
      d->out_color_space = JCS_RGB;
      c->in_color_space = JCS_RGB;
      c->input_components = 3;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d->out_color_space = JCS_CMYK;
      // Without a bitmap the transformer delivers 4-byte rgba rows and the encoder ignores the
      // last byte. A bitmap is RGB, so its rows have 3 bytes.
      c->in_color_space = x.bitmap ? JCS_RGB : JCS_EXT_RGBA;
      c->input_components = x.bitmap ? 3 : 4;
      break;
    default:
      c->in_color_space = d->jpeg_color_space;
      c->input_components = d->num_components;
      break;
  }
  // The defaults need a size; the decode core sets the real one before the encoder starts.
  c->image_width = d->image_width;
  c->image_height = d->image_height;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, q, FALSE);
  c->optimize_coding = q > 89 ? TRUE : FALSE;
  c->smoothing_factor = 0;
  setupWriter(c, d, options);
  d->client_data = nullptr;
  c->client_data = nullptr;
  if (!x.bitmap) {
    // Success is 0 here, while the reader returns the number of rows.
    return decodeCore(d, c, markers, nullptr, options, &x.core) > 0 ? 0 : -1;
  }
  if (decodeCore(d, c, markers, x.bitmap, options, &x.core) <= 0) {
    jpeg_abort_compress(c);
    return -1;
  }
  LumoraBitmap *out = x.bitmap;
  LumoraIntRect r{};
  LumoraFormatOptions_getTargetRect(options, &r, LumoraBitmap_getVisibleWidth(out),
                                    LumoraBitmap_getVisibleHeight(out));
  if (angle != 0) {
    // Rotates into a second bitmap of the encoder's size, which decodeCore derived from the
    // rotated destination. The centre is the middle of the target rectangle within the decoded
    // picture.
    x.rotated = LumoraBitmap_newWithMode(LumoraBitmap_getColorMode(out));
    if (!x.rotated) return -1;
    int rc = LumoraBitmap_resize(x.rotated, int32_t(c->image_width), int32_t(c->image_height));
    if (rc == 0) {
      rc = LumoraBitmap_rotate(x.rotated, out, r.x + r.width / 2, r.y + r.height / 2, angle);
    }
    if (rc != 0) return rc;
    out = x.rotated;
  }
  if (blur >= 1) LumoraBitmap_blur(out, int32_t(blur));
  if (LumoraBitmap_lock(out) != 0) return -1;
  x.locked = true;
  const int32_t height = LumoraBitmap_getVisibleHeight(out);
  const int32_t pitch = LumoraBitmap_getPitch(out);
  const uint8_t *pixels = LumoraBitmap_getPixelData(out);
  // The encoder reads image_width pixels from each row without knowing the bitmap's real width, so
  // a difference would run past the row or shear the picture.
  if (!pixels || LumoraBitmap_getVisibleWidth(out) != int32_t(c->image_width)) return -1;
  for (int32_t y = 0; y < height; y++) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + int64_t(y) * pitch);
    jpeg_write_scanlines(c, &row, 1);
  }
  // If fewer rows than image_height were written, the library raises an error here and the call
  // ends in -1.
  jpeg_finish_compress(c);
  return 0;
}

}  // namespace

namespace lumoracodecs::detail {

// Returns the smallest number of eighths that is still large enough, so that the transformer only
// has to shrink. From 4000 by 3000 to 1000 by 750, n = 1 gives 500 by 375, too small, and n = 2
// fits exactly.
int jpegDctScale(int64_t sw, int64_t sh, int64_t dw, int64_t dh, int32_t scaleMode) {
  // A destination side that is not set counts as unscaled.
  if (dw <= 0) dw = sw;
  if (dh <= 0) dh = sh;
  // Crop and stretch must cover both sides, so both have to be large enough; in other modes one
  // sufficient side decides.
  const bool both = scaleMode == LUMORA_SCALE_CROP || scaleMode == LUMORA_SCALE_STRETCH;
  for (int n = 1; n < 8; n++) {
    const bool x = dw <= (n * sw) >> 3, y = dh <= (n * sh) >> 3;
    if (both ? x && y : x || y) return n;
  }
  return 8;
}

}  // namespace lumoracodecs::detail

extern "C" {

LumoraFormat *LumoraJpeg_register(LumoraFormatsDB *db) {
  LumoraFormat *f = LumoraFormatsDB_register(db, "jpeg");
  LumoraFormat_setProbe(f, LumoraJpeg_probe);
  LumoraFormat_setReader(f, LumoraJpeg_read);
  LumoraFormat_setWriter(f, LumoraJpeg_write);
  LumoraFormat_setTranscoder(f, LumoraJpeg_transcode);
  return f;
}

int LumoraJpeg_probe(ZynStream *stream) {
  if (!ZynStream_isReadable(stream)) return 0;
  uint8_t head[8];
  const int64_t n = peek(stream, head, sizeof head);
  // Three bytes are enough, so very short streams can match as well. The AND equals 0xFF only if
  // both the first and the third byte are 0xFF.
  return n >= 3 && head[1] == 0xD8 && (head[0] & head[2]) == 0xFF ? 1 : 0;
}

int LumoraJpeg_read(ZynStream *stream, LumoraBitmap *bitmap, LumoraDecoderState *state) {
  if (!ZynStream_isReadable(stream)) return -1;
  // Declared before setjmp, so the return after a jump still runs its destructor.
  Decompressor x;
  jmp_buf jump;
  x.d.err = prepareErrors(&x.errors, &jump);
  if (setjmp(jump)) return -1;
  return readUnderJump(x, stream, bitmap, state);
}

int LumoraJpeg_write(LumoraBitmap *bitmap, ZynStream *stream, LumoraFormatOptions *options) {
  if (!bitmap || !ZynStream_isWritable(stream)) return -1;
  // Taken before the record exists, so a failed lock returns without an unlock; from x.locked on,
  // each exit releases it.
  if (LumoraBitmap_lock(bitmap) != 0) return -1;
  Compressor x;
  x.locked = bitmap;
  jmp_buf jump;
  x.c.err = prepareErrors(&x.errors, &jump);
  if (setjmp(jump)) return -1;
  return writeUnderJump(x, bitmap, stream, options);
}

int LumoraJpeg_transcode(ZynStream *source, ZynStream *target, LumoraDecoderState *state) {
  if (!ZynStream_isReadable(source) || !ZynStream_isWritable(target)) return -1;
  Transcoder x;
  // Both objects jump to the same place: one handler releases everything.
  jmp_buf jump;
  x.d.err = prepareErrors(&x.inErrors, &jump);
  x.c.err = prepareErrors(&x.outErrors, &jump);
  if (setjmp(jump)) return -1;
  return transcodeUnderJump(x, source, target, state);
}

// Expects the TIFF header at data and returns 1 to 8, or 0 when there is no usable orientation.
int32_t LumoraExif_getOrientation(const uint8_t *data, uint64_t n) {
  // The header takes 8 bytes: byte order, a fixed number that is not checked here, and the offset
  // of the first directory.
  if (!data || n < 8) return 0;
  bool little;
  if (data[0] == 'I') {
    little = true;
  } else if (data[0] == 'M') {
    little = false;
  } else {
    return 0;
  }
  auto u16 = [&](uint64_t at) { return little ? le16(data + at) : be16(data + at); };
  // Held in 64 bits so that the sums below cannot wrap around, even for an offset near 4 GiB.
  const uint64_t offset = little ? le32(data + 4) : be32(data + 4);
  if (!(n > offset + 1)) return 0;
  const uint64_t count = u16(offset);
  // The whole directory must fit before an entry is read: at offset 8 with 2 entries, 8 + 24 + 2 =
  // 34 bytes are required.
  if (count == 0 || offset + 12 * count + 2 > n) return 0;
  for (uint64_t i = 0; i < count; i++) {
    const uint64_t e = offset + 2 + 12 * i;
    // Tag 274 is the orientation. The first entry with it decides, even if its type or count makes
    // it unusable.
    if (u16(e) != 274) continue;
    const uint32_t entryCount = little ? le32(data + e + 4) : be32(data + e + 4);
    if (u16(e + 2) != 3 || entryCount != 1) return 0;
    // A single 16-bit value sits at the start of the 4-byte value field in either byte order, so
    // u16 reads it correctly for both.
    const uint32_t value = u16(e + 8);
    return value > 8 ? 0 : int32_t(value);
  }
  return 0;
}

}  // extern "C"
