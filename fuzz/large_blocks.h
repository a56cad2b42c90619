// The fuzz targets' own operator new and delete (large_blocks.cpp), which keep the
// large blocks a run frees for the runs after it.
#pragma once

namespace zantrix::fuzz {

// Starts a new run: the large blocks freed so far may be handed out again. Blocks
// freed from here on wait for the next call, so that no block is handed out again
// within the run that freed it, where a pointer left dangling could still reach it.
void NextRun();

}  // namespace zantrix::fuzz
