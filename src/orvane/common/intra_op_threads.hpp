#pragma once

namespace orvane::common {

// Intra-op threads of every ONNX Runtime session: two by default. A server with several
// workers wants one, since two threads per run fight over the same cores.
inline constexpr int kDefaultIntraOpThreads = 2;
inline constexpr const char* kIntraOpThreadsEnv = "ORVANE_INTRA_OP_THREADS";

// The count for a session created now: ORVANE_INTRA_OP_THREADS when it is a whole number from
// 1 to 64, else the default.
int intra_op_threads();

}  // namespace orvane::common
