// The flat API's host compiled as C++: the header's declarations have C linkage.
#include "host_flat.c"
