#!/bin/sh
# Compile time of a source install as a user meets it: one make job (MAKEFLAGS unset) and no
# compiler cache (CCACHE_DISABLE), from a clean copy of the package into a throw-away library.
# Aim: at most 3 minutes.  Run from the package root:  sh bench/install.sh
set -e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pelmora" "$work/library"
tar --exclude='*.o' --exclude='*.so' --exclude='*.dll' --exclude='.git' -cf - . |
    (cd "$work/pelmora" && tar -xf -)
units=$(sed -n '/^OBJECTS/,/^$/p' src/Makevars | grep -c '\.o')
start=$(date +%s)
(cd "$work/pelmora" &&
    env -u MAKEFLAGS CCACHE_DISABLE=1 R CMD INSTALL --no-test-load -l "$work/library" . \
        >"$work/log" 2>&1) || { cat "$work/log"; exit 1; }
end=$(date +%s)
echo "R CMD INSTALL . (one make job, no ccache): $((end - start)) s for $units translation units (aim <= 180 s)"
