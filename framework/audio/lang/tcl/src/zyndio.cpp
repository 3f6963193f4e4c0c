// The zyndio package: per-interpreter streams named audio0, audio1 ... over the audio layer, and
// playing WAV data from files and channels.
#include <cstring>

#include "zyndio/stream.h"
#include "zyndio/wave.h"
#include "zyndiotcl/record.h"
#include "zyndiotcl/zyndiotcl.h"

namespace {

// Gives each interpreter a "zyndio" command whose streams are kept by handle name in a hash table
// inside that interpreter's record. ZynDio_init makes or finds the record and hands it to the
// command as client data, so streams of different interpreters never share names. The command
// stores a stream when one is created, looks it up by name for later operations, and takes it out
// again on deletion; streams still in the table are closed by the record's delete procedure.
// Playing bypasses the table: the wave is loaded, played and freed within the one call.
const char *const kAssocName = "zyndio";

// Resets the result and sets the message pieces, as every error of the command does.
template <typename... Parts>
int fail(Tcl_Interp *interp, Parts... parts) {
  // Tcl_AppendResult adds to whatever the result already holds, so without the reset an earlier
  // text would run into this one.
  Tcl_ResetResult(interp);
  // The end marker needs its cast: in a variadic call a bare null constant may not have the width
  // of a pointer.
  Tcl_AppendResult(interp, parts..., static_cast<char *>(nullptr));
  return TCL_ERROR;
}

// The stream a handle word names, or null with the error set.
ZynDioStream *findStream(Tcl_Interp *interp, ZynDioRecord *r, Tcl_Obj *word) {
  Tcl_HashEntry *e = Tcl_FindHashEntry(r->handles, Tcl_GetString(word));
  if (e == nullptr) {
    fail(interp, "stream \"", Tcl_GetString(word), "\" doesn't exist");
    return nullptr;
  }
  return static_cast<ZynDioStream *>(Tcl_GetHashValue(e));
}

// Options come as name and value pairs from the third word on, and a repeated option takes its
// last value. The stream is opened only after all of them have passed, so the error returns inside
// the loop have nothing to release.
int create(Tcl_Interp *interp, ZynDioRecord *r, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const options[] = {"-channels", "-rate", "-format", nullptr};
  int rate = 11025, channels = 1, format = 16;
  for (Tcl_Size i = 2; i < objc; i += 2) {
    int which;
    // The index found here selects the case below, so the order of the options table and the case
    // numbers must agree. Flags of 0 also accept unique abbreviations, such as "-r" for "-rate".
    if (Tcl_GetIndexFromObjStruct(interp, objv[i], options, sizeof(char *), "option", 0, &which) !=
        TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) return fail(interp, "missing value after ", options[which], " option");
    int value;
    if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK) return TCL_ERROR;
    switch (which) {
      case 0:
        if (value != 1 && value != 2) {
          return fail(interp, "invalid number of channels. Should be 1 or 2.");
        }
        channels = value;
        break;
      case 1:
        if (value < 1 || value > 262143) return fail(interp, "invalid rate");
        rate = value;
        break;
      default:
        if (value != 8 && value != 16) return fail(interp, "invalid format. Should be 8 or 16.");
        format = value;
        break;
    }
  }
  ZynDioStream *s =
      ZynDioStream_open(rate, channels, format == 16 ? ZYNDIO_FORMAT_S16 : ZYNDIO_FORMAT_U8);
  if (s == nullptr) return fail(interp, "failed to open audio stream.");
  Tcl_Obj *name = nullptr;
  // Looks for a free name from the record's counter on. The counter only grows, so a deleted
  // handle's number is not given out again: after audio0 is created and deleted, the next stream
  // is audio1.
  for (;;) {
    if (name != nullptr) Tcl_DecrRefCount(name);
    name = Tcl_ObjPrintf("audio%d", r->count);
    // A new object starts with no references. Taking one here lets each later path drop it: a
    // skipped name is freed, while a name set as the result lives on through the interpreter's own
    // reference.
    Tcl_IncrRefCount(name);
    if (Tcl_FindHashEntry(r->handles, Tcl_GetString(name)) == nullptr) break;
    r->count++;
  }
  r->count++;
  int isNew = 0;
  Tcl_HashEntry *e = Tcl_CreateHashEntry(r->handles, Tcl_GetString(name), &isNew);
  if (e == nullptr || !isNew) {
    Tcl_DecrRefCount(name);
    // The table does not hold the stream yet, so nothing else would close it.
    ZynDioStream_close(s);
    return fail(interp, "could not create a new entry for stream.");
  }
  // From here the table owns the stream, until the delete subcommand or the record's clean-up
  // closes it.
  Tcl_SetHashValue(e, s);
  Tcl_SetObjResult(interp, name);
  Tcl_DecrRefCount(name);
  return TCL_OK;
}

// Reads a wave from the channel and plays it; a channel without WAV data plays nothing.
void playChannel(Tcl_Channel channel) {
  ZynDioWave *wave = ZynDioWave_new();
  if (wave == nullptr) return;
  if (ZynDioWave_loadRiff(wave, channel) == 0) ZynDioWave_play(wave);
  ZynDioWave_free(wave);
}

int play(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc == 2) {
    Tcl_WrongNumArgs(interp, 2, objv, "?options?");
    return TCL_ERROR;
  }
  Tcl_Obj *file = nullptr, *channelName = nullptr;
  bool data = false;
  // The test on i + 1 guarantees that a value word exists for each option read. The loop only
  // collects; afterwards a file goes before a channel and a channel before data, whatever their
  // order in the command.
  for (Tcl_Size i = 2; i + 1 < objc; i += 2) {
    const char *option = Tcl_GetString(objv[i]);
    if (std::strcmp(option, "-file") == 0) {
      file = objv[i + 1];
    } else if (std::strcmp(option, "-channel") == 0) {
      channelName = objv[i + 1];
    } else if (std::strcmp(option, "-data") == 0) {
      Tcl_Size length;
      // The null interpreter keeps a failed conversion from leaving a message in the result.
      data = Tcl_GetBytesFromObj(nullptr, objv[i + 1], &length) != nullptr;
    } else {
      return fail(interp, "unknown option \"", option, "\"");
    }
  }
  if (file != nullptr) {
    // Must come before the open: the C call below is not held back by the hiding of Tcl's own open
    // command in a safe interpreter.
    if (Tcl_IsSafe(interp)) return fail(interp, "file I/O not permitted in safe mode");
    Tcl_Channel channel = Tcl_OpenFileChannel(interp, Tcl_GetString(file), "r", 0644);
    if (channel == nullptr) return TCL_ERROR;
    // Registering with no interpreter gives this code a reference of its own, and the matching
    // unregister below drops it and so closes the file.
    Tcl_RegisterChannel(nullptr, channel);
    // WAV data is binary, so line end translation must not change its bytes. The blocking mode set
    // below makes reads wait for data rather than come back short.
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    Tcl_SetChannelOption(nullptr, channel, "-encoding", "iso8859-1");
    Tcl_SetChannelOption(nullptr, channel, "-blocking", "true");
    playChannel(channel);
    Tcl_UnregisterChannel(nullptr, channel);
    return TCL_OK;
  }
  if (channelName != nullptr) {
    int mode = 0;
    // This channel belongs to the script: it is neither closed here nor are its options changed,
    // unlike those of a file opened above.
    Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(channelName), &mode);
    if (channel != nullptr && (mode & TCL_READABLE)) {
      playChannel(channel);
      return TCL_OK;
    }
    // After Tcl's own message when there is no such channel.
    Tcl_AppendResult(interp, "channel \"", Tcl_GetString(channelName),
                     "\" does not contain valid RIFF data", static_cast<char *>(nullptr));
    return TCL_ERROR;
  }
  if (data) return fail(interp, "playing RIFF from data not yet implemented");
  return TCL_OK;
}

int command(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  static const char *const subcommands[] = {"create", "delete", "send", "drain",
                                            "space",  "flush",  "play", nullptr};
  // Same order as the subcommand strings, since the index found in that table is compared with
  // these values.
  enum { kCreate, kDelete, kSend, kDrain, kSpace, kFlush, kPlay };
  auto *r = static_cast<ZynDioRecord *>(clientData);
  Tcl_ResetResult(interp);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  int which;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], subcommands, sizeof(char *), "option", 0,
                                &which) != TCL_OK) {
    return TCL_ERROR;
  }
  // These two take a variable number of words, so they branch off before the fixed count is
  // checked.
  if (which == kCreate) return create(interp, r, objc, objv);
  if (which == kPlay) return play(interp, objc, objv);
  int words = which == kSend ? 4 : 3;
  if (objc != words) {
    Tcl_WrongNumArgs(interp, 2, objv, which == kSend ? "stream data" : "stream");
    return TCL_ERROR;
  }
  if (which == kDelete) {
    Tcl_HashEntry *e = Tcl_FindHashEntry(r->handles, Tcl_GetString(objv[2]));
    if (e == nullptr) return fail(interp, "stream \"", Tcl_GetString(objv[2]), "\" doesn't exist");
    auto *s = static_cast<ZynDioStream *>(Tcl_GetHashValue(e));
    // The stream is read out first because this frees the entry. Removing the entry also keeps the
    // record's clean-up from closing the stream a second time.
    Tcl_DeleteHashEntry(e);
    ZynDioStream_close(s);
    return TCL_OK;
  }
  ZynDioStream *s = findStream(interp, r, objv[2]);
  if (s == nullptr) return TCL_ERROR;
  switch (which) {
    case kSend: {
      Tcl_Size length = 0;
      const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, objv[3], &length);
      int64_t accepted = 0;
      // An empty value, or one that cannot be read as bytes, skips the write and gives a count of
      // 0.
      if (bytes != nullptr && length > 0) {
        accepted = ZynDioStream_write(s, bytes, length);
        // The message buffer is only valid until the next message, but the text is copied into the
        // result at once.
        if (accepted < 0) return fail(interp, ZynDio_lastMessage());
      }
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(accepted));
      return TCL_OK;
    }
    case kDrain:
      ZynDioStream_drain(s);
      return TCL_OK;
    case kSpace:
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(ZynDioStream_space(s)));
      return TCL_OK;
    case kFlush:
      ZynDioStream_flush(s);
      return TCL_OK;
    default:
      return fail(interp, "internal error (unsupported option)");
  }
}

}  // namespace

extern "C" int ZynDio_init(Tcl_Interp *interp) {
  // Has to precede the other Tcl calls, which in a stubs build go through the table this sets up.
  if (Tcl_InitStubs(interp, "9.0", 0) == nullptr) return TCL_ERROR;
  // A second load into the same interpreter keeps the streams it has.
  auto *r = static_cast<ZynDioRecord *>(Tcl_GetAssocData(interp, kAssocName, nullptr));
  if (r == nullptr) {
    r = static_cast<ZynDioRecord *>(Tcl_Alloc(sizeof(ZynDioRecord)));
    r->interp = interp;
    r->count = 0;
    r->handles = static_cast<Tcl_HashTable *>(Tcl_Alloc(sizeof(Tcl_HashTable)));
    Tcl_InitHashTable(r->handles, TCL_STRING_KEYS);
    // Attached only once the fields are filled, because the delete procedure reads the table. From
    // here the interpreter's deletion cleans up the record.
    Tcl_SetAssocData(interp, kAssocName, ZynDio_deleteProc, r);
  }
  // No delete procedure is given, as the association owns the record: removing the command alone
  // leaves the streams open. A repeated init replaces the command with one on the same record.
  Tcl_CreateObjCommand(interp, "zyndio", command, r, nullptr);
  return Tcl_PkgProvideEx(interp, "zyndio", "0.2", nullptr);
}
