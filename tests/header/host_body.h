/* The host logic that every header host shares: written in C against the public
 * header and the SDK alone, and linked into C and C++ hosts alike. A host's own
 * source holds only the step its idiom changes, HostCreateFilter. */
#ifndef HOST_BODY_H_
#define HOST_BODY_H_

#include "wav_source_push.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the registered filter and asks it for IWavSourcePush, the way the
 * host's idiom does. The caller releases whatever is left in *filter and *push,
 * on failure too. */
HRESULT HostCreateFilter(IBaseFilter** filter, IWavSourcePush** push);

#ifdef __cplusplus
}
#endif

#endif /* HOST_BODY_H_ */
