// The library the stand-in fennik imports, loaded from the cache folder with it.
extern "C" int __stdcall StubScheduleValue() {
  return 42;
}
