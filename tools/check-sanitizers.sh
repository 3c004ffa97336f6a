#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer into a temporary
# library, runs the test suite under the sanitizer runtime and fails on any sanitizer report.
# Usage: bash tools/check-sanitizers.sh   (from anywhere; needs gcc's libasan and libubsan)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export MAKEFLAGS="${MAKEFLAGS:--j2}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pkg" "$work/lib"

# A clean copy of the sources: objects of a normal build in the worktree would otherwise be
# taken as up to date and linked without instrumentation.
tar -C "$root" --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$work/pkg" -xf -

# Private compiler flags; the user's own ~/.R/Makevars is not read.
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all"
cat > "$work/Makevars" <<MAKEVARS
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MAKEVARS

# R itself is not instrumented, so loading the package is only possible with the runtime
# preloaded; the installer's load test is skipped and the suite below does the loading.
if ! R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --no-test-load -l "$work/lib" "$work/pkg" \
        > "$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "check-sanitizers: the instrumented build failed" >&2
    exit 1
fi

# R leaks by design at exit, so leak detection is off; every other report stops the process.
# Reports go to the output, which is kept and searched as well as the exit status.
asan=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
status=0
(
    cd "$root" &&
    LD_PRELOAD="$asan $ubsan" \
    ASAN_OPTIONS="detect_leaks=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    R_LIBS="$work/lib" Rscript tools/run-tests.R
) 2>&1 | tee "$work/tests.log"
status=${PIPESTATUS[0]}

if grep -qE "runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer" "$work/tests.log"; then
    echo "check-sanitizers: sanitizer reports above" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "check-sanitizers: the test suite failed under the sanitizers (status $status)" >&2
    exit 1
fi
echo "check-sanitizers: no sanitizer reports"
