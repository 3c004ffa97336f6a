// Build unit of the simulate folder: its modules compiled together, so that the headers they
// share (Rcpp and Armadillo above all) are parsed, and their templates instantiated, once.
#include "simulate/gaussian.cpp"
#include "simulate/gibbs.cpp"
