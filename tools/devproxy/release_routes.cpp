#include "devproxy.h"

// Routes of the release feed.
void register_release_routes(DevProxy& dp) { (void)dp; }
