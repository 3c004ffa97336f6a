// OpenMP team sizing and thread numbers, usable whether or not OpenMP is available.
#include "model/parallel.h"

#include <atomic>
#include <pthread.h>

namespace {

// Process state by nature: set in the child by the fork handler, read before every team.
std::atomic<bool> forked_child(false);

void mark_forked_child() {
    forked_child.store(true);
}

}  // namespace

bool in_forked_child() {
    // Registered on first use, before this library has started any team.
    static const int registered = pthread_atfork(nullptr, nullptr, mark_forked_child);
    (void)registered;
    return forked_child.load();
}
