#pragma once

#include "support/Screenshot.h"

namespace apptest {

using testsupport::saveScreenshot;

} // namespace apptest
