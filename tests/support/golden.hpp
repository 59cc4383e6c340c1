#pragma once
// Test support: reading small fixture files of the repository.
#include <fstream>
#include <sstream>
#include <string>

#include "node_process.hpp"

namespace kx::test {

inline std::string read_fixture(const std::string& relative) {
  std::ifstream in(source_dir() + "/tests/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kx::test
