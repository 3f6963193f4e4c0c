// The member list that tensor sets and matrix sets share: an array of object pointers that holds
// one reference per member and drops it when the member leaves.
#include "zyntensor_internal.h"

namespace zyntensor::detail {

namespace {
void releaseMember(void *object) { ZynObject_releaseAny(object); }
}  // namespace

ZynArray *newMembers() {
  ZynArray *members = ZynArray_new();
  if (members) ZynArray_setReleaseCallback(members, releaseMember);
  return members;
}

int addMember(ZynArray *members, void *object) {
  if (!members || !object) return -1;
  ZynObject_retainAny(object);
  if (ZynArray_append(members, object) != 0) {
    ZynObject_releaseAny(object);
    return -1;
  }
  return 0;
}

int addAllMembers(ZynArray *members, const ZynArray *others) {
  uint64_t count = ZynArray_count(others);
  if (!members || count == 0) return -1;
  if (ZynArray_reserve(members, count) != 0) return -1;
  for (uint64_t i = 0; i < count; ++i) {
    if (addMember(members, ZynArray_at(others, i)) != 0) return -1;
  }
  return 0;
}

void *memberAt(const ZynArray *members, int32_t index) {
  if (index < 0) return nullptr;
  return ZynArray_at(members, (uint64_t)index);
}

}  // namespace zyntensor::detail
