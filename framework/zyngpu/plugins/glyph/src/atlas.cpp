// The glyph atlas: blobs stacked in columns of item-width texels, each taking whole rows rounded
// up to the height quantum, so that a glyph's place fits the vertex's few bits.
#include <GL/gl.h>
#include <GL/glext.h>

#include "glyph_internal.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace zyngpu::detail {
namespace {

constexpr const char *kTag = "zyngpu::glyph";
constexpr const char *kLocation = "framework/zyngpu/plugins/glyph/src/atlas";

// Reports an upload error with the caller's line and empties the error queue. The result belongs
// to the upload only if the queue was empty before it, which glyphAtlasAlloc sees to.
bool uploadFailed(int line) {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return false;
  ZynLog_print(ZYN_LOG_ERROR, kTag, "glTexSubImage2D failed with error %04X on line %s:%d\n",
               unsigned(error), kLocation, line);
  ZynGPU_clearGLErrors();
  return true;
}

}  // namespace

// The zeroed record starts with both cursors at 0 and no texture, so a failure at any step can go
// through glyphAtlasDestroy. The texture unit active now is remembered, and later binds go to it.
GlyphAtlas *glyphAtlasCreate(int32_t width, int32_t height, int32_t itemWidth,
                             int32_t itemHeightQuantum) {
  auto *atlas = static_cast<GlyphAtlas *>(ZynMem_calloc(1, sizeof(GlyphAtlas)));
  if (!atlas) return nullptr;
  atlas->width = width;
  atlas->height = height;
  atlas->itemWidth = itemWidth;
  atlas->itemHeightQuantum = itemHeightQuantum;
  atlas->unit = GL_TEXTURE0;
  GLint unit = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
  atlas->unit = uint32_t(unit);
  bool failed = ZynGPU_checkGLError("atlas active texture") > 0;
  if (!failed) {
    glGenTextures(1, &atlas->texture);
    failed = ZynGPU_checkGLError("atlas gen texture") > 0;
  }
  if (!failed) {
    glBindTexture(GL_TEXTURE_2D, atlas->texture);
    failed = ZynGPU_checkGLError("atlas bind texture") > 0;
  }
  if (!failed) {
    // The texels are encoded data, not colours: interpolating between neighbours would give
    // meaningless values.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    failed = ZynGPU_checkGLError("atlas texture parameters") > 0;
  }
  if (!failed) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    failed = ZynGPU_checkGLError("atlas texture image") > 0;
  }
  if (failed) {
    glyphAtlasDestroy(atlas);
    return nullptr;
  }
  return atlas;
}

void glyphAtlasDestroy(GlyphAtlas *atlas) {
  if (!atlas) return;
  if (atlas->texture) glDeleteTextures(1, &atlas->texture);
  ZynMem_free(atlas);
}

int glyphAtlasAlloc(GlyphAtlas *atlas, const glyphy_rgba_t *texels, uint32_t n, uint32_t *x,
                    uint32_t *y) {
  const int64_t w = atlas->itemWidth, q = atlas->itemHeightQuantum;
  // Rounds up to whole rows. With items 64 wide and a quantum of 8, 130 texels need 3 rows: 2 full
  // ones and one holding 2 texels.
  const int64_t rows = (int64_t(n) + w - 1) / w;
  // A blob is not split between columns, so one that doesn't fit below the cursor starts the next
  // column.
  if (atlas->cursorY + rows > atlas->height) {
    atlas->cursorX += int32_t(w);
    atlas->cursorY = 0;
  }
  // Space is not reclaimed, so once the columns are used up an allocation fails; a blob taller
  // than the atlas can't fit at all.
  if (atlas->cursorX + w > atlas->width || rows > atlas->height) {
    ZynLog_print(ZYN_LOG_WARNING, nullptr, "out of memory in atlas");
    return -1;
  }
  glyphAtlasBind(atlas);
  ZynGPU_clearGLErrors();
  const int64_t full = n / w, rest = n % w;
  // A texture update is a rectangle, so the full rows go up first and the remaining texels as a
  // single shorter row.
  if (full > 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, atlas->cursorX, atlas->cursorY, GLsizei(w), GLsizei(full),
                    GL_RGBA, GL_UNSIGNED_BYTE, texels);
    if (uploadFailed(__LINE__)) return -1;
  }
  if (rest > 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, atlas->cursorX, GLint(atlas->cursorY + full), GLsizei(rest),
                    1, GL_RGBA, GL_UNSIGNED_BYTE, texels + full * w);
    if (uploadFailed(__LINE__)) return -1;
  }
  *x = uint32_t(atlas->cursorX / w);
  *y = uint32_t(atlas->cursorY / q);
  // The 3 rows of the example advance the cursor by 8, which keeps it a multiple of the quantum,
  // so the division giving y is exact. It moves only after the uploads have succeeded.
  atlas->cursorY += int32_t((rows + q - 1) / q * q);
  return 0;
}

void glyphAtlasBind(const GlyphAtlas *atlas) {
  // The unit has to be selected first because glBindTexture acts on the active one, which stays
  // selected afterwards.
  glActiveTexture(atlas->unit);
  glBindTexture(GL_TEXTURE_2D, atlas->texture);
}

}  // namespace zyngpu::detail
