// Resets across the Linux stand-ins, for test fixtures.
#include "platform/standins.h"

namespace platform {

void ClearFaults() {
  ClearAllocationFault();
  ClearRegistryFaults();
  ClearModuleFaults();
}

void ResetStandIns() {
  ClearAllocationFault();
  ResetRegistry();
  ResetComRuntime();
  ResetModule();
}

}  // namespace platform
