#pragma once

#include "TestServer.h"
#include "base/UserPaths.h"

#include <QString>

namespace TestSupport {

// Makes folder the portable program's folder: its "user data" holds what the program writes.
inline bool makePortable(const WorkingFolder& folder) {
    UserPaths::Environment env = UserPaths::Environment::ofProcess();
    env.workingDir = env.programDir = folder.path();
    UserPaths::setCurrent(UserPaths::locate(env));
    return UserPaths::current().portable();
}

} // namespace TestSupport
