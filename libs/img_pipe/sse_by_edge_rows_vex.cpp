// The SSE edge demosaic's rows once more, VEX-encoded for processors with
// AVX (sse_encodings.h says why and how a copy is chosen).
#include "sse_by_edge_rows.cpp"
