// The desktop shell through Qt: addresses and files go to QDesktopServices (which tests can
// capture with QDesktopServices::setUrlHandler), programs start detached with an argument list.
#pragma once

#include "platform/Shell.h"

namespace hf::app {

class QtShell : public Shell {
 public:
  bool Open(const std::string& target) override;
  bool Start(const std::string& program, const std::vector<std::string>& args) override;
};

}  // namespace hf::app
