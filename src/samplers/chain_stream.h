// Random numbers and stop checks for edge chains, on R's main thread or on threads of their own.
#ifndef PELMORA_SAMPLERS_CHAIN_STREAM_H
#define PELMORA_SAMPLERS_CHAIN_STREAM_H

#include <RcppArmadillo.h>

#include <atomic>
#include <cstdint>

// Where a chain's uniforms (in (0, 1)) and standard normals come from.
class EdgeRandom {
public:
    virtual ~EdgeRandom() = default;
    virtual double uniform() = 0;
    virtual double normal() = 0;
};

// R's stream: the session's generator, on R's main thread only.
class RStreamRandom : public EdgeRandom {
public:
    double uniform() override { return R::unif_rand(); }
    double normal() override { return norm_rand(); }
};

// A chain's own stream, for chains on threads: xoshiro256++ seeded by splitmix64 from a
// 64-bit seed, uniforms from its top 53 bits (never 0 or 1), normals by inversion. The same
// seed gives the same numbers on any platform and in any thread.
class ChainStream : public EdgeRandom {
public:
    explicit ChainStream(std::uint64_t seed);
    double uniform() override;
    double normal() override;

private:
    std::uint64_t next();
    std::uint64_t state_[4];
};

// Whether a chain goes on, asked every few sweeps.
class ChainGuard {
public:
    virtual ~ChainGuard() = default;
    virtual bool proceed() = 0;
};

// Chains on threads share a stop flag: R's main thread sets it when the interrupt key was
// pressed (looked at without unwinding, which must not cross a parallel section), any thread
// when its chain failed; the others then stop at their next check.
struct ChainStop {
    std::atomic<bool> interrupted{false};
    std::atomic<bool> failed{false};
    bool any() const { return interrupted.load() || failed.load(); }
};

// Looks at R's interrupt key without unwinding; true when it was pressed. Main thread only.
bool interrupt_pending();

// The guard of a chain on a thread: R's main thread polls the interrupt key.
class ThreadedGuard : public ChainGuard {
public:
    ThreadedGuard(ChainStop& stop, bool main_thread) : stop_(stop), main_thread_(main_thread) {}
    bool proceed() override;

private:
    ChainStop& stop_;
    bool main_thread_;
};

// Thrown by a chain that stopped because another chain failed or the user interrupted.
struct ChainStopped {};

#endif
