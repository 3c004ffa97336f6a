#!/usr/bin/env bash
# Installs what pelmora builds, checks and tests with, from Debian's r-cran-* packages, when it
# is missing: the compiled core's headers, the R-side imports and suggests, and pandoc for the
# vignette. Needs root (or sudo) on a Debian machine.
set -euo pipefail
needed=()
for pkg in Rcpp RcppArmadillo RcppProgress testthat numDeriv bench future future.apply progressr \
    posterior coda knitr rmarkdown psychTools; do
    if ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
        needed+=("r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')")
    fi
done
# r-base-dev brings the compilers and the BLAS/LAPACK link libraries that compiled packages need.
for deb in r-base-dev pandoc; do
    if ! dpkg-query -W -f='${Status}' "$deb" 2>/dev/null | grep -q "install ok installed"; then
        needed+=("$deb")
    fi
done
if [ "${#needed[@]}" -gt 0 ]; then
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${needed[@]}"
fi
