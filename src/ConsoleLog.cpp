#include "ConsoleLog.h"

Q_LOGGING_CATEGORY(lcConsole1, "lumora.console1", QtWarningMsg)
Q_LOGGING_CATEGORY(lcConsole2, "lumora.console2", QtWarningMsg)
// Causes are for diagnosis: off unless asked for with lumora.worker.debug=true.
Q_LOGGING_CATEGORY(lcWorker, "lumora.worker", QtInfoMsg)
