// Large scratch buffers: uninitialised allocation backed by huge pages where the system offers them.
#ifndef PELMORA_DENSE_MEMORY_H
#define PELMORA_DENSE_MEMORY_H

#include <RcppArmadillo.h>

#include <cstddef>

// Asks the kernel to back the 2 MB-aligned interior of [data, data + bytes) with huge pages.
// Call it before the memory is first written. Advice only: where it is not available or
// refused, nothing changes but the number of page faults.
void prefer_huge_pages(void* data, std::size_t bytes);

// A rows x cols matrix left uninitialised (every entry is written before it is read) and
// advised as above. A zero-filled allocation of tens of megabytes costs a page fault per
// 4 kB page on the calling thread before any worker starts.
void allocate_scratch(arma::mat& m, arma::uword rows, arma::uword cols);
void allocate_scratch(arma::cube& c, arma::uword rows, arma::uword cols, arma::uword slices);

#endif
