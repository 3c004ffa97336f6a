// Build unit of the montecarlo folder: its modules compiled together, so that the headers they
// share (Rcpp and Armadillo above all) are parsed, and their templates instantiated, once.
#include "montecarlo/approximate_gradient.cpp"
#include "montecarlo/auxiliary.cpp"
#include "montecarlo/hessian.cpp"
#include "montecarlo/layout.cpp"
#include "montecarlo/robbins_monro.cpp"
