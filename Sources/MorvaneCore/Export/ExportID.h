#pragma once

#include "MorvaneCore/Foundation/TypedID.h"

namespace morvane {

// One export record. New ids are upper-case UUID text; like every id they are
// compared as exact strings and never re-cased.
using ExportID = TypedID<struct ExportIDTag>;

} // namespace morvane
