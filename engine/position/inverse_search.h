// The inverse map's rows, filled by the nearest-point search.
#pragma once

#include "engine/position/lookup_tables.h"

namespace penwise {

// UVX and UVY for camera rows i in [first, last) and columns j < tableN.
void fillInverseRows(LookupTables& t, int tableN, int first, int last);

}  // namespace penwise
