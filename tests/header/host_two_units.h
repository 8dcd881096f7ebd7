// The second translation unit of the two-unit host: it includes the public header
// too and answers with the GUIDs as it sees them.
#pragma once

#include "wav_source_push.h"

const GUID* OtherUnitInterfaceId();
const GUID* OtherUnitClassId();
// QueryInterface for IWavSourcePush, made in the other unit.
HRESULT OtherUnitQueryPush(IBaseFilter* filter, IWavSourcePush** push);
