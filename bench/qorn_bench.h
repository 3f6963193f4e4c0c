// Benchmarks come in pairs measured in the same run: our implementation and the named peer.
// Name them <case>_ours and <case>_peer (Google Benchmark arguments may follow after "/");
// scripts/bench prints both times and the ratio ours/peer for every pair.
#pragma once

#include <benchmark/benchmark.h>
