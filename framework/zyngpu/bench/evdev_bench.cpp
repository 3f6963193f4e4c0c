// Gamepad records from a pipe to delivered events, through the provider's dispatcher, the reader
// and the application's event queue, against a plain poll, read and decode loop filling an array.
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "backend.h"
#include "evdevfake.h"
#include "qorn_bench.h"
#include "zyngpu/evdev.h"

namespace {

// Must be a multiple of kBatch, because whole batches are sent: 1000000 / 2000 makes 500 writes,
// and the reported item count relies on it.
constexpr int kRecords = 1000000;
constexpr int kBatch = 2000;  // 48 KB: what a pipe holds without blocking the writer

std::string batch() {
  std::string bytes;
  // The value runs from 0 to 1999, so neighbouring records in a batch differ.
  for (int i = 0; i < kBatch; ++i) bytes += gputest::evdevRecord(EV_ABS, ABS_X, i);
  return bytes;
}

// The data pointer must lead to a long that lives as long as the handler is registered.
int count(void *, ZynGPUEvent *, void *data) {
  ++*static_cast<long *>(data);
  return 0;
}

void evdev_records_ours(benchmark::State &state) {
  gputest::FakeEvdev fake;
  gputest::FakeEvdevDevice &pad = fake.add("event0", 0x0d00);
  gputest::TestBackend b;
  ZynGPUApplication *app = b.app();
  long delivered = 0;
  ZynGPUApplication_addEventHandler(app, count, &delivered);
  ZynGPUInputManager *m = ZynGPUApplication_getInputManager(app);
  const std::string bytes = batch();
  for (auto _ : state) {
    delivered = 0;
    for (int sent = 0; sent < kRecords; sent += kBatch) {
      gputest::FakeEvdev::write(pad, bytes);
      const long want = sent + kBatch;
      // One thread both writes and reads, so each batch is drained before the next is written;
      // otherwise a full pipe would block the write for good. Polling takes the records in and
      // dispatching hands the queued events to the handler.
      while (delivered < want) {
        ZynGPUInputManager_poll(m, app, 0);
        ZynGPUApplication_dispatchEvents(app);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(evdev_records_ours)->Unit(benchmark::kMillisecond);

void evdev_records_peer(benchmark::State &state) {
  int fds[2];
  if (pipe(fds) != 0) return state.SkipWithError("no pipe");
  const std::string bytes = batch();
  struct Event {
    int type, code, value;
  };
  std::vector<Event> events;
  // Reserved once, and clearing keeps the capacity, so no reallocation falls into the timed loop.
  events.reserve(kRecords);
  for (auto _ : state) {
    events.clear();
    for (int sent = 0; sent < kRecords; sent += kBatch) {
      if (::write(fds[1], bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return state.SkipWithError("short write");
      size_t got = 0;
      // A read takes at most 16 records, so a batch needs many rounds; bytes are summed until the
      // whole batch has arrived.
      while (got < bytes.size()) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 0) != 1) continue;
        input_event records[16];
        const ssize_t n = ::read(fds[0], records, sizeof records);
        if (n <= 0) return state.SkipWithError("read failed");
        got += size_t(n);
        for (ssize_t i = 0; i < n / ssize_t(sizeof records[0]); ++i)
          events.push_back({records[i].type, records[i].code, records[i].value});
      }
    }
    // Makes the filled array count as used, so the compiler cannot drop the decoding.
    benchmark::DoNotOptimize(events.data());
  }
  ::close(fds[0]), ::close(fds[1]);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(evdev_records_peer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
