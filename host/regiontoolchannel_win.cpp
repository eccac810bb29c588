// The region tool's line channel is made of FIFOs and poll(), which the Windows build does not
// have: orris-host.exe refuses --region-tool-in/--region-tool-out with this reason, and the pages
// it runs get no host.regionCommand.
#include "host/regiontoolchannel.h"

namespace orrishost {

std::unique_ptr<RegionToolChannel> RegionToolChannel::open(const std::string&, const std::string&,
                                                           std::string& error) {
    error = "the region tool channel (FIFOs read with poll) is not available on Windows";
    return nullptr;
}

RegionToolChannel::~RegionToolChannel() = default;

bool RegionToolChannel::command(const std::string&, std::string&, std::string& error, int) {
    error = "the region tool channel is not available on Windows";
    return false;
}

}  // namespace orrishost
