// The test program: Kestrelix as it ships, with the seams of test_seams.hpp read from the
// environment. The window tests and the benchmarks start this one; the shipped program reads
// none of these variables.
#include "shell/program.hpp"
#include "test_seams.hpp"

int main(int argc, char** argv) { return kx::run(argc, argv, kx::test::seams_from_environment()); }
