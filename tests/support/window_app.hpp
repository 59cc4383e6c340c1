#pragma once
// The program that the window tests and the benchmarks start: the test program
// (kestrelix_test_app), which is the shipped program with the tests' seams read from the
// environment (tests/window_app/test_seams.hpp). This is the one place that names it.
namespace kx::test {

inline const char* window_app() { return KX_WINDOW_APP; }

}  // namespace kx::test
