#include "base/ConsoleLog.h"

Q_LOGGING_CATEGORY(lcConsole1, "lumora.console1", QtWarningMsg)
Q_LOGGING_CATEGORY(lcConsole2, "lumora.console2", QtWarningMsg)
