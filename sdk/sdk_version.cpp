// Version of the camera SDK library.
extern "C" const char* PellixVersion() { return "1.4.0"; }
