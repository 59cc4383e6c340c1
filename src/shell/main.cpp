// The process entry of Kestrelix: the program as its users start it, with no test seam.
#include "shell/program.hpp"

int main(int argc, char** argv) { return kx::run(argc, argv, kx::ShellSeams{}); }
