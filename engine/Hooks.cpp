/*
 * Defines the process-wide cancel flag, paths and shared hook set.
 */
#include "engine/Hooks.h"

volatile int CancelFlag = 0;
std::string CommandLineFile;
std::string WorkFolder;

EngineHookSet& EngineHooks() {
    static EngineHookSet hooks;
    return hooks;
}
