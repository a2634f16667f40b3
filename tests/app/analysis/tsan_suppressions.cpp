// ThreadSanitizer builds: OpenCV runs its parallel loops on the thread pool of
// the system's oneTBB, which is not instrumented; races TSan reports inside
// that pool's own bookkeeping are not ours to see. Used only when the TSan
// runtime is linked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so.12\n"
         "race:libtbb.so.12\n";
}
