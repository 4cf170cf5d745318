#pragma once

// Replaces the running process by a new run of the program's own executable with the arguments this
// run received. Save whatever must persist first: no further code of this run executes. When the new
// run cannot be started it throws Failure with the reason, and this run goes on.
[[noreturn]] void restart_program();
