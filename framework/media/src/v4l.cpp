// The V4L2 back end: the scan of "/dev", format and size scoring against 1280x720, memory-mapped
// streaming and the conversion of each dequeued buffer straight into the frame's pixels. Every
// system call goes through one table, so tests can put a scripted camera behind it.
#include "zynmedia/v4l.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "zynmedia/convert.h"
#include "zynmedia_internal.h"
#include "zynsal/cstr.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

// Finds V4L2 capture nodes and runs one as a source of RGB frames. A scan probes the video entries
// of "/dev" and registers a device that carries its path; opening that device probes the node
// again, picks a format, maps the driver's buffers and switches streaming on. A request then
// queues the buffers, a grab dequeues one, converts it and queues it again, and a stop tears the
// capture down. The steps share this record, kept as the stream's backend data: while it is
// absent, request, grab and stop refuse to work. A grab also refuses until the first request.
struct ZynMediaV4LRecord {
  int fd;
  bool ownsFd;  // from the moment every buffer is mapped
  // The format size is the picture in the driver's buffer, as read back from the driver; the frame
  // size is what comes out of conversion, half as wide and half as high for Bayer codes.
  int32_t formatWidth;
  int32_t formatHeight;
  int32_t bytesPerLine;
  int32_t frameWidth;
  int32_t frameHeight;
  uint32_t pixelFormat;
  uint32_t intervalNumerator;
  uint32_t intervalDenominator;
  // The length stays next to the address because munmap needs the same length that mmap was given.
  struct Buffer {
    void *address;
    size_t length;
  } * buffers;
  uint32_t bufferCount;
  int32_t queued;  // -1 until the first request
};

namespace {

constexpr const char *kTag = "zynmedia::v4l";
constexpr int32_t kTargetWidth = 1280;
constexpr int32_t kTargetHeight = 720;
// Bounds the format loops of both the probe and the choice, so a driver that never ends its list
// cannot hold them.
constexpr uint32_t kMaxFormats = 512;
constexpr uint32_t kWantedBuffers = 4;
constexpr int kDequeueRetries = 8;  // dequeues answered "try again" before a grab gives up

// ---- The system table ----

int sysOpen(const char *path, int flags) { return ::open(path, flags); }
int sysOpenat(int dirFd, const char *name, int flags) { return ::openat(dirFd, name, flags); }
int sysClose(int fd) { return ::close(fd); }
int sysFstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int sysIoctl(int fd, unsigned long request, void *arg) { return ::ioctl(fd, request, arg); }
void *sysMmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  return ::mmap(address, length, protection, flags, fd, offset);
}
int sysMunmap(void *address, size_t length) { return ::munmap(address, length); }
int sysPoll(struct pollfd *fds, nfds_t count, int timeoutMs) {
  return ::poll(fds, count, timeoutMs);
}
void *sysOpendir(const char *path) { return ::opendir(path); }
const char *sysReaddir(void *dir) {
  struct dirent *e = ::readdir(static_cast<DIR *>(dir));
  return e ? e->d_name : nullptr;
}
int sysDirfd(void *dir) { return ::dirfd(static_cast<DIR *>(dir)); }
int sysClosedir(void *dir) { return ::closedir(static_cast<DIR *>(dir)); }

constexpr zynmedia::detail::V4LSys kLibc{sysOpen,    sysOpenat,  sysClose,  sysFstat,
                                         sysIoctl,   sysMmap,    sysMunmap, sysPoll,
                                         sysOpendir, sysReaddir, sysDirfd,  sysClosedir};
// Holds a bare pointer, so a table installed here must outlive the calls that may still go through
// it.
std::atomic<const zynmedia::detail::V4LSys *> gSys{&kLibc};

// The acquire load makes the contents of a freshly installed table visible to the thread that
// picks up its pointer.
const zynmedia::detail::V4LSys &sys() { return *gSys.load(std::memory_order_acquire); }

// Every ioctl is retried while it is interrupted.
int xioctl(int fd, unsigned long request, void *arg) {
  int rc;
  do {
    rc = sys().ioctl(fd, request, arg);
  } while (rc == -1 && errno == EINTR);
  return rc;
}

// Packs four characters with the first in the lowest byte, so "MJPG" becomes 0x47504A4D. The array
// of five admits just four characters and their terminator, and the casts through uint8_t keep a
// negative char from smearing its sign over the higher bytes.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t kMJPG = fourcc("MJPG");

// Takes in both the "10" codes and the "p" codes. A match has two effects: the probe counts the
// format as colour evidence, and the start halves the frame size.
bool isBayer(uint32_t code) {
  for (uint32_t c : {fourcc("BA10"), fourcc("GB10"), fourcc("BG10"), fourcc("RG10"), fourcc("pBAA"),
                     fourcc("pGAA"), fourcc("pgAA"), fourcc("pRAA")}) {
    if (code == c) return true;
  }
  return false;
}

// MJPG is left out on purpose of the count: the probe tallies it separately, because next to a
// grey format it does not turn the device into a colour one.
bool isColor(uint32_t code) {
  return code == fourcc("RGB3") || code == fourcc("YUYV") || code == fourcc("UYVY");
}

// ---- Format and size choice ----

struct Candidate {
  uint32_t code;
  // 64 bits leave room for multiplying a 32-bit driver size by 1024 in sideRatio.
  int64_t width;
  int64_t height;
  uint32_t numerator;
  uint32_t denominator;
};

// One side of a range: the largest size up to the target, or the smallest beyond it, or (with a
// step) the largest grid size up to the target.
int64_t rangeSide(int64_t minimum, int64_t maximum, int64_t step, int64_t target, bool grid) {
  // With a target of 1280, a range of 160 to 640 gives 640 and one starting at 1920 gives 1920. A
  // range of 100 to 1920 in steps of 32 gives 1280 - (1180 % 32) = 1252, which is 100 plus 36
  // steps. A maximum of 0 fails the first test and falls through to the others.
  if (maximum >= 1 && maximum <= target) return maximum;
  if (minimum >= target) return minimum;
  if (grid && step >= 2) return target - ((target - minimum) % step);
  return target;
}

// The candidate size of one frame-size entry; false when it is skipped.
bool sizeOf(const v4l2_frmsizeenum &e, int64_t *w, int64_t *h) {
  switch (e.type) {
    case V4L2_FRMSIZE_TYPE_DISCRETE:
      *w = e.discrete.width;
      *h = e.discrete.height;
      break;
    case V4L2_FRMSIZE_TYPE_CONTINUOUS:
      *w = rangeSide(e.stepwise.min_width, e.stepwise.max_width, 0, kTargetWidth, false);
      *h = rangeSide(e.stepwise.min_height, e.stepwise.max_height, 0, kTargetHeight, false);
      break;
    case V4L2_FRMSIZE_TYPE_STEPWISE:
      *w = rangeSide(e.stepwise.min_width, e.stepwise.max_width, e.stepwise.step_width,
                     kTargetWidth, true);
      *h = rangeSide(e.stepwise.min_height, e.stepwise.max_height, e.stepwise.step_height,
                     kTargetHeight, true);
      break;
    default:
      return false;
  }
  // A side of zero would make sideRatio divide by zero, so such an entry never becomes a
  // candidate.
  return *w >= 1 && *h >= 1;
}

// Measures distance from the target as larger over smaller in units of 1/1024, so 1024 is a
// perfect match and being half or double the target both give 2048. The side must be at least 1.
int64_t sideRatio(int64_t side, int64_t target) {
  if (side == target) return 1024;
  return side < target ? target * 1024 / side : side * 1024 / target;
}

// The worse side decides. For 640x480 the ratios are 2048 and 1536, so the score is 2048; a lower
// score is better.
int64_t scoreOf(const Candidate &c) {
  int64_t rw = sideRatio(c.width, kTargetWidth);
  int64_t rh = sideRatio(c.height, kTargetHeight);
  return rw > rh ? rw : rh;
}

bool isTarget(const Candidate &c) { return c.width == kTargetWidth && c.height == kTargetHeight; }
bool covers(const Candidate &c) { return c.width >= kTargetWidth && c.height >= kTargetHeight; }

// True when the candidate replaces the best so far.
bool better(const Candidate &c, const Candidate *best) {
  if (best == nullptr) return true;
  bool mjpegOverOther = c.code == kMJPG && best->code != kMJPG;
  // Comes first so that a tie in size is settled by MJPG alone. It also means that further
  // intervals of the same code and size never replace the first one enumerated.
  if (c.width == best->width && c.height == best->height) return mjpegOverOther;
  if (isTarget(c)) return true;
  if (isTarget(*best)) return false;
  // A size that covers the target beats one that does not, whatever the scores: 1920x1080 with
  // 1536 wins over 1024x768 with 1280, because the latter is too narrow.
  if (covers(c) != covers(*best)) return covers(c);
  int64_t cs = scoreOf(c);
  int64_t bs = scoreOf(*best);
  if (cs != bs) return cs < bs;
  return mjpegOverOther;
}

// Offers one candidate per frame interval to better(). A size for which the driver lists no
// interval therefore yields no candidate at all. Intervals that are not discrete stay 0/0 until
// the start asks the driver for the current one.
void considerIntervals(int fd, uint32_t code, int64_t w, int64_t h, Candidate *best, bool *found) {
  for (uint32_t i = 0;; i++) {
    v4l2_frmivalenum e{};
    e.index = i;
    e.pixel_format = code;
    e.width = uint32_t(w);
    e.height = uint32_t(h);
    if (xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) return;
    Candidate c{code, w, h, 0, 0};
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      c.numerator = e.discrete.numerator;
      c.denominator = e.discrete.denominator;
    }
    if (better(c, *found ? best : nullptr)) {
      *best = c;
      *found = true;
    }
  }
}

// Walks formats, then sizes, then intervals, with each level ending when its ioctl fails. If
// nothing qualifies, the result is all zeros, and the start then fails unless the driver accepts
// and reports back code 0.
Candidate chooseFormat(int fd) {
  Candidate best{};
  bool found = false;
  for (uint32_t f = 0; f < kMaxFormats; f++) {
    v4l2_fmtdesc desc{};
    desc.index = f;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
    for (uint32_t s = 0;; s++) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      int64_t w, h;
      if (sizeOf(size, &w, &h)) considerIntervals(fd, desc.pixelformat, w, h, &best, &found);
    }
  }
  return best;
}

// ---- The capture record ----

ZynMediaV4LRecord *recordOf(ZynMediaStream *stream) {
  return static_cast<ZynMediaV4LRecord *>(ZynMediaStream_getBackendData(stream));
}

// Unmapping must come before the record is freed, since the buffer list and its count live in the
// record.
void freeRecord(ZynMediaV4LRecord *r) {
  ZynMediaV4L_close(r);
  ZynMem_free(r);
}

// Requests, queries and maps the buffers; false (logged) on failure.
bool mapBuffers(ZynMediaV4LRecord *r) {
  v4l2_requestbuffers req{};
  req.count = kWantedBuffers;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(r->fd, VIDIOC_REQBUFS, &req) != 0) {
    if (errno == EINVAL) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "driver does not support memory mapped buffers");
    }
    return false;
  }
  // The driver writes the number it really granted back into count, which may differ from the four
  // asked for. With fewer than two, the driver could not fill one buffer while another is being
  // converted.
  if (req.count < 2) return false;
  r->buffers = static_cast<ZynMediaV4LRecord::Buffer *>(
      ZynMem_calloc(req.count, sizeof(ZynMediaV4LRecord::Buffer)));
  if (r->buffers == nullptr) return false;
  for (uint32_t i = 0; i < req.count; i++) {
    v4l2_buffer buf{};
    buf.index = i;
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (xioctl(r->fd, VIDIOC_QUERYBUF, &buf) != 0) {
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "VIDIOC_QUERYBUF failed %d", int(i));
      return false;
    }
    // The offset is the driver's own handle for this buffer from VIDIOC_QUERYBUF, not a position
    // computed here.
    void *address = sys().mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, r->fd,
                               off_t(buf.m.offset));
    if (address == MAP_FAILED) {
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "failed to map buffer %d", int(i));
      return false;
    }
    r->buffers[i] = {address, buf.length};
    // Raised after each successful mapping, so when a later buffer fails, ZynMediaV4L_close unmaps
    // exactly the ones that exist.
    r->bufferCount = i + 1;
  }
  return true;
}

// Converts a dequeued buffer into a new frame; null when the code has no converter or the
// conversion fails.
ZynMediaFrame *convert(ZynMediaStream *stream, ZynMediaV4LRecord *r, const uint8_t *data,
                       int64_t size) {
  // The caller receives the frame on success; on any failure past this point it is released here,
  // so a half-written picture never gets out.
  ZynMediaFrame *frame = ZynMediaStream_newFrame(stream);
  if (frame == nullptr) return nullptr;
  int32_t w = r->frameWidth;
  int32_t h = r->frameHeight;
  int rc = ZynMediaFrame_setFormat(frame, w, h, ZYN_MEDIA_FRAME_RGB);
  uint8_t *out = ZynMediaFrame_getData(frame);
  if (rc == 0 && out == nullptr) rc = -1;
  if (rc == 0) {
    switch (r->pixelFormat) {
      case fourcc("BG10"):
        rc = ZynMediaDemosaic_bggr10(r->formatWidth, r->formatHeight, data, size, r->bytesPerLine,
                                     out, ZYN_MEDIA_LAYOUT_RGB);
        break;
      case fourcc("RGB3"): {
        int64_t bytes = int64_t(w) * h * 3;
        // The copy is a straight block of width x height x 3 bytes, 2,764,800 for 1280x720, so it
        // is refused when the sizes differ or the buffer is shorter.
        bool same = w == r->formatWidth && h == r->formatHeight;
        rc = same && size >= bytes ? 0 : -1;
        if (rc == 0) ZynMem_copy(out, data, uint64_t(bytes));
        break;
      }
      case fourcc("MJPG"):
        rc = ZynMediaMjpeg_decodeFrame(w, h, data, size, out);
        break;
      case fourcc("YUYV"):
        rc = ZynMediaYuv_yuyvToRgb(w, h, data, size, out, ZYN_MEDIA_LAYOUT_RGB);
        break;
      case fourcc("GREY"):
        rc = ZynMediaYuv_greyToRgb(w, h, data, size, r->bytesPerLine, out, ZYN_MEDIA_LAYOUT_RGB);
        break;
      // Reached by codes that the format choice accepts but no case above handles; each grab then
      // yields null.
      default:
        rc = -1;
    }
  }
  if (rc != 0) {
    ZynMediaFrame_release(frame);
    return nullptr;
  }
  return frame;
}

}  // namespace

const zynmedia::detail::V4LSys &zynmedia::detail::v4lSys() { return sys(); }

const zynmedia::detail::V4LSys *zynmedia::detail::setV4LSys(const V4LSys *table) {
  // Swapping and fetching the old pointer in one atomic step lets a caller put back exactly the
  // table it displaced.
  return gSys.exchange(table ? table : &kLibc);
}

extern "C" {

ZynMediaBackend *ZynMediaV4L_newBackend(void) {
  ZynMediaBackend *b = ZynMediaBackend_new();
  if (b != nullptr) ZynMediaBackend_setAttachCallback(b, ZynMediaV4L_attach);
  return b;
}

int ZynMediaV4L_attach(ZynMediaBackend *, ZynMedia *, ZynMediaOps *ops) {
  if (ops == nullptr) return -1;
  ops->scan = ZynMediaV4L_scan;
  return 0;
}

// Returns 1 for a usable capture node and 0 for anything else, without closing fd. A non-null
// capability must have room for a v4l2_capability, and it can be filled even when the result is 0;
// summary is written on success alone.
int ZynMediaV4L_probe(int fd, void *capability, ZynMediaV4LSummary *summary) {
  struct stat st;
  if (sys().fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return 0;
  // The first field describes the whole device and the second the node that was opened, so a node
  // that belongs to a camera but does not itself capture video is turned away.
  if (!(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE) || !(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE)) {
    return 0;
  }
  if (capability != nullptr) std::memcpy(capability, &cap, sizeof cap);
  ZynMediaV4LSummary s{};
  for (uint32_t i = 0; i < kMaxFormats; i++) {
    v4l2_fmtdesc desc{};
    desc.index = i;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
    s.formats++;
    uint32_t code = desc.pixelformat;
    if (isBayer(code)) s.bayer++;
    if (isColor(code)) s.color++;
    if (code == kMJPG) s.compressed++;
    if (code == fourcc("GREY")) s.grey++;
  }
  if (s.formats == 0) return 0;
  if (s.grey > 0) {
    // Grey with YUYV counts as colour, while grey alone or grey with MJPG counts as infrared,
    // because the compressed count is not part of this sum.
    s.contentType = s.bayer + s.color > 0 ? ZYN_MEDIA_CONTENT_COLOR : ZYN_MEDIA_CONTENT_INFRARED;
  } else if (s.bayer + s.color + s.compressed > 0) {
    s.contentType = ZYN_MEDIA_CONTENT_COLOR;
  } else {
    return 0;
  }
  if (summary != nullptr) *summary = s;
  return 1;
}

// Each probed descriptor is closed again before the next entry; a registered device keeps just its
// path, and ZynMediaV4L_open opens it anew.
int ZynMediaV4L_scan(ZynMedia *media) {
  const auto &os = sys();
  if (void *dir = os.opendir("/dev")) {
    int dirFd = os.dirfd(dir);
    while (const char *name = os.readdir(dir)) {
      if (std::strncmp(name, "video", 5) != 0) continue;
      // Opening relative to the directory handle avoids building a full path for entries that may
      // be rejected. The directory descriptor belongs to dir and goes away with closedir.
      int fd = os.openat(dirFd, name, O_RDONLY | O_NONBLOCK);
      if (fd < 0) continue;
      v4l2_capability cap{};
      ZynMediaV4LSummary summary{};
      if (ZynMediaV4L_probe(fd, &cap, &summary)) {
        uint64_t nameLength = ZynCStr_length(name);
        // For "video0" this is 5 + 6 + 1 = 12 bytes. The name has to be copied because readdir's
        // string is valid just until the next call.
        char *path = static_cast<char *>(ZynMem_alloc(5 + nameLength + 1));
        ZynMediaDevice *device =
            path ? ZynMediaDevice_new(media, ZYN_MEDIA_DEVICE_VIDEO_INPUT) : nullptr;
        if (device != nullptr) {
          ZynMem_copy(path, "/dev/", 5);
          ZynMem_copy(path + 5, name, nameLength + 1);
          const char *card = reinterpret_cast<const char *>(cap.card);
          // The length is capped at the size of the card field, so a name that fills it without a
          // terminator is not read past its end.
          int32_t cardLength = int32_t(ZynCStr_lengthN(card, sizeof cap.card));
          if (cardLength > 0) ZynMediaDevice_setLabel(device, card, cardLength);
          ZynMediaDevice_setContentType(device, summary.contentType);
          // From here the path belongs to the device and is freed through the callback, which is
          // why the free below sits in the branch without a device.
          ZynMediaDevice_setBackendData(device, path, ZynMediaV4L_freeDeviceData);
          ZynMediaDevice_setOpenStreamCallback(device, ZynMediaV4L_open);
          ZynMedia_addDevice(media, device);
          ZynMediaDevice_release(device);
        } else {
          ZynMem_free(path);
        }
      }
      os.close(fd);
    }
    os.closedir(dir);
  }
  // Runs even when "/dev" cannot be opened, so the end of a scan is reported either way.
  ZynMedia_scanDone(media);
  return 0;
}

void ZynMediaV4L_freeDeviceData(ZynMediaDevice *, void *data) { ZynMem_free(data); }

// The three integers and the map are ignored: the capture size comes from chooseFormat. The
// descriptor is closed here on failure, but after a successful start it belongs to the record.
ZynMediaStream *ZynMediaV4L_open(ZynMediaDevice *device, int32_t, int32_t, int32_t, ZynHashmap *) {
  const char *path = static_cast<const char *>(ZynMediaDevice_getBackendData(device));
  if (path == nullptr || path[0] != '/') return nullptr;
  // Write access is required because the buffers are later mapped shared and writable.
  // Non-blocking mode makes a dequeue return EAGAIN rather than wait, and the loop in the grab
  // relies on that.
  int fd = sys().open(path, O_RDWR | O_NONBLOCK);
  if (fd < 0) return nullptr;
  ZynMediaStream *stream = ZynMediaStream_new(device);
  if (stream != nullptr) {
    ZynMediaStreamOps *ops = ZynMediaStream_getOps(stream);
    ops->request = ZynMediaV4L_request;
    ops->grab = ZynMediaV4L_grab;
    ops->stop = ZynMediaV4L_stop;
    if (ZynMediaV4L_start(stream, fd) == 0) {
      ZynMediaStream_setState(stream, ZYN_MEDIA_STREAM_OPEN);
      return stream;
    }
    ZynMediaStream_release(stream);
  }
  sys().close(fd);
  return nullptr;
}

// Takes over fd only when it returns 0; on -1 the caller must still close it. A stream that
// already has a record is refused, so a running capture cannot be overwritten.
int ZynMediaV4L_start(ZynMediaStream *stream, int fd) {
  if (!ZynMediaStream_isInstance(stream) || recordOf(stream) != nullptr) return -1;
  if (!ZynMediaV4L_probe(fd, nullptr, nullptr)) return -1;
  Candidate choice = chooseFormat(fd);

  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = uint32_t(choice.width);
  fmt.fmt.pix.height = uint32_t(choice.height);
  fmt.fmt.pix.pixelformat = choice.code;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (xioctl(fd, VIDIOC_S_FMT, &fmt) != 0) return -1;
  // The driver may adjust what it was asked for, so the structure is cleared and read back.
  // Another size is accepted, but another pixel code is not, since the converter is chosen by it.
  std::memset(&fmt, 0, sizeof fmt);
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_G_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != choice.code) return -1;
  // Sizes the driver reports must fit the frame and converter arithmetic.
  if (fmt.fmt.pix.width > INT32_MAX || fmt.fmt.pix.height > INT32_MAX ||
      fmt.fmt.pix.bytesperline > INT32_MAX) {
    return -1;
  }

  // Zeroed memory gives no buffers, a count of 0 and no ownership of fd, which freeRecord can
  // handle before anything has been mapped.
  auto *r = static_cast<ZynMediaV4LRecord *>(ZynMem_calloc(1, sizeof(ZynMediaV4LRecord)));
  if (r == nullptr) return -1;
  r->fd = fd;
  r->queued = -1;
  r->pixelFormat = choice.code;
  r->formatWidth = int32_t(fmt.fmt.pix.width);
  r->formatHeight = int32_t(fmt.fmt.pix.height);
  r->bytesPerLine = int32_t(fmt.fmt.pix.bytesperline);
  r->intervalNumerator = choice.numerator;
  r->intervalDenominator = choice.denominator;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The interval now in force replaces the enumerated one; if the driver does not answer, the
  // enumerated one stays.
  if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0) {
    r->intervalNumerator = parm.parm.capture.timeperframe.numerator;
    r->intervalDenominator = parm.parm.capture.timeperframe.denominator;
  }
  // Demosaicing makes one pixel from each 2x2 cell, so a 2592x1944 mosaic gives 1296x972 frames.
  bool half = isBayer(choice.code);
  r->frameWidth = half ? r->formatWidth / 2 : r->formatWidth;
  r->frameHeight = half ? r->formatHeight / 2 : r->formatHeight;

  if (!mapBuffers(r)) {
    freeRecord(r);
    return -1;
  }
  // Set after the last step that can return -1. Any earlier and freeRecord would close the
  // descriptor that ZynMediaV4L_open closes again.
  r->ownsFd = true;
  ZynMediaStream_setBackendData(stream, r);
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "starting v4l stream using %d buffers", int(r->bufferCount));
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(fd, VIDIOC_STREAMON, &type) == 0) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "VIDIOC_STREAMON completed");
  } else {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "VIDIOC_STREAMON failed");
  }
  return 0;
}

int ZynMediaV4L_request(ZynMediaStream *stream) {
  ZynMediaV4LRecord *r = recordOf(stream);
  if (r == nullptr || r->bufferCount == 0) return -1;
  // Later calls have nothing to do, because each grab puts its buffer back itself.
  if (r->queued >= 0) return 0;
  r->queued = 0;
  for (uint32_t i = 0; i < r->bufferCount; i++) {
    if (ZynMediaV4L_requeue(r, int32_t(i)) != 0) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "request failed");
      break;
    }
    r->queued++;
  }
  return 0;
}

// Waits about a millisecond for input and returns null when there is none, so callers are expected
// to call again. The frame holds converted pixels, not a view of the mapped buffer.
ZynMediaFrame *ZynMediaV4L_grab(ZynMediaStream *stream) {
  ZynMediaV4LRecord *r = recordOf(stream);
  if (r == nullptr || r->queued < 0) return nullptr;
  pollfd p{r->fd, POLLIN, 0};
  if (sys().poll(&p, 1, 1) <= 0 || !(p.revents & POLLIN)) return nullptr;
  v4l2_buffer buf{};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  for (int again = 0;;) {
    // Calls the table directly because an interrupted call is repeated here without using up a
    // retry. EAGAIN is counted: refusals 1 to 8 lead to another short poll, and the ninth gives
    // up.
    if (sys().ioctl(r->fd, VIDIOC_DQBUF, &buf) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return nullptr;
    // Input was reported but no buffer is done yet: wait for it briefly, a few times at most, so
    // a driver that keeps refusing cannot hold the caller's thread.
    if (++again > kDequeueRetries || sys().poll(&p, 1, 1) <= 0 || !(p.revents & POLLIN)) {
      ZynLog_print(ZYN_LOG_WARNING, kTag,
                   "VIDIOC_DQBUF found no buffer although input was reported");
      return nullptr;
    }
  }
  ZynMediaFrame *frame = nullptr;
  if (buf.index < r->bufferCount) {
    const auto &b = r->buffers[buf.index];
    frame = convert(stream, r, static_cast<const uint8_t *>(b.address), int64_t(b.length));
  }
  // Must follow the conversion, since the driver may overwrite the buffer as soon as it is queued.
  // An index out of range is refused inside.
  ZynMediaV4L_requeue(r, int32_t(buf.index));
  return frame;
}

// Streaming is switched off before the buffers are unmapped. Clearing the backend data afterwards
// makes a second stop return -1 and lets the stream be started again.
int ZynMediaV4L_stop(ZynMediaStream *stream) {
  ZynMediaV4LRecord *r = recordOf(stream);
  if (r == nullptr || r->fd < 0) return -1;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  xioctl(r->fd, VIDIOC_STREAMOFF, &type);
  freeRecord(r);
  ZynMediaStream_setBackendData(stream, nullptr);
  return 0;
}

int ZynMediaV4L_requeue(ZynMediaV4LRecord *record, int32_t index) {
  if (record == nullptr || index < 0 || uint32_t(index) >= record->bufferCount) return -1;
  v4l2_buffer buf{};
  buf.index = uint32_t(index);
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  return xioctl(record->fd, VIDIOC_QBUF, &buf) == 0 ? 0 : -1;
}

// Resets what it releases, so a second call on the same record finds no buffers and no descriptor.
// The record itself is left for freeRecord to free.
void ZynMediaV4L_close(ZynMediaV4LRecord *record) {
  if (record == nullptr) return;
  for (uint32_t i = 0; i < record->bufferCount; i++) {
    sys().munmap(record->buffers[i].address, record->buffers[i].length);
  }
  ZynMem_free(record->buffers);
  record->buffers = nullptr;
  record->bufferCount = 0;
  if (record->ownsFd && record->fd >= 0) sys().close(record->fd);
  record->fd = -1;
  record->ownsFd = false;
}

}  // extern "C"
