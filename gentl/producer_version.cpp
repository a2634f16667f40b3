// Version of the GenTL producer library.
extern "C" const char* TavricGentlVersion() { return "1.4.0"; }
