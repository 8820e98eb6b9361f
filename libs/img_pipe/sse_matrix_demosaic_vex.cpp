// The SSE matrix demosaic once more, VEX-encoded for processors with AVX
// (sse_encodings.h says why and how a copy is chosen).
#include "sse_matrix_demosaic.cpp"
