// Build unit of the dense folder: its modules compiled together, so that the headers they
// share are parsed once.
#include "dense/kernels.cpp"
#include "dense/memory.cpp"
