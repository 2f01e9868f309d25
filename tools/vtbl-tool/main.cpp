/*
 * Runs vtbl-tool on the process's arguments and standard streams, with the default environment.
 */
#include <iostream>

#include "VtblTool.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = hf::CommandLineArguments(argc, argv);
  // The tool's exit code becomes the process's exit status.
  return hf::RunVtblTool(args, std::cout, std::cerr);
}
