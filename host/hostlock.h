#pragma once

// How a host takes its region's lock (RegionWriter's writes and its lock()); not part of the
// installed kit.
#include <QString>

#include "sharedstate/regionlock.h"

namespace orrishost {

// Takes the region's lock as its host: for the bound, then once more after handing back one whose
// last taker is gone (a host that ended mid-write on Windows, a count lost on Linux). On Linux the
// hand-back looks at the last taker and then gives, two steps: writers take turns there, under an
// flock of the region's key file (nativeKey), so two that both found the taker gone leave one
// holder. A writer that finds another's hand-back under way does not hand back.
bool takeHostLock(orriscore::RegionLock& lock, const QString& nativeKey);

}  // namespace orrishost
