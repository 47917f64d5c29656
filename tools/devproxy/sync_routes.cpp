#include "devproxy.h"

// Routes of the event's file listing and the file store.
void register_sync_routes(DevProxy& dp) { (void)dp; }
