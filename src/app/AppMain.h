// Program start: the single-copy rule, the two long-lived windows and the message loop.
#pragma once

namespace hf::app {

int RunHintfolio(int argc, char** argv);

}  // namespace hf::app
