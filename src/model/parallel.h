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

// max(1, requested), and never more threads than there are work items to share out.
inline int team_size(int requested, arma::uword work_items) {
    int size = requested < 1 ? 1 : requested;
    if (size > max_team_size) {
        size = max_team_size;
    }
    if (work_items < static_cast<arma::uword>(size)) {
        size = work_items < 1 ? 1 : static_cast<int>(work_items);
    }
    return size;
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
