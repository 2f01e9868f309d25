// The request for a container file's own password, as the windows answer it.
//
// A file inside a container may carry its own password; when it is opened without the right one,
// the container asks through its process-wide password request. The program installs this one at
// start: a modal input dialog (through the seams of AppSeams.h, so tests answer it) captioned
// "Password for " and the file name in double quotes, with the prompt "Enter password: ".
#pragma once

#include <string>

namespace hf::app {

// Installs the dialog as every container's default password request (program start).
void InstallContainerPasswordRequest();

// The request itself: asks once for the password of `fileName` (8-bit text). Fills `password`, or
// sets `cancel` when the dialog is cancelled.
void AskContainerPassword(const std::string& fileName, std::string& password, bool& cancel);

}  // namespace hf::app
