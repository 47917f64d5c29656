#include "devproxy.h"

// Routes of the live MJPEG camera stream.
void register_camera_routes(DevProxy& dp) { (void)dp; }
