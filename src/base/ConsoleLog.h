#pragma once

#include <QLoggingCategory>

// Every console entry is also logged here at info level (off by default), so that
// QT_LOGGING_RULES="lumora.console*.info=true" shows the consoles on standard error.
Q_DECLARE_LOGGING_CATEGORY(lcConsole1)
Q_DECLARE_LOGGING_CATEGORY(lcConsole2)
