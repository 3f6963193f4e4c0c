// ZynValue: comparison order, copies of each storage mode, conversions and object references.
#include "zynsal/value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "containers_support.h"
#include "zynsal/rbtree.h"

namespace {

// Gives the value back when its pointer goes out of scope, also when a fatal assertion leaves the
// test early.
struct ValueDeleter {
  void operator()(ZynValue *v) const { ZynValue_release(v); }
};
using ValuePtr = std::unique_ptr<ZynValue, ValueDeleter>;

// The length of -1 stands for text up to its terminator. With a mode other than copy, the caller's
// text must outlive the value.
ValuePtr str(const char *s, int32_t mode = ZYN_VALUE_COPY) {
  ValuePtr v(ZynValue_new());
  ZynValue_setString(v.get(), s, -1, mode);
  return v;
}

}  // namespace

// Content decides before kind: borrowed bytes "abc" equal the copied string "abc", and a prefix
// such as "ab" comes before the longer text. Across kinds the rows put empty before an integer, an
// integer before a pointer and a pointer before a string. Null compares equal to an empty value.
TEST(Value, CompareOrdersByContentThenKind) {
  ValuePtr empty(ZynValue_new()), one(ZynValue_newInt(1)), two(ZynValue_newInt(2));
  ValuePtr f15(ZynValue_newFloat(1.5f)), f25(ZynValue_newFloat(2.5f));
  ValuePtr d1(ZynValue_newDouble(1.0)), d2(ZynValue_newDouble(2.0));
  ValuePtr ptr(ZynValue_new());
  ZynValue_setPointer(ptr.get(), &ptr);
  ValuePtr borrowedAbc(ZynValue_new());
  ZynValue_setBytes(borrowedAbc.get(), "abc", 3, ZYN_VALUE_BORROW);
  auto abc = str("abc"), abd = str("abd"), ab = str("ab"), nothing = str("");
  struct Case {
    // Plain pointers without ownership; the values declared above must live as long as the table.
    const ZynValue *a, *b;
    int32_t expected;
  } cases[] = {
      {abc.get(), abd.get(), -1},     {ab.get(), abc.get(), -1},
      {abc.get(), ab.get(), 1},       {borrowedAbc.get(), abc.get(), 0},
      {empty.get(), one.get(), -1},   {one.get(), empty.get(), 1},
      {nullptr, empty.get(), 0},      {f15.get(), f25.get(), 0},
      {one.get(), two.get(), -1},     {d1.get(), d2.get(), -1},
      {one.get(), ptr.get(), -1},     {abc.get(), ptr.get(), 1},
      {nothing.get(), abc.get(), -1}, {nothing.get(), nothing.get(), 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ZynValue_compare(c.a, c.b), c.expected)
        << ZynValue_kind(c.a) << " vs " << ZynValue_kind(c.b);
  }
}

TEST(Value, CopyOwnsBorrowedDataAndKeepsSharedData) {
  char text[] = "hello";
  ValuePtr borrowed(ZynValue_new()), shared(ZynValue_new()), copy(ZynValue_new());
  ZynValue_setString(borrowed.get(), text, -1, ZYN_VALUE_BORROW);
  ASSERT_EQ(ZynValue_copy(copy.get(), borrowed.get()), 0);
  EXPECT_EQ(ZynValue_kind(copy.get()), ZYN_VALUE_STRING);
  // Changing the source after the copy shows whose bytes the copy holds: with a shared pointer it
  // would now read "jello".
  text[0] = 'j';
  uint64_t n = 0;
  EXPECT_STREQ(ZynValue_getString(copy.get(), &n), "hello");
  EXPECT_EQ(n, 5u);

  // Shared text is not duplicated by a copy, so it must last as long as the values that refer to
  // it; a static array does.
  static const char kLasting[] = "lasting";
  ZynValue_setString(shared.get(), kLasting, -1, ZYN_VALUE_SHARE);
  ASSERT_EQ(ZynValue_copy(copy.get(), shared.get()), 0);
  EXPECT_EQ(ZynValue_kind(copy.get()), ZYN_VALUE_SHARED_STRING);
  // On plain char pointers this compares addresses, not text, and so proves that the copy refers
  // to the same storage.
  EXPECT_EQ(ZynValue_getString(copy.get(), nullptr), kLasting);

  // A value copied onto itself keeps its content.
  ZynValue_setString(copy.get(), "self", -1, ZYN_VALUE_COPY);
  EXPECT_EQ(ZynValue_copy(copy.get(), copy.get()), 0);
  EXPECT_STREQ(ZynValue_getString(copy.get(), nullptr), "self");
}

TEST(Value, NumbersConvertBetweenKinds) {
  ValuePtr f(ZynValue_newFloat(-2.7f)), i(ZynValue_newInt(3)), d(ZynValue_newDouble(-1e300));
  // Conversion to an integer cuts toward zero: -2.7 gives -2, not -3.
  EXPECT_EQ(ZynValue_getInt(f.get()), -2);
  EXPECT_FLOAT_EQ(ZynValue_getFloat(i.get()), 3.0f);
  EXPECT_DOUBLE_EQ(ZynValue_getDouble(i.get()), 3.0);
  EXPECT_TRUE(ZynValue_isDouble(d.get()));
  EXPECT_EQ(ZynValue_getInt(d.get()), INT64_MIN);  // saturates instead of overflowing
  uint64_t n = 0;
  const void *p = ZynValue_getData(d.get(), &n);
  ASSERT_EQ(n, 8u);
  double back;
  // The data of a double are its eight raw bytes, copied out so that nothing depends on the
  // alignment or type of the pointer.
  std::memcpy(&back, p, 8);
  EXPECT_EQ(back, -1e300);
  ValuePtr copy(ZynValue_new());
  ZynValue_copy(copy.get(), d.get());
  EXPECT_EQ(ZynValue_getDouble(copy.get()), -1e300);
  EXPECT_EQ(ZynValue_getInt(nullptr), 0);
}

// The count is followed through each owner: 1 for the test, 2 once the value holds the object, 3
// while a fetched reference or a copied value exists.
TEST(Value, ObjectValueHoldsOneReference) {
  void *thing = zyntest::newThing();
  {
    ValuePtr v(ZynValue_new());
    ZynValue_setObject(v.get(), thing);
    EXPECT_EQ(ZynObject_refCount(thing), 2);
    void *got = ZynValue_getObject(v.get());
    EXPECT_EQ(got, thing);
    EXPECT_EQ(ZynObject_refCount(thing), 3);
    // Fetching the object adds a reference that belongs to the caller, so without this release the
    // counts below would be one too high.
    ZynObject_releaseAny(got);
    ValuePtr copy(ZynValue_new());
    ZynValue_copy(copy.get(), v.get());
    EXPECT_EQ(ZynObject_refCount(thing), 3);
    ZynValue_setInt(copy.get(), 1);  // replacing drops the reference
    EXPECT_EQ(ZynObject_refCount(thing), 2);
  }
  // The end of the block has destroyed both values, so the test's own reference is the last.
  EXPECT_EQ(ZynObject_refCount(thing), 1);
  ZynObject_releaseAny(thing);
}

TEST(Value, SettersRefuseBadModesAndHandleNoData) {
  auto v = str("keep");
  // The mode 3 is refused before the old content is touched, which the next line confirms.
  EXPECT_EQ(ZynValue_setData(v.get(), "x", 1, 3, 0), -1);
  EXPECT_STREQ(ZynValue_getString(v.get(), nullptr), "keep");
  EXPECT_EQ(ZynValue_setString(v.get(), nullptr, -1, ZYN_VALUE_COPY), 0);
  // The start value of 7 shows that the length is really set to 0.
  uint64_t n = 7;
  EXPECT_STREQ(ZynValue_getString(v.get(), &n), "");
  EXPECT_EQ(n, 0u);
  // Borrowing with length 0 gives a plain pointer value, whereas copying a given number of bytes,
  // as in the next setter, gives the bytes kind.
  EXPECT_EQ(ZynValue_setBorrowed(v.get(), "abc", 0), 0);
  EXPECT_EQ(ZynValue_kind(v.get()), ZYN_VALUE_POINTER);
  EXPECT_EQ(ZynValue_setCopy(v.get(), "abc", 2), 0);
  EXPECT_EQ(ZynValue_kind(v.get()), ZYN_VALUE_BYTES);
  const void *bytes = ZynValue_getBytes(v.get(), &n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::memcmp(bytes, "ab", 2), 0);
  EXPECT_EQ(ZynValue_setInt(nullptr, 1), -1);
  EXPECT_TRUE(ZynValue_isEmpty(nullptr));
}

// The data handed to a setter may be the value's own bytes (a value re-set from itself, or a tree
// node's value from its own text): the new content is made before the old one goes.
TEST(Value, SettersMayReadTheValuesOwnBytes) {
  // The text is used at full length and then at half, so the source is once as long as the new
  // content and once longer.
  const std::string text = "a text long enough to be overwritten once its block is freed";
  using Setter = int (*)(ZynValue *, const void *, int32_t);
  const struct {
    const char *name;
    Setter set;
  } setters[] = {
      {"setCopy", ZynValue_setCopy},
      {"setText", [](ZynValue *v, const void *d,
                     int32_t n) { return ZynValue_setText(v, d, n, ZYN_VALUE_COPY); }},
  };
  for (const auto &s : setters) {
    SCOPED_TRACE(s.name);
    auto v = str(text.c_str());
    // The source pointer leads into the block that this very call replaces. Freeing that block
    // first would make the copy read released memory.
    ASSERT_EQ(s.set(v.get(), ZynValue_getString(v.get(), nullptr), -1), 0);
    uint64_t n = 0;
    EXPECT_EQ(std::string(ZynValue_getString(v.get(), &n)), text);
    EXPECT_EQ(n, text.size());
    uint64_t half = text.size() / 2;
    ASSERT_EQ(s.set(v.get(), ZynValue_getString(v.get(), nullptr), static_cast<int32_t>(half)), 0);
    const void *bytes = ZynValue_getBytes(v.get(), &n);
    ASSERT_EQ(n, half);
    // The piece is built with its length, as bytes are not assumed to end in a NUL.
    EXPECT_EQ(std::string(static_cast<const char *>(bytes), n), text.substr(0, half));
  }

  ZynRBTree *tree = ZynRBTree_new();
  ZynRBTreeNode *node = ZynRBTree_add(tree, "key", -1, nullptr);
  ASSERT_EQ(ZynRBTreeNode_setValue(tree, node, text.c_str(), -1), 0);
  // The same overlap by way of a tree node, whose value is set from the pointer it has just
  // returned.
  ASSERT_EQ(ZynRBTreeNode_setValue(tree, node, ZynRBTreeNode_value(node, nullptr), -1), 0);
  EXPECT_EQ(std::string(static_cast<const char *>(ZynRBTreeNode_value(node, nullptr))), text);
  ZynRBTree_release(tree);
}
