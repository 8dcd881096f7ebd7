// The version of Wine the program runs under, as its ntdll says.
#pragma once

// "not Wine" when ntdll has no wine_get_version.
const char* WineVersion();
