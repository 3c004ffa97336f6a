// Marker for R's package checks, which look for sources directly in src/. pelmora's code lives
// in the subfolders, compiled through the OBJECTS list in Makevars; this file is not built.
