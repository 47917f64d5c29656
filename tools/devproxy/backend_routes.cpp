#include "devproxy.h"

// Routes of events, stages, programmes, speakers and the active speaker.
void register_backend_routes(DevProxy& dp) { (void)dp; }
