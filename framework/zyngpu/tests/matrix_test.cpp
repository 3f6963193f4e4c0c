// 4x4 matrices: products and their operand order, inverses of random matrices, projections and
// rotations against the formulas computed in double, and what null and aliased arguments do.
#include "zyngpu/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using M = float[16];
// Several tests compare against this with memcmp, which is stricter than ==: a result holding -0
// where this has 0 would fail.
const float kI[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Column-major product in double, the reference for the float code.
void reference(double *out, const float *a, const float *b) {
  // Element (r, c) lies at index c * 4 + r and is row r of a times column c of b. For r = 1, c = 2
  // that is out[9] = a[1]*b[8] + a[5]*b[9] + a[9]*b[10] + a[13]*b[11].
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double s = 0;
      // The cast makes the whole product double; without it the factors would be multiplied in
      // float and the reference would carry the same rounding as the tested code.
      for (int k = 0; k < 4; ++k) s += double(a[k * 4 + r]) * b[c * 4 + k];
      out[c * 4 + r] = s;
    }
}

// For references computed in double. A tolerance of 0 demands equal values but, unlike memcmp,
// accepts -0 for 0.
void expectNear(const float *got, const double *want, double tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

// The same comparison for expected matrices that come from the float functions.
void expectNear(const float *got, const float *want, double tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

void randomMatrix(std::mt19937 &rng, float *m, bool affine) {
  std::uniform_real_distribution<float> d(-2, 2);
  for (int i = 0; i < 16; ++i) m[i] = d(rng);
  // Indices 3, 7, 11 and 15 are the bottom row in column-major storage; an affine matrix has 0, 0,
  // 0, 1 there.
  if (affine) m[3] = m[7] = m[11] = 0, m[15] = 1;
}

// The fixed seed repeats the same matrices on each run. Every aliased call must give the product
// that separate arrays give, so dst may not be written while an operand is still being read from
// it.
TEST(Matrix, ProductsAreColumnMajorAndAliasSafe) {
  std::mt19937 rng(7);
  M a, b, got;
  randomMatrix(rng, a, false);
  randomMatrix(rng, b, false);
  double want[16];
  reference(want, a, b);
  ZynGPU_matrixMultiply(got, a, b);
  expectNear(got, want, 1e-5);
  M aa;
  // Works on a copy, because the aliased call overwrites its operand and a is needed again below.
  std::memcpy(aa, a, sizeof aa);
  ZynGPU_matrixMultiply(aa, aa, b);  // dst is a
  expectNear(aa, want, 1e-5);
  M bb;
  std::memcpy(bb, b, sizeof bb);
  ZynGPU_matrixMultiply(bb, a, bb);  // dst is b
  expectNear(bb, want, 1e-5);
  ZynGPU_matrixMultiply(got, a, a);  // both operands the same
  // The reference has to be computed anew: the product wanted is now a times a.
  reference(want, a, a);
  expectNear(got, want, 1e-5);
}

TEST(Matrix, NullArgumentsHaveTheirNeutralMeaning) {
  M a, got;
  // The values 1 to 16 all differ, so returning a cannot be mistaken for its transpose or for the
  // identity.
  for (int i = 0; i < 16; ++i) a[i] = float(i + 1);
  struct Case {
    const char *what;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    void (*run)(float *dst, const float *a);
    const float *expect;  // null: a itself
  };
  const Case cases[] = {
      {"multiply by null", [](float *d, const float *m) { ZynGPU_matrixMultiply(d, m, nullptr); },
       nullptr},
      {"null times", [](float *d, const float *m) { ZynGPU_matrixMultiply(d, nullptr, m); },
       nullptr},
      {"null times null",
       [](float *d, const float *) { ZynGPU_matrixMultiply(d, nullptr, nullptr); }, kI},
      {"copy of null", [](float *d, const float *) { ZynGPU_matrixCopy(d, nullptr); }, kI},
      {"transpose of null", [](float *d, const float *) { ZynGPU_matrixTranspose(d, nullptr); },
       kI},
      {"inverse of null", [](float *d, const float *) { ZynGPU_matrixInverse(d, nullptr); }, kI},
      {"add null", [](float *d, const float *m) { ZynGPU_matrixAdd(d, m, nullptr); }, nullptr},
      {"translate null by 0",
       [](float *d, const float *) { ZynGPU_matrixTranslate(d, nullptr, 0, 0, 0); }, kI},
      {"quaternion null", [](float *d, const float *) { ZynGPU_matrixFromQuaternion(d, nullptr); },
       kI},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Filled with a value that no case expects, so a call that leaves the output untouched fails
    // the comparison.
    ZynGPU_matrixFill(got, -9);
    c.run(got, a);
    EXPECT_EQ(std::memcmp(got, c.expect ? c.expect : a, sizeof got), 0);
  }
  // Null outputs are ignored; a null matrix counts as the identity.
  ZynGPU_matrixMultiply(nullptr, a, a);
  ZynGPU_matrixInverse(nullptr, a);
  EXPECT_TRUE(ZynGPU_matrixIsIdentity(nullptr));
  int32_t fixed[16];
  ZynGPU_fixedMatrixFromFloat(fixed, nullptr);
  // Indices 0, 5, 10 and 15 form the diagonal, and 0x10000 is 1.0 with 16 fractional bits.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fixed[i], i % 5 == 0 ? 0x10000 : 0);
}

TEST(Matrix, ElementOperationsRowsColumnsAndTranspose) {
  M a, t, got;
  for (int i = 0; i < 16; ++i) a[i] = float(i);
  ZynGPU_matrixTranspose(t, a);
  std::memcpy(got, a, sizeof got);
  ZynGPU_matrixTranspose(got, got);  // in place
  EXPECT_EQ(std::memcmp(got, t, sizeof got), 0);
  // Row 1, column 0 of the transpose is row 0, column 1 of the source.
  EXPECT_EQ(t[1], a[4]);
  float row[4], column[4];
  ZynGPU_matrixRow(row, a, 1);
  ZynGPU_matrixColumn(column, a, 1);
  // With a[i] = i the values are the indices themselves: a row steps by four, a column is four
  // neighbours.
  const float wantRow[4] = {1, 5, 9, 13}, wantColumn[4] = {4, 5, 6, 7};
  EXPECT_EQ(std::memcmp(row, wantRow, sizeof row), 0);
  EXPECT_EQ(std::memcmp(column, wantColumn, sizeof column), 0);
  ZynGPU_matrixSubtract(got, a, a);
  for (float v : got) EXPECT_EQ(v, 0.0f);
  ZynGPU_matrixAdd(got, a, a);
  EXPECT_EQ(got[15], 30.0f);
  ZynGPU_matrixIdentity(got);
  EXPECT_TRUE(ZynGPU_matrixIsIdentity(got));
  got[14] = 1e-30f;
  EXPECT_FALSE(ZynGPU_matrixIsIdentity(got));  // exact comparison
  const float u[4] = {1, 2, 3, 4}, v[4] = {5, 6, 7, 8};
  ZynGPU_matrixOuter(got, u, v);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The smaller index selects from u and the larger from v, so the result is symmetric. For i
      // = 2, j = 1 it is u[1] * v[2] = 2 * 7 = 14, where a plain outer product would give u[2] *
      // v[1] = 18.
      const float want = u[std::min(i, j)] * v[std::max(i, j)];
      EXPECT_EQ(got[j + 4 * i], want) << i << "," << j;
    }
}

TEST(Matrix, InverseTimesTheMatrixIsTheIdentity) {
  std::mt19937 rng(42);
  // Draws matrices with and without an affine bottom row, so that both kinds of input are covered.
  for (bool affine : {false, true}) {
    for (int n = 0; n < 200; ++n) {
      M m, inv, product;
      randomMatrix(rng, m, affine);
      ZynGPU_matrixInverse(inv, m);
      ZynGPU_matrixMultiply(product, inv, m);
      double scale = 0;  // ill-conditioned draws get a proportionate tolerance
      // The largest entry of the inverse sets the tolerance: at 99 it becomes 1e-5 * 100 = 1e-3,
      // while a small inverse stays near 1e-5.
      for (float x : inv) scale = std::max(scale, double(std::fabs(x)));
      for (int i = 0; i < 16; ++i)
        ASSERT_NEAR(product[i], kI[i], 1e-5 * (1 + scale)) << (affine ? "affine " : "") << n;
    }
  }
  // A permutation has a singular upper-left 2x2 block and must still invert.
  const M swap = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
  M inv;
  ZynGPU_matrixInverse(inv, swap);
  // Exchanging columns 0 and 1 and columns 2 and 3 twice restores the order, so this matrix is its
  // own inverse.
  EXPECT_EQ(std::memcmp(inv, swap, sizeof inv), 0);
}

TEST(Matrix, AffineInverseEdges) {
  M t, inv, want;
  ZynGPU_matrixTranslate(t, nullptr, 1, 2, 3);
  ZynGPU_matrixInverse(inv, t);
  ZynGPU_matrixTranslate(want, nullptr, -1, -2, -3);
  // Tolerance 0, because negating whole numbers loses nothing; memcmp would be too strict if a
  // zero came out negative.
  expectNear(inv, want, 0);
  M flat;
  ZynGPU_matrixScale(flat, nullptr, 0, 1, 1);
  // The zero x scale makes the matrix singular. The translation shows that the result is the whole
  // identity and not the input with only some parts replaced.
  flat[12] = 5;
  ZynGPU_matrixInverse(inv, flat);
  EXPECT_TRUE(ZynGPU_matrixIsIdentity(inv));
  ZynGPU_matrixInverse(t, t);  // in place
  expectNear(t, want, 0);
}

TEST(Matrix, TransformIsMatrixTimesVector) {
  M t;
  ZynGPU_matrixTranslate(t, nullptr, 1, 2, 3);
  const float origin[4] = {0, 0, 0, 1};
  float out[4];
  ZynGPU_matrixTransform(out, t, origin);
  const float moved[4] = {1, 2, 3, 1};
  // Small whole numbers are exact in float, so the bytes can be compared.
  EXPECT_EQ(std::memcmp(out, moved, sizeof out), 0);
  // Against the product with a column matrix, for a general matrix, in place.
  std::mt19937 rng(3);
  M m, v = {}, product;
  randomMatrix(rng, m, false);
  float vec[4] = {0.5f, -1, 2, 3};
  // Fills column 0 and leaves the other columns zero, so column 0 of the product is m times the
  // vector.
  std::memcpy(v, vec, sizeof vec);
  ZynGPU_matrixMultiply(product, m, v);
  // Has to come after the product, since it overwrites vec with the result.
  ZynGPU_matrixTransform(vec, m, vec);
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(vec[r], product[r], 1e-5);
}

TEST(Matrix, ProjectionsMatchTheirFormulas) {
  M o;
  // Bottom is 480 and top is 0, so y grows downwards as in window coordinates: (0, 0) maps to (-1,
  // 1) and (640, 480) to (1, -1).
  ZynGPU_matrixOrtho(o, nullptr, 0, 640, 480, 0, -1, 1);
  const float topLeft[4] = {0, 0, 0, 1}, bottomRight[4] = {640, 480, 0, 1};
  float p[4];
  ZynGPU_matrixTransform(p, o, topLeft);
  EXPECT_FLOAT_EQ(p[0], -1);
  EXPECT_FLOAT_EQ(p[1], 1);
  ZynGPU_matrixTransform(p, o, bottomRight);
  EXPECT_FLOAT_EQ(p[0], 1);
  EXPECT_FLOAT_EQ(p[1], -1);
  // A degenerate pair keeps that axis's identity entries.
  ZynGPU_matrixOrtho(o, nullptr, 3, 3, -1, 1, 5, 5);
  EXPECT_EQ(o[0], 1);
  EXPECT_EQ(o[12], 0);
  EXPECT_EQ(o[10], 1);
  EXPECT_EQ(o[14], 0);
  // The y pair -1, 1 is not degenerate; its formula 2 / (1 - (-1)) happens to give 1 as well.
  EXPECT_EQ(o[5], 1);
  const double l = -2, r = 3, b = -1, t = 4, n = 0.5, f = 40;
  M fr;
  ZynGPU_matrixFrustum(fr, nullptr, l, r, b, t, n, f);
  // Written in storage order, column by column, so the -1 that copies -z into w lies at index 11.
  const double want[16] = {2 * n / (r - l),
                           0,
                           0,
                           0,
                           0,
                           2 * n / (t - b),
                           0,
                           0,
                           (r + l) / (r - l),
                           (t + b) / (t - b),
                           -(f + n) / (f - n),
                           -1,
                           0,
                           0,
                           -2 * f * n / (f - n),
                           0};
  expectNear(fr, want, 1e-6);
  // Perspective is the frustum of its field of view; both multiply on the left.
  M base, pers, viaFrustum;
  ZynGPU_matrixTranslate(base, nullptr, 1, 2, 3);
  // Half the height of the near plane for a field of view of 1 radian: tan(0.5) * 0.5, about
  // 0.273. The aspect ratio 1.5 widens it to about 0.410 in x.
  const double a = std::tan(1.0 / 2) * n;
  ZynGPU_matrixPerspective(pers, base, 1.0f, 1.5f, n, f);
  ZynGPU_matrixFrustum(viaFrustum, base, -1.5 * a, 1.5 * a, -a, a, n, f);
  expectNear(pers, viaFrustum, 1e-6);
  M leftProduct;
  ZynGPU_matrixFrustum(fr, nullptr, -1.5 * a, 1.5 * a, -a, a, n, f);
  // The new projection is the left operand, so a point passes through base first and is projected
  // afterwards.
  ZynGPU_matrixMultiply(leftProduct, fr, base);
  expectNear(pers, leftProduct, 1e-5);
}

// Rodrigues' rotation in double.
void rotationReference(double *m, double x, double y, double z, double angle) {
  // The formula needs a unit axis. A zero axis would divide by zero, so callers must pass one with
  // a length.
  const double len = std::sqrt(x * x + y * y + z * z);
  x /= len, y /= len, z /= len;
  const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  const double rows[3][3] = {{c + k * x * x, k * x * y - s * z, k * x * z + s * y},
                             {k * x * y + s * z, c + k * y * y, k * y * z - s * x},
                             {k * x * z - s * y, k * y * z + s * x, c + k * z * z}};
  // Only element 15 starts as 1; the loops below fill the 3x3 part and transpose the row-wise
  // table into column-major order.
  for (int i = 0; i < 16; ++i) m[i] = i == 15;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) m[col * 4 + r] = rows[r][col];
}

TEST(Matrix, RotationsAndQuaternionsMatchTheirFormulas) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int n = 0; n < 50; ++n) {
    const float axis[3] = {d(rng), d(rng), d(rng)};
    const float angle = 3 * d(rng) + (d(rng) < 0 ? -0.1f : 0.1f);
    double want[16];
    rotationReference(want, axis[0], axis[1], axis[2], angle);
    M got;
    ZynGPU_matrixRotate(got, nullptr, axis, angle);
    expectNear(got, want, 1e-5);
    // The same rotation as a unit quaternion.
    const double len = std::sqrt(double(axis[0]) * axis[0] + double(axis[1]) * axis[1] +
                                 double(axis[2]) * axis[2]);
    // A unit quaternion holds the axis times sin(angle / 2) and, as its last element, cos(angle /
    // 2). Dividing by len here normalises the axis, which the random draw does not.
    const double s = std::sin(angle / 2.0) / len;
    const float q[4] = {float(axis[0] * s), float(axis[1] * s), float(axis[2] * s),
                        float(std::cos(angle / 2.0))};
    ZynGPU_matrixFromQuaternion(got, q);
    expectNear(got, want, 1e-5);
  }
  // Rotation multiplies on the right; the axis helpers name their axes.
  M base, got, r, product;
  // A translation makes the operand order visible: base times rotation keeps 4, 5, 6 in the last
  // column, while rotation times base would turn it.
  ZynGPU_matrixTranslate(base, nullptr, 4, 5, 6);
  ZynGPU_matrixRotateZ(got, base, 1.0f);
  const float z[3] = {0, 0, 1};
  ZynGPU_matrixRotate(r, nullptr, z, 1.0f);
  ZynGPU_matrixMultiply(product, base, r);
  expectNear(got, product, 1e-6);
  // Tiny angles and a zero axis leave the input unchanged.
  ZynGPU_matrixRotateX(got, base, 0.001f);
  // An exact comparison: an angle of 0.001 is skipped outright, not applied as a very small
  // rotation.
  EXPECT_EQ(std::memcmp(got, base, sizeof got), 0);
  const float zero[3] = {0, 0, 0};
  ZynGPU_matrixRotate(got, base, zero, 1.0f);
  EXPECT_EQ(std::memcmp(got, base, sizeof got), 0);
  // Scale on the right: columns scaled.
  ZynGPU_matrixScale(got, base, 2, 3, 4);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[5], 3);
  EXPECT_EQ(got[10], 4);
  EXPECT_EQ(got[12], 4);  // the translation stays
}

TEST(Matrix, FixedPointConversion) {
  M m;
  ZynGPU_matrixIdentity(m);
  m[1] = -1.5f;
  m[2] = 1e20f;  // beyond 32 bits: saturated
  m[3] = NAN;    // no number: 0
  m[4] = 0.25f;
  int32_t x[16];
  // Each element is scaled by 65536: -1.5 gives -98304, which is -0x18000, and 0.25 gives 0x4000.
  // Large values and NaN need handling before the cast, as converting them to an integer directly
  // is undefined in C++.
  ZynGPU_fixedMatrixFromFloat(x, m);
  EXPECT_EQ(x[0], 0x10000);
  EXPECT_EQ(x[1], -0x18000);
  EXPECT_EQ(x[2], INT32_MAX);
  EXPECT_EQ(x[3], 0);
  EXPECT_EQ(x[4], 0x4000);
}

}  // namespace
