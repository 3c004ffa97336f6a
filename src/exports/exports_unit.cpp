// Build unit of the exports folder: its modules compiled together, so that the headers they
// share (Rcpp and Armadillo above all) are parsed, and their templates instantiated, once.
#include "exports/boundary.cpp"
#include "exports/core_sampler_routines.cpp"
#include "exports/full_likelihood_routines.cpp"
#include "exports/imputing_routines.cpp"
#include "exports/init.cpp"
#include "exports/model_routines.cpp"
#include "exports/montecarlo_routines.cpp"
#include "exports/optimize_routines.cpp"
#include "exports/sampler_routines.cpp"
#include "exports/selection_routines.cpp"
#include "exports/simulate_routines.cpp"
