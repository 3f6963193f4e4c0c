// A seam for the tests: the kernel level the byte search dispatches to is normally chosen once
// from the processor; tests pin it to check every path on one machine.
#pragma once

namespace zynmemsearch {

enum Level { kUnknown = 0, kPlain, kSSE2, kAVX2 };

// Pins the level (capped at what the processor and build have); kUnknown chooses afresh.
// Returns the level now in force.
int pinLevel(int level);

}  // namespace zynmemsearch
