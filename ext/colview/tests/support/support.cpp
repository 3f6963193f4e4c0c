/*
 * Turns plain C++ vectors into column sequences, meta views and views, and turns cells back into
 * text or ints, so that a test can state its input and expectation as literals. Each builder
 * reaches interp() before its first engine allocation, directly or through meta(), so the
 * interpreter and the thread state exist by then. The readers go through Colview_getItem and
 * format by the kind it returns, so a test sees what the column's own getter delivers.
 */
#include "support.h"

#include <cstdio>

namespace colviewtest {

Tcl_Interp *interp() {
  static Tcl_Interp *ip = [] {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *i = Tcl_CreateInterp();
    // The initializer of the static runs once, so this set-up happens just in the thread that
    // calls interp() first.
    Colview_threadInit();
    return i;
  }();
  // Outside the initializer, so every call puts ip back into the state Colview_threadState
  // returns.
  Colview_threadState()->shared->interp = ip;
  return ip;
}

std::string result() { return Tcl_GetString(Tcl_GetObjResult(interp())); }

namespace {

// The values are copied as raw bytes, so T must be exactly as wide as an element of type, as
// int32_t is for kTypeI32.
template <class T>
ColviewSequence *fixed(const ColviewSeqType *type, const std::vector<T> &values) {
  interp();
  ColviewSequence *v = Colview_newVector(type, int64_t(values.size()));
  // An empty vector may have a null data(), which memcpy must not get even for 0 bytes.
  if (!values.empty()) memcpy(v->data[0].p, values.data(), values.size() * sizeof(T));
  return v;
}

ColviewSequence *texts(const std::vector<std::string> &values, bool stringForm) {
  interp();
  ColviewSequence *b = Colview_newStringBuilder(stringForm);
  for (const std::string &s : values) {
    // Text goes in as a NUL-terminated pointer without a length, bytes with their explicit size,
    // so zero bytes can be part of a byte value.
    if (stringForm) {
      Colview_builderAdd(b, s.c_str(), -1);
    } else {
      Colview_builderAdd(b, s.data(), int64_t(s.size()));
    }
  }
  return Colview_builderFinish(b);
}

}  // namespace

ColviewSequence *ints(const std::vector<int32_t> &values) { return fixed(&kTypeI32, values); }
ColviewSequence *longs(const std::vector<int64_t> &values) { return fixed(&kTypeI64, values); }
ColviewSequence *doubles(const std::vector<double> &values) { return fixed(&kTypeF64, values); }
ColviewSequence *strings(const std::vector<std::string> &values) { return texts(values, true); }
ColviewSequence *bytes(const std::vector<std::string> &values) { return texts(values, false); }

ColviewSequence *views(const std::vector<ColviewSequence *> &values) {
  interp();
  ColviewSequence *s =
      Colview_newSequence(int64_t(values.size()), &kTypeSequence, values.size() * sizeof(void *));
  s->data[1].i = kView;
  auto **p = static_cast<ColviewSequence **>(s->data[0].p);
  // The new sequence holds a reference of its own to each element, besides the one the caller has.
  for (size_t i = 0; i < values.size(); ++i) p[i] = Colview_retain(values[i]);
  return s;
}

ColviewSequence *meta(const std::vector<std::string> &fields,
                      const std::vector<ColviewSequence *> &subs) {
  interp();
  std::vector<std::string> names, types;
  std::vector<ColviewSequence *> sub;
  size_t nextSub = 0;
  for (const std::string &f : fields) {
    // "a:I" gives name "a" and type "I"; without a colon find returns npos, and substr(0, npos) is
    // the whole word.
    size_t colon = f.find(':');
    names.push_back(f.substr(0, colon));
    types.push_back(colon == std::string::npos ? "S" : f.substr(colon + 1));
    // Only "V" fields use up subs; once these run out, further "V" fields get null.
    sub.push_back(types.back() == "V" && nextSub < subs.size() ? subs[nextSub++] : nullptr);
  }
  // The pointers are collected after names and types are complete, because a push_back that moves
  // the strings would leave earlier c_str() results dangling.
  std::vector<const char *> n, t;
  for (size_t i = 0; i < fields.size(); ++i) {
    n.push_back(names[i].c_str());
    t.push_back(types[i].c_str());
  }
  return Colview_makeMeta(int32_t(fields.size()), n.data(), t.data(), sub.data());
}

ColviewSequence *view(const std::vector<std::string> &fields,
                      const std::vector<ColviewSequence *> &columns,
                      const std::vector<ColviewSequence *> &subs) {
  ColviewSequence *v = Colview_viewFromMeta(meta(fields, subs));
  for (size_t i = 0; i < columns.size(); ++i) Colview_setSlot(v, int32_t(i), {columns[i], -1});
  return v;
}

std::string cell(ColviewSequence *v, int32_t row, int32_t col) {
  ColviewItem item;
  char buf[64];
  switch (Colview_getItem(Colview_column(v, col), row, &item)) {
    case kInt:
      return std::to_string(item.u.i);
    case kLong:
      return std::to_string(item.u.l);
    // %g keeps six significant digits, so expectations must be written rounded: pi reads back as
    // "3.14159".
    case kFloat:
      snprintf(buf, sizeof buf, "%g", double(item.u.f));
      return buf;
    case kDouble:
      snprintf(buf, sizeof buf, "%g", item.u.d);
      return buf;
    case kString:
      return item.u.s;
    case kBytes:
      // Bytes carry their length in item.v.len and may contain zeros, so the string is not built
      // up to a NUL.
      return std::string(static_cast<const char *>(item.u.b), size_t(item.v.len));
    case kView:
      return "[" + std::to_string(Colview_rows(item.u.seq)) + " rows]";
    case kError:
      return "!" + std::to_string(item.u.i);
    default:
      return "?";
  }
}

std::vector<std::string> column(ColviewSequence *v, int32_t col) {
  std::vector<std::string> out;
  for (int32_t r = 0; r < Colview_rows(v); ++r) out.push_back(cell(v, r, col));
  return out;
}

std::string rows(ColviewSequence *v) {
  std::string out;
  // Two columns {1, 2} and {3, 4} give "1,3 2,4".
  for (int32_t r = 0; r < Colview_rows(v); ++r) {
    if (r > 0) out += ' ';
    for (int32_t c = 0; c < Colview_width(v); ++c) {
      if (c > 0) out += ',';
      out += cell(v, r, c);
    }
  }
  return out;
}

std::vector<int32_t> intsOf(ColviewSequence *seq) {
  std::vector<int32_t> out;
  // A null sequence gives an empty vector.
  for (int32_t r = 0; seq != nullptr && r < seq->count; ++r) {
    ColviewItem item;
    // An element that is not a plain int shows up as -999999 at its own place, so the length still
    // matches and the comparison points at the row.
    out.push_back(Colview_getItem({seq, -1}, r, &item) == kInt ? item.u.i : -999999);
  }
  return out;
}

}  // namespace colviewtest
