// minitable-tool: inspect flat-file tables (see MiniTableTool.h for the commands).
#include <iostream>
#include <string>
#include <vector>

#include "minitable-tool/MiniTableTool.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = hf::CommandLineArguments(argc, argv);
  return hf::RunMiniTableTool(args, std::cout, std::cerr, hf::DiskFileSystem());
}
