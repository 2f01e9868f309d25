/*
 * Entry point: hands the command-line arguments and standard output and error streams to the
 * command-line runner.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "platform/CommandLine.h"

int main(int argc, char** argv) {
  // The argument vector is built from argc and argv once and passed whole to RunCli.
  const std::vector<std::string> args = hf::CommandLineArguments(argc, argv);
  // Whatever RunCli returns becomes the process exit code.
  return hf::cli::RunCli(args, std::cout, std::cerr);
}
