#pragma once

// What a killed run of ours left behind: temporaries of the writers that never became the file,
// player control folders whose player is gone. Removed once at start, by the one running instance.
class Leftovers {
public:
    Leftovers() = delete;

    // Only names of our own patterns, only files and folders of this user's. Returns how many went.
    static int removeStale();
};
