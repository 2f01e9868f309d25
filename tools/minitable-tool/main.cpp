// minitable-tool: inspect flat-file tables (see MiniTableTool.h for the commands).
#include <iostream>
#include <string>
#include <vector>

#include "minitable-tool/MiniTableTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return hf::RunMiniTableTool(args, std::cout, std::cerr, hf::DiskFileSystem());
}
