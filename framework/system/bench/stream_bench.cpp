// Stream reads against stdio and read(2): byte reads over memory and over a file against getc,
// and bulk reads of a 64 MiB file in pieces larger than the read-ahead block against read(2).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qorn_bench.h"
#include "zynsal/stream.h"

namespace {

// Measures two stream workloads in pairs, each "ours" loop doing the same work as its "peer" loop.
// Test data comes from two lazy helpers, one for an in-memory buffer and one for temporary files,
// both called before the timed loop so that their setup is not measured. Each iteration opens its
// source anew, reads it to the end and closes it, so opening and closing count towards the time.
// Throughput is reported from the nominal size rather than from the bytes counted in the loop.
constexpr size_t kSmall = 1 << 20;
constexpr size_t kBig = 64u << 20;
constexpr size_t kPiece = 256 * 1024;

// Creates the file on first use and returns the cached path afterwards. There are only two slots:
// any size other than kSmall shares the big one, so a third size would get whichever file was made
// first.
const std::string &fileOf(size_t size) {
  static std::string small, big;
  std::string &path = size == kSmall ? small : big;
  if (path.empty()) {
    // The process id keeps simultaneous runs from writing to each other's files.
    path = "/tmp/qorn-stream-bench-" + std::to_string(getpid()) + "-" + std::to_string(size);
    FILE *f = fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 16);
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 7);
    // Whole 64 KiB blocks are written, so the size must be a multiple of 65536 to be exact: kSmall
    // takes 16 writes, kBig 1024.
    for (size_t done = 0; done < size; done += block.size())
      fwrite(block.data(), 1, block.size(), f);
    fclose(f);
    // Registered after the static strings are constructed, so the handler runs before they are
    // destroyed. Being static, they need no capture.
    atexit([] {
      if (!small.empty()) unlink(small.c_str());
      if (!big.empty()) unlink(big.c_str());
    });
  }
  return path;
}

// Built once and shared by both memory benchmarks, so they read identical bytes.
const std::vector<unsigned char> &memoryBytes() {
  static std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> b(kSmall);
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<unsigned char>(i * 13);
    return b;
  }();
  return bytes;
}

void bytes_memory_ours(benchmark::State &state) {
  const auto &bytes = memoryBytes();
  for (auto _ : state) {
    ZynStream *s = ZynStream_newMemory(bytes.data(), bytes.size());
    unsigned sum = 0;
    int c;
    while ((c = ZynStream_getByte(s)) >= 0) sum += static_cast<unsigned>(c);
    // Keeps the sum observable; otherwise the compiler could drop the additions.
    benchmark::DoNotOptimize(sum);
    ZynStream_release(s);
  }
  state.SetBytesProcessed(state.iterations() * kSmall);
}
BENCHMARK(bytes_memory_ours);

void bytes_memory_peer(benchmark::State &state) {
  const auto &bytes = memoryBytes();
  for (auto _ : state) {
    // The cast only satisfies fmemopen's signature; mode "rb" never writes to the shared buffer.
    FILE *f = fmemopen(const_cast<unsigned char *>(bytes.data()), bytes.size(), "rb");
    unsigned sum = 0;
    int c;
    while ((c = getc(f)) != EOF) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
    fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * kSmall);
}
BENCHMARK(bytes_memory_peer);

void bytes_file_ours(benchmark::State &state) {
  const std::string &path = fileOf(kSmall);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    ZynStream *s = ZynStream_newFd(fd, 0);
    unsigned sum = 0;
    int c;
    while ((c = ZynStream_getByte(s)) >= 0) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
    // The stream goes first, while its descriptor is still open.
    ZynStream_release(s);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kSmall);
}
BENCHMARK(bytes_file_ours);

void bytes_file_peer(benchmark::State &state) {
  const std::string &path = fileOf(kSmall);
  for (auto _ : state) {
    FILE *f = fopen(path.c_str(), "rb");
    unsigned sum = 0;
    int c;
    while ((c = getc(f)) != EOF) sum += static_cast<unsigned>(c);
    benchmark::DoNotOptimize(sum);
    fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * kSmall);
}
BENCHMARK(bytes_file_peer);

void bulk_64m_ours(benchmark::State &state) {
  const std::string &path = fileOf(kBig);
  // Allocated once outside the loop. At 256 KiB per full read, the 64 MiB file takes 256 reads
  // plus the one that reports the end.
  std::vector<char> buf(kPiece);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    ZynStream *s = ZynStream_newFd(fd, 0);
    size_t total = 0;
    int r;
    while ((r = ZynStream_read(s, buf.data(), kPiece)) > 0) total += static_cast<size_t>(r);
    benchmark::DoNotOptimize(total);
    ZynStream_release(s);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kBig);
}
BENCHMARK(bulk_64m_ours)->Unit(benchmark::kMillisecond);

void bulk_64m_peer(benchmark::State &state) {
  const std::string &path = fileOf(kBig);
  std::vector<char> buf(kPiece);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    size_t total = 0;
    ssize_t r;
    while ((r = read(fd, buf.data(), kPiece)) > 0) total += static_cast<size_t>(r);
    benchmark::DoNotOptimize(total);
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kBig);
}
BENCHMARK(bulk_64m_peer)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
