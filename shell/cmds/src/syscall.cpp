// ::syscall::system: the process's user and group ids, read and changed by number or name, and
// the 32-bit hashes of byte strings.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qorn/commands.h"

namespace {

// The name databases fill a caller's buffer: start at 1 KiB and grow while they answer ERANGE
// (a group with hundreds of members needs more), up to a bound no real entry reaches.
constexpr size_t kFirstBuffer = 1024;
constexpr size_t kLargestBuffer = size_t(1) << 26;

// Runs lookup with a growing buffer and turns the entry it finds into an id through idOf. The
// first attempt uses the stack array, and later ones take 2048, 4096 and so on from the heap. The
// result is a 64-bit integer so that -1 stays apart from every unsigned 32-bit id.
template <typename Entry, typename Lookup>
int64_t lookUp(const char *name, Lookup lookup, int64_t (*idOf)(const Entry &)) {
  if (name == nullptr || *name == '\0') return -1;
  char first[kFirstBuffer];
  for (size_t size = kFirstBuffer; size <= kLargestBuffer; size *= 2) {
    char *buffer = size == kFirstBuffer ? first : static_cast<char *>(Tcl_AttemptAlloc(size));
    if (buffer == nullptr) return -1;
    Entry entry;
    Entry *found = nullptr;
    int rc = lookup(name, &entry, buffer, size, &found);
    // These calls report a missing name as rc 0 with a null found pointer, so both are tested
    // before entry is read.
    int64_t id = rc == 0 && found != nullptr ? idOf(entry) : -1;
    if (buffer != first) Tcl_Free(buffer);
    // Only ERANGE leads to another, doubled attempt. Success, a missing name and other errors end
    // the search here, after the heap buffer has been released.
    if (rc != ERANGE) return id;
  }
  return -1;
}

int64_t userIdOf(const passwd &p) { return p.pw_uid; }
int64_t groupIdOf(const group &g) { return g.gr_gid; }

// Reads four bytes with the lowest first, so the hash does not depend on the host's byte order or
// on the alignment of p. Each byte is widened before its shift, because a promoted signed int
// could overflow at 24 bits.
uint32_t le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Stirs the three words in place. Each step uses values changed by the steps before it, so neither
// the order nor the shift counts can change without changing every hash. Unsigned arithmetic wraps
// modulo 2^32, which the result relies on.
void mix(uint32_t &a, uint32_t &b, uint32_t &c) {
  a -= b, a -= c, a ^= c >> 13;
  b -= c, b -= a, b ^= a << 8;
  c -= a, c -= b, c ^= b >> 13;
  a -= b, a -= c, a ^= c >> 12;
  b -= c, b -= a, b ^= a << 16;
  c -= a, c -= b, c ^= b >> 5;
  a -= b, a -= c, a ^= c >> 3;
  b -= c, b -= a, b ^= a << 10;
  c -= a, c -= b, c ^= b >> 15;
}

uint32_t lookup2(const unsigned char *k, size_t length) {
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = 0;
  size_t left = length;
  // Whole 12-byte blocks feed a, b and c with four bytes each. An input of 12 bytes takes one
  // round here and leaves no tail, but still gets the final mix with its length.
  for (; left >= 12; k += 12, left -= 12) {
    a += le32(k), b += le32(k + 4), c += le32(k + 8);
    mix(a, b, c);
  }
  c += uint32_t(length);
  // The last bytes; c's lowest byte holds the length, so its bytes start one place up.
  switch (left) {
    // Each case falls through to the ones below it. With left equal to 2, the switch enters at
    // case 2, adds k[1] shifted by 8, then k[0], and ends. With nothing left, no byte is read, so
    // a null k is acceptable for length 0.
    case 11:
      c += uint32_t(k[10]) << 24;
      [[fallthrough]];
    case 10:
      c += uint32_t(k[9]) << 16;
      [[fallthrough]];
    case 9:
      c += uint32_t(k[8]) << 8;
      [[fallthrough]];
    case 8:
      b += uint32_t(k[7]) << 24;
      [[fallthrough]];
    case 7:
      b += uint32_t(k[6]) << 16;
      [[fallthrough]];
    case 6:
      b += uint32_t(k[5]) << 8;
      [[fallthrough]];
    case 5:
      b += k[4];
      [[fallthrough]];
    case 4:
      a += uint32_t(k[3]) << 24;
      [[fallthrough]];
    case 3:
      a += uint32_t(k[2]) << 16;
      [[fallthrough]];
    case 2:
      a += uint32_t(k[1]) << 8;
      [[fallthrough]];
    case 1:
      a += k[0];
      [[fallthrough]];
    default:
      break;
  }
  mix(a, b, c);
  return c;
}

// Adds and stirs one byte at a time, then applies three closing steps so that the last bytes also
// spread through the word. An empty input stays 0 throughout.
uint32_t oneAtATime(const unsigned char *k, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) {
    h += k[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

// Computes h * 9 + byte modulo 2^32. For "ab" this is 97 * 9 + 98 = 971.
uint32_t timesNine(const unsigned char *k, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) h = h * 9 + k[i];
  return h;
}

// Describes one id option: user selects the name database and the wording for a bad id, get and
// set reach the process, and refused is the message when set returns -1.
struct IdOption {
  bool user;
  unsigned (*get)();
  int (*set)(unsigned);
  const char *refused;
};

// These wrappers give the id calls one plain unsigned signature, so that their addresses fit the
// function pointers of IdOption.
unsigned realUser() { return getuid(); }
unsigned effectiveUser() { return geteuid(); }
unsigned realGroup() { return getgid(); }
unsigned effectiveGroup() { return getegid(); }
// For a privileged process setuid also replaces the real and saved ids, so the change can't be
// taken back. The effective variant below leaves the real id alone.
int setUser(unsigned id) { return setuid(id); }
int setEffectiveUser(unsigned id) { return seteuid(id); }
int setGroup(unsigned id) { return setgid(id); }
int setEffectiveGroup(unsigned id) { return setegid(id); }

struct OptionName {
  const char *name;
};
// Tcl walks this table in steps of sizeof(OptionName) up to the null name. After "hash", the order
// must match kIdOptions, which is indexed one lower: "gid" is 3 here and entry 2 there.
constexpr OptionName kOptions[] = {{"hash"}, {"uid"}, {"euid"}, {"gid"}, {"egid"}, {nullptr}};
const IdOption kIdOptions[] = {
    {true, realUser, setUser, "can't change user id"},
    {true, effectiveUser, setEffectiveUser, "can't change effective user id"},
    {false, realGroup, setGroup, "can't change group id"},
    {false, effectiveGroup, setEffectiveGroup, "can't change effective group id"},
};

void setText(Tcl_Interp *interp, const char *text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
}

int systemCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
    return TCL_ERROR;
  }
  int index = 0;
  // Flags of 0 let Tcl accept unique abbreviations: "u" means uid, while "e" is ambiguous between
  // euid and egid. Tcl leaves the error message in the interpreter.
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kOptions, sizeof(OptionName), "option", 0,
                                &index) != TCL_OK) {
    return TCL_ERROR;
  }
  if (index == 0) {
    if (objc != 3) {
      Tcl_WrongNumArgs(interp, 2, objv, "string");
      return TCL_ERROR;
    }
    Tcl_Size length = 0;
    // Yields null, with a message, when the value holds a character that doesn't fit in one byte.
    const unsigned char *bytes = Tcl_GetBytesFromObj(interp, objv[2], &length);
    if (bytes == nullptr) return TCL_ERROR;
    // The unsigned value as a signed 32-bit integer: 2^31 and above come out negative.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(int32_t(QornSyscall_hash(0, bytes, size_t(length)))));
    return TCL_OK;
  }
  const IdOption &option = kIdOptions[index - 1];
  if (objc == 2) {
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(option.get()));
    return TCL_OK;
  }
  // A name first, so a user or group named like a number is that user or group.
  const char *word = Tcl_GetString(objv[2]);
  int64_t id = option.user ? QornSyscall_userId(word) : QornSyscall_groupId(word);
  if (id < 0) {
    int number = 0;
    // The null interpreter keeps Tcl's own integer message out of the result, as the option's
    // wording is set instead.
    if (Tcl_GetIntFromObj(nullptr, objv[2], &number) != TCL_OK) {
      setText(interp, option.user ? "invalid user id" : "invalid group id");
      return TCL_ERROR;
    }
    id = number;
  }
  if (option.set(unsigned(id)) == -1) {
    setText(interp, option.refused);
    return TCL_ERROR;
  }
  // The answer is the numeric id that was applied, even when the caller gave a name.
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(id));
  return TCL_OK;
}

}  // namespace

extern "C" {

// The lambda gives getpwnam_r the shape that lookUp calls, and the group version below does the
// same with its own entry type.
int64_t QornSyscall_userId(const char *name) {
  return lookUp<passwd>(
      name,
      [](const char *n, passwd *e, char *buf, size_t size, passwd **found) {
        return getpwnam_r(n, e, buf, size, found);
      },
      userIdOf);
}

int64_t QornSyscall_groupId(const char *name) {
  return lookUp<group>(
      name,
      [](const char *n, group *e, char *buf, size_t size, group **found) {
        return getgrnam_r(n, e, buf, size, found);
      },
      groupIdOf);
}

uint32_t QornSyscall_hash(int kind, const unsigned char *bytes, size_t length) {
  // A null pointer counts as an empty string whatever length says, so kind 0 still returns its
  // hash of no bytes, 3175731469.
  if (bytes == nullptr) length = 0;
  switch (kind) {
    case 0:
      return lookup2(bytes, length);
    case 1:
      return oneAtATime(bytes, length);
    case 2:
      return timesNine(bytes, length);
    default:
      return 0;
  }
}

int QornSyscall_packageInit(Tcl_Interp *interp) {
  // Creating a command with a qualified name also creates the namespace ::syscall if it isn't
  // there yet.
  Tcl_CreateObjCommand(interp, "::syscall::system", systemCommand, nullptr, nullptr);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // extern "C"
