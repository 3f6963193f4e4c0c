// The scripted camera: each system call of the back end's table answered from the FakeCamera
// records of the current FakeV4L.
#include "fake_v4l.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace zynmediatest {
namespace {

// The instance in force. The functions in the table are plain function pointers without a context
// argument, so they find their script here. It is null when no FakeV4L exists.
FakeV4L *gFake = nullptr;

// An open directory is just a read position in the entries of the current FakeV4L.
struct Dir {
  size_t next = 0;
};

// Gives the short names used in the call log, which tests can compare as text.
const char *nameOf(unsigned long request) {
  switch (request) {
    case VIDIOC_QUERYCAP:
      return "QUERYCAP";
    case VIDIOC_ENUM_FMT:
      return "ENUM_FMT";
    case VIDIOC_ENUM_FRAMESIZES:
      return "ENUM_FRAMESIZES";
    case VIDIOC_ENUM_FRAMEINTERVALS:
      return "ENUM_FRAMEINTERVALS";
    case VIDIOC_S_FMT:
      return "S_FMT";
    case VIDIOC_G_FMT:
      return "G_FMT";
    case VIDIOC_G_PARM:
      return "G_PARM";
    case VIDIOC_REQBUFS:
      return "REQBUFS";
    case VIDIOC_QUERYBUF:
      return "QUERYBUF";
    case VIDIOC_QBUF:
      return "QBUF";
    case VIDIOC_DQBUF:
      return "DQBUF";
    case VIDIOC_STREAMON:
      return "STREAMON";
    case VIDIOC_STREAMOFF:
      return "STREAMOFF";
    default:
      return "OTHER";
  }
}

int fail(int code) {
  errno = code;
  return -1;
}

// Returns a pointer into the camera's own list, or null for a code it does not list. Changing the
// list makes the pointer invalid.
const FakeFormat *formatOf(const FakeCamera &c, uint32_t code) {
  for (const auto &f : c.formats) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// A discrete size must match exactly; for the other types both ends of the range count and the
// step is ignored. With widths 16 to 64 in steps of 16, a width of 20 still matches.
bool sizeMatches(const FakeSize &s, uint32_t w, uint32_t h) {
  const auto &e = s.entry;
  if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) return e.discrete.width == w && e.discrete.height == h;
  return w >= e.stepwise.min_width && w <= e.stepwise.max_width && h >= e.stepwise.min_height &&
         h <= e.stepwise.max_height;
}

// Answers one request from the camera's record and logs it, refused requests included. Like the
// real call it returns 0, or -1 with errno set.
int cameraIoctl(FakeCamera &c, unsigned long request, void *arg) {
  std::string name = nameOf(request);
  auto once = c.failOnce.find(request);
  // A scripted failure hits the first call of its request and is then removed, so a retry gets the
  // normal answer. It is logged with " !" and leaves the rest of the camera unchanged.
  if (once != c.failOnce.end()) {
    int code = once->second;
    c.failOnce.erase(once);
    c.calls.push_back(name + " !");
    return fail(code);
  }
  switch (request) {
    case VIDIOC_QUERYCAP: {
      c.calls.push_back(name);
      auto *cap = static_cast<v4l2_capability *>(arg);
      std::memset(cap, 0, sizeof *cap);
      // A name longer than the field is cut; a shorter one is followed by zeros from the memset
      // above.
      std::memcpy(cap->card, c.card.data(), std::min(c.card.size(), sizeof cap->card));
      cap->capabilities = c.capabilities;
      cap->device_caps = c.deviceCaps;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      c.calls.push_back(name);
      auto *d = static_cast<v4l2_fmtdesc *>(arg);
      // EINVAL past the last index is how V4L2 ends an enumeration; callers count the index up
      // until they meet it.
      if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= c.formats.size())
        return fail(EINVAL);
      d->pixelformat = c.formats[d->index].code;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      c.calls.push_back(name);
      auto *e = static_cast<v4l2_frmsizeenum *>(arg);
      const FakeFormat *f = formatOf(c, e->pixel_format);
      if (f == nullptr || e->index >= f->sizes.size()) return fail(EINVAL);
      // Copying the entry replaces the whole structure, including the index the caller passed in,
      // so the index is saved first and put back afterwards.
      uint32_t index = e->index;
      *e = f->sizes[index].entry;
      e->index = index;
      e->pixel_format = f->code;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      c.calls.push_back(name);
      auto *e = static_cast<v4l2_frmivalenum *>(arg);
      const FakeFormat *f = formatOf(c, e->pixel_format);
      if (f == nullptr) return fail(EINVAL);
      for (const auto &s : f->sizes) {
        if (!sizeMatches(s, e->width, e->height)) continue;
        // The first size that matches decides. When its intervals run out the enumeration ends,
        // even if a later entry also covers this size.
        if (e->index >= s.intervals.size()) return fail(EINVAL);
        e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // Each pair is a time per frame in seconds: 1 and 30 mean 30 frames a second.
        e->discrete.numerator = s.intervals[e->index].first;
        e->discrete.denominator = s.intervals[e->index].second;
        return 0;
      }
      return fail(EINVAL);
    }
    case VIDIOC_S_FMT: {
      auto *f = static_cast<v4l2_format *>(arg);
      c.calls.push_back(name + " " + std::to_string(f->fmt.pix.width) + "x" +
                        std::to_string(f->fmt.pix.height));
      // The result is stored in the camera and not written back to the argument, so a caller
      // learns the code really chosen from G_FMT.
      c.chosenWidth = f->fmt.pix.width;
      c.chosenHeight = f->fmt.pix.height;
      c.chosenCode = f->fmt.pix.pixelformat;
      // Like drivers, a code the camera does not list becomes its first one.
      if (formatOf(c, c.chosenCode) == nullptr && !c.formats.empty())
        c.chosenCode = c.formats[0].code;
      // Applied last, so it wins over both the requested code and the fallback, and it need not be
      // in the camera's list.
      if (c.replaceCode) c.chosenCode = c.replaceCode;
      return 0;
    }
    case VIDIOC_G_FMT: {
      c.calls.push_back(name);
      auto *f = static_cast<v4l2_format *>(arg);
      f->fmt.pix.width = c.chosenWidth;
      f->fmt.pix.height = c.chosenHeight;
      f->fmt.pix.pixelformat = c.chosenCode;
      // The line length comes from the script and is not derived from the width, while the image
      // size below is computed without it. A test can thus script padded lines.
      f->fmt.pix.bytesperline = c.bytesPerLine;
      f->fmt.pix.sizeimage = imageBytes(c.chosenCode, c.chosenWidth, c.chosenHeight);
      return 0;
    }
    case VIDIOC_G_PARM: {
      c.calls.push_back(name);
      if (!c.parmWorks) return fail(EINVAL);
      auto *p = static_cast<v4l2_streamparm *>(arg);
      p->parm.capture.timeperframe.numerator = c.parmNumerator;
      p->parm.capture.timeperframe.denominator = c.parmDenominator;
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto *r = static_cast<v4l2_requestbuffers *>(arg);
      c.calls.push_back(name + " " + std::to_string(r->count));
      // A negative grant refuses the request with the scripted errno. A grant of 0 succeeds with
      // no buffers, and any other value replaces the count the caller asked for.
      if (r->memory != V4L2_MEMORY_MMAP || c.grant < 0) return fail(c.reqbufsErrno);
      r->count = uint32_t(c.grant);
      // A scripted length overrides the computed one, so buffers can be shorter or longer than the
      // image.
      uint32_t length =
          c.bufferLength ? c.bufferLength : imageBytes(c.chosenCode, c.chosenWidth, c.chosenHeight);
      if (length == 0) length = 4096;
      // Frees the earlier buffers; addresses that mmap returned for them are invalid from here on.
      c.memory.clear();
      c.lengths.clear();
      for (int i = 0; i < c.grant; i++) {
        c.memory.emplace_back(new uint8_t[length]());
        c.lengths.push_back(length);
      }
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto *b = static_cast<v4l2_buffer *>(arg);
      c.calls.push_back(name + " " + std::to_string(b->index));
      if (int(b->index) == c.queryFailsAt || b->index >= c.memory.size()) return fail(EINVAL);
      b->length = c.lengths[b->index];
      // The offset only encodes the index, whatever the buffer's length: index 3 gives 12288, and
      // fakeMmap divides by 4096 to get 3 back.
      b->m.offset = b->index * 4096u;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto *b = static_cast<v4l2_buffer *>(arg);
      c.calls.push_back(name + " " + std::to_string(b->index));
      // The counter rises on each call that gets here, failing ones included, and starts at the
      // first: with its start at 0, a qbufFailsAt of 2 refuses the third call.
      if (c.qbufCalls++ == c.qbufFailsAt || b->index >= c.memory.size()) return fail(EINVAL);
      c.queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto *b = static_cast<v4l2_buffer *>(arg);
      // A delivery needs both a queued buffer and a scripted frame. Refusals are counted down one
      // per call and come first, so with 2 of them the third call can deliver. EAGAIN is what a
      // non-blocking device says when nothing is ready.
      if (c.queued.empty() || c.frames.empty() || c.dequeueRefusals > 0) {
        if (c.dequeueRefusals > 0) c.dequeueRefusals--;
        c.calls.push_back(name + " -");
        return fail(EAGAIN);
      }
      // The buffer queued first gets the frame scripted first. It leaves the queue and must be
      // queued again before it can be filled once more.
      uint32_t index = c.queued.front();
      c.queued.pop_front();
      std::vector<uint8_t> data = std::move(c.frames.front());
      c.frames.pop_front();
      // A frame longer than the buffer is cut, and its rest is lost. After a shorter one the
      // buffer keeps its old bytes behind it, so only bytesused tells how much is new.
      size_t n = std::min<size_t>(data.size(), c.lengths[index]);
      std::memcpy(c.memory[index].get(), data.data(), n);
      b->index = index;
      b->bytesused = uint32_t(n);
      c.calls.push_back(name + " " + std::to_string(index));
      return 0;
    }
    case VIDIOC_STREAMON:
      c.calls.push_back(name);
      if (c.streamOnFails) return fail(EIO);
      c.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      c.calls.push_back(name);
      c.streaming = false;
      // Stopping takes all buffers out of the queue, as V4L2 does, so they must be queued again
      // before the next start. Frames not yet delivered stay in the script.
      c.queued.clear();
      return 0;
    default:
      c.calls.push_back(name);
      return fail(ENOTTY);
  }
}

// Shared by open and openat. The name must be among the directory entries; one without a camera
// opens as well, but has a null camera and so refuses each ioctl.
int openName(const std::string &name) {
  bool known = false;
  for (const auto &e : gFake->entries) known = known || e == name;
  if (!known) return fail(ENOENT);
  // Noted before the permission check, so refused attempts are listed too.
  gFake->opened_.push_back(name);
  auto it = gFake->cameras.find(name);
  FakeCamera *c = it == gFake->cameras.end() ? nullptr : it->second.get();
  if (c != nullptr && c->openFails) return fail(EACCES);
  int fd = gFake->nextFd++;
  gFake->descriptors[fd] = {name, c};
  return fd;
}

int fakeOpen(const char *path, int) {
  std::string p = path;
  if (p.rfind("/dev/", 0) != 0) return fail(ENOENT);
  // Drops the five characters of "/dev/": "/dev/video0" is looked up as "video0".
  return openName(p.substr(5));
}

int fakeOpenat(int dirFd, const char *name, int) {
  // The number that fakeDirfd returns; no other directory descriptor is accepted.
  if (dirFd != 99) return fail(EBADF);
  return openName(name);
}

// Closing a descriptor twice gives EBADF, because the first close removed its record.
int fakeClose(int fd) { return gFake->descriptors.erase(fd) ? 0 : fail(EBADF); }

int fakeFstat(int fd, struct stat *st) {
  auto it = gFake->descriptors.find(fd);
  if (it == gFake->descriptors.end()) return fail(EBADF);
  std::memset(st, 0, sizeof *st);
  // An entry without a camera counts as a character device: it passes a check of the file type and
  // is turned away only at its first ioctl.
  bool character = it->second.camera == nullptr || it->second.camera->characterDevice;
  st->st_mode = character ? S_IFCHR | 0660 : S_IFREG | 0644;
  return 0;
}

int fakeIoctl(int fd, unsigned long request, void *arg) {
  auto it = gFake->descriptors.find(fd);
  if (it == gFake->descriptors.end()) return fail(EBADF);
  if (it->second.camera == nullptr) return fail(ENOTTY);
  return cameraIoctl(*it->second.camera, request, arg);
}

void *fakeMmap(void *, size_t length, int, int, int fd, off_t offset) {
  auto it = gFake->descriptors.find(fd);
  if (it == gFake->descriptors.end() || it->second.camera == nullptr) return MAP_FAILED;
  FakeCamera &c = *it->second.camera;
  size_t index = size_t(offset) / 4096u;
  // Refuses the buffer the script names, an index that was not granted, and a length beyond the
  // buffer's own.
  if (int(index) == c.mmapFailsAt || index >= c.memory.size() || length > c.lengths[index]) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  void *address = c.memory[index].get();
  // The mapping is the camera's memory itself, so frames copied in by DQBUF are visible at once.
  // The record lets mappings() count what has not been unmapped.
  gFake->maps[address] = length;
  return address;
}

int fakeMunmap(void *address, size_t) { return gFake->maps.erase(address) ? 0 : fail(EINVAL); }

// Never waits: with nothing ready it returns 0 at once, like a timeout that ran out. A descriptor
// is ready when its camera streams and has both a queued buffer and a frame. Scripted refusals are
// not considered, so DQBUF can still answer EAGAIN after POLLIN.
int fakePoll(struct pollfd *fds, nfds_t count, int) {
  int ready = 0;
  for (nfds_t i = 0; i < count; i++) {
    fds[i].revents = 0;
    auto it = gFake->descriptors.find(fds[i].fd);
    if (it == gFake->descriptors.end() || it->second.camera == nullptr) continue;
    FakeCamera &c = *it->second.camera;
    if (c.streaming && !c.queued.empty() && !c.frames.empty()) {
      fds[i].revents = POLLIN;
      ready++;
    }
  }
  return ready;
}

void *fakeOpendir(const char *path) {
  if (gFake->failDirectory || std::strcmp(path, "/dev") != 0) {
    errno = ENOENT;
    return nullptr;
  }
  // Belongs to the caller until fakeClosedir deletes it.
  return new Dir;
}

const char *fakeReaddir(void *dir) {
  auto *d = static_cast<Dir *>(dir);
  // The name points into the entry itself, so the entries must not change while a caller still
  // uses it. Null marks the end.
  return d->next < gFake->entries.size() ? gFake->entries[d->next++].c_str() : nullptr;
}

int fakeDirfd(void *) { return 99; }

int fakeClosedir(void *dir) {
  delete static_cast<Dir *>(dir);
  return 0;
}

// The initializers go by position, so they must keep the order of the fields in V4LSys.
const zynmedia::detail::V4LSys kFake{fakeOpen,    fakeOpenat,  fakeClose,  fakeFstat,
                                     fakeIoctl,   fakeMmap,    fakeMunmap, fakePoll,
                                     fakeOpendir, fakeReaddir, fakeDirfd,  fakeClosedir};

uint32_t bytesPerPixel(uint32_t code) {
  if (code == fourcc("RGB3")) return 3;
  if (code == fourcc("GREY")) return 1;
  // Compressed images have no fixed size per pixel; imageBytes treats the 0 as a case of its own.
  if (code == fourcc("MJPG")) return 0;
  return 2;  // YUYV, UYVY and the 10-bit mosaics in 16-bit cells
}

}  // namespace

FakeSize discrete(uint32_t width, uint32_t height) {
  FakeSize s;
  s.entry.type = V4L2_FRMSIZE_TYPE_DISCRETE;
  s.entry.discrete.width = width;
  s.entry.discrete.height = height;
  return s;
}

FakeSize stepwise(uint32_t minW, uint32_t maxW, uint32_t stepW, uint32_t minH, uint32_t maxH,
                  uint32_t stepH) {
  FakeSize s;
  s.entry.type = V4L2_FRMSIZE_TYPE_STEPWISE;
  // The values are given in the order of the V4L2 structure: smallest, largest and step for the
  // width, then the same for the height.
  s.entry.stepwise = {minW, maxW, stepW, minH, maxH, stepH};
  return s;
}

// A range with steps of 1, relabelled: only the type differs from a stepwise size.
FakeSize continuous(uint32_t minW, uint32_t maxW, uint32_t minH, uint32_t maxH) {
  FakeSize s = stepwise(minW, maxW, 1, minH, maxH, 1);
  s.entry.type = V4L2_FRMSIZE_TYPE_CONTINUOUS;
  return s;
}

uint32_t imageBytes(uint32_t code, uint32_t width, uint32_t height) {
  uint32_t bpp = bytesPerPixel(code);
  // A compressed image gets room for 2 bytes per pixel: 640 x 480 in MJPG gives 614400, the same
  // as YUYV.
  return bpp ? width * height * bpp : width * height * 2;
}

// Sets the instance before the table, so no call can reach the fake functions without one. Only
// one instance may exist at a time, as a second would replace the first and leave null behind.
FakeV4L::FakeV4L() {
  gFake = this;
  saved_ = zynmedia::detail::setV4LSys(&kFake);
}

FakeV4L::~FakeV4L() {
  // Puts the former table back before the instance goes, the reverse of the constructor.
  zynmedia::detail::setV4LSys(saved_);
  gFake = nullptr;
}

// The record has its own allocation, so the returned reference stays valid while other cameras are
// added. Adding the same name again destroys the earlier record and lists the name twice.
FakeCamera &FakeV4L::addCamera(const std::string &name) {
  entries.push_back(name);
  auto &slot = cameras[name];
  slot = std::make_unique<FakeCamera>();
  return *slot;
}

// Adds a directory entry without a camera behind it, for a device that opens but does not answer
// ioctls.
void FakeV4L::addEntry(const std::string &name) { entries.push_back(name); }

// The name must have been added with addCamera; at() throws for an unknown one.
FakeCamera &FakeV4L::camera(const std::string &name) { return *cameras.at(name); }

// Counts the descriptors opened and not yet closed, so 0 after a test means that nothing was left
// open.
int FakeV4L::openDescriptors() const { return int(descriptors.size()); }

int FakeV4L::mappings() const { return int(maps.size()); }

}  // namespace zynmediatest
