/*
 * Starts the program by passing the command line to RunHintfolio and returning its exit code.
 */
#include "app/AppMain.h"

int main(int argc, char** argv) { return hf::app::RunHintfolio(argc, argv); }
