// A library that the component keys can name in place of logging.dll: it lacks the tracer entry.
extern "C" __declspec(dllexport) int FakeLoggingEntry() {
  return 1;
}
