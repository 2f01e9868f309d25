// The command line and the standard output of the command-line programs, alike on both systems.
#pragma once

#include <string>
#include <vector>

namespace hf {

// The arguments after the program's name, as UTF-8 text. Linux: argv as given. Windows: taken
// from the wide command line, since argv holds them in the ANSI code page there, which cannot hold
// every name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes standard output and standard error pass bytes as they are written: in their text mode
// Windows writes "\r\n" for every "\n" and so would change a file's bytes sent through them.
// Nothing to do on Linux.
void SetBinaryStandardStreams();

}  // namespace hf
