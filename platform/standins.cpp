// Resets across the Linux stand-ins, for test fixtures.
#include "platform/standins.h"

namespace platform {

void ClearFaults() {
  ClearPlatformCallFailure();
  ClearAllocationFault();
  ClearRegistryFaults();
  ClearModuleFaults();
}

void ResetStandIns() {
  ClearPlatformCallFailure();
  ClearAllocationFault();
  ResetRegistry();
  ResetComRuntime();
  ResetModule();
  ResetDebugOutput();
}

}  // namespace platform
