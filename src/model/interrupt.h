// Interrupt polling for long single-threaded loops, by units of work done.
#ifndef PELMORA_MODEL_INTERRUPT_H
#define PELMORA_MODEL_INTERRUPT_H

#include <RcppArmadillo.h>

// Long compiled loops (Gibbs sweeps, Monte-Carlo draws, sampler iterations without a
// progress bar) call add() with the work they did; every `period` units R's interrupt key is
// looked at, and a pressed key unwinds as an R interrupt through the call boundary. Polling
// by work keeps the check at about once a millisecond whatever the size of one step. It
// draws no random numbers, so results for a seed do not change, and it must only run on R's
// main thread, never inside a parallel section.
class InterruptPoll {
public:
    explicit InterruptPoll(double period = 1e6) : period_(period), work_(0.0) {}

    void add(double work) {
        work_ += work;
        if (work_ >= period_) {
            work_ = 0.0;
            Rcpp::checkUserInterrupt();
        }
    }

private:
    double period_;
    double work_;
};

#endif
