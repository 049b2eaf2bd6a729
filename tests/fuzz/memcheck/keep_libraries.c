/* Linked into the memory-checked viewer only: GL drivers are unloaded at
 * exit before the leak check runs, and then their leaks cannot be named or
 * suppressed. Keeping every library mapped lets the check tell them apart
 * from ours. */
int dlclose(void* handle) {
  (void)handle;
  return 0;
}
