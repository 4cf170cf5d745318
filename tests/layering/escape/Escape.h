#pragma once

// Read by a test of the include check: this escape past the include root must be refused.
#include "../../../src/Endpoints.h"
