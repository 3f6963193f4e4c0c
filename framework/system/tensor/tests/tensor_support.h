// Shared by the tensor library's tests: owning pointers for its objects, and the text the logger
// writes while a piece of code runs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "zyntensor/matrix.h"
#include "zyntensor/tensor.h"

namespace zyntensor::test {

struct Releaser {
  void operator()(ZynTensor *t) const { ZynTensor_release(t); }
  void operator()(ZynTensorSet *s) const { ZynTensorSet_release(s); }
  void operator()(ZynMatrix *m) const { ZynMatrix_release(m); }
  void operator()(ZynMatrixSet *s) const { ZynMatrixSet_release(s); }
};
using TensorPtr = std::unique_ptr<ZynTensor, Releaser>;
using TensorSetPtr = std::unique_ptr<ZynTensorSet, Releaser>;
using MatrixPtr = std::unique_ptr<ZynMatrix, Releaser>;
using MatrixSetPtr = std::unique_ptr<ZynMatrixSet, Releaser>;

// Standard error written while body runs.
inline std::string stderrOf(const std::function<void()> &body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

}  // namespace zyntensor::test
