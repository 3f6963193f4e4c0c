// The runtime's property map: values are kept with a reference, replaced values released, and the
// map goes with the runtime.
#include "zynsal/runtime_props.h"

#include <gtest/gtest.h>

TEST(RuntimeProps, StoresRetainsAndReplacesValues) {
  ZynRuntime *rt = ZynRuntime_new();
  ASSERT_NE(rt, nullptr);
  ZynValue *a = ZynValue_newInt(1), *b = ZynValue_newInt(2);
  EXPECT_EQ(ZynRuntime_getProperty(rt, "x"), nullptr);
  ASSERT_EQ(ZynRuntime_setProperty(rt, "x", a), 0);
  EXPECT_EQ(ZynObject_refCount(a), 2);
  EXPECT_EQ(ZynRuntime_getProperty(rt, "x"), a);
  EXPECT_EQ(ZynObject_refCount(a), 2);  // no reference added for the reader
  ASSERT_EQ(ZynRuntime_setProperty(rt, "x", b), 0);
  EXPECT_EQ(ZynObject_refCount(a), 1);
  EXPECT_EQ(ZynValue_getInt(ZynRuntime_getProperty(rt, "x")), 2);
  EXPECT_EQ(ZynRuntime_setProperty(rt, "", a), -1);
  EXPECT_EQ(ZynRuntime_setProperty(rt, nullptr, a), -1);
  EXPECT_EQ(ZynRuntime_setProperty(nullptr, "x", a), -1);
  // Something that is not a value is refused (the map's value class checks it).
  ZynRuntime *notAValue = ZynRuntime_new();
  EXPECT_EQ(ZynRuntime_setProperty(rt, "y", reinterpret_cast<ZynValue *>(notAValue)), -1);
  EXPECT_EQ(ZynRuntime_getProperty(rt, "y"), nullptr);
  ZynRuntime_release(notAValue);
  ZynRuntime_release(rt);
  EXPECT_EQ(ZynObject_refCount(b), 1);
  ZynValue_release(a);
  ZynValue_release(b);
}
