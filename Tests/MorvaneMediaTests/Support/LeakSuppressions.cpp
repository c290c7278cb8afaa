// libx265 3.5 leaks one parameter block each time an encoder is opened (its
// own allocation inside x265_encoder_open, not reachable from FFmpeg's
// side). The leak checker is told to look past it, and only past it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
