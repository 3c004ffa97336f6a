// OpenMP team sizing and thread numbers, usable whether or not OpenMP is available.
#ifndef PELMORA_MODEL_PARALLEL_H
#define PELMORA_MODEL_PARALLEL_H

#include <RcppArmadillo.h>

#ifdef _OPENMP
#include <omp.h>
#endif

// Requests beyond this are granted this many threads: libgomp ends the whole process
// when it cannot create a thread, and results never depend on the team size anyway.
const int max_team_size = 256;

// True in a process forked (as by parallel::mclapply) after this library was first used.
// GNU OpenMP's thread pool does not survive fork: a team of two or more threads in such
// a child waits forever for pool threads that only the parent has.
bool in_forked_child();

// max(1, requested), never more threads than there are work items to share out, and a
// single thread in a forked child.
inline int team_size(int requested, arma::uword work_items) {
    if (in_forked_child()) {
        return 1;
    }
    int size = requested < 1 ? 1 : requested;
    if (size > max_team_size) {
        size = max_team_size;
    }
    if (work_items < static_cast<arma::uword>(size)) {
        size = work_items < 1 ? 1 : static_cast<int>(work_items);
    }
    return size;
}

// Length of a per-thread (or per-block) scratch column of `entries` elements of `bytes`
// bytes, rounded up so that neighbouring columns never share a cache line: threads that
// write the same line in turn slow each other down many times over.
inline arma::uword padded_length(arma::uword entries, arma::uword bytes) {
    const arma::uword per_line = 64 / bytes;
    return (entries + per_line - 1) / per_line * per_line + per_line;
}

// Calls body() inside an OpenMP worker and records in `failed` whether it threw: an exception
// must not leave a worker (the runtime would end the process), so the caller raises one once
// the team has joined. The packed products allocate their buffers, so memory can run out there.
template <class Body>
inline void guarded(bool& failed, Body body) {
    try {
        body();
    } catch (...) {
#ifdef _OPENMP
#pragma omp atomic write
#endif
        failed = true;
    }
}

// Number of the calling thread within its team (0 outside a parallel section).
inline int thread_number() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

#endif
