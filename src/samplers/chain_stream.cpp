// Random numbers and stop checks for edge chains, on R's main thread or on threads of their own.
#include "samplers/chain_stream.h"

#include <Rinternals.h>

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t rotate_left(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

void check_interrupt_unprotected(void*) { R_CheckUserInterrupt(); }

}  // namespace

ChainStream::ChainStream(std::uint64_t seed) {
    for (std::uint64_t& word : state_) word = splitmix64(seed);
}

std::uint64_t ChainStream::next() {
    const std::uint64_t result = rotate_left(state_[0] + state_[3], 23) + state_[0];
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotate_left(state_[3], 45);
    return result;
}

double ChainStream::uniform() {
    return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0;  // 2^53
}

// R's quantile function is pure arithmetic for p in (0, 1), so safe on any thread.
double ChainStream::normal() { return R::qnorm(uniform(), 0.0, 1.0, 1, 0); }

bool interrupt_pending() {
    return R_ToplevelExec(check_interrupt_unprotected, nullptr) == FALSE;
}

bool ThreadedGuard::proceed() {
    if (main_thread_ && !stop_.interrupted.load() && interrupt_pending()) {
        stop_.interrupted.store(true);
    }
    return !stop_.any();
}
