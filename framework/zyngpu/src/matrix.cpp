// 4x4 column-major float matrices. Results are computed into a local array first, so an output
// may be one of its inputs.
#include "zyngpu/matrix.h"

#include <cmath>
#include <cstring>

namespace {

// Builds, combines, inverts and converts 4x4 float matrices held as 16 consecutive values, with
// the element at row r and column c stored at index c * 4 + r. The exported functions settle null
// arguments first; products and inverses then go to the helpers in the unnamed namespace. A null
// source matrix stands for the identity in copies, products, inverses and transforms, but for zero
// in sums and differences. Rotation, scale and translation are applied on the right of src, while
// the projections go on its left. No state is kept between calls.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The pointer comparison matters because memcpy must not be given overlapping ranges, so copying a
// matrix onto itself is skipped.
void store(float *dst, const float *m) {
  if (dst && dst != m) std::memcpy(dst, m, 16 * sizeof(float));
}

// Four floats in one vector register (SSE on x86-64); memory is read and written through memcpy.
typedef float Vec4 __attribute__((vector_size(16)));

// Vec4 has 16-byte alignment, while p need only be aligned for float; copying the bytes avoids
// reading through a misaligned vector pointer.
Vec4 load(const float *p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Column c of the product is a's columns weighted by column c of b. Both operands are read
// completely before anything is written, so out may be a or b.
void multiply(float *out, const float *a, const float *b) {
  const Vec4 a0 = load(a), a1 = load(a + 4), a2 = load(a + 8), a3 = load(a + 12);
  // Scalars broadcast straight from memory: each weight is one load and one shuffle.
  auto column = [&](int c) {
    const float *w = b + c * 4;
    return a0 * w[0] + a1 * w[1] + a2 * w[2] + a3 * w[3];
  };
  // The lambda reads b through a pointer, so storing r0 before r3 is computed would change the
  // weights of later columns when out is b.
  const Vec4 r0 = column(0), r1 = column(1), r2 = column(2), r3 = column(3);
  std::memcpy(out, &r0, sizeof r0);
  std::memcpy(out + 4, &r1, sizeof r1);
  std::memcpy(out + 8, &r2, sizeof r2);
  std::memcpy(out + 12, &r3, sizeof r3);
}

// dst = src x m (src null: m alone).
void rightMultiply(float *dst, const float *src, const float *m) {
  if (!dst) return;
  if (src) {
    multiply(dst, src, m);
  } else {
    std::memcpy(dst, m, 16 * sizeof(float));
  }
}

// dst = m x src (src null: m alone).
void leftMultiply(float *dst, const float *m, const float *src) {
  if (!dst) return;
  if (src) {
    multiply(dst, m, src);
  } else {
    std::memcpy(dst, m, 16 * sizeof(float));
  }
}

// The inverse through the 2x2 minors of the upper and lower row pairs. Read as rows, the storage
// is the transpose, and the inverse of a transpose is the transpose of the inverse, so the same
// formula serves either order.
void generalInverse(float *out, const float *m) {
  const float a00 = m[0], a01 = m[1], a02 = m[2], a03 = m[3];
  const float a10 = m[4], a11 = m[5], a12 = m[6], a13 = m[7];
  const float a20 = m[8], a21 = m[9], a22 = m[10], a23 = m[11];
  const float a30 = m[12], a31 = m[13], a32 = m[14], a33 = m[15];
  const float s0 = a00 * a11 - a10 * a01, s1 = a00 * a12 - a10 * a02;
  const float s2 = a00 * a13 - a10 * a03, s3 = a01 * a12 - a11 * a02;
  const float s4 = a01 * a13 - a11 * a03, s5 = a02 * a13 - a12 * a03;
  const float c5 = a22 * a33 - a32 * a23, c4 = a21 * a33 - a31 * a23;
  const float c3 = a21 * a32 - a31 * a22, c2 = a20 * a33 - a30 * a23;
  const float c1 = a20 * a32 - a30 * a22, c0 = a20 * a31 - a30 * a21;
  // The sum in brackets is the determinant by Laplace expansion: each 2x2 minor s of the first two
  // storage rows is paired with the minor c taken from the other two columns of the last two rows.
  const float inv = 1.0f / (s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
  out[0] = (a11 * c5 - a12 * c4 + a13 * c3) * inv;
  out[1] = (-a01 * c5 + a02 * c4 - a03 * c3) * inv;
  out[2] = (a31 * s5 - a32 * s4 + a33 * s3) * inv;
  out[3] = (-a21 * s5 + a22 * s4 - a23 * s3) * inv;
  out[4] = (-a10 * c5 + a12 * c2 - a13 * c1) * inv;
  out[5] = (a00 * c5 - a02 * c2 + a03 * c1) * inv;
  out[6] = (-a30 * s5 + a32 * s2 - a33 * s1) * inv;
  out[7] = (a20 * s5 - a22 * s2 + a23 * s1) * inv;
  out[8] = (a10 * c4 - a11 * c2 + a13 * c0) * inv;
  out[9] = (-a00 * c4 + a01 * c2 - a03 * c0) * inv;
  out[10] = (a30 * s4 - a31 * s2 + a33 * s0) * inv;
  out[11] = (-a20 * s4 + a21 * s2 - a23 * s0) * inv;
  out[12] = (-a10 * c3 + a11 * c1 - a12 * c0) * inv;
  out[13] = (a00 * c3 - a01 * c1 + a02 * c0) * inv;
  out[14] = (-a30 * s3 + a31 * s1 - a32 * s0) * inv;
  out[15] = (a20 * s3 - a21 * s1 + a22 * s0) * inv;
}

// An affine matrix: the inverse 3x3 block from its cofactors, translation -(inverse x t).
void affineInverse(float *out, const float *m) {
  // These three cofactors serve twice: with m[0], m[4] and m[8] they give the determinant, and
  // scaled they form the first column of the inverse. m is still read after out is partly written,
  // so out must be separate storage; ZynGPU_matrixInverse passes a local array.
  const float c00 = m[5] * m[10] - m[9] * m[6];
  const float c01 = m[9] * m[2] - m[1] * m[10];
  const float c02 = m[1] * m[6] - m[5] * m[2];
  const float det = m[0] * c00 + m[4] * c01 + m[8] * c02;
  // A determinant of zero, as from scaling an axis by 0, means there is no inverse; the identity
  // is returned instead of dividing by zero.
  if (det == 0.0f) {
    std::memcpy(out, kIdentity, sizeof kIdentity);
    return;
  }
  const float inv = 1.0f / det;
  out[0] = c00 * inv;
  out[1] = c01 * inv;
  out[2] = c02 * inv;
  out[4] = (m[8] * m[6] - m[4] * m[10]) * inv;
  out[5] = (m[0] * m[10] - m[8] * m[2]) * inv;
  out[6] = (m[4] * m[2] - m[0] * m[6]) * inv;
  out[8] = (m[4] * m[9] - m[8] * m[5]) * inv;
  out[9] = (m[8] * m[1] - m[0] * m[9]) * inv;
  out[10] = (m[0] * m[5] - m[4] * m[1]) * inv;
  const float tx = m[12], ty = m[13], tz = m[14];
  // Uses the finished 3x3 block of out, so it has to come after it. With m[0] = 2, m[12] = 6 and
  // the rest as in the identity, out[0] is 0.5 and out[12] is -(0.5 * 6) = -3.
  out[12] = -(out[0] * tx + out[4] * ty + out[8] * tz);
  out[13] = -(out[1] * tx + out[5] * ty + out[9] * tz);
  out[14] = -(out[2] * tx + out[6] * ty + out[10] * tz);
  out[3] = out[7] = out[11] = 0.0f;
  out[15] = 1.0f;
}

// Axis-angle (Rodrigues) formula, with c and s the cosine and sine of the angle. The axis (x, y,
// z) must have unit length, or the result is no longer a pure rotation. For z = 1, c = 0, s = 1 it
// gives r[1] = 1 and r[4] = -1, which turns the x axis onto the y axis.
void rotation(float *r, float x, float y, float z, float c, float s) {
  const float k = 1.0f - c;
  r[0] = c + k * x * x;
  r[1] = k * x * y + s * z;
  r[2] = k * x * z - s * y;
  r[3] = 0;
  r[4] = k * x * y - s * z;
  r[5] = c + k * y * y;
  r[6] = k * y * z + s * x;
  r[7] = 0;
  r[8] = k * x * z + s * y;
  r[9] = k * y * z - s * x;
  r[10] = c + k * z * z;
  r[11] = 0;
  r[12] = r[13] = r[14] = 0;
  r[15] = 1;
}

// Converts to 16.16 fixed point, cutting any finer fraction off toward zero: 1.5 becomes 98304.
// Values out of range saturate, so 32768 gives INT32_MAX. The tests must precede the cast, because
// converting a NaN or an out-of-range double to int32_t is undefined.
int32_t toFixed(float v) {
  const double x = static_cast<double>(v) * 65536.0;
  if (!(x == x)) return 0;  // NaN
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

}  // namespace

extern "C" {

void ZynGPU_matrixIdentity(float *m) { store(m, kIdentity); }

void ZynGPU_matrixFill(float *m, float v) {
  if (m)
    for (int i = 0; i < 16; ++i) m[i] = v;
}

void ZynGPU_matrixZero(float *m) { ZynGPU_matrixFill(m, 0.0f); }

// A null src resets dst to the identity; ZynGPU_matrixMultiply and ZynGPU_matrixRotate rely on
// this.
void ZynGPU_matrixCopy(float *dst, const float *src) { store(dst, src ? src : kIdentity); }

// The matrix is the float array itself, so writing through the result changes it.
float *ZynGPU_matrixValues(float *m) { return m; }

const float *ZynGPU_matrixConstValues(const float *m) { return m; }

// Adding null copies the other operand. Each element depends only on its own index, so dst can be
// written directly even when it is a or b.
void ZynGPU_matrixAdd(float *dst, const float *a, const float *b) {
  if (!dst) return;
  for (int i = 0; i < 16; ++i) dst[i] = (a ? a[i] : 0.0f) + (b ? b[i] : 0.0f);
}

// With a null, the result is b negated.
void ZynGPU_matrixSubtract(float *dst, const float *a, const float *b) {
  if (!dst) return;
  for (int i = 0; i < 16; ++i) dst[i] = (a ? a[i] : 0.0f) - (b ? b[i] : 0.0f);
}

void ZynGPU_matrixMultiply(float *dst, const float *a, const float *b) {
  if (!dst) return;
  // The operand that is present is copied; with both null, a ? a : b is null too and the copy
  // writes the identity.
  if (!a || !b) {
    ZynGPU_matrixCopy(dst, a ? a : b);
    return;
  }
  multiply(dst, a, b);
}

void ZynGPU_matrixInverse(float *dst, const float *m) {
  if (!dst) return;
  if (!m) {
    store(dst, kIdentity);
    return;
  }
  float out[16];
  // These four values are the bottom row. Exactly 0 0 0 1 means the matrix is affine and the
  // shorter formula is enough; a perspective projection has m[11] = -1 and takes the general one.
  if (m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f) {
    affineInverse(out, m);
  } else {
    generalInverse(out, m);
  }
  std::memcpy(dst, out, sizeof out);
}

void ZynGPU_matrixTranspose(float *dst, const float *src) {
  if (!dst) return;
  if (!src) src = kIdentity;
  float out[16];
  // For example src[1], at row 1 of column 0, lands in out[4], at row 0 of column 1.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[c * 4 + r] = src[r * 4 + c];
  std::memcpy(dst, out, sizeof out);
}

// The elements of a row lie four floats apart. A null pointer or an index outside 0 to 3 leaves
// out untouched, and nothing reports it.
void ZynGPU_matrixRow(float *out, const float *m, int32_t r) {
  if (!out || !m || r < 0 || r > 3) return;
  for (int c = 0; c < 4; ++c) out[c] = m[c * 4 + r];
}

void ZynGPU_matrixColumn(float *out, const float *m, int32_t c) {
  if (!out || !m || c < 0 || c > 3) return;
  std::memcpy(out, m + c * 4, 4 * sizeof(float));
}

// The comparison is exact, so a matrix that is off by rounding does not count, though -0.0 passes
// as 0. Null gives 1, matching its meaning as a source matrix.
int ZynGPU_matrixIsIdentity(const float *m) {
  if (!m) return 1;
  for (int i = 0; i < 16; ++i)
    if (m[i] != kIdentity[i]) return 0;
  return 1;
}

// Computes src x rotation, so the turn acts before src does. The angle is in radians, and the axis
// may have any nonzero length because it is normalised here.
void ZynGPU_matrixRotate(float *dst, const float *src, const float *axis, float angle) {
  if (!dst) return;
  const float c = std::cos(angle);
  const float length =
      axis ? std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) : 0.0f;
  // A null or zero-length axis has no direction and would be dereferenced or divided by below, so
  // src is copied unrotated. The cosine test does the same for turns within about 0.0045 radians
  // of none or of a whole turn.
  if (c > 0.99999f || length == 0.0f) {
    ZynGPU_matrixCopy(dst, src);
    return;
  }
  float r[16];
  rotation(r, axis[0] / length, axis[1] / length, axis[2] / length, c, std::sin(angle));
  rightMultiply(dst, src, r);
}

void ZynGPU_matrixRotateX(float *dst, const float *src, float angle) {
  const float axis[3] = {1, 0, 0};
  ZynGPU_matrixRotate(dst, src, axis, angle);
}

void ZynGPU_matrixRotateY(float *dst, const float *src, float angle) {
  const float axis[3] = {0, 1, 0};
  ZynGPU_matrixRotate(dst, src, axis, angle);
}

void ZynGPU_matrixRotateZ(float *dst, const float *src, float angle) {
  const float axis[3] = {0, 0, 1};
  ZynGPU_matrixRotate(dst, src, axis, angle);
}

// Equals src x diag(sx, sy, sz, 1). Only columns 0 to 2 are scaled, so the translation that src
// already holds in column 3 stays as it is.
void ZynGPU_matrixScale(float *dst, const float *src, float sx, float sy, float sz) {
  if (!dst) return;
  float out[16];
  std::memcpy(out, src ? src : kIdentity, sizeof out);
  for (int r = 0; r < 4; ++r) {
    out[r] *= sx;
    out[4 + r] *= sy;
    out[8 + r] *= sz;
  }
  std::memcpy(dst, out, sizeof out);
}

void ZynGPU_matrixTranslate(float *dst, const float *src, float tx, float ty, float tz) {
  if (!dst) return;
  float out[16];
  std::memcpy(out, src ? src : kIdentity, sizeof out);
  // Only column 3 changes, and the offset passes through the axes of src: if src scales x by 2, tx
  // = 3 adds 2 * 3 = 6 to out[12].
  for (int r = 0; r < 4; ++r) out[12 + r] += out[r] * tx + out[4 + r] * ty + out[8 + r] * tz;
  std::memcpy(dst, out, sizeof out);
}

void ZynGPU_matrixFrustum(float *dst, const float *src, float l, float r, float b, float t, float n,
                          float f) {
  float m[16] = {};
  m[0] = 2 * n / (r - l);
  m[5] = 2 * n / (t - b);
  m[8] = (r + l) / (r - l);
  m[9] = (t + b) / (t - b);
  m[10] = -(f + n) / (f - n);
  // This makes w equal to -z, the divisor that produces perspective. For n = 1 and f = 3, m[10] is
  // -2 and m[14] is -3: z = -1 gives -1 / 1 = -1 and z = -3 gives 3 / 3 = 1, so the near and far
  // planes map to -1 and 1.
  m[11] = -1;
  m[14] = -2 * f * n / (f - n);
  leftMultiply(dst, m, src);
}

void ZynGPU_matrixOrtho(float *dst, const float *src, float l, float r, float b, float t, float n,
                        float f) {
  float m[16];
  std::memcpy(m, kIdentity, sizeof m);
  // Each axis maps its two bounds to -1 and 1: l = 0 and r = 800 give m[0] = 0.0025 and m[12] =
  // -1, so 800 maps to 2 - 1 = 1. Equal bounds would divide by zero, so that axis keeps its
  // identity entries.
  if (l != r) {
    m[0] = 2 / (r - l);
    m[12] = -(r + l) / (r - l);
  }
  if (b != t) {
    m[5] = 2 / (t - b);
    m[13] = -(t + b) / (t - b);
  }
  if (n != f) {
    m[10] = -2 / (f - n);
    m[14] = -(f + n) / (f - n);
  }
  leftMultiply(dst, m, src);
}

void ZynGPU_matrixPerspective(float *dst, const float *src, float fovy, float aspect, float n,
                              float f) {
  // fovy is the full vertical angle in radians, so a is half the height of the view at the near
  // plane. An angle of pi / 2 with n = 1 gives a = 1, and aspect 2 then spans -2 to 2 across.
  const float a = std::tan(fovy / 2) * n;
  ZynGPU_matrixFrustum(dst, src, -aspect * a, aspect * a, -a, a, n, f);
}

void ZynGPU_matrixFromQuaternion(float *dst, const float *q) {
  if (!dst) return;
  if (!q) {
    store(dst, kIdentity);
    return;
  }
  // The order is x, y, z, w, and q is expected to have unit length since nothing normalises it. A
  // quarter turn about z has z * z = z * w = 0.5, giving m[0] = 0 and m[1] = 1, the same as the
  // axis-angle form.
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float m[16] = {1 - 2 * (y * y + z * z),
                       2 * (x * y + z * w),
                       2 * (z * x - y * w),
                       0,
                       2 * (x * y - z * w),
                       1 - 2 * (z * z + x * x),
                       2 * (y * z + x * w),
                       0,
                       2 * (z * x + y * w),
                       2 * (y * z - x * w),
                       1 - 2 * (x * x + y * y),
                       0,
                       0,
                       0,
                       0,
                       1};
  std::memcpy(dst, m, sizeof m);
}

// Treats vec as a column with four components: the last one is 1 for a point that should pick up
// the translation and 0 for a direction that should not. The local v lets out be vec.
void ZynGPU_matrixTransform(float *out, const float *m, const float *vec) {
  if (!out || !vec) return;
  if (!m) m = kIdentity;
  float v[4];
  for (int r = 0; r < 4; ++r)
    v[r] = m[r] * vec[0] + m[4 + r] * vec[1] + m[8 + r] * vec[2] + m[12 + r] * vec[3];
  std::memcpy(out, v, sizeof v);
}

void ZynGPU_matrixOuter(float *dst, const float *u, const float *v) {
  if (!dst || !u || !v) return;
  float out[16];
  for (int i = 0; i < 4; ++i) {
    out[i * 5] = u[i] * v[i];
    for (int j = i + 1; j < 4; ++j) out[j + 4 * i] = out[i + 4 * j] = u[i] * v[j];
  }
  std::memcpy(dst, out, sizeof out);
}

void ZynGPU_fixedMatrixIdentity(int32_t *x) {
  if (!x) return;
  // Indices 0, 5, 10 and 15 are the diagonal, and 0x10000 is 1.0 in 16.16 fixed point.
  for (int i = 0; i < 16; ++i) x[i] = i % 5 == 0 ? 0x10000 : 0;
}

void ZynGPU_fixedMatrixFromFloat(int32_t *x, const float *m) {
  if (!x) return;
  if (!m) {
    ZynGPU_fixedMatrixIdentity(x);
    return;
  }
  for (int i = 0; i < 16; ++i) x[i] = toFixed(m[i]);
}

}  // extern "C"
