// The meta-object of the helpers in BrowserGuiSupport.h is generated for this file.
#include "BrowserGuiSupport.h"
