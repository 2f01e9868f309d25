#include <iostream>

#include "VtblTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return hf::RunVtblTool(args, std::cout, std::cerr);
}
