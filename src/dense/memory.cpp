// Large scratch buffers: uninitialised allocation backed by huge pages where the system offers them.
#include "dense/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// The x86-64 and most arm64 transparent huge page size; smaller buffers are left alone.
const std::uintptr_t huge_page_bytes = std::uintptr_t(2) << 20;

}  // namespace

void prefer_huge_pages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const std::uintptr_t last = (start + bytes) & ~(huge_page_bytes - 1);
    if (data != nullptr && last > first) {
        // The result is ignored on purpose: a refusal only keeps the ordinary pages.
        (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

void allocate_scratch(arma::mat& m, arma::uword rows, arma::uword cols) {
    m.set_size(rows, cols);
    prefer_huge_pages(m.memptr(), sizeof(double) * m.n_elem);
}

void allocate_scratch(arma::cube& c, arma::uword rows, arma::uword cols, arma::uword slices) {
    c.set_size(rows, cols, slices);
    prefer_huge_pages(c.memptr(), sizeof(double) * c.n_elem);
}
